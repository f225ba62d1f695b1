/*
 * Turns running byte counts into throttled progress reports with a smoothed rate. Each accepted
 * update measures from the previous one, so the bytes of skipped calls are carried into the next
 * sample.
 */
#include "runtime/DownloadSpeedTracker.h"

#include <QDateTime>

namespace varnel {

qint64 DownloadSpeedTracker::systemMicros() { return QDateTime::currentMSecsSinceEpoch() * 1000; }

DownloadSpeedTracker::DownloadSpeedTracker(QString componentId, Report report, int attempt, qint64 startBytes,
                                           qint64 totalBytes, Clock clock)
    : componentId_(std::move(componentId)),
      report_(std::move(report)),
      attempt_(attempt),
      totalBytes_(totalBytes),
      clock_(clock ? std::move(clock) : Clock(&DownloadSpeedTracker::systemMicros)),
      lastReportUs_(clock_()),
      lastReportBytes_(startBytes) {}

void DownloadSpeedTracker::update(qint64 receivedBytes) {
    const qint64 now = clock_();
    const qint64 elapsed = now - lastReportUs_;
    if (elapsed < kReportIntervalUs) return;
    const double seconds = double(elapsed) / 1e6;
    // Starting from startBytes keeps resumed bytes out of the rate: 1,000,000 new bytes in 0.5 s
    // give 2,000,000 per second.
    const double instant = seconds > 0 ? double(receivedBytes - lastReportBytes_) / seconds : 0.0;
    // Zero means no rate yet, so the sample is taken whole. Later, 2,000,000 after 1,000,000 gives
    // 1,300,000.
    speed_ = speed_ == 0 ? instant : kNewestWeight * instant + (1 - kNewestWeight) * speed_;
    if (report_) {
        report_(DownloadProgress{componentId_, receivedBytes, totalBytes_, speed_, ComponentDownloadState::downloading,
                                 attempt_});
    }
    lastReportUs_ = now;
    lastReportBytes_ = receivedBytes;
}

}  // namespace varnel
