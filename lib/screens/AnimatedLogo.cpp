/*
 * Paints the logo from back to front as three concentric discs filled with radial gradients: glow,
 * ring, orb. The painter is moved to the centre and scaled first, so all shapes are drawn around
 * (0, 0), and its state is restored at the end.
 */
#include "screens/AnimatedLogo.h"

#include <QRadialGradient>

namespace varnel {

namespace {
const QColor kLogoAccent(0x8A, 0xB4, 0xF8);
const QColor kViolet(0xA7, 0x8B, 0xFA);

QColor withAlpha(QColor c, double a) {
    c.setAlphaF(static_cast<float>(std::clamp(a, 0.0, 1.0)));
    return c;
}
}  // namespace

void AnimatedLogo::paint(QPainter& painter, const QPointF& centre, double size, double opacity, double scale,
                         double pulse) {
    if (opacity <= 0.0 || scale <= 0.0) return;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // setOpacity() replaces the painter's opacity, so one set by the caller does not multiply in.
    painter.setOpacity(std::clamp(opacity, 0.0, 1.0));
    painter.translate(centre);
    painter.scale(scale, scale);
    painter.setPen(Qt::NoPen);

    // Outer glow, twice the size.
    QRadialGradient glow(QPointF(0, 0), size);
    glow.setColorAt(0.0, withAlpha(kLogoAccent, 0.45));
    glow.setColorAt(0.3, withAlpha(kViolet, 0.25));
    glow.setColorAt(0.6, withAlpha(kLogoAccent, 0.10));
    glow.setColorAt(1.0, Qt::transparent);
    painter.setBrush(glow);
    painter.drawEllipse(QPointF(0, 0), size, size);

    // The pulsing ring of two glows, 1.5 times the size.
    const double ring = size * 0.75 * (0.96 + 0.04 * pulse);
    // The ring radius breathes between 0.72 of size at pulse 0 and 0.75 at pulse 1.
    QRadialGradient halo(QPointF(0, 0), ring);
    // Everything inside 70% of the radius takes this first stop, which keeps the middle of the
    // ring clear.
    halo.setColorAt(0.70, Qt::transparent);
    halo.setColorAt(0.86, withAlpha(kLogoAccent, 0.20 + 0.20 * pulse));
    halo.setColorAt(0.94, withAlpha(kViolet, 0.15 + 0.15 * pulse));
    halo.setColorAt(1.0, Qt::transparent);
    painter.setBrush(halo);
    painter.drawEllipse(QPointF(0, 0), ring, ring);

    // The orb.
    const double r = size / 2;
    // The gradient centre sits up and to the left of the orb's, which puts the highlight there.
    // The far edge lies beyond the gradient's radius and takes the last colour.
    QRadialGradient orb(QPointF(-r * 0.3, -r * 0.35), r * 1.3);
    orb.setColorAt(0.0, QColor(0xE8, 0xF0, 0xFE));
    orb.setColorAt(0.35, kLogoAccent);
    orb.setColorAt(0.75, QColor(0x5B, 0x6E, 0xE1));
    orb.setColorAt(1.0, QColor(0x3B, 0x2A, 0x8C));
    painter.setBrush(orb);
    painter.drawEllipse(QPointF(0, 0), r, r);
    painter.restore();
}

}  // namespace varnel
