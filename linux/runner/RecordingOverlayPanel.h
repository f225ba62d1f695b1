#pragma once

#include "OverlayPanelPainter.h"
#include "OverlayPanelState.h"

#include <QImage>
#include <QList>
#include <QRect>
#include <QString>
#include <QWidget>

#include <array>
#include <functional>
#include <optional>

class QPauseAnimation;
class QVariantAnimation;

namespace varnel {

class OverlayPulseAnimation;

// The application the user dictates into, as the pill shows it.
struct OverlayTargetApplication {
    QImage icon;         // null when the application has none
    QString name;        // empty when it has none
    QString identifier;  // the application's class or identifier, empty when unknown
};

// The recording pill: a small dark panel at the bottom centre of the screen
// that shows the level bars, the timer, the target and mode icons, the live
// transcript and the processing pulse while the user dictates. It floats
// above other windows and never takes the focus, so the application the
// user types in stays active. Everything is painted from one state model
// (state()); motion runs on Qt's animation clock. All calls on the main
// thread.
class RecordingOverlayPanel : public QWidget {
    Q_OBJECT
public:
    using Callback = std::function<void()>;

    static constexpr qreal kWidth = 260;
    static constexpr qreal kHeight = 42;
    static constexpr int kResizeMs = 180;
    static constexpr int kFadeMs = 150;
    static constexpr int kHideFallbackMs = 300;
    static constexpr int kPulseMs = 1200;

    RecordingOverlayPanel();
    ~RecordingOverlayPanel() override;

    // Run by the cancel and stop buttons; either may be empty.
    void setOnCancel(Callback callback) { onCancel_ = std::move(callback); }
    void setOnStop(Callback callback) { onStop_ = std::move(callback); }
    const Callback& onCancel() const { return onCancel_; }
    const Callback& onStop() const { return onStop_; }

    // The plain recording look, shown at the bottom centre. The mode only
    // goes into the log.
    void showOverlay(const QString& mode, const std::optional<OverlayTargetApplication>& target);
    // Fades out in 0.15 s, then leaves the screen (at the latest 0.3 s later).
    void hideOverlay();
    // Only the ten bars, centred, pulsing blue in a breathing blue border.
    void showProcessingState();
    // The recording look as it is (bars, timer, buttons) in the processing
    // look's breathing blue border: the dictation's decodes are behind real
    // time and its text is catching up. Off puts the plain border back. A
    // pill in the processing look, or not ordered in, stays as it is.
    void setDecodesBehind(bool behind);

    void updateTimer(qint64 seconds);
    void updateWaveform(const QList<double>& levels);
    void updateTranscript(const QString& committedText, const QString& hypothesisText, bool visible,
                          qint64 revision, bool isStable, qint64 lineBucket);
    void updateTargetApplication(const std::optional<OverlayTargetApplication>& target);
    // A null image removes the icon.
    void updateModeIcon(const QImage& image);

    void resetFromProcessing();
    void hideTranscriptPreview(bool animated);
    void resetWaveform();
    void repositionToBottomCenter();
    void animatePanelSize(qreal width, qreal height, bool animated);
    void layoutControls(qreal width);
    void layoutProcessingControls(qreal width);

    void cancelTapped();
    void stopTapped();

    const OverlayPanelState& state() const { return state_; }
    // The hide fade, while one runs (a test stops it to stand for a fade
    // that never completes).
    QVariantAnimation* fadeAnimation() const { return fade_; }
    // True when a window mask keeps the corners clear (X11 without a
    // compositing manager).
    bool usesWindowMask() const { return useMask_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool event(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    enum class Hit { None, Cancel, Stop, TargetIcon, ModeIcon, Background };

    void buildUI();
    void finishPanelSize(const QRectF& frame);
    void orderOut();
    void setWindowFrame(const QRectF& frame);
    void updateWindowMask();
    void stopBarPulses();
    void logWindows();
    Hit hitTest(const QPointF& pos) const;
    static std::optional<QRectF> availableArea();

    OverlayPanelState state_;
    OverlayPanelPainter painter_;
    Callback onCancel_;
    Callback onStop_;

    QVariantAnimation* resize_ = nullptr;
    QVariantAnimation* labelMove_ = nullptr;
    QVariantAnimation* fade_ = nullptr;
    QPauseAnimation* hideFallback_ = nullptr;
    std::array<OverlayPulseAnimation*, OverlayPanelState::kBarCount> barPulses_{};
    OverlayPulseAnimation* borderPulse_ = nullptr;
    QRectF resizeFromWindow_;
    QRectF resizeToWindow_;
    QRectF resizeFromContainer_;
    QRectF labelFrom_;
    QRectF labelTo_;
    Hit pressed_ = Hit::None;
    QPointF pressPosition_;
    bool useMask_ = false;
    QRect maskedFor_;
};

}  // namespace varnel
