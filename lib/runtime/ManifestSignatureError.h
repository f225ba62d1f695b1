#pragma once

#include "core/Errors.h"

namespace varnel {

// A manifest whose signature is malformed or does not verify with any
// trusted key, or a key set that cannot be used.
class ManifestSignatureError : public VarnelError {
public:
    using VarnelError::VarnelError;
    QString toString() const { return QStringLiteral("ManifestSignatureError: ") + message(); }
};

}  // namespace varnel
