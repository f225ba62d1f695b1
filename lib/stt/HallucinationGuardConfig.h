#pragma once

#include <QVariantMap>

namespace varnel {

// The thresholds of one engine's HallucinationGuard, read once from its
// engine configuration's tuning map when the engine is initialised.
struct HallucinationGuardConfig {
    double silenceVadThreshold = 0.1;   // "silence_vad_threshold"
    double mumblingConfidence = 0.3;    // "mumbling_confidence"
    int mumblingMinDurationMs = 300;    // "mumbling_min_duration"
    int maxWordRepeats = 3;             // "max_word_repeats"
    int longSegmentMs = 1500;           // "long_segment_threshold_ms"
    int maxSilenceWords = 1;            // not tunable
    // Under a phrase, filler or short word, the speech probability from
    // which a moment counts as speech: the capture's own speech threshold.
    // Music and steady noise sit between the silence threshold and this.
    double speechVadThreshold = 0.5;    // "speech_vad_threshold"

    // Absent or non-numeric keys keep their defaults; numbers of any type
    // are converted (truncated for the integer fields). readLongSegment
    // false keeps longSegmentMs at 1500 (the GigaAM adapter's rule).
    static HallucinationGuardConfig fromTuning(const QVariantMap& tuning, bool readLongSegment = true);

    bool operator==(const HallucinationGuardConfig&) const = default;
};

}  // namespace varnel
