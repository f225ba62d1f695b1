#pragma once

#include <chrono>
#include <functional>
#include <memory>

namespace varnel {

// A timer started by an EngineClock. Destroying it cancels it.
class EngineTimer {
public:
    virtual ~EngineTimer() = default;
    virtual void cancel() = 0;
    virtual bool isActive() const = 0;
};

// The time source of an engine's timers (flush, preview, dispose wait) and
// decode measurements. The system clock runs its timers on the calling
// thread's event loop (the engine's loop); tests drive a manual clock.
class EngineClock {
public:
    using Micros = std::chrono::microseconds;

    virtual ~EngineClock() = default;
    // Monotonic time.
    virtual Micros now() const = 0;
    // Calls fire after delay (again every delay when repeating) until the
    // timer is cancelled or destroyed.
    virtual std::unique_ptr<EngineTimer> start(std::chrono::milliseconds delay, std::function<void()> fire,
                                               bool repeating = false) = 0;

    // The monotonic clock with Qt timers; shared, usable from any thread
    // that runs an event loop.
    static std::shared_ptr<EngineClock> system();
};

}  // namespace varnel
