#pragma once

#include "screens/UiClock.h"

#include <QElapsedTimer>

namespace varnel {

// Monotonic time since the clock was made; delays through Qt timers.
class SystemUiClock : public UiClock {
public:
    SystemUiClock();
    qint64 nowMs() const override { return timer_.elapsed(); }
    QFuture<void> after(qint64 ms) override;
    bool isRealTime() const override { return true; }

private:
    QElapsedTimer timer_;
};

}  // namespace varnel
