#include "runtime/ManifestWireForms.h"

namespace varnel {

std::optional<ManifestComponentKind> ManifestWireForms::kindFromId(const QString& id) {
    return enumFromId<ManifestComponentKind>(id);
}
QString ManifestWireForms::kindId(ManifestComponentKind kind) { return enumId(kind); }

bool ManifestWireForms::isRuntime(ManifestComponentKind kind) {
    return kind == ManifestComponentKind::sttRuntime || kind == ManifestComponentKind::llmRuntime ||
           kind == ManifestComponentKind::onnxRuntime;
}

QString ManifestWireForms::installFolder(ManifestComponentKind kind) {
    switch (kind) {
    case ManifestComponentKind::sttModel: return QStringLiteral("models");
    case ManifestComponentKind::llmModel: return QStringLiteral("models/llm");
    case ManifestComponentKind::onnxModel: return QStringLiteral("models/stt");
    default: return QStringLiteral("libs");
    }
}

std::optional<DeviceProfile> ManifestWireForms::deviceProfileFromName(const QString& name) {
    for (DeviceProfile p : enumValues<DeviceProfile>())
        if (deviceProfileText(p) == name) return p;
    return std::nullopt;
}
QString ManifestWireForms::deviceProfileWireName(DeviceProfile profile) { return deviceProfileText(profile); }

std::optional<SpeedClass> ManifestWireForms::speedClassFromName(const QString& name) {
    return enumFromName<SpeedClass>(name);
}
QString ManifestWireForms::speedClassName(SpeedClass speed) { return enumName(speed); }

}  // namespace varnel
