#pragma once

#include <QList>

namespace varnel {

// What the echo canceller made of a microphone run: the cleaned samples (as
// many as the near input had), the share of the near energy taken out, and
// one echo score per 320-sample frame.
struct AecResult {
    static constexpr int kFrameSize = 320;

    QList<float> cleaned;
    double cancelledRatio = 0.0;
    QList<float> frameScores;

    // ceil(n / 320).
    static qsizetype frameCount(qsizetype samples) { return (samples + kFrameSize - 1) / kFrameSize; }
    // The near samples unchanged, ratio 0 and all scores 0.
    static AecResult passthrough(const QList<float>& near);

    bool operator==(const AecResult&) const = default;
};

}  // namespace varnel
