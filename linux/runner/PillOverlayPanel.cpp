/*
 * Adapts the shell's overlay interface to the recording panel it owns. Calls from the shell are
 * passed straight on, with the target application and transcript converted to the panel's own
 * form, while button presses travel back through the shell's callbacks.
 */
#include "PillOverlayPanel.h"

namespace varnel {

namespace {
// No target stays no target, so the panel can tell it from an application with empty fields.
std::optional<OverlayTargetApplication> pillTarget(const std::optional<TargetApp>& target) {
    if (!target) return std::nullopt;
    return OverlayTargetApplication{target->icon, target->name, target->appClass};
}
}  // namespace

PillOverlayPanel::PillOverlayPanel() {
    // onStop is looked up at each press, so the shell may set it after construction; calling an
    // empty std::function would throw.
    panel_.setOnStop([this] {
        if (onStop) onStop();
    });
    panel_.setOnCancel([this] {
        if (onCancel) onCancel();
    });
}

void PillOverlayPanel::showOverlay(const QString& mode, const std::optional<TargetApp>& target) {
    panel_.showOverlay(mode, pillTarget(target));
}

void PillOverlayPanel::hideOverlay() { panel_.hideOverlay(); }

void PillOverlayPanel::showProcessing() { panel_.showProcessingState(); }
void PillOverlayPanel::setDecodesBehind(bool behind) { panel_.setDecodesBehind(behind); }

void PillOverlayPanel::updateTimer(qint64 seconds) { panel_.updateTimer(seconds); }

void PillOverlayPanel::updateWaveform(const QList<double>& levels) { panel_.updateWaveform(levels); }

void PillOverlayPanel::updateModeIcon(const QImage& icon) { panel_.updateModeIcon(icon); }

// The fields are passed by position, so their order must follow the panel's parameters.
void PillOverlayPanel::updateTranscript(const TranscriptPreviewUpdate& u) {
    panel_.updateTranscript(u.committedText, u.hypothesisText, u.visible, u.revision, u.isStable, u.lineBucket);
}

void PillOverlayPanel::updateTargetApplication(const std::optional<TargetApp>& target) {
    panel_.updateTargetApplication(pillTarget(target));
}

}  // namespace varnel
