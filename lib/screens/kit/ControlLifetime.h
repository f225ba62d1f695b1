#pragma once

#include "screens/UiClock.h"

#include <QFuture>
#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <atomic>
#include <type_traits>
#include <functional>
#include <memory>

namespace varnel {

// The release rule of a stateful control, as one child object of it: what
// the control connects to objects it does not own is disconnected when it
// goes, and late callbacks (a delay already queued on the clock, a future
// that completes afterwards, a stream that keeps emitting) reach it only
// through a guard that drops them once the control is gone. Timelines and
// timers the control creates are its children, so they go with it.
class ControlLifetime : public QObject {
    Q_OBJECT
public:
    explicit ControlLifetime(QObject* control);
    ~ControlLifetime() override;

    // True while the control is alive and not being destroyed.
    bool isAlive() const { return !gone_->load(); }

    // A callable that runs fn only while the control is alive.
    template <typename Fn>
    auto guard(Fn fn) const {
        return [gone = gone_, fn = std::move(fn)](auto&&... args) {
            if (!gone->load()) fn(std::forward<decltype(args)>(args)...);
        };
    }

    // Connects a signal of an object the control does not own; the
    // connection goes when the control goes (and the slot runs guarded).
    template <typename Sender, typename Signal, typename Fn>
    void listen(Sender* sender, Signal signal, Fn fn) {
        connections_ << QObject::connect(sender, signal, this, guard(std::move(fn)));
    }

    // Runs fn after ms on the clock, unless the control is gone by then.
    void after(UiClock& clock, qint64 ms, std::function<void()> fn);

    // Runs fn with the future's result when it completes, unless the
    // control is gone by then (a failed or cancelled future runs nothing).
    template <typename T, typename Fn>
    void whenDone(QFuture<T> future, Fn fn) {
        if constexpr (std::is_void_v<T>) {
            future.then(this, [gone = gone_, fn = std::move(fn)]() {
                if (!gone->load()) fn();
            });
        } else {
            future.then(this, [gone = gone_, fn = std::move(fn)](T value) {
                if (!gone->load()) fn(std::move(value));
            });
        }
    }

    // How many connections to outside objects are held.
    qsizetype connectionCount() const { return connections_.size(); }

private:
    std::shared_ptr<std::atomic<bool>> gone_;
    QList<QMetaObject::Connection> connections_;
};

}  // namespace varnel
