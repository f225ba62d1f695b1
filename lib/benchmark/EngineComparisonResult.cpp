/*
 * Finds the best entry in one scan, holding a copy that is replaced only by a strictly lower WER.
 */
#include "benchmark/EngineComparisonResult.h"

namespace varnel {

std::optional<EngineComparisonEntry> EngineComparisonResult::best() const {
    std::optional<EngineComparisonEntry> best;
    for (const EngineComparisonEntry& entry : entries)
        if (!best || entry.metrics.wer < best->metrics.wer) best = entry;
    return best;
}

}  // namespace varnel
