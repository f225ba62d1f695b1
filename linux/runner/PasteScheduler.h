#pragma once

#include <functional>

namespace varnel {

// The delays of the paste: every step that waits is a timer on the main
// loop, never a sleep. A scheduled step always runs; nothing cancels it.
class PasteScheduler {
public:
    virtual ~PasteScheduler() = default;
    // Runs fn once, delaySeconds from now (0 or less: on a later turn).
    virtual void schedule(double delaySeconds, std::function<void()> fn) = 0;
    // Seconds on a steady clock: how late a step runs is told from it.
    virtual double now() const = 0;
};

}  // namespace varnel
