#pragma once

#include "core/Json.h"

#include <QList>
#include <QString>

#include <optional>

namespace varnel {

// One stretch of a meeting transcript: from the user's microphone (isMic) or
// from the system audio with the speakers assigned to it.
struct MeetingTranscriptSegment {
    qint64 startMs = 0;
    qint64 endMs = 0;
    QString text;
    bool isMic = false;
    QList<int> speakerIds;
    std::optional<double> echoScore;
    bool echoSuspect = false;

    MeetingTranscriptSegment withEcho(std::optional<double> score, bool suspect) const;

    // "startMs", "endMs", "text", "isMic"; "speakerIds" when not empty,
    // "echoScore" when set, "echoSuspect" when true.
    OrderedJson toJsonValue() const;
    // Throws std::exception on a missing or mistyped key.
    static MeetingTranscriptSegment fromJsonValue(const Json& value);

    // MeetingTranscriptSegment(speakers=[0, 2]@1000ms-2000ms "text"); "Ты" for the microphone.
    QString toString() const;

    friend bool operator==(const MeetingTranscriptSegment&, const MeetingTranscriptSegment&) = default;
};

}  // namespace varnel
