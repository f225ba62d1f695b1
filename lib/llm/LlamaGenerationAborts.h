#pragma once

#include <QtGlobal>
#include <mutex>
#include <set>

namespace varnel {

// The generations the client of a language-model worker gave up on, shared
// between the client (main loop) and the worker's thread, which asks before
// each token whether its current request is one of them. Thread-safe.
class LlamaGenerationAborts {
public:
    // The request id is given up: it stops at its next token, or never starts.
    void abort(qint64 id);
    // Every request, current and future: the client let the worker go.
    void abortAll();
    bool isAborted(qint64 id) const;
    // The request has ended; its mark is no longer needed.
    void forget(qint64 id);

private:
    mutable std::mutex mutex_;
    std::set<qint64> aborted_;
    bool all_ = false;
};

}  // namespace varnel
