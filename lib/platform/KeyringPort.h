#pragma once

#include "core/Errors.h"

#include <QFuture>
#include <QString>

#include <optional>

namespace varnel {

// A keyring operation that did not store the secret.
class KeyringError : public VarnelError {
public:
    using VarnelError::VarnelError;
};

// The operating system's secret store, for items of the service
// "com.varnel.app" by account name. Secrets are texts; implementations never
// pass them through a command line or the environment.
class KeyringPort {
public:
    virtual ~KeyringPort() = default;

    static QString serviceName() { return QStringLiteral("com.varnel.app"); }

    // True when the secret store can be used.
    virtual QFuture<bool> isAvailable() = 0;
    // The stored secret, or none (missing item, empty secret, read error).
    virtual QFuture<std::optional<QString>> read(const QString& account) = 0;
    // Completes when the secret is stored; fails with KeyringError otherwise.
    virtual QFuture<void> write(const QString& account, const QString& secret) = 0;
};

}  // namespace varnel
