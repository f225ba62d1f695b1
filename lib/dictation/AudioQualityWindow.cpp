/*
 * Keeps time-stamped samples in three queues and averages them when a snapshot is due. Each add
 * reads the clock once, appends, prunes all queues and then tries to publish. No timer runs, so
 * old samples leave and snapshots appear only when a new sample arrives.
 */
#include "dictation/AudioQualityWindow.h"

namespace varnel {

AudioQualityWindow::AudioQualityWindow(Clock clock) : clock_(std::move(clock)) {
    if (!clock_) {
        clock_ = [] {
            return std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::system_clock::now().time_since_epoch());
        };
    }
}

void AudioQualityWindow::addMetrics(const AudioMetricsV3& metrics) {
    const auto now = clock_();
    snr_.push_back({now, metrics.snr});
    clip_.push_back({now, metrics.clippingRatio});
    prune(now);
    publishIfDue(now);
}

void AudioQualityWindow::addConfidence(double confidence) {
    const auto now = clock_();
    conf_.push_back({now, confidence});
    prune(now);
    publishIfDue(now);
}

void AudioQualityWindow::prune(std::chrono::milliseconds now) {
    const auto oldest = now - kWindow;
    // Samples are appended in arrival order, so pruning stops at the first one young enough.
    for (auto* list : {&snr_, &clip_, &conf_}) {
        while (!list->empty() && list->front().at < oldest) list->pop_front();
    }
}

double AudioQualityWindow::mean(const std::deque<Sample>& samples) {
    if (samples.empty()) return 0;
    double sum = 0;
    for (const auto& s : samples) sum += s.value;
    return sum / static_cast<double>(samples.size());
}

void AudioQualityWindow::publishIfDue(std::chrono::milliseconds now) {
    if (now - lastPublished_ < kPublishInterval) return;
    lastPublished_ = now;
    QualitySnapshot s;
    s.snr = mean(snr_);
    s.clip = mean(clip_);
    // Without a confidence sample, conf keeps its default instead of the 0 that mean() gives for
    // an empty list.
    if (!conf_.empty()) s.conf = mean(conf_);
    s.n = static_cast<int>(snr_.size());
    latest_ = s;
    if (snapshots_.hasListener()) snapshots_.add(s);
}

}  // namespace varnel
