#pragma once

#include <QString>

namespace varnel {

// The six values of updateOverlayTranscript that the panel reads; a key
// that is missing or of another type keeps its default.
struct TranscriptPreviewUpdate {
    bool visible = false;
    QString committedText;
    QString hypothesisText;
    qint64 revision = 0;
    bool isStable = false;
    qint64 lineBucket = 0;

    bool operator==(const TranscriptPreviewUpdate&) const = default;
};

}  // namespace varnel
