#include "PasteQueue.h"

#include <memory>

namespace varnel {

void PasteQueue::enqueue(Job job) {
    waiting_.push_back(std::move(job));
    runWaiting();
}

void PasteQueue::runWaiting() {
    // A job that finishes inside its own start would otherwise recurse; the
    // loop picks the next one up instead.
    if (running_) return;
    running_ = true;
    while (!busy_ && !waiting_.empty()) {
        Job job = std::move(waiting_.front());
        waiting_.pop_front();
        busy_ = true;
        const unsigned long mine = ++generation_;
        auto called = std::make_shared<bool>(false);
        job([this, mine, called] {
            if (*called || mine != generation_) return;  // done twice: ignored
            *called = true;
            busy_ = false;
            runWaiting();
        });
    }
    running_ = false;
}

}  // namespace varnel
