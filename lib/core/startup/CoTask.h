#pragma once

// Coroutines over QFuture on the main loop: a function returning CoTask may
// `co_await` any QFuture<T>; it resumes on the main loop when the future has
// finished (a failure inside the future is rethrown at the co_await).
// CoTask::future() completes when the coroutine returns, and carries an
// escaping exception as its failure.

#include <QCoreApplication>
#include <QFuture>
#include <QFutureWatcher>
#include <QPromise>
#include <QTimer>

#include "core/Async.h"
#include "core/Errors.h"

#include <coroutine>
#include <exception>
#include <memory>

namespace varnel {

class CoTask {
public:
    struct promise_type {
        std::shared_ptr<QPromise<void>> promise = std::make_shared<QPromise<void>>();
        CoTask get_return_object() {
            promise->start();
            return CoTask(promise->future());
        }
        std::suspend_never initial_suspend() noexcept { return {}; }
        std::suspend_never final_suspend() noexcept { return {}; }
        void return_void() { promise->finish(); }
        void unhandled_exception() {
            promise->setException(std::current_exception());
            promise->finish();
        }
    };

    QFuture<void> future() const { return future_; }
    operator QFuture<void>() const { return future_; }

private:
    explicit CoTask(QFuture<void> f) : future_(std::move(f)) {}
    QFuture<void> future_;
};

// CoTask for a coroutine with a result: `co_return value;` completes the
// future with it.
template <typename T>
class CoResult {
public:
    struct promise_type {
        std::shared_ptr<QPromise<T>> promise = std::make_shared<QPromise<T>>();
        CoResult get_return_object() {
            promise->start();
            return CoResult(promise->future());
        }
        std::suspend_never initial_suspend() noexcept { return {}; }
        std::suspend_never final_suspend() noexcept { return {}; }
        template <typename V>
        void return_value(V&& value) {
            promise->addResult(std::forward<V>(value));
            promise->finish();
        }
        void unhandled_exception() {
            promise->setException(std::current_exception());
            promise->finish();
        }
    };

    QFuture<T> future() const { return future_; }
    operator QFuture<T>() const { return future_; }

private:
    explicit CoResult(QFuture<T> f) : future_(std::move(f)) {}
    QFuture<T> future_;
};

// Where the coroutines of a thread keep their watchers and timers: the
// application on the main thread; on a worker thread that runs its own loop,
// the anchor that thread holds while its loop runs (a coroutine then resumes
// on that thread, and one still suspended when the anchor goes is destroyed
// with it).
class CoAwaitAnchor {
public:
    CoAwaitAnchor() : previous_(slot()) { slot() = &object_; }
    ~CoAwaitAnchor() { slot() = previous_; }
    CoAwaitAnchor(const CoAwaitAnchor&) = delete;
    CoAwaitAnchor& operator=(const CoAwaitAnchor&) = delete;

    static QObject* here() {
        QObject* anchor = slot();
        return anchor ? anchor : QCoreApplication::instance();
    }

private:
    static QObject*& slot() {
        static thread_local QObject* anchor = nullptr;
        return anchor;
    }
    QObject object_;
    QObject* previous_;
};

template <typename T>
struct QFutureAwaiter {
    QFuture<T> future;
    bool await_ready() const { return future.isFinished(); }
    // The watcher holds the suspended coroutine until the future finishes. A
    // watcher destroyed first (the application is going away with the future
    // still running) destroys the coroutine with it: nothing could resume it
    // any more, and its frame, with everything it holds, would be lost.
    void await_suspend(std::coroutine_handle<> handle) {
        auto* watcher = new QFutureWatcher<T>(CoAwaitAnchor::here());
        auto suspended = std::make_shared<bool>(true);
        QObject::connect(watcher, &QFutureWatcherBase::finished, watcher, [watcher, handle, suspended] {
            *suspended = false;
            watcher->deleteLater();
            handle.resume();
        });
        QObject::connect(watcher, &QObject::destroyed, [handle, suspended] {
            if (*suspended) handle.destroy();
        });
        watcher->setFuture(future);
    }
    // A stored failure is rethrown; a cancelled typed future without a
    // result throws FutureCancelled.
    T await_resume() { return finishedFutureResult(future); }
};

template <typename T>
QFutureAwaiter<T> operator co_await(QFuture<T> future) {
    return QFutureAwaiter<T>{std::move(future)};
}

template <typename T>
QFutureAwaiter<T> operator co_await(CoResult<T> task) {
    return QFutureAwaiter<T>{task.future()};
}

// The message of a stored exception, for log lines.
inline QString describeException(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return errorText(e);
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}

class TimeoutError : public VarnelError {
public:
    using VarnelError::VarnelError;
};

// The action's future, or a TimeoutError when it has not finished within
// limitMs. The action itself is not cancelled; it runs on in the background.
inline QFuture<void> withTimeout(QFuture<void> action, int limitMs) {
    auto promise = std::make_shared<QPromise<void>>();
    promise->start();
    auto settled = std::make_shared<bool>(false);
    auto* timer = new QTimer(CoAwaitAnchor::here());
    timer->setSingleShot(true);
    // A coarse timer may fire up to 5 % early; a limit is a lower bound.
    timer->setTimerType(Qt::PreciseTimer);
    auto* watcher = new QFutureWatcher<void>(CoAwaitAnchor::here());
    QObject::connect(timer, &QTimer::timeout, timer, [promise, settled, timer, limitMs] {
        timer->deleteLater();
        if (*settled) return;
        *settled = true;
        promise->setException(std::make_exception_ptr(
            TimeoutError(QStringLiteral("TimeoutException: не завершилось за ") + QString::number(limitMs) + QStringLiteral("мс"))));
        promise->finish();
    });
    QObject::connect(watcher, &QFutureWatcherBase::finished, watcher, [promise, settled, watcher, timer] {
        watcher->deleteLater();
        if (*settled) return;
        *settled = true;
        timer->stop();
        timer->deleteLater();
        try {
            watcher->future().waitForFinished();
        } catch (...) {
            promise->setException(std::current_exception());
        }
        promise->finish();
    });
    timer->start(limitMs);
    watcher->setFuture(action);
    return promise->future();
}

// A future that completes after ms milliseconds on the loop of the caller's
// thread (CoAwaitAnchor).
inline QFuture<void> delayMs(int ms) {
    auto promise = std::make_shared<QPromise<void>>();
    promise->start();
    QTimer::singleShot(ms < 0 ? 0 : ms, CoAwaitAnchor::here(), [promise] { promise->finish(); });
    return promise->future();
}

}  // namespace varnel
