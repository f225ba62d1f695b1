#pragma once

#include "stt/DecodeInterrupt.h"
#include "stt/DecodeThreads.h"
#include "stt/DecodePurpose.h"
#include "stt/EngineClock.h"
#include "stt/HallucinationGuard.h"
#include "stt/NativeFloatBuffer.h"
#include "stt/RealtimeWhisperConfig.h"
#include "stt/Segment.h"
#include "stt/SessionContext.h"
#include "stt/ShortDecode.h"
#include "stt/SttEngine.h"
#include "stt/WhisperDecodeResult.h"
#include "storage/TermReplacement.h"

#include <QByteArray>
#include <QFuture>
#include <QPromise>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>
#include <span>

namespace varnel {

class DomainPromptBuilder;
class FileLogger;
class ShortDictationStrategy;
class WhisperBindings;
class WhisperBindingsDecoder;
class WhisperStrategy;
class WhisperTokenReader;

// The live whisper engine (types realtimeWhisper and realtimeZedoravu, and
// the dual-stream secondary). At every stream start it picks a strategy
// (short utterances, a long sliding session, continuous agreement) by its
// session context, push-to-talk and the interface mode, forwards the
// strategy's partials and finals, and moves a short dictation that outgrows
// 15 s on without losing audio. It owns the whisper context and offers the
// strategies their decodes (text, segments, timed windows) and prompts.
// Lines go to the debug log under "rt-whisper".
class RealtimeWhisper : public SttEngine {
    Q_OBJECT
public:
    using Micros = std::chrono::microseconds;
    using TermSource = std::function<QList<TermReplacement>()>;
    // Builds the strategy of a decision other than short (long, continuous
    // agreement); none when it cannot be built. The factory passes
    // WhisperStrategies::maker().
    using StrategyMaker = std::function<std::unique_ptr<WhisperStrategy>(RoutingDecision, RealtimeWhisper&)>;

    static constexpr std::ptrdiff_t kNativeBufferFloats = 500000;
    static constexpr int kDisposeWaitMs = 5000;
    // From a stream's final to letting its decoder state go.
    static constexpr std::chrono::milliseconds kStateReleaseDelay{1000};

    explicit RealtimeWhisper(std::shared_ptr<WhisperBindings> bindings,
                             std::optional<SessionContext> context = std::nullopt, QString spillDir = QString(),
                             std::shared_ptr<FileLogger> logger = {},
                             std::shared_ptr<DomainPromptBuilder> promptBuilder = {}, TermSource terms = {},
                             SttEngineType type = SttEngineType::realtimeWhisper,
                             std::shared_ptr<EngineClock> clock = {}, StrategyMaker makeStrategy = {});
    // The decodes' threads when none are configured: the processor count
    // less one, never more than this.
    static constexpr int kAutoThreads = 4;
    ~RealtimeWhisper() override;

    QFuture<void> init(const EngineConfig& config) override;
    void startStream() override;
    void pushAudio(const AudioChunk& chunk) override;
    QFuture<void> endSegment() override;
    QFuture<void> endStream() override;
    QFuture<void> cancelStream() override;
    QFuture<void> dispose() override;
    QString name() const override;
    bool isReady() const override { return isInitialized(); }
    std::shared_ptr<DecodeInterrupt> previewInterrupt() const override { return previewInterrupt_; }
    std::shared_ptr<DecodeInterrupt> pauseInterrupt() const override { return previewCut_; }
    std::shared_ptr<DecodeInterrupt> resumeInterrupt() const override { return speechResumed_; }
    void cutPreview() override { previewInterrupt_->raise(); }
    std::shared_ptr<DecodeInterrupt> finalAbortInterrupt() const override { return finalAbort_; }

    void setPushToTalk(bool on);

    // Decodes for the strategies, each run exclusively. A preview is one
    // greedy pass on fewer threads that the stop or a pause the capture has
    // just sent (the pause interrupt, until the engine takes the next chunk)
    // may cut short (then none);
    // the final keeps the fallback, and so does a speculative final. All use the short encoder window and,
    // where the wrapper has it, the token budget; the final also its
    // deadline and the fallback's time budget.
    std::optional<QString> decodeText(std::span<const float> samples,
                                      DecodePurpose purpose = DecodePurpose::final);
    ShortDecode decodeShort(std::span<const float> samples, DecodePurpose purpose);
    // The encoder window (ms) for a decode of this many samples (leading
    // padding included); 0: the model's own.
    int shortWindowMs(std::size_t paddedSamples) const;
    int previewThreads() const;
    // A speculative final's, or a final's while the key is held: the
    // configured count; the final after the stop: its own (stopThreads).
    int finalThreads(DecodePurpose purpose) const;
    // `wanted`, or with the threads following the load, what DecodeThreads
    // leaves of it from the others' use of the processors since the
    // stream's start (a decode outside a stream, or one too soon after the
    // start to tell, counts the tasks at once).
    int threadsFor(int wanted) const;
    // The processors' counters at the stream's start, when the threads
    // follow the load.
    void countLoad();
    // Tokens a decode of this many samples may produce (0: no budget).
    int tokenBudget(std::size_t paddedSamples) const;
    // How long the final of this many samples may take on this many
    // threads, from its start (0: no deadline). The final stretches it, up
    // to three times, to one and a half of the newest preview's pass scaled
    // to its audio when that is longer, and to three times when no preview
    // of the utterance had text (nothing to fall back on).
    int finalDeadlineMs(std::size_t paddedSamples, int threads) const;
    QList<Segment> decodeSegments(std::span<const float> samples, const std::optional<QString>& prompt);
    WhisperDecodeResult decodeWindow(std::span<const float> samples, Micros offset,
                                     const std::optional<QString>& prompt);
    // Marks a decode in flight while action runs (dispose waits for it).
    template <typename F>
    auto runExclusive(F&& action) -> decltype(action());

