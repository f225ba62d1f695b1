#pragma once

#include "audio/FloatBuffer.h"
#include "stt/AgreementState.h"
#include "stt/EngineClock.h"
#include "stt/HallucinationGuard.h"
#include "stt/Segment.h"
#include "stt/WhisperStrategy.h"

#include <QList>
#include <functional>
#include <memory>
#include <optional>
#include <span>

namespace varnel {

class FileLogger;

// Where the window is cut after a confirmation: the end (ms within the
// window, -1 when none) of the last consumed word, how far into its segment
// that is, and the word counts.
struct ShiftPosition {
    int endMs = -1;
    double ratio = 0;
    int consumed = 0;
    int segmentWords = 0;
};

// Live text with low latency (the dual-stream secondary): every step decodes
// the last few seconds (at most windowMs, at least minWindowMs), confirms
// the words on which two steps in a row agree, cuts confirmed audio off the
// window's front by the word times, and at the end of a segment reconciles
// the streaming text with one decode of the whole segment (its last 30 s).
// Lines go to the debug log under "ContinuousAgreementStrategy".
class ContinuousAgreementStrategy : public WhisperStrategy {
    Q_OBJECT
public:
    using SegmentDecoder = std::function<QList<Segment>(std::span<const float>, const std::optional<QString>&)>;
    using TextDecoder = std::function<std::optional<QString>(std::span<const float>)>;
    using TextPrompt = std::function<QString(const QString&)>;
    static constexpr std::ptrdiff_t kSegmentCapacity = 480000;

    ContinuousAgreementStrategy(SegmentDecoder segments, TextDecoder text, TextPrompt prompt, HallucinationGuard guard,
                                std::shared_ptr<FileLogger> logger, int windowMs, int stepMs, int minWindowMs,
                                std::shared_ptr<EngineClock> clock);
    ~ContinuousAgreementStrategy() override;

    void start() override;
    void pushAudio(const AudioChunk& chunk) override;
    bool speechEndPending() const override { return pendingFlush_; }
    QFuture<FinalResult> finish(const QString& trigger) override;
    void stop() override;
    // One step (the timer's work).
    void step();

    std::optional<QList<Segment>> decodeWindow();
    void shiftWindow(const QList<Segment>& segments, int matched);
    static ShiftPosition locate(const QList<Segment>& segments, int n);
    static std::optional<QString> joinSegments(const QList<Segment>& segments);
    static std::optional<QList<WordTiming>> timingsIfAligned(const QList<Segment>& segments, const QString& hypothesis);

    const AgreementState& agreement() const { return agreement_; }
    std::ptrdiff_t windowSamples() const { return window_.length(); }
    std::ptrdiff_t segmentSamples() const { return segment_.length(); }
    int stepCount() const { return stepCount_; }
    bool stepTimerRunning() const { return stepTimer_ && stepTimer_->isActive(); }

private:
    void debug(const QString& message) const;
    void resetSegment();

    SegmentDecoder decodeSegments_;
    TextDecoder decodeText_;
    TextPrompt prompt_;
    HallucinationGuard guard_;
    std::shared_ptr<FileLogger> logger_;
    int windowMs_;
    int stepMs_;
    int minWindowMs_;
    std::shared_ptr<EngineClock> clock_;

    AgreementState agreement_;
    int lastShiftEnd_ = 0;
    FloatBuffer window_{96000};
    FloatBuffer segment_{kSegmentCapacity};
    std::unique_ptr<EngineTimer> stepTimer_;
    bool stepInFlight_ = false;
    bool pendingFlush_ = false;
    bool speech_ = false;
    double maxVadConfidence_ = 0;
    int silenceSteps_ = 0;
    int silentTicks_ = 0;
    int rejectStreak_ = 0;
    std::chrono::microseconds segmentStart_{0};
    qint64 segmentTotal_ = 0;
    int stepCount_ = 0;
    qint64 lastDecodeMs_ = 0;
    QString lastTail_;
};

}  // namespace varnel
