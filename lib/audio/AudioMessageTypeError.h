#pragma once

#include "core/Errors.h"

namespace varnel {

// A worker message whose keys carry values of the wrong type (a chunk map
// without its float samples, an event without its type index, …).
class AudioMessageTypeError : public VarnelError {
public:
    using VarnelError::VarnelError;
};

}  // namespace varnel
