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

template <typename T>
struct QFutureAwaiter {
    QFuture<T> future;
    bool await_ready() const { return future.isFinished(); }
    void await_suspend(std::coroutine_handle<> handle) {
        auto* watcher = new QFutureWatcher<T>(QCoreApplication::instance());
        QObject::connect(watcher, &QFutureWatcherBase::finished, watcher, [watcher, handle] {
            watcher->deleteLater();
            handle.resume();
        });
        watcher->setFuture(future);
    }
    T await_resume() {
        if constexpr (std::is_void_v<T>) {
            future.waitForFinished();  // rethrows a stored exception
        } else {
            return future.result();  // rethrows a stored exception
        }
    }
};

template <typename T>
QFutureAwaiter<T> operator co_await(QFuture<T> future) {
    return QFutureAwaiter<T>{std::move(future)};
}

// A future that completes after ms milliseconds on the main loop.
inline QFuture<void> delayMs(int ms) {
    auto promise = std::make_shared<QPromise<void>>();
    promise->start();
    QTimer::singleShot(ms < 0 ? 0 : ms, QCoreApplication::instance(), [promise] { promise->finish(); });
    return promise->future();
}

}  // namespace varnel
