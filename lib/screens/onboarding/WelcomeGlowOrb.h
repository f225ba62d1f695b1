#pragma once

#include "screens/onboarding/WelcomeOrbPainter.h"

#include <QImage>
#include <QPointer>
#include <QWindow>
#include <QWidget>
#include <array>
#include <functional>
#include <optional>

namespace varnel {

class OnboardingFrameTicker;
class UiClock;

// The welcome page's glow orb: a square of twice the orb size holding the
// outer glow (a radial gradient of #8AB4F8 and #7C3AED breathing with the
// pulse), the halo (two blurred discs of 1.5 × the size) and the tile that
// WelcomeOrbPainter paints. Two controllers run forward and back without
// end: 2400 ms (the rotation) and 3000 ms (v, pulse s = 0.5 + 0.5 sin(π v)).
// The whole square is scaled and faded by the entrance's values. The halo
// reaches past the square, so the page paints it behind its content
// (paintHalo). Frames run at 20 per second while the orb is shown in an
// exposed window. The tile is painted again only when rotation or pulse
// changed, and then only its square repaints. The glow and the halo breathe
// in kGlowLevels steps of s (each under 1 % of the glow's opacity), each
// drawn once into an image and kept while the orb is shown: they and the
// page under the halo repaint only when the step changes.
class WelcomeGlowOrb : public QWidget {
    Q_OBJECT
public:
    static constexpr qint64 kRotationMs = 2400;
    static constexpr qint64 kPulseMs = 3000;
    // 20 frames a second: the motion is slow (the bars move under a fifth of
    // a pixel a frame, the rim's sweep turns 7.5 degrees).
    static constexpr qint64 kFrameMs = 50;
    static constexpr int kGlowLevels = 8;

    struct Entrance {
        double opacity = 1;
        double scale = 1;
    };

    WelcomeGlowOrb(UiClock& clock, double orbSize, std::function<Entrance()> entrance, QWidget* parent = nullptr);

    void setOrbSize(double orbSize);
    double orbSize() const { return orbSize_; }

    // A controller running forward and back: 0 → 1 over the period, back
    // to 0 over the next.
    static double pingPong(qint64 elapsedMs, qint64 periodMs);
    static double pulseOf(double v);
    double rotation() const;
    double pulse() const;
    // The step of s that the glow and halo are painted at, and its value.
    static int glowLevelOf(double pulse);
    static double glowPulseOf(int level);
    // The square the tile covers now, in the orb's coordinates.
    QRect tileRect() const;

    // One frame: the tile is painted anew only when rotation or pulse
    // changed, and its square repaints; the whole orb and its halo repaint
    // when the glow's step changed.
    void tick();
    int tileRenders() const { return tileRenders_; }
    bool isAnimating() const;
    // Paints the halo centred on the orb, into the page's painter (whose
    // origin is the page's).
    void paintHalo(QPainter& painter, const QPointF& centre) const;
    // Where the halo can paint, in the parent's coordinates.
    QRect haloBounds() const;

Q_SIGNALS:
    // The halo changed: the page repaints the area under it.
    void haloChanged();

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void renderTile();
    // Frames run while the orb is visible in an exposed, unminimised window.
    void updateRunning();
    int paintedLevel() const;
    double haloExtent() const;
    // The glow and the halo at the painted step, drawn once per step and
    // kept for the next pass of the pulse.
    void renderLayers() const;
    struct Layers {
        QImage glow;
        QImage halo;
    };

    UiClock* clock_;
    double orbSize_;
    std::function<Entrance()> entrance_;
    qint64 startedAtMs_;
    OnboardingFrameTicker* ticker_;
    std::optional<WelcomeOrbPainter> painted_;
    QImage tile_;
    int tileRenders_ = 0;
    int glowLevel_ = -1;
    QImage base_;
    mutable std::array<Layers, kGlowLevels + 1> layers_;
    mutable qreal layersDpr_ = 0;
    mutable int layersLevel_ = 0;
    QPointer<QWindow> watchedWindow_;
    QPointer<QWidget> watchedTop_;
};

}  // namespace varnel
