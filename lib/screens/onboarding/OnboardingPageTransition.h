#pragma once

#include "screens/Timeline.h"

namespace varnel {

class UiClock;

// The move of the onboarding's page view to another page: from where it
// stands to the target index over 400 ms, Cubic(0.16, 1, 0.3, 1), on the UI
// clock. The position is a page index; between two pages it is fractional.
class OnboardingPageTransition {
public:
    static constexpr qint64 kDurationMs = 400;

    explicit OnboardingPageTransition(UiClock& clock);

    void start(double from, int to);
    // Where the view stands (the target once finished or never started).
    double position() const;
    int target() const { return to_; }
    bool isRunning() const { return timeline_.isRunning(); }
    // The position a given fraction t (0..1) of the way.
    static double position(double from, int to, double t);

private:
    UiClock* clock_;
    Timeline timeline_;
    double from_ = 0;
    int to_ = 0;
};

}  // namespace varnel
