#pragma once

#include "core/Errors.h"

namespace varnel {

// The audio worker did not answer in time (handshake, init or start).
class AudioTimeoutError : public VarnelError {
public:
    using VarnelError::VarnelError;
};

}  // namespace varnel
