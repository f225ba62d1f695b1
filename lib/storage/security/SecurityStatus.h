#pragma once

#include <QString>

#include <memory>

namespace varnel {

class EncryptionService;

// Whether stored text is protected in this run: active while the encryption
// service holds a data key.
class SecurityStatus {
public:
    explicit SecurityStatus(std::shared_ptr<EncryptionService> encryption);

    bool isActive() const;
    // "Encryption: ACTIVE" or "Encryption: INACTIVE".
    QString toString() const;
    // Logs "[SecurityStatus] " + toString() (tag "security").
    void report() const;

private:
    std::shared_ptr<EncryptionService> encryption_;
};

}  // namespace varnel
