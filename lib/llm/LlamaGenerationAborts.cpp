/*
 * Keeps two kinds of mark behind one mutex: a set of request ids and a flag for all requests,
 * which nothing here clears again.
 */
#include "llm/LlamaGenerationAborts.h"

namespace varnel {

void LlamaGenerationAborts::abort(qint64 id) {
    std::lock_guard<std::mutex> lock(mutex_);
    aborted_.insert(id);
}

void LlamaGenerationAborts::abortAll() {
    std::lock_guard<std::mutex> lock(mutex_);
    all_ = true;
}

bool LlamaGenerationAborts::isAborted(qint64 id) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return all_ || aborted_.count(id) != 0;
}

// An id that was never marked is fine; abortAll stays in force.
void LlamaGenerationAborts::forget(qint64 id) {
    std::lock_guard<std::mutex> lock(mutex_);
    aborted_.erase(id);
}

}  // namespace varnel
