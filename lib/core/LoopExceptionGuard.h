#pragma once

#include <QString>
#include <functional>

namespace varnel {

// While a guard lives on a thread, an exception that escapes the handling of
// an event on that thread (a timer, a queued call, a slot of a posted
// signal) is caught where the event loop hands the event over, reported to
// the guard, and the loop goes on. Other threads are not affected. Meant for
// worker threads whose loop runs code that is not ours to trust.
class LoopExceptionGuard {
public:
    using Report = std::function<void(const QString& error)>;

    explicit LoopExceptionGuard(Report report);
    ~LoopExceptionGuard();
    LoopExceptionGuard(const LoopExceptionGuard&) = delete;
    LoopExceptionGuard& operator=(const LoopExceptionGuard&) = delete;

private:
    Report report_;
    LoopExceptionGuard* previous_;
};

}  // namespace varnel
