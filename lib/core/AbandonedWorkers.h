#pragma once

#include <memory>

namespace varnel {

namespace detail {
struct WorkerChannel;
}

// The workers that were let go while they still ran (WorkerPort::abandon, a
// join past its bound). Such a worker may sit inside a native call when main
// ends, so the process must then end without running destructors under it
// (AppLifecycle::finishMain). Thread-safe.
class AbandonedWorkers {
public:
    static void note(std::shared_ptr<detail::WorkerChannel> channel);
    // True when one of them still runs after waiting up to waitMs in all.
    static bool anyStillRunning(int waitMs);
};

}  // namespace varnel
