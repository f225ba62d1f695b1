#pragma once

#include "OverlayPanel.h"
#include "RecordingOverlayPanel.h"

namespace varnel {

// The shell's overlay panel: the recording pill itself. Its stop and cancel
// buttons run the shell's onStop and onCancel.
class PillOverlayPanel : public OverlayPanel {
public:
    PillOverlayPanel();

    void showOverlay(const QString& mode, const std::optional<TargetApp>& target) override;
    void hideOverlay() override;
    void showProcessing() override;
    void setDecodesBehind(bool behind) override;
    void updateTimer(qint64 seconds) override;
    void updateWaveform(const QList<double>& levels) override;
    void updateModeIcon(const QImage& icon) override;
    void updateTranscript(const TranscriptPreviewUpdate& update) override;
    void updateTargetApplication(const std::optional<TargetApp>& target) override;

    RecordingOverlayPanel& panel() { return panel_; }

private:
    RecordingOverlayPanel panel_;
};

}  // namespace varnel
