#pragma once

#include "dictation/EngineRecommendation.h"

namespace varnel {

struct QualitySnapshot;

// Suggests an engine from the audio quality: a clean signal with confident
// recognition favours the transducer, anything else whisper. No state.
class EngineSelector {
public:
    static constexpr double kCleanSnrDb = 10.0;
    static constexpr double kConfidentAbove = 0.8;

    // A missing confidence counts as 0; the recommendation's confidence is
    // the snapshot's quality score.
    static EngineRecommendation recommend(const QualitySnapshot& snapshot);
};

}  // namespace varnel
