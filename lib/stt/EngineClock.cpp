/*
 * Implements the engine clock with the steady clock for time and one QTimer for each started
 * timer. start() hands the caller the owning object; the callback may destroy that object while it
 * runs, which the shared firing flag makes possible.
 */
#include "stt/EngineClock.h"

#include <QObject>
#include <QTimer>

namespace varnel {

namespace {

// A timer may be destroyed from its own callback: the QTimer is then
// deleted later, once its signal has returned.
class QtEngineTimer : public EngineTimer {
public:
    QtEngineTimer(std::chrono::milliseconds delay, std::function<void()> fire, bool repeating)
        : timer_(new QTimer) {
        timer_->setSingleShot(!repeating);
        // Qt's default coarse timers may be off by about 5 %; precise ones aim at the millisecond.
        timer_->setTimerType(Qt::PreciseTimer);
        // The callback holds its own reference to the flag, because it clears the flag after
        // fire() returns, when this object and its member may already be gone.
        auto firing = firing_;
        QObject::connect(timer_, &QTimer::timeout, [fire = std::move(fire), firing] {
            *firing = true;
            fire();
            *firing = false;
        });
        timer_->start(delay);
    }
    ~QtEngineTimer() override {
        timer_->stop();
        if (*firing_) {
            timer_->deleteLater();
        } else {
            delete timer_;
        }
    }
    void cancel() override { timer_->stop(); }
    bool isActive() const override { return timer_->isActive(); }

private:
    QTimer* timer_;
    std::shared_ptr<bool> firing_ = std::make_shared<bool>(false);
};

class SystemEngineClock : public EngineClock {
public:
    Micros now() const override {
        return std::chrono::duration_cast<Micros>(std::chrono::steady_clock::now().time_since_epoch());
    }
    std::unique_ptr<EngineTimer> start(std::chrono::milliseconds delay, std::function<void()> fire,
                                       bool repeating) override {
        return std::make_unique<QtEngineTimer>(delay, std::move(fire), repeating);
    }
};

}  // namespace

std::shared_ptr<EngineClock> EngineClock::system() {
    // The clock has no state, so one instance serves all callers; the static is initialized once
    // even when threads race for it.
    static const std::shared_ptr<EngineClock> clock = std::make_shared<SystemEngineClock>();
    return clock;
}

}  // namespace varnel
