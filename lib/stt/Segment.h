#pragma once

#include "stt/WordTiming.h"

#include <QList>
#include <QString>
#include <optional>

namespace varnel {

// One decoded whisper segment: trimmed text, its span in milliseconds
// relative to the decoded audio, and its words (none when the token
// pieces could not be aligned with the text's words).
struct Segment {
    QString text;
    int startMs = 0;
    int endMs = 0;
    std::optional<QList<WordTiming>> words;

    // Segment("text", 0ms-1500ms)
    QString toString() const;
    bool operator==(const Segment&) const = default;
};

}  // namespace varnel