    bool domainPromptsUsable() const;
    QString promptForText(const QString& text) const;
    std::optional<QString> promptForCommitted(const QStringList& committedWords, int maxWords) const;

    const RealtimeWhisperConfig& config() const { return config_; }
    const HallucinationGuard& guard() const { return guard_; }
    RoutingDecision decision() const { return decision_; }
    WhisperStrategy* strategy() const { return strategy_.get(); }
    int instanceId() const { return instanceId_; }
    int pushCount() const { return pushCount_; }
    bool isInitialized() const { return initialized_; }
    bool isStreaming() const { return streaming_; }
    bool isDecoding() const { return inFlight_ != nullptr; }
    const QString& spillDir() const { return spillDir_; }
    std::shared_ptr<EngineClock> clock() const { return clock_; }
    std::shared_ptr<FileLogger> logger() const { return logger_; }
    WhisperBindingsDecoder* longDecoder() const { return decoder_.get(); }

private:
    // "preview aborted by the stop" or "preview cut at a pause" after ms.
    void logPreviewCut(qint64 ms) const;
    std::unique_ptr<WhisperStrategy> makeStrategy(RoutingDecision decision);
    void install(std::unique_ptr<WhisperStrategy> strategy);
    void teardownStrategy();
    void finishAndForward(WhisperStrategy& strategy, const QString& trigger);
    void shortOverflow(const AudioChunk& chunk);
    ShortDictationStrategy* shortStrategy() const;
    void debug(const QString& message) const;
    void beginDecode();
    void endDecode(const std::shared_ptr<QPromise<void>>& handle);
    void releaseNative();
    void releaseStateSoon();
    void finishDispose();
    std::optional<QString> segmentsText() const;
    // The last decode's words with their spans in the decoded samples, and
    // their mean token probability; none when any segment's tokens do not
    // line up with its words.
    void segmentsWords(QList<WordTiming>& words, std::optional<double>& confidence) const;
    std::optional<QString> decodeUnbounded(int32_t count, std::size_t audioSamples, bool preview,
                                           ShortDecode* figures = nullptr);
    ShortDecode decodeBounded(int32_t count, std::size_t audioSamples, DecodePurpose purpose);

    std::shared_ptr<WhisperBindings> bindings_;
    std::optional<SessionContext> context_;
    QString spillDir_;
    std::shared_ptr<FileLogger> logger_;
    std::shared_ptr<DomainPromptBuilder> promptBuilder_;
    TermSource terms_;
    std::shared_ptr<EngineClock> clock_;
    StrategyMaker strategyMaker_;
    std::shared_ptr<WhisperTokenReader> reader_;

    RealtimeWhisperConfig config_;
    HallucinationGuard guard_;
    bool pushToTalk_ = false;
    RoutingDecision decision_ = RoutingDecision::short_;
    std::unique_ptr<WhisperStrategy> strategy_;
    QMetaObject::Connection partialForwarding_;
    QMetaObject::Connection backlogForwarding_;
    bool behind_ = false;  // the strategy's decodes are behind real time
    bool initialized_ = false;
    bool streaming_ = false;
    void* context_handle_ = nullptr;
    std::unique_ptr<WhisperBindingsDecoder> decoder_;
    std::shared_ptr<DecodeInterrupt> previewInterrupt_ = std::make_shared<DecodeInterrupt>();
    // What a preview polls: raised by the stop (through previewInterrupt_)
    // and by the pause interrupt.
    std::shared_ptr<DecodeInterrupt> previewCut_ = std::make_shared<DecodeInterrupt>();
    // What a speculative final polls: raised when speech came after its
    // pause, lowered as the engine takes the chunk that raised it.
    std::shared_ptr<DecodeInterrupt> speechResumed_ = std::make_shared<DecodeInterrupt>();
    // What the final's passes poll: raised by a cancel or the hang guard
    // while the final decodes, lowered at the next stream's start.
    std::shared_ptr<DecodeInterrupt> finalAbort_ = std::make_shared<DecodeInterrupt>();
    bool pauseSeen_ = false;  // the nudge rule's state (SttIsolate::resumesSpeech)
    NativeFloatBuffer native_{kNativeBufferFloats};
    QByteArray language_;
    int instanceId_;
    int pushCount_ = 0;

    // The newest completed preview pass of this utterance: its time and
    // samples (the final's deadline stretches on a slower machine).
    qint64 previewPassMs_ = 0;
    qint64 previewPassSamples_ = 0;
    bool previewHadText_ = false;  // a preview of this utterance gave text
    // The processors' counters at the stream's start, up to its final.
    std::optional<DecodeThreads::Usage> streamLoad_;

    std::shared_ptr<QPromise<void>> inFlight_;
    int decodesRunning_ = 0;
    bool released_ = false;
    // Lets the decoder state go a moment after a stream's final (cancelled
    // by the next stream's start).
    std::unique_ptr<EngineTimer> stateRelease_;
    bool releaseWhenIdle_ = false;
    bool disposeWaiting_ = false;
    std::unique_ptr<EngineTimer> disposeTimer_;
    std::shared_ptr<QPromise<void>> disposePromise_;
    std::optional<QFuture<void>> disposeFuture_;
};

template <typename F>
auto RealtimeWhisper::runExclusive(F&& action) -> decltype(action()) {
    beginDecode();
    auto handle = inFlight_;
    struct Done {
        RealtimeWhisper* self;
        std::shared_ptr<QPromise<void>> handle;
        ~Done() { self->endDecode(handle); }
    } done{this, handle};
    return action();
}

}  // namespace varnel
