#pragma once

#include "core/Errors.h"
#include "core/enums/Enums.h"

#include <QList>
#include <QString>

namespace varnel {

// An opened native library (owned by the loader; never closed).
using NativeHandle = void*;

// The platform's dynamic loader failed to open a library.
class NativeLoadError : public VarnelError {
public:
    using VarnelError::VarnelError;
};

// The library itself is nowhere to be found (not one of its dependencies):
// a library this build does not ship.
class NativeLibraryAbsent : public NativeLoadError {
public:
    using NativeLoadError::NativeLoadError;
};

// An exported function the library does not have.
class NativeSymbolError : public VarnelError {
public:
    using VarnelError::VarnelError;
};

// Opens native libraries through the platform's dynamic loader.
class NativeLoaderPort {
public:
    virtual ~NativeLoaderPort() = default;
    // Opens a path (a bare file name goes to the system search). With
    // global, the library is first opened with global symbol visibility so
    // that libraries opened later in the process see its symbols. Each path
    // is opened once; later calls return the same handle. Throws
    // NativeLoadError, NativeLibraryAbsent when the library itself is not
    // there.
    virtual NativeHandle open(const QString& path, bool global = false) = 0;
    // The asset base directory of the bundle, ending in "/".
    virtual QString resolveBaseDir() = 0;
    virtual QList<GpuBackend> availableGpuBackends() = 0;
    // The address of an exported symbol; throws NativeSymbolError.
    virtual void* lookup(NativeHandle handle, const char* symbol) = 0;
};

}  // namespace varnel
