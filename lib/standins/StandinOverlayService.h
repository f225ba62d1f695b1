#pragma once

#include "dictation/TranscriptPreviewSink.h"

#include <QFuture>
#include <QObject>
#include <QString>
#include <functional>
#include <memory>

namespace varnel {

class OverlayPresentationPort;

// The replacement of the last paste, one of the overlay service's faces.
class StandinPasteReplacementPort {
public:
    virtual ~StandinPasteReplacementPort() = default;
    virtual QFuture<bool> replaceRecentPaste(const QString& text) = 0;
};

// The overlay service until the recording overlay is built: keeps the label
// and graceful-quit callbacks, answers the shell's window channel, and takes
// the transcript previews without showing them (it counts what it drops).
class StandinOverlayService : public QObject, public TranscriptPreviewSink, public StandinPasteReplacementPort {
    Q_OBJECT
public:
    void attachPresentationPort(std::shared_ptr<OverlayPresentationPort> port);
    QFuture<void> init();
    QFuture<void> exitOverlayModeIfActive();
    QFuture<void> dispose();
    void syncPanelToWindowVisibility(bool visible) { windowVisible_ = visible; }
    QFuture<void> updateTranscriptPreview(const OverlayTranscriptPreview& preview) override;
    int droppedPreviews() const { return droppedPreviews_; }
    QFuture<bool> replaceRecentPaste(const QString& text) override;

    std::function<QString()> recordingLabel;
    std::function<QString()> processingLabel;
    std::function<void()> gracefulQuit;

private:
    bool windowVisible_ = true;
    std::shared_ptr<OverlayPresentationPort> presentation_;
    int droppedPreviews_ = 0;
};

}  // namespace varnel
