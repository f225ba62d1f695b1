#pragma once

#include "screens/Timeline.h"

#include <QPointF>

namespace varnel {

class UiClock;

// The welcome page's entrance: one 1200 ms timeline on the UI clock, started
// forward from 0 when the page is made, and the eight values it drives,
// each over its interval of the timeline with its curve (orb opacity
// 0..0.25 and scale 0.6 → 1 over 0..0.35 with overshoot, title opacity
// 0.15..0.4 and offset (0, 0.2) → 0 over 0.15..0.45, tagline 0.25..0.5,
// feature list 0.4..0.7, button opacity 0.6..0.85 and offset (0, 0.3) → 0
// over 0.6..0.9). Offsets are fractions of the element's own size.
class WelcomeEntranceAnimation {
public:
    static constexpr qint64 kDurationMs = 1200;

    struct Values {
        double orbOpacity;
        double orbScale;
        double titleOpacity;
        QPointF titleOffset;
        double taglineOpacity;
        double featuresOpacity;
        double buttonOpacity;
        QPointF buttonOffset;
    };
    // The values at timeline value t (0..1).
    static Values at(double t);

    explicit WelcomeEntranceAnimation(UiClock& clock);

    double value() const { return timeline_.value(); }
    Values values() const { return at(value()); }
    bool isRunning() const { return timeline_.isRunning(); }

private:
    Timeline timeline_;
};

}  // namespace varnel
