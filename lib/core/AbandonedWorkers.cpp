/*
 * Keeps a process-wide list of workers that were let go and reports whether one still runs. note()
 * drops finished entries as it adds a new one. gMutex guards the list, and each channel's own
 * mutex guards its finished flag.
 */
#include "core/AbandonedWorkers.h"

#include "core/WorkerPort.h"

#include <chrono>
#include <mutex>
#include <vector>

namespace varnel {

using detail::WorkerChannel;

namespace {
std::mutex gMutex;
std::vector<std::shared_ptr<WorkerChannel>> gAbandoned;

bool finished(const std::shared_ptr<WorkerChannel>& channel) {
    std::lock_guard<std::mutex> lock(channel->mutex);
    return channel->finished;
}
}  // namespace

void AbandonedWorkers::note(std::shared_ptr<WorkerChannel> channel) {
    if (!channel) return;
    std::lock_guard<std::mutex> lock(gMutex);
    // This locks each channel's mutex while gMutex is held, so note() must not be called with a
    // channel's mutex already locked.
    std::erase_if(gAbandoned, [](const std::shared_ptr<WorkerChannel>& c) { return finished(c); });
    gAbandoned.push_back(std::move(channel));
}

bool AbandonedWorkers::anyStillRunning(int waitMs) {
    std::vector<std::shared_ptr<WorkerChannel>> abandoned;
    {
        // Waiting on a copy leaves gMutex free, so note() is not held up, and the shared pointers
        // keep the channels alive.
        std::lock_guard<std::mutex> lock(gMutex);
        abandoned = gAbandoned;
    }
    // One deadline serves all workers: with 500 ms, if the first ends after 300, the rest share
    // 200.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    for (const auto& channel : abandoned) {
        std::unique_lock<std::mutex> lock(channel->mutex);
        if (!channel->finishedCv.wait_until(lock, deadline, [&channel] { return channel->finished; })) return true;
    }
    return false;
}

}  // namespace varnel
