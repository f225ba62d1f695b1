#pragma once

#include "screens/CubicCurve.h"
#include "screens/Timeline.h"

#include <QObject>

#include <functional>
#include <optional>

namespace varnel {

class UiClock;

// One value animated on a UI clock: every 16 ms frame of the clock applies
// from + (to - from) × curve(progress), the last frame the target itself.
// Starting again replaces the running animation from where it stands.
class ClockTween : public QObject {
    Q_OBJECT
public:
    using Apply = std::function<void(double value)>;
    ClockTween(UiClock& clock, Apply apply, QObject* parent);

    void start(double from, double to, qint64 lengthMs, const CubicCurve& curve);
    // Applies the target at once and stops.
    void jumpTo(double to);
    double value() const;
    double target() const { return to_; }
    bool isRunning() const { return timeline_.isRunning(); }

Q_SIGNALS:
    void finished();

private:
    void frame(quint64 generation);

    UiClock* clock_;
    Apply apply_;
    Timeline timeline_;
    std::optional<CubicCurve> curve_;
    double from_ = 0;
    double to_ = 0;
    quint64 generation_ = 0;
};

}  // namespace varnel
