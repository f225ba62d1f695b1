/*
 * Turns the combined result of the tiers into ordered JSON, using each checked tier's own map.
 */
#include "benchmark/MultiTierRegressionResult.h"

namespace varnel {

OrderedJson MultiTierRegressionResult::toMap() const {
    OrderedJson j = OrderedJson::object();
    j["verdict"] = toStd(verdictText(verdict));
    j["engine"] = toStd(engine);
    OrderedJson t = OrderedJson::object();
    for (BenchmarkTier tier : enumValues<BenchmarkTier>()) {
        const auto it = tiers.find(tier);
        // Walking the enum instead of the map keeps a place for a tier that was not checked, so
        // readers find every tier key.
        t[toStd(enumId(tier))] = it != tiers.end() ? it->second.toMap() : OrderedJson{{"verdict", "SKIPPED"}};
    }
    j["tiers"] = t;
    OrderedJson reasons = OrderedJson::array();
    for (const QString& r : skippedReasons) reasons.push_back(toStd(r));
    j["skipped_reasons"] = reasons;
    return j;
}

}  // namespace varnel
