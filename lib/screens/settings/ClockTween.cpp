/*
 * Drives a value through a chain of one-shot frame waits, with the progress read from the timeline
 * and shaped by the curve. A generation number ties each chain to the start that began it.
 */
#include "screens/settings/ClockTween.h"

#include "screens/UiClock.h"

namespace varnel {

ClockTween::ClockTween(UiClock& clock, Apply apply, QObject* parent)
    : QObject(parent), clock_(&clock), apply_(std::move(apply)), timeline_(clock, 0) {}

double ClockTween::value() const {
    // Before the first start and after jumpTo() there is no curve, so the target is the value.
    if (!timeline_.isStarted() || !curve_) return to_;
    return from_ + (to_ - from_) * curve_->transform(timeline_.value());
}

void ClockTween::start(double from, double to, qint64 lengthMs, const CubicCurve& curve) {
    from_ = from;
    to_ = to;
    curve_ = curve;
    timeline_ = Timeline(*clock_, lengthMs);
    timeline_.start();
    // Numbered before apply_ runs: if the callback restarts the tween, the chain begun below is
    // already outdated.
    const quint64 generation = ++generation_;
    apply_(value());
    frame(generation);
}

void ClockTween::jumpTo(double to) {
    // Drops the pending frame, which would otherwise apply again and emit finished().
    ++generation_;
    from_ = to_ = to;
    curve_.reset();
    timeline_ = Timeline(*clock_, 0);
    apply_(to);
}

void ClockTween::frame(quint64 generation) {
    clock_->after(16).then(this, [this, generation] {
        if (generation != generation_) return;
        const bool done = !timeline_.isRunning();
        apply_(done ? to_ : value());
        if (done) {
            Q_EMIT finished();
            return;
        }
        frame(generation);
    });
}

}  // namespace varnel
