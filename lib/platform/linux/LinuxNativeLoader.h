#pragma once

#include "platform/NativeLoaderPort.h"

#include <QHash>
#include <QSet>

namespace varnel {

// NativeLoaderPort over dlopen.
class LinuxNativeLoader : public NativeLoaderPort {
public:
    LinuxNativeLoader();
    NativeHandle open(const QString& path, bool global = false) override;
    QString resolveBaseDir() override;
    QList<GpuBackend> availableGpuBackends() override;
    void* lookup(NativeHandle handle, const char* symbol) override;

    // Opens the path with RTLD_LAZY | RTLD_GLOBAL; false (with a line) when
    // that fails. The handle is never closed.
    bool dlopenGlobal(const QString& path);

private:
    QHash<QString, NativeHandle> handles_;
    QSet<QString> absent_;  // the libraries already logged as absent
};

}  // namespace varnel
