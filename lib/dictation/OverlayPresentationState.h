#pragma once

#include "core/enums/Enums.h"
#include "dictation/OverlayTranscriptPreview.h"

#include <QString>
#include <optional>

namespace varnel {

// What the overlay shows: its mode, the label beside the controls, the
// transcript preview and the target application (none from App's side: the
// shell captures it itself).
struct OverlayPresentationState {
    OverlayDisplayMode mode = OverlayDisplayMode::recording;
    QString modeLabel;
    OverlayTranscriptPreview transcriptPreview;
    std::optional<QString> targetApplication;

    // "OverlayPresentationState(mode: <mode>, modeLabel: <label>,
    // transcriptPreview: <preview>, targetApplication: <application>)"
    QString toString() const;
};

}  // namespace varnel
