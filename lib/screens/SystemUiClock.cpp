/*
 * Supplies elapsed time and timer-based delays, and hands out one shared clock that is created on
 * first use.
 */
#include "screens/SystemUiClock.h"

#include <QCoreApplication>
#include <QPromise>
#include <QTimer>
#include <memory>

namespace varnel {

SystemUiClock::SystemUiClock() { timer_.start(); }

QFuture<void> SystemUiClock::after(qint64 ms) {
    // The promise is shared because QPromise can only be moved, while the timer's callback must
    // keep it alive until it fires.
    auto promise = std::make_shared<QPromise<void>>();
    promise->start();
    QTimer::singleShot(static_cast<int>(std::max<qint64>(ms, 0)), Qt::PreciseTimer, QCoreApplication::instance(),
                       [promise] { promise->finish(); });
    return promise->future();
}

UiClock& UiClock::system() {
    static SystemUiClock clock;
    return clock;
}

}  // namespace varnel
