#pragma once

#include "audio/FloatBuffer.h"
#include "stt/SegmentSpeechTrack.h"
#include "stt/DecodeGateConfig.h"
#include "stt/EngineClock.h"
#include "stt/HallucinationGuard.h"
#include "stt/MlxState.h"
#include "stt/NativeFloatBuffer.h"
#include "stt/StreamingPartialConfig.h"
#include "stt/SttFinalizePipeline.h"
#include "stt/SttEngine.h"

#include <chrono>
#include <memory>
#include <optional>

namespace varnel {

class FileLogger;
class MlxEngineBindings;
class SttEngineBindings;

// The transducer engine that shows text while the user speaks (gigaamRealtime,
// and the primary recogniser of dual-stream mode). It buffers the current
// segment and, while the segment grows, decodes the whole buffer through the
// libraries' streaming entry on a periodic timer, publishing each text as a
// partial (confidence 0.7, not stable). A segment is closed by the end of
// speech, by its size threshold, by endSegment or endStream, and then gets
// one final through the output guards. MLX with a stream first when an MLX
// model is configured, else (and after any MLX failure) libkestrel, whose
// context is always created at init. Timers and decode times come from the
// engine clock, on the engine's loop. Diagnostic lines go to the logger under
// the tag "streaming-rnnt".
class StreamingRNNT : public SttEngine {
    Q_OBJECT

public:
    using Micros = std::chrono::microseconds;

    StreamingRNNT(std::shared_ptr<SttEngineBindings> bindings, std::shared_ptr<FileLogger> logger = nullptr,
                  std::shared_ptr<MlxEngineBindings> mlx = nullptr, SttEngineType type = SttEngineType::dualStream,
                  std::shared_ptr<EngineClock> clock = {});
    ~StreamingRNNT() override;

    QFuture<void> init(const EngineConfig& config) override;
    void startStream() override;
    void pushAudio(const AudioChunk& chunk) override;
    QFuture<void> endSegment() override;
    QFuture<void> endStream() override;
    QFuture<void> cancelStream() override;
    QFuture<void> dispose() override;
    QString name() const override;
    bool isReady() const override { return isInitialized(); }
    bool usingMlx() const override { return mlx_.isActive(); }

    // Closes the current segment with its final (always one with
    // endOfSpeech, else only a non-empty one) and resets the stream state.
    void finalize(Micros end, bool endOfSpeech);
    // The whole segment through the streaming entry, cleaned; none when
    // nothing came out. fresh resets the stream state right before the push,
    // so the text is the segment's own and not a continuation (partials and
    // finals both decode fresh).
    std::optional<QString> decodeBuffer(bool fresh = false);
    // One partial decode, as the timer runs it.
    void partialTick();
    void ensurePartialTimer();
    void cancelPartialTimer();

    const StreamingPartialConfig& partialConfig() const { return partial_; }
    const DecodeGateConfig& thresholds() const { return gate_; }
    double silenceRms() const { return silenceRms_; }
    int partialCount() const { return partialCount_; }
    bool isInitialized() const { return initialized_; }
    bool isStreaming() const { return streaming_; }

private:
    void applyTuning(const QVariantMap& tuning);
    void resetStreamState();
    void resetAfterStream();
    void startPeriodicPartials();
    void runPartialTick();
    void log(const QString& line) const;

    std::shared_ptr<SttEngineBindings> bindings_;
    std::shared_ptr<FileLogger> logger_;
    std::shared_ptr<EngineClock> clock_;
    MlxState mlx_;
    void* context_ = nullptr;
    bool initialized_ = false;
    bool streaming_ = false;
    bool disposed_ = false;
    bool partialInFlight_ = false;
    bool timerStarting_ = false;
    StreamingPartialConfig partial_;
    DecodeGateConfig gate_;
    double silenceRms_ = 0.005;
    HallucinationGuard guard_;
    FloatBuffer buffer_{48000};
    SegmentSpeechTrack speech_;  // the buffer's speech probabilities
    NativeFloatBuffer native_{48000};
    std::unique_ptr<EngineTimer> startTimer_;
    std::unique_ptr<EngineTimer> partialTimer_;
    int partialCount_ = 0;
    Micros segmentStart_{0};
    SttFinalizePipeline::RepeatState repeats_;
};

}  // namespace varnel
