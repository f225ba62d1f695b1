/*
 * Writes one Pareto point as JSON, with wer and score shortened by roundedTo() and latency in
 * whole milliseconds.
 */
#include "benchmark/TuningRun.h"

#include "benchmark/FileBenchmarkResult.h"

#include <cmath>

namespace varnel {

OrderedJson ParetoPoint::toMap() const {
    OrderedJson j = OrderedJson::object();
    j["wer"] = roundedTo(wer, 4);
    j["latency_ms"] = qint64(std::llround(latencyMs));
    j["score"] = roundedTo(score, 4);
    j["config"] = config.toMap();
    return j;
}

}  // namespace varnel
