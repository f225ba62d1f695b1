#pragma once

#include "runtime/RuntimeManifest.h"

#include <QByteArray>

namespace varnel {

// A manifest whose signature verified, with the exact bytes that were
// verified (a caller that caches the manifest stores these unchanged).
struct VerifiedManifest {
    RuntimeManifest manifest;
    QByteArray rawBytes;
};

}  // namespace varnel
