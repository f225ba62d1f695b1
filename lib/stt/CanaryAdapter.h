#pragma once

#include "audio/FloatBuffer.h"
#include "stt/NativeFloatBuffer.h"
#include "stt/SttEngine.h"

#include <chrono>
#include <memory>

namespace varnel {

class CanaryBindings;
class EngineClock;

// The canary180mFlash engine over libplover: collects the samples of one
// segment (30 s without growing) and recognises them in one call when the
// segment ends; finals only, greedy, confidence 0, no output guard. The
// model knows English, German, Spanish and French; any other configured
// language is recognised as English.
class CanaryAdapter : public SttEngine {
    Q_OBJECT

public:
    using Micros = std::chrono::microseconds;
    static constexpr std::ptrdiff_t kInitialSamples = 480000;

    explicit CanaryAdapter(std::shared_ptr<CanaryBindings> bindings, std::shared_ptr<EngineClock> clock = nullptr);
    ~CanaryAdapter() override;

    QFuture<void> init(const EngineConfig& config) override;
    void startStream() override;
    void pushAudio(const AudioChunk& chunk) override;
    QFuture<void> endSegment() override;
    QFuture<void> endStream() override;
    // Drops the segment without a final; the next startStream works as ever.
    QFuture<void> cancelStream() override;
    QFuture<void> dispose() override;
    QString name() const override;
    bool isReady() const override { return isInitialized(); }

    // The language handed to the library for a configured one: itself when
    // the model knows it, "en" otherwise (also for none).
    static QString modelLanguage(const std::optional<QString>& configured);

    bool isInitialized() const { return initialized_; }
    bool isStreaming() const { return streaming_; }
    std::ptrdiff_t bufferedSamples() const { return buffer_.length(); }
    std::ptrdiff_t nativeCapacity() const { return native_.capacity(); }

private:
    // The text of the buffered samples; empty when the library gives none.
    QString decode();
    void freeHandle();

    std::shared_ptr<CanaryBindings> bindings_;
    std::shared_ptr<EngineClock> clock_;
    void* handle_ = nullptr;
    bool initialized_ = false;
    bool streaming_ = false;
    bool disposed_ = false;
    FloatBuffer buffer_{kInitialSamples};
    NativeFloatBuffer native_{kInitialSamples};
    Micros segmentStart_{0};
};

}  // namespace varnel
