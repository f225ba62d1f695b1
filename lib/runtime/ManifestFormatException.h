#pragma once

#include "core/Errors.h"

namespace varnel {

// A runtime-components manifest (or model catalogue) that breaks the format.
class ManifestFormatException : public VarnelError {
public:
    using VarnelError::VarnelError;
    QString toString() const { return QStringLiteral("ManifestFormatException: ") + message(); }
};

// A field of the wrong JSON type where the format treats that as a plain type
// error rather than a format message ("created_at", "base_url",
// "bundle_subdir", a component's "version"). Callers refuse the document
// either way.
class ManifestTypeError : public VarnelError {
public:
    using VarnelError::VarnelError;
};

}  // namespace varnel
