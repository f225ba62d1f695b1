#pragma once

#include "OverlayPanel.h"

namespace varnel {

// Stands in for the recording pill until it is built: every call is one
// "[overlay-panel]" line and nothing is drawn.
class LoggingOverlayPanel : public OverlayPanel {
public:
    void showOverlay(const QString& mode, const std::optional<TargetApp>& target) override;
    void hideOverlay() override;
    void showProcessing() override;
    void updateTimer(qint64 seconds) override;
    void updateWaveform(const QList<double>& levels) override;
    void updateModeIcon(const QImage& icon) override;
    void updateTranscript(const TranscriptPreviewUpdate& update) override;
    void updateTargetApplication(const std::optional<TargetApp>& target) override;
};

}  // namespace varnel
