/*
 * Simulated time for engine timers: start() files a shared entry and returns a handle that holds
 * it weakly, and advance() moves the time forward and runs the callbacks of due entries on the
 * caller's own stack. Cancelling or destroying a handle only clears the entry's active flag; a
 * later pass of advance() drops it from the list. Nothing here locks, so the clock and its handles
 * belong on one thread.
 */
#include "support/ManualEngineClock.h"

#include <algorithm>

namespace varnel::test {

namespace {

class ManualTimer : public EngineTimer {
public:
    explicit ManualTimer(std::weak_ptr<ManualEngineClock::Entry> entry) : entry_(std::move(entry)) {}
    ~ManualTimer() override { cancel(); }
    void cancel() override {
        if (auto e = entry_.lock()) e->active = false;
    }
    bool isActive() const override {
        auto e = entry_.lock();
        return e && e->active;
    }

private:
    std::weak_ptr<ManualEngineClock::Entry> entry_;
};

}  // namespace

std::unique_ptr<EngineTimer> ManualEngineClock::start(std::chrono::milliseconds delay, std::function<void()> fire,
                                                      bool repeating) {
    auto e = std::make_shared<Entry>();
    e->due = now_ + delay;
    e->period = delay;
    e->repeating = repeating;
    e->seq = nextSeq_++;
    e->fire = std::move(fire);
    entries_.push_back(e);
    return std::make_unique<ManualTimer>(e);
}

void ManualEngineClock::advance(std::chrono::milliseconds by) {
    const Micros target = now_ + by;
    for (;;) {
        // Done on each pass, because the callback just run may have started or cancelled timers.
        std::erase_if(entries_, [](const auto& e) { return !e->active; });
        std::shared_ptr<Entry> next;
        for (const auto& e : entries_) {
            if (e->due > target) continue;
            // Timers due at the same time fire in the order they were started.
            if (!next || e->due < next->due || (e->due == next->due && e->seq < next->seq)) next = e;
        }
        if (!next) break;
        // A callback that advanced the clock itself may have left it past this entry's time; the
        // maximum keeps time from running backwards.
        now_ = std::max(now_, next->due);
        // The entry is rescheduled or retired before its callback runs, so a nested advance()
        // cannot fire the same shot twice. A repeating 10 ms timer under advance(35) fires at 10,
        // 20 and 30 and is left due at 40. With a zero period it would stay due and loop without
        // end, so it fires once.
        if (next->repeating && next->period > Micros{0}) {
            next->due += next->period;
        } else {
            next->active = false;
        }
        auto fire = next->fire;
        fire();
    }
    now_ = std::max(now_, target);
}

int ManualEngineClock::activeTimers() const {
    return int(std::count_if(entries_.begin(), entries_.end(), [](const auto& e) { return e->active; }));
}

}  // namespace varnel::test
