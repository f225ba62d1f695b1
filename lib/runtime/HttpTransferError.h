#pragma once

#include "core/Errors.h"

namespace varnel {

// A download request that failed below the HTTP status: no answer in time, a
// silence longer than the idle limit, a transport error (refused, reset, a
// body cut short) or an abort by its owner.
class HttpTransferError : public VarnelError {
public:
    enum class Kind { transport, headerTimeout, idleTimeout, aborted };
    HttpTransferError(Kind kind, const QString& message) : VarnelError(message), kind_(kind) {}
    Kind kind() const { return kind_; }

private:
    Kind kind_;
};

}  // namespace varnel
