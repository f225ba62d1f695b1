/*
 * Converts a regression baseline to JSON and back. Writing rounds the main figures, so a record
 * read back can differ slightly from the one saved. Reading insists on the engine and the WER,
 * fills other missing main figures with defaults and keeps missing optional ones absent. A key
 * that is present with the wrong type is refused rather than replaced by a default.
 */
#include "benchmark/BaselineRecord.h"

#include "benchmark/FileBenchmarkResult.h"
#include "core/Errors.h"

#include <cmath>

namespace varnel {

namespace {

[[noreturn]] void wrongType(const char* key, const OrderedJson& v) {
    throw ArgumentError(QStringLiteral("Baseline: поле \"") + QLatin1String(key) + QStringLiteral("\" не того типа (") +
                        jsonTypeName(v) + u')');
}

// Absent and wrong are different outcomes: a missing key gives nothing, while text or a JSON null
// under that key raises an error naming it.
std::optional<double> optionalNumber(const OrderedJson& o, const char* key) {
    const auto it = o.find(key);
    if (it == o.end()) return std::nullopt;
    if (!it->is_number()) wrongType(key, *it);
    return it->get<double>();
}

}  // namespace

OrderedJson BaselineRecord::toJson() const {
    OrderedJson j = OrderedJson::object();
    j["engine"] = toStd(engine);
    j["wer"] = roundedTo(wer, 4);
    j["cer"] = roundedTo(cer, 4);
    j["rtf"] = roundedTo(rtf, 3);
    // Rounded to a whole millisecond and stored as an integer: 812.6 becomes 813.
    j["avg_latency_ms"] = qint64(std::llround(avgLatencyMs));
    j["score"] = roundedTo(score, 4);
    j["created_at"] = toStd(createdAt.toString(Qt::ISODateWithMs));
    // From here on values are written unrounded, and an absent one leaves out its key. Reading
    // then gives an empty optional again, so not measured stays distinct from a measured 0.
    if (wordDropRate) j["word_drop_rate"] = *wordDropRate;
    if (stabilityCorrPerMin) j["stability_corr_per_min"] = *stabilityCorrPerMin;
    if (duplicationRate) j["duplication_rate"] = *duplicationRate;
    if (rawWer) j["raw_wer"] = *rawWer;
    if (entityAccuracy) j["entity_accuracy"] = *entityAccuracy;
    if (llmRescoreLatencyP95Ms) j["llm_rescore_latency_p95_ms"] = *llmRescoreLatencyP95Ms;
    return j;
}

BaselineRecord BaselineRecord::fromJson(const OrderedJson& o) {
    BaselineRecord r;
    const auto engine = o.find("engine");
    if (engine == o.end() || !engine->is_string())
        throw ArgumentError(QStringLiteral("Baseline: нет текстового поля \"engine\""));
    r.engine = fromStd(engine->get<std::string>());
    const auto wer = o.find("wer");
    if (wer == o.end() || !wer->is_number()) throw ArgumentError(QStringLiteral("Baseline: нет числового поля \"wer\""));
    r.wer = wer->get<double>();
    // The default 0 applies only to a missing key; a wrong type has already thrown inside
    // optionalNumber.
    r.cer = optionalNumber(o, "cer").value_or(0);
    r.rtf = optionalNumber(o, "rtf").value_or(0);
    r.avgLatencyMs = optionalNumber(o, "avg_latency_ms").value_or(0);
    r.score = optionalNumber(o, "score").value_or(0);
    // Set first as the fallback; a created_at key that is present must replace it with a valid
    // date or the whole record is refused.
    r.createdAt = QDateTime::currentDateTime();
    if (const auto at = o.find("created_at"); at != o.end()) {
        if (!at->is_string()) wrongType("created_at", *at);
        r.createdAt = QDateTime::fromString(fromStd(at->get<std::string>()), Qt::ISODateWithMs);
        if (!r.createdAt.isValid())
            throw ArgumentError(QStringLiteral("Baseline: \"created_at\" не дата: ") + fromStd(at->get<std::string>()));
    }
    r.wordDropRate = optionalNumber(o, "word_drop_rate");
    r.stabilityCorrPerMin = optionalNumber(o, "stability_corr_per_min");
    r.duplicationRate = optionalNumber(o, "duplication_rate");
    r.rawWer = optionalNumber(o, "raw_wer");
    r.entityAccuracy = optionalNumber(o, "entity_accuracy");
    r.llmRescoreLatencyP95Ms = optionalNumber(o, "llm_rescore_latency_p95_ms");
    return r;
}

}  // namespace varnel
