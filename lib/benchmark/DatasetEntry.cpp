/*
 * Writes a benchmark sample as an ordered JSON object and maps label texts to categories and
 * tiers. An unknown label gives none, which leaves the choice of a default to the caller.
 */
#include "benchmark/DatasetEntry.h"

namespace varnel {

OrderedJson DatasetEntry::toMap() const {
    OrderedJson j = OrderedJson::object();
    // The sample's name goes out here, not audioPath; refPath is written as stored.
    j["audio"] = toStd(name);
    j["ref"] = toStd(refPath);
    j["lang"] = toStd(language);
    // An unknown duration is written as -1, not left out, unlike an absent domain or an empty
    // entity list.
    j["duration_s"] = durationSeconds;
    j["category"] = toStd(enumId(category));
    j["tier"] = toStd(enumId(tier));
    if (domain) j["domain"] = toStd(*domain);
    if (!entities.isEmpty()) {
        OrderedJson list = OrderedJson::array();
        for (const QString& e : entities) list.push_back(toStd(e));
        j["entities"] = list;
    }
    return j;
}

std::optional<AudioCategory> DatasetEntry::categoryFromText(const QString& text) {
    const QString t = text.toLower();
    if (t == QLatin1String("clean")) return AudioCategory::clean;
    if (t == QLatin1String("noisy")) return AudioCategory::noisy;
    // Both spellings are accepted, so FastSpeech matches too once lower-cased.
    if (t == QLatin1String("fast_speech") || t == QLatin1String("fastspeech")) return AudioCategory::fastSpeech;
    if (t == QLatin1String("generated")) return AudioCategory::generated;
    return std::nullopt;
}

std::optional<BenchmarkTier> DatasetEntry::tierFromText(const QString& text) {
    const QString t = text.toLower();
    if (t == QLatin1String("smoke")) return BenchmarkTier::smoke;
    if (t == QLatin1String("frozen")) return BenchmarkTier::frozen;
    if (t == QLatin1String("public") || t == QLatin1String("public_sanity") || t == QLatin1String("publicsanity"))
        return BenchmarkTier::publicSanity;
    return std::nullopt;
}

}  // namespace varnel
