#pragma once

#include <QString>

namespace varnel {

// The file name of a native library: "lib" + base + ".so" (kestrel gives
// libkestrel.so). The loader builds no other form.
inline QString libraryFileName(const QString& base) {
    return QStringLiteral("lib") + base + QStringLiteral(".so");
}

}  // namespace varnel
