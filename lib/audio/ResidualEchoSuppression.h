#pragma once

#include "storage/MeetingTranscriptSegment.h"

#include <QList>

namespace varnel {

// Marks the microphone segments of a meeting in which the echo canceller
// left much echo (its frame scores high while the speakers played), so that
// speaker attribution can distrust them.
class ResidualEchoSuppression {
public:
    static constexpr int kFrameMs = 20;
    static constexpr int kSamplesPerMs = 16;
    // A frame counts only while the far end plays above this rms …
    static constexpr double kFarRmsGate = 0.01;
    // … and counts as echo when its score is above this.
    static constexpr double kFrameScoreThreshold = 0.6;
    // A segment is suspect when more than this share of its counted frames is echo.
    static constexpr double kSuspectShare = 0.5;

    // Every microphone segment replaced by its scored copy; the others
    // unchanged, in the same order.
    static QList<MeetingTranscriptSegment> scoreSegments(const QList<float>& far, const QList<float>& frameScores,
                                                         const QList<MeetingTranscriptSegment>& segments);
    static MeetingTranscriptSegment scoreSegment(const MeetingTranscriptSegment& segment, const QList<float>& far,
                                                 const QList<float>& frameScores, int frameMs = kFrameMs);
};

}  // namespace varnel
