#include "stt/HallucinationGuardConfig.h"

#include <QMetaType>
#include <climits>
#include <cmath>
#include <optional>

namespace varnel {

namespace {

std::optional<double> number(const QVariantMap& tuning, const char* key) {
    const auto it = tuning.constFind(QString::fromLatin1(key));
    if (it == tuning.constEnd()) return std::nullopt;
    switch (it->typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Double:
    case QMetaType::Float: {
        const double v = it->toDouble();
        if (std::isfinite(v)) return v;
        return std::nullopt;
    }
    default: return std::nullopt;
    }
}

void readInt(const QVariantMap& tuning, const char* key, int& field) {
    if (auto v = number(tuning, key)) {
        const double t = std::trunc(*v);
        if (t >= double(INT_MIN) && t <= double(INT_MAX)) field = int(t);
    }
}

void readDouble(const QVariantMap& tuning, const char* key, double& field) {
    if (auto v = number(tuning, key)) field = *v;
}

}  // namespace

HallucinationGuardConfig HallucinationGuardConfig::fromTuning(const QVariantMap& tuning, bool readLongSegment) {
    HallucinationGuardConfig c;
    readDouble(tuning, "silence_vad_threshold", c.silenceVadThreshold);
    readDouble(tuning, "mumbling_confidence", c.mumblingConfidence);
    readInt(tuning, "mumbling_min_duration", c.mumblingMinDurationMs);
    readInt(tuning, "max_word_repeats", c.maxWordRepeats);
    if (readLongSegment) readInt(tuning, "long_segment_threshold_ms", c.longSegmentMs);
    return c;
}

}  // namespace varnel
