#pragma once

#include "core/Json.h"
#include "core/enums/BenchmarkEnums.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

namespace varnel {

// "PASS", "WARN", "FAIL".
QString verdictText(RegressionVerdict verdict);
// fail over warn over pass.
RegressionVerdict combineVerdicts(RegressionVerdict a, RegressionVerdict b);

// One run checked against its baseline.
struct RegressionCheckResult {
    RegressionVerdict verdict = RegressionVerdict::pass;
    QString engine;
    double currentWer = 0;
    double baselineWer = 0;
    double werDelta = 0;
    double currentLatencyMs = 0;
    double baselineLatencyMs = 0;
    double latencyChangePercent = 0;
    double currentScore = 0;
    double baselineScore = 0;
    QStringList details;  // in the order produced
    std::optional<BenchmarkTier> tier;
    std::optional<double> currentRawWer;
    std::optional<double> currentEntityAccuracy;
    std::optional<double> baselineEntityAccuracy;

    // {"verdict", "engine", "tier"?, "wer": {"current", "baseline", "delta",
    // "current_raw"?}, "latency_ms": {"current", "baseline",
    // "delta_percent"}, "score": {…}, "entity_accuracy"?: {…}, "details"}.
    OrderedJson toMap() const;
};

}  // namespace varnel
