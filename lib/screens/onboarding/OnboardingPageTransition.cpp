/*
 * Computes a fractional page position from a start, a target and an eased timeline.
 */
#include "screens/onboarding/OnboardingPageTransition.h"

#include "screens/CubicCurve.h"

namespace varnel {

OnboardingPageTransition::OnboardingPageTransition(UiClock& clock) : clock_(&clock), timeline_(clock, kDurationMs) {}

void OnboardingPageTransition::start(double from, int to) {
    from_ = from;
    to_ = to;
    // A fresh timeline gives each move its full duration, even when the previous one is still
    // running.
    timeline_ = Timeline(*clock_, kDurationMs);
    timeline_.start();
}

double OnboardingPageTransition::position(double from, int to, double t) {
    // From page 0 to page 2, an eased value of 0.75 gives position 1.5.
    return from + (to - from) * CubicCurve::emphasizedEaseOut.transform(t);
}

double OnboardingPageTransition::position() const {
    if (!timeline_.isStarted()) return to_;
    return position(from_, to_, timeline_.value());
}

}  // namespace varnel
