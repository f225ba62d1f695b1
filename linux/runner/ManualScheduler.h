#pragma once

#include "PasteScheduler.h"

#include <cstdint>
#include <vector>

namespace varnel {

// A scheduler on a virtual clock: nothing runs until the clock is moved on.
// Steps run in the order of their due time, then of scheduling; a step that
// schedules another within the advanced span runs it in the same call.
class ManualScheduler : public PasteScheduler {
public:
    void schedule(double delaySeconds, std::function<void()> fn) override;

    // Seconds since the start.
    double now() const override { return now_; }
    // Moves the clock by seconds, running every step that falls due.
    void advance(double seconds);
    // Moves the clock by seconds and runs nothing: the loop was held up, and
    // the steps that fell due meanwhile run late, at the next advance.
    void stall(double seconds) { now_ += seconds; }
    // Runs everything, the clock following each step, until nothing is left.
    void runAll();
    size_t pendingCount() const { return pending_.size(); }

private:
    struct Step {
        double due;
        uint64_t order;
        std::function<void()> fn;
    };
    bool runNext(double until);

    double now_ = 0.0;
    uint64_t nextOrder_ = 0;
    std::vector<Step> pending_;
};

}  // namespace varnel
