#pragma once

#include "audio/FloatBuffer.h"
#include "stt/EngineClock.h"
#include "stt/HallucinationGuard.h"
#include "stt/SegmentSpeechTrack.h"
#include "stt/NativeFloatBuffer.h"
#include "stt/SttEngine.h"
#include "stt/WhisperTranscript.h"

#include <QByteArray>
#include <QFuture>
#include <QPromise>
#include <QString>
#include <chrono>
#include <memory>
#include <optional>

namespace varnel {

class FileLogger;
class WhisperBindings;
class WhisperTokenReader;

// The batch whisper engine (types whisper and whisperZedoravuLarge). It
// joins the VAD segments of one utterance into one buffer (short finished
// segments wait for more speech behind 300 ms of silence), decodes the
// buffer once it is long enough, reaches the aggregation cap or ends, and
// turns the text into finals only: whisper text filter and guard, repeat
// suppression across automatic decodes and removal of words that repeat
// the end of the previous final. A segment closed by the end of speech
// always answers one final (possibly empty); automatic decodes publish only
// text. Diagnostic lines go to the debug log under the tag "whisper".
//
// Native decodes are synchronous calls on the engine's loop. dispose waits
// for a decode still in flight at most 5 s; when it has to give up, the
// native context is freed only once that decode has returned.
class WhisperAdapter : public SttEngine {
    Q_OBJECT
public:
    using Micros = std::chrono::microseconds;

    static constexpr int kLeadingZeros = 3200;  // 200 ms before every decode
    static constexpr int kDisposeWaitMs = 5000;

    // clock: none for the system clock.
    explicit WhisperAdapter(std::shared_ptr<WhisperBindings> bindings, std::shared_ptr<FileLogger> logger = {},
                            SttEngineType type = SttEngineType::whisper, std::shared_ptr<EngineClock> clock = {});
    ~WhisperAdapter() override;

    // Fails with StateError on a second init or when the model does not load.
    QFuture<void> init(const EngineConfig& config) override;
    void startStream() override;
    void pushAudio(const AudioChunk& chunk) override;
    QFuture<void> endSegment() override;
    QFuture<void> endStream() override;
    QFuture<void> cancelStream() override;
    QFuture<void> dispose() override;
    QString name() const override;
    bool isReady() const override { return isInitialized(); }

    // Diagnostics: final chunks are decoded as they are and published
    // unfiltered.
    void setRawMode(bool on);
    bool rawMode() const { return rawMode_; }

    // The native decode of the whole buffer; none when the buffer is empty,
    // there is no context, the decode fails or its text is empty.
    std::optional<WhisperTranscript> decodeBuffer();

    // The text without its first k words (k from 1 to 5, the smallest that
    // fits) when they equal the last k words of previousTail after
    // normalisation (lower case, ё as е, only 0-9, a-z and а-я kept).
    static QString trimBoundaryOverlap(const QString& text, const QString& previousTail);

    int streamId() const { return streamId_; }
    bool isInitialized() const { return initialized_; }
    bool isStreaming() const { return streaming_; }
    bool hasState() const { return state_ != nullptr; }
    bool isDecoding() const { return inFlight_ != nullptr; }
    int threads() const { return threads_; }
    QString language() const { return QString::fromUtf8(language_); }
    std::ptrdiff_t bufferedSamples() const { return buffer_.length(); }

private:
    class DecodeScope;

    void transcribeSegment(Micros end, bool checkRms = false, bool deduplicate = false);
    void emitConsumedFinal();
    void armFlushTimer();
    void onFlushTimer();
    void rawPush(const AudioChunk& chunk);
    void debug(const QString& message) const;
    void releaseNative();
    void finishDispose();
    int thresholdFor(std::ptrdiff_t samples) const;

    std::shared_ptr<WhisperBindings> bindings_;
    std::shared_ptr<FileLogger> logger_;
    std::shared_ptr<EngineClock> clock_;
    std::shared_ptr<WhisperTokenReader> reader_;
    int streamId_;

    void* context_ = nullptr;
    void* state_ = nullptr;
    bool initialized_ = false;
    bool streaming_ = false;
    FloatBuffer buffer_{48000};
    SegmentSpeechTrack speech_;  // the buffer's speech probabilities
    NativeFloatBuffer native_{80000};

    int minFinalSamples_ = 8000;
    int maxAggregationSamples_ = 72000;
    int prePadSamples_ = 4800;
    int flushTimeoutMs_ = 1000;
    double silenceRms_ = 0.01;
    int threads_ = 1;
    double temperature_ = 0.0;
    int beamSize_ = 0;
    int bestOf_ = 1;
    int shortThreshold_ = 16000;
    int mediumThreshold_ = 32000;
    int longThreshold_ = 64000;
    HallucinationGuard guard_;
    QByteArray language_;

    QString lastFinalText_;
    int repeatCount_ = 0;
    QString previousSegmentText_;
    int boundaryTrims_ = 0;

    Micros segmentStart_{0};
    Micros pendingEnd_{0};
    bool finalEmitted_ = true;
    std::unique_ptr<EngineTimer> flushTimer_;
    bool rawMode_ = false;

    std::shared_ptr<QPromise<void>> inFlight_;
    bool disposed_ = false;
    bool released_ = false;
    bool releaseWhenIdle_ = false;
    bool disposeWaiting_ = false;
    std::unique_ptr<EngineTimer> disposeTimer_;
    std::shared_ptr<QPromise<void>> disposePromise_;
    std::optional<QFuture<void>> disposeFuture_;
};

}  // namespace varnel
