#pragma once

#include "core/Errors.h"

namespace varnel {

// The one failure of the in-place update. Its text form is
// "UpdateApplyException: <message>".
struct UpdateApplyFlags {
    // Administrator rights were refused, or could not be asked for: the
    // program stops offering the in-app update.
    bool requiresManualInstall = false;
    // The new version did not stay up (and was rolled back, or not).
    bool healthCheckFailed = false;
};

class UpdateApplyException : public VarnelError {
public:
    using Flags = UpdateApplyFlags;
    explicit UpdateApplyException(const QString& message, Flags flags = {})
        : VarnelError(message), flags_(flags) {}
    bool requiresManualInstall() const { return flags_.requiresManualInstall; }
    bool healthCheckFailed() const { return flags_.healthCheckFailed; }
    QString text() const { return QStringLiteral("UpdateApplyException: ") + message(); }

private:
    Flags flags_;
};

}  // namespace varnel
