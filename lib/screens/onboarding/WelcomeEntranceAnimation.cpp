/*
 * Adapts the shared welcome entrance values to named ones and starts its timeline on construction.
 */
#include "screens/onboarding/WelcomeEntranceAnimation.h"

#include "screens/kit/EntranceAnimations.h"

namespace varnel {

WelcomeEntranceAnimation::Values WelcomeEntranceAnimation::at(double t) {
    const EntranceAnimations::Welcome w = EntranceAnimations::welcome(t);
    // Positional: the order must match the fields of Values.
    return Values{w.fade1, w.scale, w.fade2, w.slide1, w.fade3, w.fade4, w.fade5, w.slide2};
}

WelcomeEntranceAnimation::WelcomeEntranceAnimation(UiClock& clock) : timeline_(clock, kDurationMs) { timeline_.start(); }

}  // namespace varnel
