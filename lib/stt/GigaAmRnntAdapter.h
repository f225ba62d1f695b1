#pragma once

#include "audio/FloatBuffer.h"
#include "stt/SegmentSpeechTrack.h"
#include "stt/HallucinationGuard.h"
#include "stt/MlxState.h"
#include "stt/NativeFloatBuffer.h"
#include "stt/SttEngine.h"
#include "stt/SttFinalizePipeline.h"

#include <QVariantMap>
#include <chrono>
#include <memory>
#include <optional>

namespace varnel {

class FileLogger;
class MlxEngineBindings;
class SharedRnntContext;
class SttEngineBindings;

// The whole-segment transducer engine (GigaAM, parakeet, nemotron and the
// multilingual GigaAM types): buffers a speech segment and decodes it in one
// piece at the segment's end or once the buffer passes its threshold;
// finals only. MLX first when an MLX model is configured, else (and after
// any MLX failure) libkestrel, whose context is always created at init.
// Diagnostic lines go to the logger under the tag "gigaam-rnnt".
class GigaAmRnntAdapter : public SttEngine {
    Q_OBJECT

public:
    using Micros = std::chrono::microseconds;

    GigaAmRnntAdapter(std::shared_ptr<SttEngineBindings> bindings, std::shared_ptr<FileLogger> logger = nullptr,
                      std::shared_ptr<MlxEngineBindings> mlx = nullptr,
                      SttEngineType type = SttEngineType::gigaamRnnt);
    ~GigaAmRnntAdapter() override;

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

    // The decode of the buffered samples (MLX, native stream or context),
    // cleaned; none when nothing came out.
    std::optional<QString> decodeBuffer();
    std::optional<QString> decodeWithMlx();
    bool usesNativeStream() const;
    void emitOwedEmptyFinal();
    void decodeAndEmit(Micros end, bool mustEmit);

    // A second adapter decoding on this one's context with a stream of its
    // own, or none (not ready, or no stream group).
    std::unique_ptr<GigaAmRnntAdapter> createSharedCtxChannel();
    void attachSharedCtx(std::shared_ptr<SharedRnntContext> context, const QVariantMap& tuning);

    int streamId() const { return streamId_; }
    bool ownsContext() const { return ownsContext_; }
    bool isInitialized() const { return initialized_; }
    double silenceRms() const { return silenceRms_; }
    int thresholdFor(int64_t samples) const;

    // The next adapter's id (the process-wide counter).
    static int nextInstanceId();

private:
    void applyTuning(const QVariantMap& tuning);
    void openNativeStream();
    void log(const QString& line) const;
    void resetDecoder();

    std::shared_ptr<SttEngineBindings> bindings_;
    std::shared_ptr<FileLogger> logger_;
    MlxState mlx_;
    int streamId_;
    bool ownsContext_ = true;
    std::shared_ptr<SharedRnntContext> context_;
    void* stream_ = nullptr;
    QVariantMap tuning_;
    bool initialized_ = false;
    bool streaming_ = false;
    bool disposed_ = false;
    FloatBuffer buffer_{32000};
    SegmentSpeechTrack speech_;  // the buffer's speech probabilities
    NativeFloatBuffer native_{32000};
    int shortThreshold_ = 16000;
    int mediumThreshold_ = 32000;
    int longThreshold_ = 64000;
    double silenceRms_ = 0.005;
    HallucinationGuard guard_;
    SttFinalizePipeline::RepeatState repeats_;
    Micros segmentStart_{0};
    bool emptyFinalOwed_ = false;
};

}  // namespace varnel
