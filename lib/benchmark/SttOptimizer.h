#pragma once

#include "benchmark/OptimizerWeights.h"
#include "benchmark/StreamingQualitySnapshot.h"
#include "benchmark/TuningRun.h"

#include <QList>
#include <optional>

namespace varnel {

// Judges tuning results: one score per run (lower is better), the best run
// and the Pareto front of WER against latency. Pure; one console line each.
class SttOptimizer {
public:
    static double score(const OptimizerWeights& weights, std::optional<double> entityAccuracy,
                        const std::optional<StreamingQualitySnapshot>& snapshot, double avgLatencyMs, double dropRate,
                        double wer);
    // The first run with the lowest score; none for no runs.
    static std::optional<TuningRun> best(const OptimizerWeights& weights, const QList<TuningRun>& runs);
    // In ascending WER (and descending latency) order.
    static QList<ParetoPoint> paretoFront(const OptimizerWeights& weights, const QList<TuningRun>& runs);
};

}  // namespace varnel
