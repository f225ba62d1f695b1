/*
 * Serializes the totals of a benchmark run to a JSON object in a fixed key order, with rates and
 * score rounded to four decimals, the real-time factor to three and latency to whole milliseconds.
 * The per-metric SLA list is not written. Streaming and entity figures appear only when they were
 * measured, so a reader must expect those keys to be missing.
 */
#include "benchmark/BenchmarkAggregate.h"

#include "benchmark/FileBenchmarkResult.h"

#include <cmath>

namespace varnel {

OrderedJson BenchmarkAggregate::toJson() const {
    OrderedJson j = OrderedJson::object();
    j["wer"] = roundedTo(wer, 4);
    j["raw_wer"] = roundedTo(rawWer, 4);
    j["cer"] = roundedTo(cer, 4);
    j["rtf"] = roundedTo(rtf, 3);
    j["avg_latency_ms"] = qint64(std::llround(avgLatencyMs));
    j["total_drops"] = totalDrops;
    j["total_hallucinations"] = totalHallucinations;
    j["drop_rate"] = roundedTo(dropRate, 4);
    j["hallucination_rate"] = roundedTo(hallucinationRate, 4);
    j["score"] = roundedTo(score, 4);
    j["verdict"] = toStd(verdict);
    if (streamingQuality) j["streaming_quality"] = streamingQuality->toJson();
    if (entityAccuracy)
        j["entity_accuracy"] = {{"accuracy", roundedTo(entityAccuracy->accuracy, 4)},
                                {"total", entityAccuracy->total},
                                {"recalled", entityAccuracy->recalled}};
    return j;
}

}  // namespace varnel
