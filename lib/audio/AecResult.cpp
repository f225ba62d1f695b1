/*
 * Builds the result for microphone samples that pass through without echo cancelling.
 */
#include "audio/AecResult.h"

namespace varnel {

AecResult AecResult::passthrough(const QList<float>& near) {
    AecResult r;
    r.cleaned = near;
    // 700 samples give (700 + 319) / 320 = 3 zeros, the last for a partial frame.
    r.frameScores = QList<float>(frameCount(near.size()), 0.0f);
    return r;
}

}  // namespace varnel
