#pragma once

#include <QString>

namespace varnel {

// One speaker turn or block of a meeting's system channel: the speaker id
// as the diarization library gives it, milliseconds from the channel start.
struct SpeakerSegment {
    int speaker = 0;
    qint64 startMs = 0;
    qint64 endMs = 0;

    // SpeakerSegment(speaker=<speaker>, <startMs>ms-<endMs>ms)
    QString toString() const {
        return QStringLiteral("SpeakerSegment(speaker=%1, %2ms-%3ms)").arg(speaker).arg(startMs).arg(endMs);
    }

    friend bool operator==(const SpeakerSegment&, const SpeakerSegment&) = default;
};

}  // namespace varnel
