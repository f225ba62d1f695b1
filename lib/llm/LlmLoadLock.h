#pragma once

#include "core/startup/CoTask.h"

#include <QFuture>
#include <QPromise>
#include <functional>
#include <memory>
#include <type_traits>

namespace varnel {

// The process-wide model-load lock: speech-engine initialisations and
// language-model loads pass through it so that one model load runs at a
// time. Tasks start in the order they were handed over, each after the one
// before it has finished; a failed task hands its error to its own caller
// and never holds up the next. Main loop only.
class LlmLoadLock {
public:
    template <typename T>
    static QFuture<T> synchronized(std::function<QFuture<T>()> task) {
        QFuture<void> previous = tail();
        auto done = std::make_shared<QPromise<void>>();
        done->start();
        tail() = done->future();
        if constexpr (std::is_void_v<T>) {
            return runVoid(std::move(previous), std::move(task), std::move(done)).future();
        } else {
            return runTyped<T>(std::move(previous), std::move(task), std::move(done)).future();
        }
    }

private:
    // Finishes the task's turn however the coroutine leaves.
    struct TurnEnd {
        std::shared_ptr<QPromise<void>> done;
        ~TurnEnd() { done->finish(); }
    };

    static QFuture<void>& tail();
    static CoTask runVoid(QFuture<void> previous, std::function<QFuture<void>()> task, std::shared_ptr<QPromise<void>> done);

    template <typename T>
    static CoResult<T> runTyped(QFuture<void> previous, std::function<QFuture<T>()> task, std::shared_ptr<QPromise<void>> done) {
        TurnEnd end{std::move(done)};
        co_await previous;  // turns only ever finish, never fail
        QFuture<T> running = task();
        T value = co_await running;
        co_return value;
    }
};

}  // namespace varnel
