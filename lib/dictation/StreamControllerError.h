#pragma once

#include <QString>

namespace varnel {

// An error on one of the stream controller's named streams: code is the
// stream's name ("audio.chunks", "stt.primary.final", …), message the error.
struct StreamControllerError {
    QString code;
    QString message;

    // "StreamControllerError(<code>): <message>"
    QString toString() const;

    // The code of a capture that ended under a recording (the microphone
    // unplugged, the audio worker gone); message is the audio worker's own
    // text for the user.
    static QString captureLostCode() { return QStringLiteral("audio.capture"); }

    bool operator==(const StreamControllerError&) const = default;
};

}  // namespace varnel
