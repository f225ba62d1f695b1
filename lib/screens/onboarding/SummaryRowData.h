#pragma once

#include "core/enums/Enums.h"

#include <QString>

namespace varnel {

// One line of the summary page: its icon (a Material code point), label,
// value and status (which gives the colour and the trailing icon).
struct SummaryRowData {
    char32_t icon = 0;
    QString label;
    QString value;
    ItemStatus status = ItemStatus::neutral;

    bool operator==(const SummaryRowData&) const = default;
};

}  // namespace varnel
