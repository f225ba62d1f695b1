#pragma once

#include "core/enums/Enums.h"
#include "onboarding/RequirementCheck.h"

#include <QFuture>
#include <QList>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>
#include <utility>

namespace varnel {

class GpuInfoPort;
class NativeLoaderPort;
class SystemInfoPort;

// Whether this machine can run the program: a GPU, the GPU backend, the
// native libraries, at least 1.0 GB of free disk space where the program
// keeps its data, and the operating system. Holds its three ports and
// nothing else. Lines go to AppLog with the tag "setup".
class SystemRequirementsChecker {
public:
    // whisperFileName: the file name of the whisper library this build ships.
    SystemRequirementsChecker(std::shared_ptr<GpuInfoPort> gpu, std::shared_ptr<SystemInfoPort> system,
                              std::shared_ptr<NativeLoaderPort> loader, QString whisperFileName);

    // The five checks, started together: GPU, GPU backend, native
    // libraries, disk space, operating system, in that order.
    QFuture<QList<RequirementCheck>> checkAll();
    QFuture<RequirementCheck> checkGpu();
    QFuture<RequirementCheck> checkGpuBackend();
    QFuture<RequirementCheck> checkNativeLibraries();
    QFuture<RequirementCheck> checkDiskSpace();
    QFuture<RequirementCheck> checkOs();

    // Each library file name (required, then optional) and whether one of
    // the library folders under the asset base folder has it.
    QFuture<QList<std::pair<QString, bool>>> libraryPresence();
    QStringList requiredLibraryFileNames() const;
    QStringList engineLibraryFileNames() const;
    QStringList libraryFolders() const;
    // True when no result failed (also for none).
    static bool noneFailed(const QList<RequirementCheck>& results);
    // Free space in GiB on the file system of the data folder (df -Pk),
    // none when it cannot be read.
    QFuture<std::optional<double>> freeDiskGb();
    // The GPU port's device class, unchanged.
    QFuture<DeviceProfile> deviceProfile();

private:
    std::shared_ptr<GpuInfoPort> gpu_;
    std::shared_ptr<SystemInfoPort> system_;
    std::shared_ptr<NativeLoaderPort> loader_;
    QString whisperFileName_;
};

}  // namespace varnel
