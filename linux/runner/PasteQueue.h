#pragma once

#include <deque>
#include <functional>

namespace varnel {

// Runs paste work one job at a time, in arrival order: a job starts when the
// one before it has called its done function. A job arriving while the
// queue is idle starts at once, inside enqueue.
class PasteQueue {
public:
    using Done = std::function<void()>;
    using Job = std::function<void(Done done)>;

    void enqueue(Job job);
    bool isBusy() const { return busy_; }
    size_t waitingCount() const { return waiting_.size(); }

private:
    void runWaiting();

    std::deque<Job> waiting_;
    bool busy_ = false;
    bool running_ = false;
    unsigned long generation_ = 0;
};

}  // namespace varnel
