#pragma once

#include "platform/KeyringPort.h"

namespace varnel {

// The Linux KeyringPort: one owner-only file per item in a folder of its own
// inside the keys folder ("<keys>/keyring", mode 0700), named
// "<service>.<account>" (mode 0600, created so, written through a temporary
// file, fsynced and renamed). The file holds the secret text as it is.
// Log lines begin "[FileKeyring] " (tag "security").
class FileKeyring : public KeyringPort {
public:
    // folder defaults to AppPaths::keysDir() + "/keyring", read on each call.
    explicit FileKeyring(QString folder = QString());

    QFuture<bool> isAvailable() override;
    QFuture<std::optional<QString>> read(const QString& account) override;
    QFuture<void> write(const QString& account, const QString& secret) override;

    QString folder() const;
    // The file of an item; empty for an account name that is not a plain
    // file name part (letters, digits, '.', '_', '-'; not starting with '.').
    QString itemPath(const QString& account) const;

private:
    QString folder_;
};

}  // namespace varnel
