#pragma once

#include "benchmark/AutoTuneResult.h"
#include "benchmark/BigCount.h"
#include "benchmark/DatasetEntry.h"
#include "benchmark/OptimizerWeights.h"
#include "benchmark/TuningConfig.h"
#include "core/enums/Enums.h"

#include <QFuture>
#include <QList>
#include <functional>
#include <optional>

namespace varnel {

class BenchmarkRunner;

// One auto-tuning search: random configurations of a space, reduced to their
// canonical forms and de-duplicated before any benchmark, each run on the
// samples with the shared runner; runs above a hard limit are dropped, the
// rest scored. Runs strictly one after another; console lines per step.
class ConfigGenerator {
public:
    static constexpr double kEarlyStopWer = 0.5;
    static constexpr double kRtfHardCap = 0.8;
    static constexpr double kSpreadLimit = 0.15;

    using Progress = std::function<void(int iteration, int total, std::optional<double> score)>;
    using CancelQuery = std::function<bool()>;
    using Clock = std::function<qint64()>;  // monotonic milliseconds

    // The runner must outlive every search. No clock: a steady one.
    ConfigGenerator(TuningConfig space, BenchmarkRunner& runner, OptimizerWeights weights = {}, Clock clock = {});

    // Fails (before any benchmark) only when the space is invalid; a failing
    // configuration is counted as skipped and the search goes on. The cancel
    // query is asked before each configuration.
    QFuture<AutoTuneResult> runAutoTune(SttEngineType type, QList<DatasetEntry> samples, int iterations,
                                        Progress progress = {}, CancelQuery cancelled = {});

    // The dataset language of a tuning session of the type; none: every
    // language.
    static std::optional<QString> sessionLanguage(SttEngineType type);

    // The product of the grid sizes of the parameters whose group the type
    // uses; 0 when none.
    static BigCount effectiveCount(const TuningConfig& space, SttEngineType type);

private:
    TuningConfig space_;
    BenchmarkRunner& runner_;
    OptimizerWeights weights_;
    Clock clock_;
};

}  // namespace varnel
