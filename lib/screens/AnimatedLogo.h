#pragma once

#include <QPainter>
#include <QPointF>

namespace varnel {

// The glowing logo orb: a radial glow twice the size, a ring of two glows
// that pulse, and the orb itself, faded and scaled about its centre.
// pulse is 0..1 (0.5 + 0.5 sin(pi x) of its 3 s breathing timeline).
class AnimatedLogo {
public:
    static void paint(QPainter& painter, const QPointF& centre, double size, double opacity, double scale,
                      double pulse);
};

}  // namespace varnel
