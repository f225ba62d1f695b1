#pragma once

namespace varnel {

// A cubic Bézier easing curve through (0,0), (x1,y1), (x2,y2), (1,1):
// transform(t) gives the eased progress of a linear progress t in 0..1.
class CubicCurve {
public:
    constexpr CubicCurve(double x1, double y1, double x2, double y2) : x1_(x1), y1_(y1), x2_(x2), y2_(y2) {}
    double transform(double t) const;

    static const CubicCurve easeOut;           // (0, 0, 0.58, 1)
    static const CubicCurve easeIn;            // (0.42, 0, 1, 1)
    static const CubicCurve easeInOut;         // (0.42, 0, 0.58, 1)
    static const CubicCurve overshoot;         // (0.175, 0.885, 0.32, 1.275)
    static const CubicCurve emphasizedEaseOut; // (0.16, 1, 0.3, 1)

    // The curve applied inside an interval a..b of a timeline value.
    double interval(double value, double a, double b) const;

private:
    double x1_, y1_, x2_, y2_;
};

}  // namespace varnel
