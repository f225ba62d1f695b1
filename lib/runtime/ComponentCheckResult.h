#pragma once

#include "core/enums/Enums.h"
#include "runtime/ManifestComponent.h"

#include <QString>
#include <optional>

namespace varnel {

// The state of one runtime component's file: valid, or what is wrong with it
// (the detail, none when valid).
struct ComponentCheckResult {
    ManifestComponent component;
    ComponentIntegrityStatus status = ComponentIntegrityStatus::valid;
    std::optional<QString> detail;

    bool isValid() const { return status == ComponentIntegrityStatus::valid; }
};

}  // namespace varnel
