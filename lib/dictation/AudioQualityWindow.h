#pragma once

#include "audio/AudioMetricsV3.h"
#include "core/BroadcastStream.h"
#include "dictation/QualitySnapshot.h"

#include <chrono>
#include <deque>
#include <functional>
#include <optional>

namespace varnel {

// The last 5 s of SNR, clipping and recognition confidence, published as a
// QualitySnapshot at most every 250 ms (to snapshots() only while it has a
// listener). Never cleared: samples age out. Main loop only.
class AudioQualityWindow {
public:
    // Wall-clock time since the Unix epoch (tests give their own).
    using Clock = std::function<std::chrono::milliseconds()>;

    static constexpr std::chrono::milliseconds kWindow{5000};
    static constexpr std::chrono::milliseconds kPublishInterval{250};

    explicit AudioQualityWindow(Clock clock = {});

    void addMetrics(const AudioMetricsV3& metrics);
    void addConfidence(double confidence);
    BroadcastStream<QualitySnapshot>& snapshots() { return snapshots_; }
    // The snapshot of the last publishing time (kept also while nobody
    // listens), none before the first; a view starts from it.
    const std::optional<QualitySnapshot>& latest() const { return latest_; }

private:
    struct Sample {
        std::chrono::milliseconds at;
        double value;
    };
    void prune(std::chrono::milliseconds now);
    void publishIfDue(std::chrono::milliseconds now);
    static double mean(const std::deque<Sample>& samples);

    Clock clock_;
    std::deque<Sample> snr_;
    std::deque<Sample> clip_;
    std::deque<Sample> conf_;
    std::chrono::milliseconds lastPublished_{0};  // the epoch: the first sample publishes
    BroadcastStream<QualitySnapshot> snapshots_;
    std::optional<QualitySnapshot> latest_;
};

}  // namespace varnel
