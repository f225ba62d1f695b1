/*
 * Loads shared libraries with dlopen and keeps one handle per path for as long as the loader
 * lives, so repeated opens of a path cost only a hash lookup. Failures of open() and lookup()
 * leave as exceptions that carry the dlerror text, with a library that is absent told apart from
 * one that is broken. Since dlerror reports the latest failure only, it is cleared before each dl
 * call and read right after it.
 */
#include "platform/linux/LinuxNativeLoader.h"

#include "core/AppLog.h"
#include "core/AppPaths.h"

#include <QFile>
#include <dlfcn.h>

namespace varnel {

namespace {
// Reading the text also clears it in the C library, so call this once per failure and keep the
// result.
QString lastDlError() {
    const char* e = ::dlerror();
    return e ? QString::fromLocal8Bit(e) : QStringLiteral("unknown error");
}
}  // namespace

LinuxNativeLoader::LinuxNativeLoader() {
    // dlopen and dlerror are part of the C library here; nothing to bind.
    AppLog::debugPrint(QStringLiteral("[LinuxNativeLoader] native dlopen инициализирован"));
    AppLog::debugPrint(QStringLiteral("[LinuxNativeLoader] инициализирован"));
}

bool LinuxNativeLoader::dlopenGlobal(const QString& path) {
    const QByteArray native = QFile::encodeName(path);
    ::dlerror();
    void* h = ::dlopen(native.constData(), RTLD_LAZY | RTLD_GLOBAL);
    if (!h) {
        AppLog::debugPrint(QStringLiteral("[LinuxNativeLoader] dlopen GLOBAL: %1 — %2").arg(path, lastDlError()));
        return false;
    }
    AppLog::debugPrint(QStringLiteral("[LinuxNativeLoader] dlopen GLOBAL: %1 — OK").arg(path));
    return true;
}

NativeHandle LinuxNativeLoader::open(const QString& path, bool global) {
    // A path found here returns as it was first opened; the global argument has no effect then.
    if (auto it = handles_.constFind(path); it != handles_.cend()) return it.value();
    // Goes first so that the library's symbols are visible to libraries loaded later; the open
    // below then refers to the same loaded library. The result can be ignored, because a library
    // that will not load fails again below and throws there.
    if (global) dlopenGlobal(path);
    const QByteArray native = QFile::encodeName(path);
    ::dlerror();
    // RTLD_NOW resolves all functions here, so an undefined symbol fails the open and not some
    // later call.
    void* h = ::dlopen(native.constData(), RTLD_NOW);
    if (!h) {
        const QString err = lastDlError();
        // The loader names the file it could not find first: this one, or
        // one of its dependencies (a real error).
        if (err.startsWith(path + QStringLiteral(": cannot open shared object file"))) {
            // The line is logged once per path, but the exception is thrown at each attempt.
            if (!absent_.contains(path)) {
                absent_.insert(path);
                AppLog::debugPrint(QStringLiteral("[LinuxNativeLoader] нет в этой сборке: %1").arg(path));
            }
            throw NativeLibraryAbsent(err);
        }
        AppLog::debugPrint(QStringLiteral("[LinuxNativeLoader] ошибка загрузки %1: %2").arg(path, err));
        throw NativeLoadError(err);
    }
    handles_.insert(path, h);
    AppLog::debugPrint(QStringLiteral("[LinuxNativeLoader] загружена: %1 (global=%2)")
                           .arg(path, global ? QStringLiteral("true") : QStringLiteral("false")));
    return h;
}

void* LinuxNativeLoader::lookup(NativeHandle handle, const char* symbol) {
    ::dlerror();
    void* p = ::dlsym(handle, symbol);
    // A symbol whose address is null counts as missing too; dlerror then has no text and the
    // fallback message is used.
    if (!p) {
        const char* e = ::dlerror();
        throw NativeSymbolError(e ? QString::fromLocal8Bit(e)
                                  : QStringLiteral("undefined symbol: ") + QString::fromLatin1(symbol));
    }
    return p;
}

QString LinuxNativeLoader::resolveBaseDir() {
    const QString base = AppPaths::assetBaseDir();
    if (AppPaths::isDevelopmentBuild()) {
        AppLog::debugPrint(QStringLiteral("[LinuxNativeLoader] resolveBaseDir: build tree (%1)").arg(base));
    } else {
        AppLog::debugPrint(QStringLiteral("[LinuxNativeLoader] resolveBaseDir: installed (%1)").arg(base));
    }
    return base;
}

// A fixed answer: no hardware or library is probed here.
QList<GpuBackend> LinuxNativeLoader::availableGpuBackends() {
    AppLog::debugPrint(QStringLiteral("[LinuxNativeLoader] availableGpuBackends: [cpu]"));
    return {GpuBackend::cpu};
}

}  // namespace varnel
