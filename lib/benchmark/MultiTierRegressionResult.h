#pragma once

#include "benchmark/RegressionCheckResult.h"

#include <map>

namespace varnel {

// The three tiers checked at once.
struct MultiTierRegressionResult {
    RegressionVerdict verdict = RegressionVerdict::pass;
    QString engine = QStringLiteral("unknown");
    std::map<BenchmarkTier, RegressionCheckResult> tiers;  // a skipped tier has none
    QStringList skippedReasons;

    // {"verdict", "engine", "tiers": {tier: check map or {"verdict":
    // "SKIPPED"}}, "skipped_reasons"}, every tier in order.
    OrderedJson toMap() const;
};

}  // namespace varnel
