#pragma once

#include <QFuture>
#include <QtGlobal>

namespace varnel {

// The time source of the screens' timings and animations: the current time
// in milliseconds and futures that complete after a delay. The system clock
// drives the real window; tests drive a manual one.
class UiClock {
public:
    virtual ~UiClock() = default;
    virtual qint64 nowMs() const = 0;
    virtual QFuture<void> after(qint64 ms) = 0;
    // True for the real clock: widgets repaint on a frame timer.
    virtual bool isRealTime() const { return false; }

    static UiClock& system();
};

}  // namespace varnel
