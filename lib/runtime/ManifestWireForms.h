#pragma once

#include "core/enums/Enums.h"

#include <QString>
#include <optional>

namespace varnel {

// Wire forms of the enumerations the manifest and the catalogue carry.
class ManifestWireForms {
public:
    static std::optional<ManifestComponentKind> kindFromId(const QString& id);
    static QString kindId(ManifestComponentKind kind);
    static bool isRuntime(ManifestComponentKind kind);
    // Folder of the runtime directory a component of this kind installs into.
    static QString installFolder(ManifestComponentKind kind);

    static std::optional<DeviceProfile> deviceProfileFromName(const QString& name);
    static QString deviceProfileWireName(DeviceProfile profile);

    static std::optional<SpeedClass> speedClassFromName(const QString& name);
    static QString speedClassName(SpeedClass speed);
};

}  // namespace varnel
