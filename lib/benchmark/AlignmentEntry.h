#pragma once

#include "core/enums/Enums.h"

#include <QString>
#include <optional>

namespace varnel {

// One step of an alignment of a hypothesis against a reference.
struct AlignmentEntry {
    std::optional<QString> reference;   // absent for an insertion
    std::optional<QString> hypothesis;  // absent for a deletion
    EditType type = EditType::correct;

    // "ref", "[ref → hyp]", "[-ref]" or "[+hyp]".
    QString toString() const;
    bool operator==(const AlignmentEntry&) const = default;
};

}  // namespace varnel
