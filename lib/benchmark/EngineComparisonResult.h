#pragma once

#include "benchmark/EngineComparisonEntry.h"

#include <QList>

#include <optional>

namespace varnel {

// The entries of the engines that succeeded, in run order.
struct EngineComparisonResult {
    QList<EngineComparisonEntry> entries;

    // The lowest WER; the earlier entry on a tie; none without entries.
    std::optional<EngineComparisonEntry> best() const;
};

}  // namespace varnel
