/*
 * Turns a timeline value into fades, scales and offsets, each eased over its own window of time.
 * Nothing is stored, so any t can be evaluated in any order.
 */
#include "screens/kit/EntranceAnimations.h"

#include "screens/CubicCurve.h"

#include <algorithm>

namespace varnel {

namespace {
double between(double from, double to, double progress) { return from + (to - from) * progress; }
}  // namespace

EntranceAnimations::Welcome EntranceAnimations::welcome(double t) {
    const CubicCurve& out = CubicCurve::easeOut;
    const CubicCurve& over = CubicCurve::overshoot;
    const CubicCurve& emph = CubicCurve::emphasizedEaseOut;
    Welcome w{};
    w.fade1 = out.interval(t, 0.00, 0.25);
    w.scale = between(0.6, 1.0, over.interval(t, 0.00, 0.35));
    w.fade2 = out.interval(t, 0.15, 0.40);
    w.slide1 = QPointF(0, between(0.2, 0.0, emph.interval(t, 0.15, 0.45)));
    w.fade3 = out.interval(t, 0.25, 0.50);
    w.fade4 = out.interval(t, 0.40, 0.70);
    w.fade5 = out.interval(t, 0.60, 0.85);
    w.slide2 = QPointF(0, between(0.3, 0.0, emph.interval(t, 0.60, 0.90)));
    return w;
}

double EntranceAnimations::staggeredItem(double t, int index) {
    const double start = std::min(1.0, 0.2 + 0.0933 * index);
    const double end = std::min(1.0, start + 0.24);
    // Item 5 runs from 0.6665 to 0.9065. From item 9 on, start and end are both capped at 1, and
    // the empty window becomes a step that completes at t = 1.
    if (end <= start) return t >= start ? 1.0 : 0.0;
    return CubicCurve::emphasizedEaseOut.interval(t, start, end);
}

}  // namespace varnel
