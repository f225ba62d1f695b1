#include "benchmark/TuningRun.h"

#include "benchmark/FileBenchmarkResult.h"

#include <cmath>

namespace varnel {

OrderedJson ParetoPoint::toMap() const {
    OrderedJson configMap = OrderedJson::object();
    for (auto c = config.components.cbegin(); c != config.components.cend(); ++c) {
        OrderedJson params = OrderedJson::object();
        for (auto p = c.value().cbegin(); p != c.value().cend(); ++p) params[toStd(p.key())] = p.value();
        configMap[toStd(c.key())] = params;
    }
    OrderedJson j = OrderedJson::object();
    j["wer"] = roundedTo(wer, 4);
    j["latency_ms"] = qint64(std::llround(latencyMs));
    j["score"] = roundedTo(score, 4);
    j["config"] = configMap;
    return j;
}

}  // namespace varnel
