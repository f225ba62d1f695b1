/*
 * Bundles what an update check is constructed from, plus a flag and a byte count that start at
 * rest; the constructor stores its arguments and calls none of them.
 */
#pragma once

// Stand-in until the real service is built: holds what the runtime
// factories construct it from, nothing more.

#include "runtime/GpuRuntimeController.h"
#include "runtime/ManifestService.h"

namespace varnel {

class RuntimeUpdateCheckService {
public:
    RuntimeUpdateCheckService(std::shared_ptr<ManifestService> manifests, QString manifestUrl, QString runtimeDir,
                              GpuRuntimeController::DeviceProfileProvider profile,
                              GpuRuntimeController::EngineFamilyProvider families, std::function<void()> onUpdateApplied)
        : manifests(std::move(manifests)), manifestUrl(std::move(manifestUrl)), runtimeDir(std::move(runtimeDir)),
          profile(std::move(profile)), families(std::move(families)), onUpdateApplied(std::move(onUpdateApplied)) {}
    std::shared_ptr<ManifestService> manifests;
    QString manifestUrl;
    QString runtimeDir;
    // These provider types come from GpuRuntimeController, so the same function objects can be
    // given to both classes.
    GpuRuntimeController::DeviceProfileProvider profile;
    GpuRuntimeController::EngineFamilyProvider families;
    // An empty std::function throws std::bad_function_call when called.
    std::function<void()> onUpdateApplied;
    bool checking = false;
    qint64 pendingBytes = 0;
};

}  // namespace varnel
