#pragma once

#include "core/Errors.h"

namespace varnel {

// A platform-side handler answered a channel call with an error: a code and
// a message (no details).
class PlatformException : public VarnelError {
public:
    PlatformException(QString code, QString message)
        : VarnelError(QStringLiteral("PlatformException(") + code + QStringLiteral(", ") + message + u')'),
          code_(std::move(code)),
          errorMessage_(std::move(message)) {}
    const QString& code() const { return code_; }
    const QString& errorMessage() const { return errorMessage_; }

private:
    QString code_;
    QString errorMessage_;
};

}  // namespace varnel
