#pragma once

#include "benchmark/TuningRun.h"

#include <QList>
#include <optional>

namespace varnel {

// One auto-tuning search: the best run, the kept runs in run order, how many
// configurations were dropped (failed or above a hard limit), the whole
// seconds it took and the WER / latency front.
struct AutoTuneResult {
    std::optional<TuningRun> best;
    QList<TuningRun> runs;
    int skipped = 0;
    qint64 seconds = 0;
    QList<ParetoPoint> pareto;
};

}  // namespace varnel
