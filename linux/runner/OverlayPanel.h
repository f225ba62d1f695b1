#pragma once

#include "TargetApp.h"
#include "TranscriptPreviewUpdate.h"

#include <QImage>
#include <QList>
#include <QString>
#include <functional>
#include <optional>

namespace varnel {

// The recording pill as the shell drives it. The shell creates one on the
// first showRecordingOverlay and keeps it until the process ends; its stop
// and cancel buttons call onStop and onCancel.
class OverlayPanel {
public:
    virtual ~OverlayPanel() = default;

    virtual void showOverlay(const QString& mode, const std::optional<TargetApp>& target) = 0;
    virtual void hideOverlay() = 0;
    virtual void showProcessing() = 0;
    // While recording: the decodes are behind real time (or caught up).
    virtual void setDecodesBehind(bool behind) = 0;
    virtual void updateTimer(qint64 seconds) = 0;
    virtual void updateWaveform(const QList<double>& levels) = 0;
    // A null image clears the icon.
    virtual void updateModeIcon(const QImage& icon) = 0;
    virtual void updateTranscript(const TranscriptPreviewUpdate& update) = 0;
    virtual void updateTargetApplication(const std::optional<TargetApp>& target) = 0;

    std::function<void()> onStop;
    std::function<void()> onCancel;
};

}  // namespace varnel
