/*
 * Bundles the collaborators, locations and callbacks given to it with three status flags, and runs
 * no logic of its own.
 */
#pragma once

// Stand-in until the real service is built: holds what the runtime
// factories construct it from, nothing more.

#include "core/enums/Enums.h"
#include "runtime/ComponentDownloader.h"
#include "runtime/standins/RuntimeIntegrityChecker.h"

#include <QFuture>
#include <QSet>
#include <functional>
#include <memory>

namespace varnel {

class GpuRuntimeController {
public:
    using DeviceProfileProvider = std::function<QFuture<DeviceProfile>()>;
    using EngineFamilyProvider = std::function<QSet<QString>()>;
    // The parameters share their names with the members; inside each initialiser's parentheses the
    // name means the parameter, which is moved from.
    GpuRuntimeController(std::shared_ptr<RuntimeIntegrityChecker> checker, std::shared_ptr<ComponentDownloader> downloader,
                         QString runtimeDir, QString manifestUrl, DeviceProfileProvider profile,
                         EngineFamilyProvider families)
        : checker(std::move(checker)), downloader(std::move(downloader)), runtimeDir(std::move(runtimeDir)),
          manifestUrl(std::move(manifestUrl)), profile(std::move(profile)), families(std::move(families)) {}
    std::shared_ptr<RuntimeIntegrityChecker> checker;
    std::shared_ptr<ComponentDownloader> downloader;
    // The checker carries a runtimeDir of its own, and nothing here compares the two.
    QString runtimeDir;
    QString manifestUrl;
    // Held as a function, so the profile is asked for when called, and the answer comes through a
    // future.
    DeviceProfileProvider profile;
    EngineFamilyProvider families;
    bool checked = false;
    bool downloading = false;
    bool revealRequested = false;
};

}  // namespace varnel
