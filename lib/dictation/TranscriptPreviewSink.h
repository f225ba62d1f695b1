#pragma once

#include "dictation/OverlayTranscriptPreview.h"

#include <QFuture>

namespace varnel {

// Where the transcript preview controller hands its previews (the overlay
// service, which passes them to the pill while overlay mode is on).
class TranscriptPreviewSink {
public:
    virtual ~TranscriptPreviewSink() = default;
    virtual QFuture<void> updateTranscriptPreview(const OverlayTranscriptPreview& preview) = 0;
};

}  // namespace varnel
