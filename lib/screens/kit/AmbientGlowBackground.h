#pragma once

#include "screens/kit/AmbientGlow.h"

#include <QList>
#include <QWidget>

#include <optional>

class QTimer;

namespace varnel {

class UiClock;

// Large soft glows painted behind a page (the lowest layer; it takes no
// input). Each glow is a square of side size x width centred at its
// position, filled with a radial gradient from its colour at the centre to
// transparent at 70 % of the radius; the squares are clipped to the
// background. Animated, the glows breathe: scale 1.0 to 1.3 and opacity 0.8
// to 1.0 over 4 s each way on the ease-in-out curve, the opacity smoothed
// over 200 ms. Still, they are drawn at scale 1 and full opacity and no
// frame timer runs.
class AmbientGlowBackground : public QWidget {
    Q_OBJECT
public:
    static constexpr qint64 kBreathMs = 4000;
    static constexpr qint64 kOpacitySmoothingMs = 200;

    AmbientGlowBackground(QList<AmbientGlow> glows, bool animate, QWidget* parent = nullptr);

    void setClock(UiClock& clock);
    void setAnimate(bool animate);
    bool animates() const { return animate_; }
    // True while the breathing frame timer runs.
    bool isTicking() const;
    const QList<AmbientGlow>& glows() const { return glows_; }

    // The square of a glow on a background of the given size, unscaled.
    static QRectF glowRect(const AmbientGlow& glow, const QSizeF& size);
    // The breathing at this moment: 0 at rest, 1 at the widest.
    double breath() const;
    double currentScale() const;
    double currentOpacity() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void tick();
    void follow();

    QList<AmbientGlow> glows_;
    bool animate_;
    UiClock* clock_;
    QTimer* frames_;
    qint64 startedAtMs_ = 0;
    double shownOpacity_ = 1.0;
    qint64 lastTickMs_ = 0;
};

}  // namespace varnel
