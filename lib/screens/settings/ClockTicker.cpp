/*
 * Makes a repeating tick out of one-shot clock waits, each of which arms the next.
 */
#include "screens/settings/ClockTicker.h"

#include "screens/UiClock.h"

#include <QPointer>

namespace varnel {

ClockTicker::ClockTicker(UiClock& clock, qint64 intervalMs, std::function<void()> tick, QObject* parent)
    : QObject(parent), clock_(&clock), intervalMs_(intervalMs), tick_(std::move(tick)) {}

void ClockTicker::start() {
    if (active_) return;
    active_ = true;
    schedule();
}

void ClockTicker::stop() {
    active_ = false;
    ++generation_;
}

void ClockTicker::schedule() {
    // A stop and restart within one interval leaves the old wait pending; its outdated number ends
    // it, so two chains never tick together.
    const quint64 generation = ++generation_;
    clock_->after(intervalMs_).then(this, [this, generation] {
        if (!active_ || generation != generation_) return;
        // Armed before the tick, so a tick that calls stop() also cancels this next wait.
        schedule();
        tick_();
    });
}

}  // namespace varnel
