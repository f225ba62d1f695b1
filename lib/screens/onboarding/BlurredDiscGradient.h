#pragma once

#include <QColor>
#include <QPointF>
#include <QRadialGradient>

namespace varnel {

// A filled disc under a Gaussian blur, drawn as a radial gradient: the
// colour's opacity at each distance from the centre is the share of the
// blur kernel that falls on the disc there. It reaches transparency at
// radius + 3 sigma. Far cheaper per frame than blurring an image, so the
// glows that change every frame use it.
class BlurredDiscGradient {
public:
    static QRadialGradient make(const QPointF& centre, double radius, double sigma, const QColor& color);
    // The kernel's share on the disc at distance r (0..1).
    static double coverage(double r, double radius, double sigma);
    // Where the gradient ends.
    static double extent(double radius, double sigma) { return radius + 3 * sigma; }
};

}  // namespace varnel
