/*
 * Scores how much echo is left in microphone segments. scoreSegments passes the microphone ones to
 * scoreSegment, which lines up two inputs by frame number: the far-end samples and the per-frame
 * scores. The result is the share of echo frames among those where the far end was audible, and a
 * suspect flag derived from it.
 */
#include "audio/ResidualEchoSuppression.h"

#include "core/AppLog.h"
#include "core/FileLogger.h"
#include "core/text/TextFormat.h"

#include <algorithm>
#include <cmath>

namespace varnel {

QList<MeetingTranscriptSegment> ResidualEchoSuppression::scoreSegments(const QList<float>& far, const QList<float>& frameScores,
                                                                       const QList<MeetingTranscriptSegment>& segments) {
    QList<MeetingTranscriptSegment> out;
    out.reserve(segments.size());
    for (const MeetingTranscriptSegment& s : segments) out.append(s.isMic ? scoreSegment(s, far, frameScores) : s);
    return out;
}

MeetingTranscriptSegment ResidualEchoSuppression::scoreSegment(const MeetingTranscriptSegment& segment, const QList<float>& far,
                                                               const QList<float>& frameScores, int frameMs) {
    const qint64 frameLength = qint64(frameMs) * kSamplesPerMs;
    // Rounded outwards so that partly covered frames count: with 20 ms frames, 50 to 110 ms gives
    // floor(2.5) = 2 and ceil(5.5) = 6, that is frames 2 to 5.
    const qint64 first = std::max<qint64>(0, qint64(std::floor(double(segment.startMs) / frameMs)));
    const qint64 endFrame = qint64(std::ceil(double(segment.endMs) / frameMs));
    const qint64 farCount = far.size();
    int gated = 0;
    int above = 0;
    // Stops at the shorter input. Since the frame starts before farCount, the division below has
    // at least one sample even when the last frame is cut.
    for (qint64 l = first; l < endFrame && l < frameScores.size() && frameLength * l < farCount; ++l) {
        const qint64 from = frameLength * l;
        const qint64 to = std::min(from + frameLength, farCount);
        double sum = 0.0;
        for (qint64 i = from; i < to; ++i) sum += double(far[i]) * far[i];
        const double rms = std::sqrt(sum / double(to - from));
        if (rms <= kFarRmsGate) continue;
        ++gated;
        // In the scores' own precision: a stored 0.6f is not above 0.6.
        if (frameScores[l] > float(kFrameScoreThreshold)) ++above;
    }
    const double score = gated > 0 ? double(above) / gated : 0.0;
    // Strictly above half: 2 of 4 gated frames score 0.5 and are not suspect, 3 of 4 give 0.75 and
    // are.
    const bool suspect = gated > 0 && score > kSuspectShare;
    if (isSttDebugEnabled()) {
        AppLog::log(QStringLiteral("seg ") + QString::number(segment.startMs) + u'-' + QString::number(segment.endMs) +
                        QStringLiteral("мс: frames=[") + QString::number(first) + u',' + QString::number(endFrame) +
                        QStringLiteral(") gated=") + QString::number(gated) + QStringLiteral(" aboveThreshold=") +
                        QString::number(above) + QStringLiteral(" score=") + formatFixed(score, 3) +
                        QStringLiteral(" suspect=") + (suspect ? QStringLiteral("true") : QStringLiteral("false")),
                    QStringLiteral("ResidualEchoSuppression"));
    }
    return segment.withEcho(score, suspect);
}

}  // namespace varnel
