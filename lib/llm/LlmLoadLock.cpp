/*
 * Queues model loads as a chain of futures, each turn awaiting the one before it.
 */
#include "llm/LlmLoadLock.h"

#include "core/Async.h"

namespace varnel {

// Starts out finished, so the first turn waits for nothing.
QFuture<void>& LlmLoadLock::tail() {
    static QFuture<void> last = readyFuture();
    return last;
}

CoTask LlmLoadLock::runVoid(QFuture<void> previous, std::function<QFuture<void>()> task,
                            std::shared_ptr<QPromise<void>> done) {
    // Built before the first co_await, so a throwing task still releases the next turn.
    TurnEnd end{std::move(done)};
    co_await previous;  // turns only ever finish, never fail
    QFuture<void> running = task();
    co_await running;
}

}  // namespace varnel
