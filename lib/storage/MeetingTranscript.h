#pragma once

#include "storage/MeetingTranscriptSegment.h"

#include <QMap>

#include <optional>

namespace varnel {

// The transcript of a meeting: its segments in time order, the names the
// user gave speakers, and the echo canceller's energy ratio. Stored as JSON
// text (no spaces) in speaker_segments.
struct MeetingTranscript {
    QList<MeetingTranscriptSegment> segments;
    QMap<int, QString> speakerLabels;
    std::optional<double> echoCancelledEnergyRatio;

    // A copy with that speaker's name set.
    MeetingTranscript withSpeakerLabel(int speaker, const QString& name) const;
    // One line per segment: "mm:ss " + "Ты: " / speaker names + ": " / nothing + text.
    QString toPlainText() const;

    // "Спикер <k>" for every speaker id of the system segments, k from 1 in
    // order of first appearance; microphone segments are skipped.
    static QMap<int, QString> defaultSpeakerLabels(const QList<MeetingTranscriptSegment>& segments);

    QString toJson() const;
    // None for NULL or empty text and for any parse or type error.
    static std::optional<MeetingTranscript> fromJson(const QVariant& text);

    friend bool operator==(const MeetingTranscript&, const MeetingTranscript&) = default;
};

// "mm:ss": whole minutes (at least two digits, never wrapped into hours) and
// seconds.
QString formatMinutesSeconds(qint64 ms);

}  // namespace varnel
