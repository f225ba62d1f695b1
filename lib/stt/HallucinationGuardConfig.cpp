/*
 * Turns an engine's tuning map into the guard's thresholds: it starts from a config holding the
 * defaults and lets each usable key overwrite its own field, so an empty map gives exactly the
 * defaults.
 */
#include "stt/HallucinationGuardConfig.h"

#include "stt/TuningValues.h"

namespace varnel {

namespace {

// A present, finite number replaces the field; an integer field takes it
// truncated when it fits.
void readInt(const QVariantMap& tuning, const char* key, int& field) {
    if (auto v = tuning::integer(tuning, QString::fromLatin1(key))) field = *v;
}

void readDouble(const QVariantMap& tuning, const char* key, double& field) {
    if (auto v = tuning::number(tuning, QString::fromLatin1(key))) field = *v;
}

}  // namespace

HallucinationGuardConfig HallucinationGuardConfig::fromTuning(const QVariantMap& tuning, bool readLongSegment) {
    HallucinationGuardConfig c;
    readDouble(tuning, "silence_vad_threshold", c.silenceVadThreshold);
    readDouble(tuning, "mumbling_confidence", c.mumblingConfidence);
    readInt(tuning, "mumbling_min_duration", c.mumblingMinDurationMs);
    readInt(tuning, "max_word_repeats", c.maxWordRepeats);
    readDouble(tuning, "speech_vad_threshold", c.speechVadThreshold);
    // When this is skipped, a value for the key in the map has no effect.
    if (readLongSegment) readInt(tuning, "long_segment_threshold_ms", c.longSegmentMs);
    return c;
}

}  // namespace varnel
