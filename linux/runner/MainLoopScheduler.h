#pragma once

#include "PasteScheduler.h"

namespace varnel {

// Single-shot precise timers on the calling thread's event loop.
class MainLoopScheduler : public PasteScheduler {
public:
    void schedule(double delaySeconds, std::function<void()> fn) override;
    double now() const override;
};

}  // namespace varnel
