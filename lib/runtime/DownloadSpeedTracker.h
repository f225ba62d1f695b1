#pragma once

#include "runtime/DownloadProgress.h"

#include <QString>
#include <functional>

namespace varnel {

// Decides when one download attempt reports its progress (at most every
// 250 ms) and computes the smoothed rate it carries (a moving average that
// gives the newest sample a weight of 0.3). One per attempt; a retry starts
// a new one.
class DownloadSpeedTracker {
public:
    using Report = std::function<void(const DownloadProgress&)>;
    // Wall-clock time in microseconds.
    using Clock = std::function<qint64()>;

    static constexpr qint64 kReportIntervalUs = 250000;
    static constexpr double kNewestWeight = 0.3;

    DownloadSpeedTracker(QString componentId, Report report, int attempt, qint64 startBytes, qint64 totalBytes,
                         Clock clock = {});

    // After every chunk, with the running count (start bytes plus this
    // attempt's bytes).
    void update(qint64 receivedBytes);

    double speed() const { return speed_; }
    static qint64 systemMicros();

private:
    QString componentId_;
    Report report_;
    int attempt_;
    qint64 totalBytes_;
    Clock clock_;
    qint64 lastReportUs_;
    qint64 lastReportBytes_;
    double speed_ = 0;
};

}  // namespace varnel
