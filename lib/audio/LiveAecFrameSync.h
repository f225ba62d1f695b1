#pragma once

#include "core/BroadcastStream.h"
#include "audio/TimestampedPcm.h"

#include <QFuture>
#include <QPromise>
#include <QList>
#include <QObject>
#include <QString>
#include <array>
#include <deque>
#include <functional>
#include <memory>
#include <optional>

namespace varnel {

class EchoCancellerPort;
class EngineClock;
class EngineTimer;
class StereoPcmInterleaver;

// Cancels echo while a meeting is captured, for live recognition of the
// microphone: pairs the microphone and system-audio blocks of the meeting's
// two audio engines by capture time, cuts the pairs into 20-ms frames, runs
// each frame through the echo canceller strictly one after another (in
// capture order, on the main loop) and publishes the cleaned microphone
// frames. One instance per meeting.
//
// Blocks are stamped with the time they were read; each channel is laid out
// by its own sample count from its first block on, and goes by the read time
// again only after a gap of more than 1 s, so read jitter never shifts
// one channel against the other. A channel whose reads show it began earlier
// than its first read said (audio the device had buffered) delays the other
// by as much, so both stay on one time line; that is settled within the
// channel's first second: a read that comes sooner than all before it later
// on is jitter, and every such shift would move the echo path under the
// canceller mid-meeting.
//
// When the system audio stops delivering (its source vanished), the
// microphone does not wait for it for ever: once it runs 1 s ahead, the
// system channel is padded with silence up to 1 s behind it, so frames go on
// with a silent far end (one WARN line per such stretch).
class LiveAecFrameSync {
public:
    using LogFn = std::function<void(const QString&)>;
    static constexpr int kSampleRate = 16000;
    static constexpr int kFrameSize = 320;
    // How far the microphone may run ahead of the system audio.
    static constexpr qsizetype kMaxSystemLagSamples = kSampleRate;
    // How late a read may come before its channel counts as having a gap.
    static constexpr qint64 kReadJitterUs = 1000000;
    // How much earlier a channel must prove to have begun before the other
    // is delayed to match.
    static constexpr qint64 kRealignUs = 5000;
    // How much of a channel's audio may come in before its start is settled:
    // only reads within it can delay the other channel.
    static constexpr qint64 kRealignSpanSamples = kSampleRate;

    // `log` gets every line, already prefixed with "[LiveAecFrameSync] ";
    // the statistics run every second on `clock`.
    LiveAecFrameSync(std::shared_ptr<EchoCancellerPort> aec, LogFn log, std::shared_ptr<EngineClock> clock);
    ~LiveAecFrameSync();
    LiveAecFrameSync(const LiveAecFrameSync&) = delete;
    LiveAecFrameSync& operator=(const LiveAecFrameSync&) = delete;

    // Once per instance; a second call throws StateError and leaves the
    // first attachment running. The streams must outlive the attachment
    // (until dispose).
    void attach(BroadcastStream<TimestampedPcm>& microphone, qint64 recordingStartEpochUs,
                BroadcastStream<TimestampedPcm>& system);
    // Cleaned microphone frames of 320 samples.
    BroadcastStream<QList<float>>& cleanedFrames() { return cleaned_; }
    // Stops listening, processes the frames still queued, closes the cleaned
    // stream and releases the canceller. The future is finished on return
    // (called from a cleaned-frame listener: once the chain has run out).
    QFuture<void> dispose();

    // Interleaved values waiting for a whole frame.
    qsizetype pendingValues() const { return pending_.size(); }
    // 1 - out energy / near energy over every frame so far (0 before any).
    double totalCancelledRatio() const;
    // Frames cut but not yet through the canceller.
    qsizetype queuedFrames() const { return queue_.size(); }

private:
    struct Frame {
        QList<float> microphone;
        QList<float> system;
    };
    void onBlock(int channel, const TimestampedPcm& read);
    TimestampedPcm placed(int channel, const TimestampedPcm& read);
    void padLaggingSystem();
    void pump();
    void scheduleChain();
    void runChain();
    void processFrame(const QList<float>& microphone, const QList<float>& system);
    void reportWindow();
    void finishDispose();
    void log(const QString& line) const;

    std::shared_ptr<EchoCancellerPort> aec_;
    LogFn log_;
    std::shared_ptr<EngineClock> clock_;
    std::unique_ptr<QObject> context_;
    BroadcastStream<TimestampedPcm>* microphone_ = nullptr;
    BroadcastStream<TimestampedPcm>* system_ = nullptr;
    int microphoneSub_ = 0;
    int systemSub_ = 0;
    std::unique_ptr<StereoPcmInterleaver> interleaver_;
    std::array<std::optional<qint64>, 2> nextStartUs_;
    std::array<std::optional<qint64>, 2> earliestStartUs_;
    std::array<qint64, 2> samplesSeen_{0, 0};
    std::array<qint64, 2> delayUs_{0, 0};
    QList<float> pending_;
    std::deque<Frame> queue_;
    bool chainScheduled_ = false;
    bool inChain_ = false;
    BroadcastStream<QList<float>> cleaned_;
    std::unique_ptr<EngineTimer> statsTimer_;
    double totalNear_ = 0.0;
    double totalOut_ = 0.0;
    double windowNear_ = 0.0;
    double windowOut_ = 0.0;
    int windowFrames_ = 0;
    bool attached_ = false;
    bool disposed_ = false;
    std::unique_ptr<QPromise<void>> disposing_;
    bool systemSilent_ = false;
};

}  // namespace varnel
