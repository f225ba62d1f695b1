/*
 * Answers questions about one catalogue row from its own fields: which components it needs,
 * whether a machine can run it and which text to show. Only engine descriptions come from
 * ModelCatalog.
 */
#include "runtime/ModelCatalogEntry.h"

#include "runtime/ModelCatalog.h"

#include <algorithm>

namespace varnel {

QList<ModelComponentFile> ModelCatalogEntry::requiredComponents() const {
    QList<ModelComponentFile> required;
    for (const ModelComponentFile& c : components) {
        if (!c.onDemand) required << c;
    }
    return required;
}

QStringList ModelCatalogEntry::requiredComponentIds() const {
    QStringList ids;
    const QList<ModelComponentFile> required = requiredComponents();
    for (const ModelComponentFile& c : required.isEmpty() ? components : required) ids << c.id;
    return ids;
}

ModelFit ModelCatalogEntry::fitFor(DeviceProfile profile) const {
    if (deviceProfiles.isEmpty()) return ModelFit::ok;
    // Profiles compare by enum value, so a lower value must mean a weaker machine: with row
    // profiles of values 1 and 2, a machine of value 0 is heavy and one of value 3 is ok.
    const auto least = *std::min_element(deviceProfiles.begin(), deviceProfiles.end(),
                                         [](DeviceProfile a, DeviceProfile b) { return int(a) < int(b); });
    return int(profile) < int(least) ? ModelFit::heavy : ModelFit::ok;
}

bool ModelCatalogEntry::isTooHeavyFor(std::optional<DeviceProfile> profile) const {
    // An absent profile gives false, so no row counts as too heavy while the machine is unknown.
    return profile && fitFor(*profile) == ModelFit::heavy;
}

QString ModelCatalogEntry::displayDescription(const QString& interfaceLanguage, bool shortForm) const {
    if (!engineType || shortForm) {
        return interfaceLanguage != QStringLiteral("ru") && !descriptionEn.isEmpty() ? descriptionEn : description;
    }
    return ModelCatalog::engineDescription(*engineType, interfaceLanguage == QStringLiteral("ru"));
}

QString ModelCatalogEntry::displayName(const QString& interfaceLanguage) const {
    return interfaceLanguage != QStringLiteral("ru") && !nameEn.isEmpty() ? nameEn : name;
}

}  // namespace varnel
