/*
 * Approximates a blurred disc by computing its opacity at 15 evenly spaced stops and letting the
 * gradient interpolate between them.
 */
#include "screens/onboarding/BlurredDiscGradient.h"

#include <cmath>
#include <numbers>

namespace varnel {

double BlurredDiscGradient::coverage(double r, double radius, double sigma) {
    // A near-zero sigma gives the sharp disc and avoids dividing by zero below.
    if (sigma <= 0.01) return r <= radius ? 1.0 : 0.0;
    // The kernel centred at distance r, integrated over the disc in polar
    // form around the disc's centre (midpoint rule).
    constexpr int kRings = 24;
    constexpr int kAngles = 32;
    const double two = 2 * sigma * sigma;
    double sum = 0;
    for (int i = 0; i < kRings; ++i) {
        const double rho = radius * (i + 0.5) / kRings;
        double ring = 0;
        for (int k = 0; k < kAngles; ++k) {
            const double theta = std::numbers::pi * (k + 0.5) / kAngles;  // symmetric: half the circle, doubled
            const double d2 = r * r + rho * rho - 2 * r * rho * std::cos(theta);
            ring += std::exp(-d2 / two);
        }
        sum += ring * rho;
    }
    // Ring thickness times angle step (pi / 32), doubled for the mirrored half. Dividing by 2 pi
    // sigma^2 normalises the kernel: at the centre of a disc of radius 2 sigma the result is about
    // 0.86.
    const double area = (radius / kRings) * (2 * std::numbers::pi / (2 * kAngles)) * 2;
    return std::clamp(sum * area / (std::numbers::pi * two), 0.0, 1.0);
}

QRadialGradient BlurredDiscGradient::make(const QPointF& centre, double radius, double sigma, const QColor& color) {
    const double end = extent(radius, sigma);
    QRadialGradient g(centre, end);
    constexpr int kStops = 14;
    for (int i = 0; i <= kStops; ++i) {
        const double at = double(i) / kStops;
        QColor c = color;
        // The last stop is forced to zero because its colour also fills everything beyond the
        // gradient's end, where a small remainder would show as a faint tint.
        c.setAlphaF(static_cast<float>(color.alphaF() * (i == kStops ? 0.0 : coverage(at * end, radius, sigma))));
        g.setColorAt(at, c);
    }
    return g;
}

}  // namespace varnel
