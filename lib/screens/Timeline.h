#pragma once

#include "screens/UiClock.h"

#include <QFuture>
#include <optional>

namespace varnel {

// An animation timeline running from 0 to 1 over a fixed length on a clock.
class Timeline {
public:
    Timeline(UiClock& clock, qint64 lengthMs) : clock_(&clock), lengthMs_(lengthMs) {}
    // Starts (or restarts) at 0; the future completes when it reaches 1.
    QFuture<void> start();
    double value() const;
    bool isStarted() const { return startedAt_.has_value(); }
    bool isRunning() const { return isStarted() && value() < 1.0; }
    qint64 lengthMs() const { return lengthMs_; }

private:
    UiClock* clock_;
    qint64 lengthMs_;
    std::optional<qint64> startedAt_;
};

}  // namespace varnel
