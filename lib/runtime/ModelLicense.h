#pragma once

#include "core/enums/Enums.h"

#include <QString>
#include <optional>

namespace varnel {

// The licence of a model, as the settings screens list it: its name, the
// public page of the model or its code, and the attribution line to show
// where one is required. Nothing enforces these records.
struct ModelLicense {
    QString name;
    QString sourceUrl;
    ModelCommercialUse commercialUse = ModelCommercialUse::permitted;
    bool attributionRequired = false;
    std::optional<QString> attribution;

    bool operator==(const ModelLicense&) const = default;
};

}  // namespace varnel
