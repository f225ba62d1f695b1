#pragma once

#include "core/enums/Enums.h"
#include "core/settings/PasteOptions.h"
#include "dictation/ModeIconImage.h"
#include "dictation/OverlayTranscriptPreview.h"
#include "dictation/PasteReplacementPort.h"
#include "dictation/TranscriptPreviewSink.h"
#include "platform/MethodChannel.h"

#include <QByteArray>
#include <QFuture>
#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QVariant>
#include <functional>
#include <memory>
#include <optional>

namespace varnel {

class OverlayPresentationPort;

// App's side of the recording pill. Knows whether overlay mode is on, the
// label the pill shows and the seconds since it was entered; sends every
// overlay request to the shell on the window channel (through the attached
// presentation port, with a direct call as the fallback for show, hide and
// processing), answers the shell's stop, cancel and quit calls, renders the
// processing-mode icon, keeps the pill hidden while the main window is in
// front, and hands the final text with its paste options to the shell.
// Channel failures are printed, never passed to the caller. One instance
// for the process; changed() fires whenever overlay mode changes.
// Main loop only.
class OverlayService : public QObject, public TranscriptPreviewSink, public PasteReplacementPort {
    Q_OBJECT
public:
    static constexpr const char* kChannel = "com.varnel.app/window";
    static constexpr int kModeIconSide = 40;

    // The main window's state changes that concern the pill.
    enum class WindowEvent { focus, restore, minimize, close };

    explicit OverlayService(QObject* parent = nullptr);
    ~OverlayService() override;

    // Once, at start-up: prints the two init lines and answers the shell's
    // calls on the window channel.
    QFuture<void> init();
    // The port every show, hide, processing, waveform, icon and transcript
    // call goes through.
    void attachPresentationPort(std::shared_ptr<OverlayPresentationPort> port);
    std::shared_ptr<OverlayPresentationPort> presentationPort() const { return port_; }

    // The pill's stop and cancel controls (installed by the hotkey service).
    void setOnStop(std::function<void()> callback);
    void setOnCancel(std::function<void()> callback);
    // The labels of the recording and processing looks; a provider that
    // answers none leaves the current label.
    void setRecordingLabelProvider(std::function<std::optional<QString>()> provider);
    void setProcessingLabelProvider(std::function<std::optional<QString>()> provider);
    // The shell's "requestGracefulQuit" runs this (the tray's orderly quit).
    void setGracefulQuitCallback(std::function<QFuture<void>()> callback);
    // Runs after each "finishRecordingAndPaste" the shell accepted.
    void setPasteSentListener(std::function<void()> listener);
    // What a "close" window event does with the main window (hides it).
    void setMainWindowHider(std::function<void()> hider);

    QFuture<void> enterOverlayMode();
    QFuture<void> exitOverlayMode();
    // For callers that stopped a recording themselves (home screen, tray).
    QFuture<void> exitOverlayModeIfActive();
    QFuture<void> showProcessing();
    // Sends the text with the options (always directly) and leaves overlay
    // mode; the shell hides the pill by itself.
    // Answers with what became of the paste, as the shell tells it (a shell
    // that answers nothing pasted; a failed call did not).
    QFuture<PasteOutcome> finishAndPaste(const QString& text, const PasteOptions& options);
    QFuture<void> sendWaveform(const QList<double>& levels);
    // The recording look with the processing pulse on (the dictation's
    // decodes are behind real time: its text is catching up) or off.
    QFuture<void> setDecodesBehind(bool behind);
    // Without rgba, or with a side below 1, the shell removes the icon.
    QFuture<void> setModeIcon(const std::optional<QByteArray>& rgba, int width, int height);
    QFuture<void> setTargetWindow(const QString& windowId);
    QFuture<void> updateTranscriptPreview(const OverlayTranscriptPreview& preview) override;

    // The icon font's code point of a processing mode's icon, or none for
    // the modes without one.
    static std::optional<char32_t> modeIconCodePoint(ProcessingMode mode);
    // The glyph drawn light grey and centred on a transparent 40 x 40
    // canvas (RGBA, premultiplied); cached by code point for the run. None when the icon font does
    // not load (nothing is cached then).
    static std::optional<ModeIconImage> renderModeIcon(char32_t codePoint);
    static std::optional<ModeIconImage> renderModeIcon(ProcessingMode mode);
    // How many glyphs were rasterised so far (the cache's misses).
    static int modeIconRenderCount();
    // The icon font file (Debian's Material icon font unless set); setting
    // it makes the next uncached render load that file.
    static void setModeIconFontPath(const QString& path);
    static QString modeIconFontPath();

    // visible true: the main window came to the front, the pill hides;
    // false: the window was minimised, the pill shows again. Only in
    // overlay mode and only on a change; does not wait for the shell.
    void syncPanelToWindowVisibility(bool visible);
    void onWindowEvent(WindowEvent event);

    bool supportsNativePaste() const { return true; }
    QFuture<void> dispose();

    // The shell replaces the characters of its last paste, with the
    // trailing space it appended, so the new text gets that space too when
    // the last paste sent asked for one.
    QFuture<bool> replaceRecentPaste(const QString& newText) override;

    bool isInOverlayMode() const { return overlayMode_; }
    QString modeLabel() const { return modeLabel_; }
    int overlaySeconds() const { return overlaySeconds_; }
    bool isTimerRunning() const;
    std::optional<bool> lastWindowVisible() const { return lastWindowVisible_; }

Q_SIGNALS:
    void changed();

private:
    QFuture<QVariant> handleNativeCallback(const QString& method);
    void startTimer();
    void stopTimer();
    void tick();
    void setOverlayMode(bool on);

    MethodChannel channel_;
    std::shared_ptr<OverlayPresentationPort> port_;
    bool overlayMode_ = false;
    QString modeLabel_ = QStringLiteral("Dictate");
    std::function<std::optional<QString>()> recordingLabelProvider_;
    std::function<std::optional<QString>()> processingLabelProvider_;
    std::function<QFuture<void>()> gracefulQuit_;
    std::function<void()> stopCallback_;
    std::function<void()> cancelCallback_;
    std::function<void()> pasteSent_;
    // The last "finishRecordingAndPaste" the shell accepted asked for a trailing space.
    bool lastPasteAppendedSpace_ = false;
    std::function<void()> hideMainWindow_;
    QTimer* timer_ = nullptr;
    int overlaySeconds_ = 0;
    std::optional<bool> lastWindowVisible_;
};

}  // namespace varnel
