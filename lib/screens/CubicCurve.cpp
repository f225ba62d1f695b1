/*
 * Eases a linear progress through a cubic Bézier: transform finds the curve parameter whose x
 * equals the input and returns y there, and interval first rescales a slice of a timeline to 0..1.
 */
#include "screens/CubicCurve.h"

#include <algorithm>
#include <cmath>

namespace varnel {

const CubicCurve CubicCurve::easeOut(0.0, 0.0, 0.58, 1.0);
const CubicCurve CubicCurve::easeIn(0.42, 0.0, 1.0, 1.0);
const CubicCurve CubicCurve::easeInOut(0.42, 0.0, 0.58, 1.0);
const CubicCurve CubicCurve::overshoot(0.175, 0.885, 0.32, 1.275);
const CubicCurve CubicCurve::emphasizedEaseOut(0.16, 1.0, 0.3, 1.0);

namespace {
double bezier(double t, double p1, double p2) {
    const double u = 1.0 - t;
    return 3 * u * u * t * p1 + 3 * u * t * t * p2 + t * t * t;
}
}  // namespace

// With easeOut, t = 0.5 settles at s of about 0.626 and returns about 0.68. A result may pass 1 on
// overshoot.
double CubicCurve::transform(double t) const {
    if (t <= 0.0) return 0.0;
    if (t >= 1.0) return 1.0;
    // Find s with x(s) = t by bisection; x is monotonic for x1, x2 in 0..1.
    double lo = 0.0, hi = 1.0, s = t;
    for (int i = 0; i < 60; ++i) {
        s = (lo + hi) / 2;
        const double x = bezier(s, x1_, x2_);
        if (std::abs(x - t) < 1e-9) break;
        if (x < t) lo = s;
        else hi = s;
    }
    return bezier(s, y1_, y2_);
}

// The two early returns also cover a == b, so the division never sees zero.
double CubicCurve::interval(double value, double a, double b) const {
    if (value <= a) return 0.0;
    if (value >= b) return 1.0;
    return transform((value - a) / (b - a));
}

}  // namespace varnel
