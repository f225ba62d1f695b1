/*
 * Wraps dlopen and dlsym: open either throws or returns an object with a live handle, and require
 * builds on find, turning a null symbol into an exception.
 */
#include "audio/DynamicLibrary.h"

#include "core/Errors.h"

#include <QFile>
#include <dlfcn.h>

namespace varnel {

DynamicLibrary DynamicLibrary::open(const QString& path, bool globalSymbols) {
    const QByteArray native = QFile::encodeName(path);
    // Clears any earlier error, so the text read after a failed dlopen belongs to this call.
    dlerror();
    // RTLD_NOW resolves undefined symbols here, so a missing one fails the load and not a later
    // call.
    void* h = ::dlopen(native.constData(), RTLD_NOW | (globalSymbols ? RTLD_GLOBAL : RTLD_LOCAL));
    if (!h) {
        const char* err = dlerror();
        throw VarnelError(QStringLiteral("Failed to load dynamic library '%1': %2")
                              .arg(path, err ? QString::fromLocal8Bit(err) : QStringLiteral("unknown error")));
    }
    DynamicLibrary lib;
    lib.handle_ = h;
    lib.path_ = path;
    return lib;
}

void* DynamicLibrary::find(const char* name) const {
    if (!handle_) return nullptr;
    return ::dlsym(handle_, name);
}

void* DynamicLibrary::require(const char* name) const {
    void* s = find(name);
    if (!s) {
        throw VarnelError(QStringLiteral("Failed to lookup symbol '%1' in '%2'").arg(QLatin1String(name), path_));
    }
    return s;
}

}  // namespace varnel
