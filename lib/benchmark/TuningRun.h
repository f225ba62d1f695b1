#pragma once

#include "benchmark/BenchmarkRunResult.h"
#include "stt/TunedConfig.h"

namespace varnel {

// One scored configuration of a tuning search.
struct TuningRun {
    TunedConfig config;
    BenchmarkRunResult result;
    double score = 0;
};

// A point of the WER / latency front.
struct ParetoPoint {
    TunedConfig config;
    double wer = 0;
    double latencyMs = 0;
    double score = 0;

    // {"wer", "latency_ms", "score", "config"}.
    OrderedJson toMap() const;
};

}  // namespace varnel
