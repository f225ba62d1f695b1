/*
 * Repeats a callback by arming a new one-shot clock wait on each frame, with a generation number
 * that makes waits from before a stop or restart do nothing.
 */
#include "screens/onboarding/OnboardingFrameTicker.h"

#include "screens/UiClock.h"

#include <QPointer>

namespace varnel {

OnboardingFrameTicker::OnboardingFrameTicker(UiClock& clock, std::function<void()> onFrame, QObject* parent, qint64 frameMs)
    : QObject(parent), clock_(&clock), onFrame_(std::move(onFrame)), frameMs_(frameMs) {}

void OnboardingFrameTicker::start() {
    if (running_) return;
    running_ = true;
    schedule();
}

void OnboardingFrameTicker::stop() {
    running_ = false;
    ++generation_;
}

void OnboardingFrameTicker::schedule() {
    const quint64 generation = ++generation_;
    clock_->after(frameMs_).then(this, [this, generation] {
        if (!running_ || generation != generation_) return;
        // Armed before the callback runs, so a stop() made inside onFrame_ also cancels this new
        // wait.
        schedule();
        onFrame_();
    });
}

}  // namespace varnel
