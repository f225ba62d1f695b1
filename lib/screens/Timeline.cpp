/*
 * Turns clock time into progress from 0 to 1: with lengthMs_ 200, 50 ms after start(), value()
 * gives 0.25.
 */
#include "screens/Timeline.h"

#include <algorithm>

namespace varnel {

QFuture<void> Timeline::start() {
    startedAt_ = clock_->nowMs();
    return clock_->after(lengthMs_);
}

double Timeline::value() const {
    if (!startedAt_) return 0.0;
    if (lengthMs_ <= 0) return 1.0;
    return std::clamp(static_cast<double>(clock_->nowMs() - *startedAt_) / static_cast<double>(lengthMs_), 0.0, 1.0);
}

}  // namespace varnel
