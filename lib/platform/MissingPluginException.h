#pragma once

#include "core/Errors.h"

namespace varnel {

// Nobody answers a channel call: no handler on the channel, or the handler
// does not implement the method.
class MissingPluginException : public VarnelError {
public:
    explicit MissingPluginException(const QString& message)
        : VarnelError(QStringLiteral("MissingPluginException(") + message + u')'), detail_(message) {}
    const QString& detail() const { return detail_; }

private:
    QString detail_;
};

}  // namespace varnel
