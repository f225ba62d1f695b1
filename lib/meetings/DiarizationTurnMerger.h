#pragma once

#include "meetings/SpeakerSegment.h"

#include <QList>
#include <QString>

#include <functional>

namespace varnel {

// Merges raw speaker turns into the blocks a meeting transcribes one by
// one: runs of one speaker with gaps up to kMaxGapMs join, blocks shorter
// than kMinTurnDurationMs are absorbed by a neighbour, then runs join again.
// Blocks of different speakers may overlap; they are not cut.
class DiarizationTurnMerger {
public:
    static constexpr qint64 kMaxGapMs = 1500;
    static constexpr qint64 kMinTurnDurationMs = 250;

    static QList<SpeakerSegment> merge(const QList<SpeakerSegment>& turns, const std::function<void(const QString&)>& log);

    static QList<SpeakerSegment> mergeSameSpeaker(const QList<SpeakerSegment>& blocks);
    static QList<SpeakerSegment> absorbShortTurns(const QList<SpeakerSegment>& blocks);
};

}  // namespace varnel
