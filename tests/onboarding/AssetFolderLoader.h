#pragma once

#include "platform/NativeLoaderPort.h"

namespace varnel::test {

// A native loader whose asset base is a test's folder; it opens nothing and
// offers the CPU backend only.
class AssetFolderLoader : public NativeLoaderPort {
public:
    QString base;
    NativeHandle open(const QString&, bool) override { throw NativeLoadError(QStringLiteral("not here")); }
    QString resolveBaseDir() override { return base; }
    QList<GpuBackend> availableGpuBackends() override { return {GpuBackend::cpu}; }
    void* lookup(NativeHandle, const char*) override { return nullptr; }
};

}  // namespace varnel::test
