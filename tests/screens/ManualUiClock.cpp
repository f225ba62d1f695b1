/*
 * Completes delays in due order as a test moves the time, running the event loop in between so
 * that continuations can add delays which the same advance still reaches.
 */
#include "ManualUiClock.h"

#include <QCoreApplication>

namespace varnel::test {

QFuture<void> ManualUiClock::after(qint64 ms) {
    auto promise = std::make_shared<QPromise<void>>();
    promise->start();
    if (ms <= 0) {
        promise->finish();
        return promise->future();
    }
    pending_.emplace(now_ + ms, promise);
    return promise->future();
}

void ManualUiClock::settle() {
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents);
}

void ManualUiClock::advanceTo(qint64 ms) {
    settle();
    while (!pending_.empty() && pending_.begin()->first <= ms) {
        auto it = pending_.begin();
        now_ = it->first;
        auto promise = it->second;
        // Erased before finishing, since a continuation may add delays to the map.
        pending_.erase(it);
        promise->finish();
        settle();
    }
    now_ = std::max(now_, ms);
    settle();
}

}  // namespace varnel::test
