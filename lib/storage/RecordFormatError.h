#pragma once

#include "core/Errors.h"

namespace varnel {

// A stored row that cannot be read as a record; the message names the row.
class RecordFormatError : public VarnelError {
public:
    using VarnelError::VarnelError;
};

}  // namespace varnel
