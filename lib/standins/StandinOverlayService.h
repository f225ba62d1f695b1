#pragma once

#include <QFuture>
#include <QObject>
#include <QString>
#include <functional>

namespace varnel {

// The two interfaces that yield the process-wide overlay service.
class StandinOverlayTranscriptPreviewSink {
public:
    virtual ~StandinOverlayTranscriptPreviewSink() = default;
    virtual void updateTranscriptPreview(const QString& preview) = 0;
};
class StandinPasteReplacementPort {
public:
    virtual ~StandinPasteReplacementPort() = default;
    virtual QFuture<bool> replaceRecentPaste(const QString& text) = 0;
};

// The overlay service until the recording overlay is built: keeps the label
// and graceful-quit callbacks and answers the shell's window channel.
class StandinOverlayService : public QObject,
                              public StandinOverlayTranscriptPreviewSink,
                              public StandinPasteReplacementPort {
    Q_OBJECT
public:
    void attachPresentationPort();
    QFuture<void> init();
    QFuture<void> exitOverlayModeIfActive();
    QFuture<void> dispose();
    void syncPanelToWindowVisibility(bool visible) { windowVisible_ = visible; }
    void updateTranscriptPreview(const QString& preview) override { lastPreview_ = preview; }
    QFuture<bool> replaceRecentPaste(const QString& text) override;

    std::function<QString()> recordingLabel;
    std::function<QString()> processingLabel;
    std::function<void()> gracefulQuit;

private:
    bool windowVisible_ = true;
    QString lastPreview_;
};

}  // namespace varnel
