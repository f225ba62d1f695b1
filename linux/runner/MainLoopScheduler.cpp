#include "MainLoopScheduler.h"

#include <QTimer>

#include <chrono>
#include <cmath>

namespace varnel {

void MainLoopScheduler::schedule(double delaySeconds, std::function<void()> fn) {
    const int ms = delaySeconds > 0 ? static_cast<int>(std::lround(delaySeconds * 1000.0)) : 0;
    // No context object: the timer belongs to the thread's loop and runs even
    // when the object that scheduled it is gone; fn holds what it needs.
    QTimer::singleShot(ms, Qt::PreciseTimer, [fn = std::move(fn)] { fn(); });
}

double MainLoopScheduler::now() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace varnel
