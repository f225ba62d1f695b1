#pragma once

#include "core/enums/Enums.h"

#include <QString>

namespace varnel {

// The outcome of one system requirement: its short name, what it asks for,
// passed, failed or warning, and the text of what was found.
struct RequirementCheck {
    QString name;
    QString description;
    RequirementStatus status = RequirementStatus::passed;
    QString details;

    bool operator==(const RequirementCheck&) const = default;
};

}  // namespace varnel
