#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <stdexcept>
#include <vector>

namespace varnel {

// A one-shot outcome that later callers may wait on: completes or fails
// once; completing or failing it again does nothing, so a late answer after a
// time-out is harmless. Waiters added after the outcome are called at once.
class AudioCompletion {
public:
    using Waiter = std::function<void(std::exception_ptr error)>;

    static std::shared_ptr<AudioCompletion> create() { return std::make_shared<AudioCompletion>(); }

    bool isCompleted() const { return done_; }
    void wait(Waiter w) {
        if (done_) {
            w(error_);
        } else {
            waiters_.push_back(std::move(w));
        }
    }
    void complete() { finish(nullptr); }
    void fail(std::exception_ptr error) { finish(error ? error : std::make_exception_ptr(std::runtime_error("failed"))); }

private:
    // A waiter may drop the last owner of this completion: after the first
    // one runs, only locals are used.
    void finish(std::exception_ptr error) {
        if (done_) return;
        done_ = true;
        error_ = error;
        auto waiters = std::move(waiters_);
        waiters_.clear();
        for (auto& w : waiters) w(error);
    }

    bool done_ = false;
    std::exception_ptr error_;
    std::vector<Waiter> waiters_;
};

}  // namespace varnel
