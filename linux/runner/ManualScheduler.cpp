/*
 * Keeps pending steps in an unsorted vector and searches it for the earliest one on every run, so
 * a step can schedule others while the loop is still going.
 */
#include "ManualScheduler.h"

#include <algorithm>
#include <limits>

namespace varnel {

void ManualScheduler::schedule(double delaySeconds, std::function<void()> fn) {
    pending_.push_back({now_ + std::max(0.0, delaySeconds), nextOrder_++, std::move(fn)});
}

bool ManualScheduler::runNext(double until) {
    if (pending_.empty()) return false;
    auto it = std::min_element(pending_.begin(), pending_.end(), [](const Step& a, const Step& b) {
        return a.due != b.due ? a.due < b.due : a.order < b.order;
    });
    // A small tolerance keeps sums of decimal delays (0.1 + 0.05 …) on time.
    if (it->due > until + 1e-9) return false;
    // The step leaves the vector before it is called: its function may schedule another, and a
    // push_back can reallocate pending_ and invalidate the iterator.
    Step step = std::move(*it);
    pending_.erase(it);
    now_ = std::max(now_, step.due);
    step.fn();
    return true;
}

void ManualScheduler::advance(double seconds) {
    const double until = now_ + seconds;
    while (runNext(until)) {
    }
    now_ = std::max(now_, until);
}

void ManualScheduler::runAll() {
    while (runNext(std::numeric_limits<double>::infinity())) {
    }
}

}  // namespace varnel
