/*
 * Gives verdicts their text and their ranking, and writes one check as ordered JSON with the
 * figures rounded for reading.
 */
#include "benchmark/RegressionCheckResult.h"

#include "benchmark/FileBenchmarkResult.h"

#include <cmath>

namespace varnel {

namespace {
OrderedJson textList(const QStringList& texts) {
    OrderedJson list = OrderedJson::array();
    for (const QString& t : texts) list.push_back(toStd(t));
    return list;
}
}  // namespace

QString verdictText(RegressionVerdict verdict) { return enumName(verdict).toUpper(); }

// Relies on the enum declaring pass, warn and fail in rising severity; reordering it would change
// which verdict wins.
RegressionVerdict combineVerdicts(RegressionVerdict a, RegressionVerdict b) { return a > b ? a : b; }

OrderedJson RegressionCheckResult::toMap() const {
    OrderedJson j = OrderedJson::object();
    j["verdict"] = toStd(verdictText(verdict));
    j["engine"] = toStd(engine);
    if (tier) j["tier"] = toStd(enumId(*tier));
    OrderedJson w = OrderedJson::object();
    w["current"] = roundedTo(currentWer, 4);
    w["baseline"] = roundedTo(baselineWer, 4);
    w["delta"] = roundedTo(werDelta, 4);
    // An optional figure that was not measured leaves its key out, so a reader can tell it from a
    // measured 0.
    if (currentRawWer) w["current_raw"] = roundedTo(*currentRawWer, 4);
    j["wer"] = w;
    OrderedJson l = OrderedJson::object();
    // Latency is written in whole milliseconds, so 249.6 becomes 250.
    l["current"] = qint64(std::llround(currentLatencyMs));
    l["baseline"] = qint64(std::llround(baselineLatencyMs));
    l["delta_percent"] = roundedTo(latencyChangePercent, 1);
    j["latency_ms"] = l;
    OrderedJson s = OrderedJson::object();
    s["current"] = roundedTo(currentScore, 4);
    s["baseline"] = roundedTo(baselineScore, 4);
    j["score"] = s;
    // The current accuracy decides whether the group appears; a baseline accuracy alone is not
    // written.
    if (currentEntityAccuracy) {
        OrderedJson e = OrderedJson::object();
        e["current"] = roundedTo(*currentEntityAccuracy, 4);
        if (baselineEntityAccuracy) e["baseline"] = roundedTo(*baselineEntityAccuracy, 4);
        j["entity_accuracy"] = e;
    }
    j["details"] = textList(details);
    return j;
}

}  // namespace varnel
