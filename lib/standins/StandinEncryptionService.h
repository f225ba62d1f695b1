#pragma once

#include <QByteArray>
#include <QFuture>
#include <memory>
#include <optional>

namespace varnel {

// The encryption service until storage and security are built: holds which
// key start-up chose (machine key or an external one) and encrypts nothing.
class StandinEncryptionService {
public:
    QFuture<void> init();
    QFuture<void> useExternalKey(const QByteArray& key);
    bool isInitialized() const { return initialized_; }
    bool usesExternalKey() const { return external_; }

private:
    bool initialized_ = false;
    bool external_ = false;
};

}  // namespace varnel
