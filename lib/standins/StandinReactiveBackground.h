#pragma once

#include "audio/AudioMetricsV3.h"
#include "core/enums/Enums.h"
#include "screens/kit/ReactiveBackgroundMotion.h"

#include <QPointer>
#include <QWidget>
#include <optional>

class QTimer;

namespace varnel {

class BackgroundStyleController;
class UiClock;

// The home screen's audio-reactive background until the animated
// backgrounds land: a dark fill with one soft glow whose brightness follows
// the frame step of ReactiveBackgroundMotion (activity while recording, the
// smoothed level and the peak burst of the metrics). The style of
// BackgroundStyleController picks the rates and the glow's colour. It takes
// no pointer input and paints opaquely, so its repaints stay its own. Its
// frame timer runs only while the picture still moves (recording, or a
// glow fading out), so an idle window is not woken; a level that no frame
// lowers (the last values were speech) is a still picture too.
class StandinReactiveBackground : public QWidget {
    Q_OBJECT
public:
    static constexpr int kFrameMs = 16;

    StandinReactiveBackground(BackgroundStyleController* styles, UiClock& clock, QWidget* parent = nullptr);

    void setActive(bool active);
    bool isActive() const { return active_; }
    // Each new metrics value moves the level a quarter of the way to its
    // own (a silent one counting 15 %) and may raise the burst.
    void setMetrics(const AudioMetricsV3& metrics);
    BackgroundStyle style() const { return style_; }
    const ReactiveBackgroundMotion& motion() const { return motion_; }
    // 0..1: how bright the glow is drawn now.
    double glowStrength() const;
    bool isTicking() const;
    // One frame step at the clock's time (the frame timer's work).
    void stepFrame();

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void followStyle();
    void wake();
    bool settled() const;

    QPointer<BackgroundStyleController> styles_;
    UiClock& clock_;
    BackgroundStyle style_ = BackgroundStyle::blobRays;
    ReactiveBackgroundMotion motion_;
    bool active_ = false;
    QTimer* frames_;
};

}  // namespace varnel
