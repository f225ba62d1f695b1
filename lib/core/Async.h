#pragma once

// The one future type of App: QFuture<T>, completed through QPromise<T>.
// Continuations run on the main loop with .then(context, ...). Failures
// travel as exceptions inside the future (QPromise::setException).

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFuture>
#include <QFutureWatcher>
#include <QPromise>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <exception>
#include <stdexcept>
#include <utility>

namespace varnel {

template <typename T>
QFuture<T> readyFuture(T value) {
    QPromise<T> p;
    p.start();
    p.addResult(std::move(value));
    p.finish();
    return p.future();
}

inline QFuture<void> readyFuture() {
    QPromise<void> p;
    p.start();
    p.finish();
    return p.future();
}

template <typename T>
QFuture<T> failedFuture(std::exception_ptr error) {
    QPromise<T> p;
    p.start();
    p.setException(error);
    p.finish();
    return p.future();
}

class AwaitTimeout : public std::runtime_error {
public:
    AwaitTimeout() : std::runtime_error("future did not finish in time") {}
};

// A future that finished cancelled without a result (and without a stored
// failure) was awaited for its value.
class FutureCancelled : public std::runtime_error {
public:
    FutureCancelled() : std::runtime_error("the awaited future was cancelled and has no result") {}
};

// The result of a finished future: its stored failure is rethrown, and a
// cancelled future without a result throws FutureCancelled instead of
// reading a result that is not there.
template <typename T>
T finishedFutureResult(QFuture<T> future) {
    if constexpr (std::is_void_v<T>) {
        future.waitForFinished();  // rethrows a stored exception
    } else {
        if (future.resultCount() < 1) {
            future.waitForFinished();  // rethrows a stored exception
            throw FutureCancelled();
        }
        return future.result();
    }
}

// Handles the calling thread's pending events; when there are none, sleeps
// until the next one comes, or at most maxMs. A loop that waits on it takes
// no processor time while nothing happens.
inline void processEventsOrWait(int maxMs) {
    QTimer wake;
    wake.setSingleShot(true);
    wake.start(std::max(0, maxMs));
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
}

// Waits for a future while the calling thread's event loop keeps running.
// For tests and worker threads; the main loop never waits this way.
template <typename T>
void waitForFinished(const QFuture<T>& future, int timeoutMs = 30000) {
    QElapsedTimer clock;
    clock.start();
    if (QCoreApplication::instance() && QThread::currentThread() == QCoreApplication::instance()->thread()) {
        // The watcher posts an event to this thread when the future finishes,
        // which ends the wait below at once.
        QFutureWatcher<void> watcher;
        watcher.setFuture(QFuture<void>(future));
        while (!future.isFinished()) {
            const qint64 left = timeoutMs - clock.elapsed();
            if (left < 0) throw AwaitTimeout();
            processEventsOrWait(int(std::min<qint64>(left + 1, 50)));
        }
        return;
    }
    while (!future.isFinished()) {
        if (clock.elapsed() > timeoutMs) throw AwaitTimeout();
        QThread::msleep(2);
    }
}

// Waits and returns the result; a failure inside the future is rethrown.
template <typename T>
T awaitFuture(QFuture<T> future, int timeoutMs = 30000) {
    waitForFinished(future, timeoutMs);
    return finishedFutureResult(future);
}

}  // namespace varnel
