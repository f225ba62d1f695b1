#pragma once

#include "screens/onboarding/WelcomeOrbPainter.h"

#include <QImage>
#include <QWidget>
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
// (paintHalo). The tile is painted again only when rotation or pulse
// changed. The frames run while the orb is shown.
class WelcomeGlowOrb : public QWidget {
    Q_OBJECT
public:
    static constexpr qint64 kRotationMs = 2400;
    static constexpr qint64 kPulseMs = 3000;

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

    // One frame: the tile is painted anew only when rotation or pulse
    // changed; the orb and its halo redraw then.
    void tick();
    int tileRenders() const { return tileRenders_; }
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

private:
    void renderTile();

    UiClock* clock_;
    double orbSize_;
    std::function<Entrance()> entrance_;
    qint64 startedAtMs_;
    OnboardingFrameTicker* ticker_;
    std::optional<WelcomeOrbPainter> painted_;
    QImage tile_;
    int tileRenders_ = 0;
};

}  // namespace varnel
