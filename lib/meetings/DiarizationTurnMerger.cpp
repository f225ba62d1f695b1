/*
 * Reduces raw turns to fewer, longer blocks in three passes over a list sorted by start time:
 * join, absorb, join. The last join is needed because absorbing a short turn can leave two blocks
 * of one speaker side by side. The two helpers do not sort, so they rely on sorted input.
 */
#include "meetings/DiarizationTurnMerger.h"

#include <algorithm>

namespace varnel {

QList<SpeakerSegment> DiarizationTurnMerger::merge(const QList<SpeakerSegment>& turns,
                                                   const std::function<void(const QString&)>& log) {
    if (turns.isEmpty()) return {};
    QList<SpeakerSegment> sorted = turns;
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const SpeakerSegment& a, const SpeakerSegment& b) { return a.startMs < b.startMs; });
    // For example A 0–1000, B 1000–1100, A 1100–2000: B lasts 100 ms and is absorbed, giving A
    // 0–1100 and A 1100–2000, which join into A 0–2000.
    const QList<SpeakerSegment> blocks = mergeSameSpeaker(absorbShortTurns(mergeSameSpeaker(sorted)));
    if (log) {
        log(QStringLiteral("[DiarizationTurnMerger] merge: %1 исходных турнов → %2 блоков (maxGapMs=%3, minTurnDurationMs=%4)")
                .arg(turns.size())
                .arg(blocks.size())
                .arg(kMaxGapMs)
                .arg(kMinTurnDurationMs));
    }
    return blocks;
}

QList<SpeakerSegment> DiarizationTurnMerger::mergeSameSpeaker(const QList<SpeakerSegment>& blocks) {
    QList<SpeakerSegment> out;
    out.reserve(blocks.size());
    for (const SpeakerSegment& b : blocks) {
        // An overlap (a negative gap) joins too.
        if (!out.isEmpty() && out.last().speaker == b.speaker && b.startMs - out.last().endMs <= kMaxGapMs) {
            // The later turn may end first: 0–5000 followed by 1000–2000 must keep 5000.
            out.last().endMs = std::max(out.last().endMs, b.endMs);
        } else {
            out.append(b);
        }
    }
    return out;
}

QList<SpeakerSegment> DiarizationTurnMerger::absorbShortTurns(const QList<SpeakerSegment>& blocks) {
    QList<SpeakerSegment> in = blocks;
    QList<SpeakerSegment> out;
    out.reserve(in.size());
    for (qsizetype i = 0; i < in.size(); ++i) {
        const SpeakerSegment b = in[i];
        if (b.endMs - b.startMs >= kMinTurnDurationMs) {
            out.append(b);
        } else if (!out.isEmpty()) {
            out.last().endMs = std::max(out.last().endMs, b.endMs);
        } else if (i + 1 < in.size()) {
            // With no block before it, a short turn gives its start to the next one, whose length
            // is then measured from there: 0–100 and 150–350 become 0–350, long enough to stay.
            in[i + 1].startMs = b.startMs;
        } else {
            // A lone short turn is kept, so non-empty input never gives an empty result.
            out.append(b);
        }
    }
    return out;
}

}  // namespace varnel
