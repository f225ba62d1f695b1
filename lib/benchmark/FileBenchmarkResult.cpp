/*
 * Writes one file's measurement as JSON and rounds only on the way out, so the fields themselves
 * keep full precision.
 */
#include "benchmark/FileBenchmarkResult.h"

#include <cmath>

namespace varnel {

// Scales, rounds to a whole number and scales back: 0.12345 with 3 decimals becomes 123.45, then
// 123, then 0.123. Halves round away from zero.
double roundedTo(double value, int decimals) {
    const double scale = std::pow(10.0, decimals);
    return std::round(value * scale) / scale;
}

// The raw edit counts, the hypothesis and the snapshot are not written.
OrderedJson FileBenchmarkResult::toJson() const {
    OrderedJson j = OrderedJson::object();
    j["audio"] = toStd(audio);
    j["wer"] = roundedTo(wer, 4);
    j["raw_wer"] = roundedTo(rawWer, 4);
    j["cer"] = roundedTo(cer, 4);
    j["mer"] = roundedTo(mer, 4);
    j["rtf"] = roundedTo(rtf, 3);
    j["latency_ms"] = latencyMs;
    j["drops"] = drops;
    j["hallucinations"] = hallucinations;
    j["substitutions"] = substitutions;
    j["deletions"] = deletions;
    j["insertions"] = insertions;
    j["ref_words"] = refWords;
    j["hyp_words"] = hypWords;
    // Starts as an object, so a file without errors gives {} and not null.
    OrderedJson categories = OrderedJson::object();
    for (const auto& [category, count] : errorCategories) categories[toStd(enumName(category))] = count;
    j["error_categories"] = categories;
    // This key and entity_accuracy are left out when unset, so readers must treat both as
    // optional.
    if (domain) j["domain"] = toStd(*domain);
    if (entityAccuracy) {
        OrderedJson missed = OrderedJson::array();
        for (const QString& m : entityAccuracy->missed) missed.push_back(toStd(m));
        j["entity_accuracy"] = {{"accuracy", roundedTo(entityAccuracy->accuracy, 4)},
                                {"total", entityAccuracy->total},
                                {"recalled", entityAccuracy->recalled},
                                {"missed", missed}};
    }
    return j;
}

}  // namespace varnel
