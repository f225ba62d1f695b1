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

    bool operator==(const StreamControllerError&) const = default;
};

}  // namespace varnel
