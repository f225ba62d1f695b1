/*
 * Runs whisper dictation from model loading to disposal. init reads the tuning and loads the
 * model, startStream routes to a strategy, pushAudio feeds it, and finishAndForward publishes what
 * its finish answers. The decode entry points go through runExclusive, because they share one
 * native context and one sample buffer. Raised flags cut decodes that are already running:
 * previewCut_ for previews, speechResumed_ for speculative finals and finalAbort_ for finals.
 * Native memory must outlive a running decode, so dispose hands its release to endDecode when one
 * is in flight.
 */
#include "stt/RealtimeWhisper.h"

#include "audio/AudioChunk.h"
#include "core/AppLog.h"
#include "core/Async.h"
#include "core/Errors.h"
#include "core/FileLogger.h"
#include "core/text/TextFormat.h"
#include "runtime/WhisperBindings.h"
#include "stt/DecodeThreads.h"
#include "stt/DomainPromptBuilder.h"
#include "stt/RouteDecider.h"
#include "stt/ShortDictationStrategy.h"
#include "stt/SttIsolate.h"
#include "stt/SttEngineRegistry.h"
#include "stt/ThreadCount.h"
#include "stt/TuningValues.h"
#include "stt/WhisperBindingsDecoder.h"
#include "stt/WhisperPass.h"
#include "stt/WhisperStrategy.h"
#include "stt/WhisperTokenReader.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <ctime>
#include <utility>

namespace varnel {

using namespace Qt::StringLiterals;
using std::chrono::milliseconds;

namespace {

std::atomic<int> instanceCounter{0};

// Processor time of the whole process, summed over its threads, so it can exceed the wall time:
// four threads busy for 250 ms add about 1000 ms. A failing clock gives 0.
double processCpuMs() {
    timespec t{};
    if (::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t) != 0) return 0;
    return double(t.tv_sec) * 1000.0 + double(t.tv_nsec) / 1e6;
}

QString purposeName(DecodePurpose purpose) {
    switch (purpose) {
    case DecodePurpose::preview: return u"preview"_s;
    case DecodePurpose::speculative: return u"speculative"_s;
    case DecodePurpose::final: break;
    }
    return u"final"_s;
}

}  // namespace

// Nothing native is loaded here; that waits for init. A missing clock becomes the system one and
// an empty spill directory a folder under the temporary path, so later code needs no check for
// either.
RealtimeWhisper::RealtimeWhisper(std::shared_ptr<WhisperBindings> bindings, std::optional<SessionContext> context,
                                 QString spillDir, std::shared_ptr<FileLogger> logger,
                                 std::shared_ptr<DomainPromptBuilder> promptBuilder, TermSource terms,
                                 SttEngineType type, std::shared_ptr<EngineClock> clock, StrategyMaker makeStrategy)
    : SttEngine(type),
      bindings_(std::move(bindings)),
      context_(context),
      spillDir_(spillDir.isEmpty() ? QDir::tempPath() + u"/stt-drafts"_s : std::move(spillDir)),
      logger_(std::move(logger)),
      promptBuilder_(std::move(promptBuilder)),
      terms_(std::move(terms)),
      clock_(clock ? std::move(clock) : EngineClock::system()),
      strategyMaker_(std::move(makeStrategy)),
      reader_(std::make_shared<WhisperTokenReader>(bindings_)),
      instanceId_(instanceCounter.fetch_add(1) + 1) {
    // The stop's cut of the preview is the moment the key was let go: the
    // final's deadline counts from it.
    previewInterrupt_->stampWith([clock = clock_] { return int64_t(clock->now().count()); });
    // The stop thereby cuts a running preview too: decodes watch previewCut_, while
    // previewInterrupt_ stays raised until the next startStream and tells them that the stop has
    // come.
    previewInterrupt_->relayTo(previewCut_);
    debug(u"[AUDIT] NEW INSTANCE id="_s + QString::number(instanceId_) + u" hashCode="_s +
          QString::number(quintptr(this), 16));
}

// The timer goes first, as its callback uses this object. The native memory is freed here only
// when no decode is running on it.
RealtimeWhisper::~RealtimeWhisper() {
    disposeTimer_.reset();
    teardownStrategy();
    if (!inFlight_) releaseNative();
}

QString RealtimeWhisper::name() const { return SttEngineRegistry::displayName(engineType()); }

void RealtimeWhisper::debug(const QString& message) const {
    if (logger_) logger_->log(u"rt-whisper"_s, message);
}

// Reads the tuning into config_, loads the model and builds the window decoder. A key absent from
// the tuning leaves its config_ value as it was. Errors come back as a failed future instead of
// being thrown, and initialized_ is set only after the model has loaded, so init can be called
// again after a failed load.
QFuture<void> RealtimeWhisper::init(const EngineConfig& config) {
    try {
        if (initialized_) {
            throw StateError(u"[RealtimeWhisper] Уже инициализирован. Вызовите dispose() перед повторным init()."_s);
        }
        const QVariantMap& t = config.tuning;
        const int cores = QThread::idealThreadCount();
        ThreadCount threads = resolveThreadCount(cores, tuning::integer(t, u"n_threads"_s));
        // Unless configured, at most kAutoThreads: base gains little past
        // four, and on a busy machine eight threads waiting on each other
        // turned a 3.7 s final from about a second into over a minute.
        if (threads.source == u"auto"_s) threads.count = std::min(threads.count, kAutoThreads);
        config_.nThreads = threads.count;
        // The final after the stop has the processors to itself: capture
        // has ended, so unconfigured it takes the one the others leave for it.
        config_.stopThreads = threads.source == u"auto"_s ? std::clamp(cores, 1, kAutoThreads) : threads.count;
        // An explicit positive value wins over both defaults above; zero or less is ignored.
        if (auto v = tuning::integer(t, u"stop_threads"_s); v && *v > 0) config_.stopThreads = *v;
        // Following the load is the default only for an automatic thread count: a configured count
        // is used as given unless the tuning asks for both.
        config_.threadsFollowLoad = threads.source == u"auto"_s;
        if (auto v = tuning::boolean(t, u"threads_follow_load"_s)) config_.threadsFollowLoad = *v;
        debug(u"[WhisperAdapter.threads] resolved="_s + QString::number(threads.count) + u" source="_s +
              threads.source + u" cores="_s + QString::number(cores) + u" stop="_s +
              QString::number(config_.stopThreads));
        if (auto v = tuning::integer(t, u"window_size_ms"_s)) config_.windowSizeMs = *v;
        if (auto v = tuning::integer(t, u"step_ms"_s)) config_.stepMs = *v;
        if (auto v = tuning::integer(t, u"min_window_ms"_s)) config_.minWindowMs = *v;
        if (auto v = tuning::integer(t, u"pre_pad_ms"_s)) config_.prePadMs = *v;
        if (auto v = tuning::number(t, u"temperature"_s)) config_.temperature = *v;
        if (auto v = tuning::integer(t, u"beam_size"_s)) config_.beamSize = *v;
        if (auto v = tuning::integer(t, u"best_of"_s)) config_.bestOf = *v;
        if (auto v = tuning::integer(t, u"stop_beam_size"_s)) config_.stopBeamSize = *v;
        if (auto v = tuning::integer(t, u"preview_threads"_s)) config_.previewThreads = *v;
        if (auto v = tuning::integer(t, u"short_window_floor_ms"_s)) config_.shortWindowFloorMs = *v;
        if (auto v = tuning::integer(t, u"short_window_margin_ms"_s)) config_.shortWindowMarginMs = *v;
        if (auto v = tuning::boolean(t, u"final_fallback"_s)) config_.finalFallback = *v;
        // Also as a number (0 off), the only kind a tuned-values file holds.
        if (auto v = tuning::boolean(t, u"release_state_when_idle"_s)) {
            config_.releaseStateWhenIdle = *v;
        } else if (auto n = tuning::integer(t, u"release_state_when_idle"_s)) {
            config_.releaseStateWhenIdle = *n != 0;
        }
        if (auto v = tuning::number(t, u"token_budget_per_second"_s)) config_.tokenBudgetPerSecond = *v;
        if (auto v = tuning::integer(t, u"token_budget_floor"_s)) config_.tokenBudgetFloor = *v;
        if (auto v = tuning::number(t, u"fallback_budget_factor"_s)) config_.fallbackBudgetFactor = *v;
        if (auto v = tuning::integer(t, u"final_deadline_base_ms"_s)) config_.finalDeadlineBaseMs = *v;
        if (auto v = tuning::integer(t, u"final_deadline_per_second_ms"_s)) config_.finalDeadlinePerSecondMs = *v;
        if (auto v = tuning::boolean(t, u"domain_prompt_enabled"_s)) config_.domainPromptEnabled = *v;
        if (auto v = tuning::boolean(t, u"short_preview_enabled"_s)) config_.shortPreviewEnabled = *v;
        if (auto v = tuning::integer(t, u"short_preview_interval_ms"_s)) config_.shortPreviewIntervalMs = *v;
        if (auto v = tuning::integer(t, u"speculative_pause_ms"_s)) config_.speculativePauseMs = *v;
        // An unknown mode id falls back to dictation instead of failing the init.
        if (auto v = tuning::text(t, u"whisper_ui_mode"_s)) {
            config_.uiMode = enumFromId<WhisperUiMode>(*v).value_or(WhisperUiMode::dictation);
        }
        if (auto v = tuning::integer(t, u"long_tick_interval_ms"_s)) config_.longTickIntervalMs = *v;
        guard_ = HallucinationGuard(HallucinationGuardConfig::fromTuning(t));

        // The main side fills in the interface language when none is
        // configured; an absent one leaves whisper to detect it.
        const QString language = config.language && !config.language->trimmed().isEmpty()
                                     ? config.language->trimmed()
                                     : u"auto"_s;
        // The encoded path is a temporary that lives until the end of this call.
        context_handle_ = bindings_->init(QFile::encodeName(config.modelPath).constData());
        if (!context_handle_) throw StateError(u"[RealtimeWhisper] Не удалось загрузить модель: "_s + config.modelPath);
        released_ = false;
        // Kept as a member because the native calls are given a pointer into these bytes on every
        // decode.
        language_ = language.toUtf8();
        auto log = [logger = logger_](const QString& tag, const QString& message) {
            if (logger) logger->log(tag, message);
        };
        // The decoder gets the raw context handle, so releaseNative has to dispose of it before
        // freeing the context. The padding is passed in samples: at 16 kHz one millisecond is 16
        // samples.
        decoder_ = std::make_unique<WhisperBindingsDecoder>(
            bindings_, context_handle_, language_, reader_,
            WhisperDecodeParams{config_.nThreads, config_.temperature, config_.beamSize, config_.bestOf,
                                config_.prePadMs * 16, config_.threadsFollowLoad},
            log);
        initialized_ = true;
        const QString decoderPart = u"T="_s + formatFixed(config_.temperature, 2) + u" beam="_s +
                                    QString::number(config_.beamSize) + u" best_of="_s + QString::number(config_.bestOf);
        QString line = u"[rt-whisper] Инициализирован: модель="_s + QFileInfo(config.modelPath).fileName() +
                       u", язык="_s + language + u", окно="_s + QString::number(config_.windowSizeMs) + u"мс, шаг="_s +
                       QString::number(config_.stepMs) + u"мс, timestamps="_s + boolText(bindings_->getSegmentT0) +
                       u", prompt="_s + boolText(bindings_->transcribeWithPrompt) + u", tuned="_s +
                       boolText(bindings_->transcribeTuned) + u", decoder: "_s + decoderPart;
        if (!t.isEmpty()) line += u", tuning: "_s + tuning::describe(t);
        AppLog::debugPrint(line);
        if (config_.temperature != 0.0 || config_.beamSize > 1 || config_.bestOf > 1) {
            debug(u"ADR-4 decoder tuning active: "_s + decoderPart);
        }
        return readyFuture();
    } catch (...) {
        return failedFuture<void>(std::current_exception());
    }
}

// Routing reads the flag in startStream, so a change in mid-stream keeps the current strategy;
// shortOverflow reads it again when the short one is full.
void RealtimeWhisper::setPushToTalk(bool on) {
    if (on == pushToTalk_) return;
    pushToTalk_ = on;
    debug(u"[ROUTING] PTT="_s + boolText(on));
}

// The short strategy can always be built. Any other depends on strategyMaker_ and may be null, so
// callers must have a way to carry on without it.
std::unique_ptr<WhisperStrategy> RealtimeWhisper::makeStrategy(RoutingDecision decision) {
    if (decision == RoutingDecision::short_) {
        return std::make_unique<ShortDictationStrategy>(
            [this](std::span<const float> samples, DecodePurpose purpose) { return decodeShort(samples, purpose); },
            guard_, logger_,
            config_.shortPreviewEnabled, config_.shortPreviewIntervalMs, clock_, config_.speculativePauseMs);
    }
    return strategyMaker_ ? strategyMaker_(decision, *this) : nullptr;
}

// Takes over the strategy and forwards its signals. It runs before start() or openSession(), so
// nothing those emit is missed. behind_ remembers the last backlog state for teardownStrategy.
void RealtimeWhisper::install(std::unique_ptr<WhisperStrategy> strategy) {
    strategy_ = std::move(strategy);
    partialForwarding_ = connect(strategy_.get(), &WhisperStrategy::partialResults, this,
                                 [this](const PartialResult& r) { publishPartial(r); });
    backlogForwarding_ = connect(strategy_.get(), &WhisperStrategy::backlogChanged, this,
                                 [this](bool behind, qint64 backlogMs) {
                                     behind_ = behind;
                                     publishBacklog(behind, backlogMs);
                                 });
}

// Stops and lets go of the current strategy without asking it for a final. The signals are
// disconnected first, so nothing that stop() emits reaches the listeners. strategy_ is already
// empty when stop() runs, so a call back into this object finds no strategy to use.
void RealtimeWhisper::teardownStrategy() {
    if (!strategy_) return;
    disconnect(partialForwarding_);
    disconnect(backlogForwarding_);
    // A strategy let go while behind leaves no one to say it caught up.
    if (std::exchange(behind_, false)) publishBacklog(false, 0);
    auto strategy = std::move(strategy_);
    strategy->stop();
    // A decode of this strategy may still be on the stack: let it return.
    if (inFlight_) strategy.release()->deleteLater();
}

// Null when there is no strategy or when another kind is running, so the result has to be checked.
ShortDictationStrategy* RealtimeWhisper::shortStrategy() const {
    return qobject_cast<ShortDictationStrategy*>(strategy_.get());
}

// Routes the new stream, lowers the flags and figures left from the last one, then installs and
// starts a strategy. The old strategy is torn down first. Chunks are taken only after this has set
// streaming_.
void RealtimeWhisper::startStream() {
    const SessionContext given = context_.value_or(SessionContext{});
    // The middle field is always passed as false, whatever the given context says; push-to-talk
    // reaches the router as its own argument.
    const SessionContext context{given.file, false, given.dualSecondary};
    decision_ = RouteDecider::decide(context, pushToTalk_, config_.uiMode);
    debug(u"[ROUTING] decision="_s + enumName(decision_) + u" ui="_s + enumId(config_.uiMode) + u" ptt="_s +
          boolText(pushToTalk_) + u" ctx="_s + context.toString());
    teardownStrategy();
    // The decoder state let go after the last dictation is made again while
    // the microphone opens, so the first decode does not wait for it.
    stateRelease_.reset();
    if (bindings_->prepareState && context_handle_) bindings_->prepareState(context_handle_);
    // endStream and cancelStream leave the interrupt raised. Were it still up, each preview and
    // speculative final of this stream would return at once.
    previewInterrupt_->clear();
    previewCut_->clear();
    finalAbort_->clear();
    pauseSeen_ = false;
    // The preview figures belong to one utterance: a time measured in an earlier stream would
    // stretch this stream's final deadline.
    previewPassMs_ = 0;
    previewPassSamples_ = 0;
    previewHadText_ = false;
    // Taken at the start, so that threadsFor can later judge the load over the whole dictation and
    // not over one moment.
    countLoad();
    const bool prevStreaming = streaming_;
    const int prevPushCount = pushCount_;
    streaming_ = true;
    // Counts the chunks of one stream; dispose logs the figure of the last stream.
    pushCount_ = 0;
    auto strategy = makeStrategy(decision_);
    if (!strategy) {
        debug(u"[ROUTING] fallback to short: "_s + enumName(decision_) + u" недоступна"_s);
        decision_ = RoutingDecision::short_;
        // This second attempt cannot be null, because the short strategy needs no maker.
        strategy = makeStrategy(decision_);
    }
    install(std::move(strategy));
    strategy_->start();
    debug(u"startStream: streaming начат [AUDIT instance="_s + QString::number(instanceId_) + u", prevStreaming="_s +
          boolText(prevStreaming) + u", prevPushCount="_s + QString::number(prevPushCount) + u"]"_s);
}

// Asks the strategy for its final and publishes it, at once when the answer is ready, else when it
// arrives. The continuation runs in this object's context, so it is not called after the object is
// gone. The decoder state is let go only once streaming has ended, since a segment's end in
// mid-stream is followed by more decodes.
void RealtimeWhisper::finishAndForward(WhisperStrategy& strategy, const QString& trigger) {
    QFuture<FinalResult> answer = strategy.finish(trigger);
    // Decodes after this final (another segment, a file) count afresh.
    if (answer.isFinished()) {
        // Without a load snapshot threadsFor measures afresh for every decode.
        streamLoad_.reset();
        publishFinal(finishedFutureResult(answer));
        if (!streaming_) releaseStateSoon();
        return;
    }
    answer.then(this, [this](const FinalResult& r) {
        streamLoad_.reset();
        publishFinal(r);
        if (!streaming_) releaseStateSoon();
    });
}

// Schedules the release of the decoder state after an idle delay. Storing a new timer replaces a
// pending one, and startStream drops it, so a quick next dictation keeps the state.
void RealtimeWhisper::releaseStateSoon() {
    if (!bindings_->releaseState || !config_.releaseStateWhenIdle) return;
    // Not at once: the final's paste runs now, and giving memory back takes
    // the allocator's locks for a few milliseconds.
    stateRelease_ = clock_->start(kStateReleaseDelay, [this] {
        stateRelease_.reset();
        // Checked again when the timer fires: a stream or a decode may have begun during the
        // delay, and its state must not be taken away.
        if (streaming_ || decodesRunning_ > 0 || !context_handle_) return;
        bindings_->releaseState(context_handle_);
        AppLog::debugPrint(u"[rt-whisper] decoder state released until the next dictation"_s);
    });
}

// Updates the pause and cut flags, then hands the chunk to the strategy, or to shortOverflow when
// the short strategy is full. The pause flags follow every chunk, even outside a stream, because
// they must match what the sender saw.
void RealtimeWhisper::pushAudio(const AudioChunk& chunk) {
    // The proxy's nudge rule again, on every chunk it sent: the speech that
    // cut a speculative final has arrived, and the next pause decodes uncut.
    if (SttIsolate::resumesSpeech(chunk, pauseSeen_)) {
        pauseSeen_ = false;
        speechResumed_->clear();
    }
    // Set after the resume test above, so a chunk is compared with the pause of the chunks before
    // it and not with its own.
    if (SttIsolate::endsInPause(chunk)) pauseSeen_ = true;
    if (!initialized_ || !streaming_) return;
    pushCount_ += 1;
    // The pause that cut a preview has arrived (or a later chunk): previews
    // decode again, unless the stop came.
    previewCut_->clear();
    // The clear above also lowers a cut that came from the stop, so it is raised again. Testing
    // after clearing matters: tested before, a stop arriving between the two steps would be lost.
    if (previewInterrupt_->raised()) previewCut_->raise();
    if (!strategy_) return;
    if (const int pause = chunk.pauseMs(ShortDictationStrategy::kSpeechProbability);
        !chunk.isFinal && config_.speculativePauseMs > 0 && pause >= config_.speculativePauseMs) {
        AppLog::debugPrint(u"[rt-whisper] pause chunk taken: pauseMs="_s + QString::number(pause));
    }
    // Tested before the chunk is pushed, so the overflow path decides which strategy receives it.
    if (auto* s = shortStrategy(); s && s->overflowed()) {
        shortOverflow(chunk);
        return;
    }
    strategy_->pushAudio(chunk);
    if (strategy_->speechEndPending()) finishAndForward(*strategy_, u"speechEnd"_s);
}

// Decides what happens when the short strategy is full. Outside push-to-talk, the dictation and
// long recording modes move to the long strategy with the audio collected so far; otherwise the
// short strategy gives its final now.
void RealtimeWhisper::shortOverflow(const AudioChunk& chunk) {
    const bool migrate = !pushToTalk_ && (config_.uiMode == WhisperUiMode::dictation ||
                                          config_.uiMode == WhisperUiMode::longRecording);
    if (!migrate) {
        debug(u"[ROUTING] short overflow → finalizeNow (ui="_s + enumId(config_.uiMode) + u" ptt="_s + boolText(pushToTalk_) +
              u")"_s);
        finishAndForward(*strategy_, u"overflowFinalize"_s);
        return;
    }
    // The long strategy is built before the short one lets go of its audio:
    // when there is none, the short one keeps the stream.
    auto longStrategy = makeStrategy(RoutingDecision::long_);
    if (!longStrategy) {
        debug(u"[ROUTING] switch to long aborted (migration): decoder=null"_s);
        finishAndForward(*strategy_, u"overflowFinalize"_s);
        // The final above closed the utterance, so the short strategy starts a new one, and this
        // chunk is its first audio.
        strategy_->start();
        strategy_->pushAudio(chunk);
        if (strategy_->speechEndPending()) finishAndForward(*strategy_, u"speechEnd"_s);
        return;
    }
    // Must come before the teardown, which destroys the strategy that holds this audio.
    std::optional<std::vector<float>> prefill = shortStrategy()->extractPrefill();
    teardownStrategy();
    decision_ = RoutingDecision::long_;
    const std::size_t prefillSamples = prefill ? prefill->size() : 0;
    install(std::move(longStrategy));
    // openSession takes the place of start(): the long session begins with the earlier audio, and
    // the current chunk follows it, so the order of the speech is kept.
    strategy_->openSession(std::move(prefill));
    debug(u"[ROUTING] long session started (migration): prefill="_s + QString::number(prefillSamples) + u"smp"_s);
    strategy_->pushAudio(chunk);
}

// Asks for a final but leaves the stream open and the strategy in place for the next segment.
QFuture<void> RealtimeWhisper::endSegment() {
    if (strategy_) finishAndForward(*strategy_, u"endSegment"_s);
    return readyFuture();
}

// The interrupt is raised first, so a running preview ends and the final that follows knows it
// comes after the stop. streaming_ is lowered before the final is asked for, because
// finishAndForward reads it to decide whether the decoder state can go.
QFuture<void> RealtimeWhisper::endStream() {
    previewInterrupt_->raise();
    streaming_ = false;
    if (strategy_) finishAndForward(*strategy_, u"endStream"_s);
    return readyFuture();
}

// Ends the stream without asking for a final: the preview is cut, the strategy torn down and the
// decoder state scheduled for release.
QFuture<void> RealtimeWhisper::cancelStream() {
    debug(u"[ROUTING] cancelStream invoked"_s);
    previewInterrupt_->raise();
    streaming_ = false;
    streamLoad_.reset();
    teardownStrategy();
    releaseStateSoon();
    return readyFuture();
}

// Every call needs one endDecode with the promise made here. decodesRunning_ counts the decodes,
// while inFlight_ holds only the newest promise.
void RealtimeWhisper::beginDecode() {
    decodesRunning_ += 1;
    inFlight_ = std::make_shared<QPromise<void>>();
    inFlight_->start();
}

// Finishes one decode and, after the last one, does the work that dispose put off. The count
// decides this, since a decode begun inside another may end while the outer one still uses the
// context.
void RealtimeWhisper::endDecode(const std::shared_ptr<QPromise<void>>& handle) {
    handle->finish();
    if (inFlight_ == handle) inFlight_.reset();
    decodesRunning_ -= 1;
    if (decodesRunning_ > 0) return;
    inFlight_.reset();
    // The memory goes before finishDispose completes the future, so whoever waits for a normal
    // dispose finds it already released.
    if (releaseWhenIdle_) {
        releaseWhenIdle_ = false;
        releaseNative();
    }
    if (disposeWaiting_) {
        disposeWaiting_ = false;
        finishDispose();
    }
}

void RealtimeWhisper::logPreviewCut(qint64 ms) const {
    const QString after = QString::number(ms) + u"ms"_s;
    if (previewInterrupt_->raised()) {
        AppLog::debugPrint(u"[rt-whisper] preview aborted by the stop after "_s + after);
    } else {
        AppLog::debugPrint(u"[rt-whisper] preview cut at a pause after "_s + after);
    }
}

// Length of the encoder window for a short decode, 0 when the floor is off. The audio is rounded
// up to whole milliseconds, so the window never cuts its end. With a floor of 4000 and a margin of
// 500, 40000 samples are 2500 ms plus 500, below the floor, so 4000; 64000 samples give 4500.
int RealtimeWhisper::shortWindowMs(std::size_t paddedSamples) const {
    if (config_.shortWindowFloorMs <= 0) return 0;
    const int audioMs = int((qint64(paddedSamples) * 1000 + 15999) / 16000);
    return std::max(audioMs + std::max(0, config_.shortWindowMarginMs), config_.shortWindowFloorMs);
}

// A configured count wins; otherwise 4 final threads give 2, 3 give 2 and 1 gives 1, before the
// load is considered.
int RealtimeWhisper::previewThreads() const {
    // Half the final's, rounded up: on four processors one thread made
    // every preview of a few seconds slower than its budget.
    const int wanted = config_.previewThreads > 0 ? config_.previewThreads : std::max(1, (config_.nThreads + 1) / 2);
    return threadsFor(wanted);
}

// Only a true final after the stop may use stopThreads. A speculative final runs while capture is
// still on and keeps to nThreads, as does a final in mid-stream.
int RealtimeWhisper::finalThreads(DecodePurpose purpose) const {
    const bool afterStop = purpose == DecodePurpose::final && previewInterrupt_->raised();
    return threadsFor(afterStop && config_.stopThreads > 0 ? config_.stopThreads : config_.nThreads);
}

// Turns a wanted thread count into the one to use now. The short route compares the processor
// usage at the stream's start with the present; if either figure or the choice is unavailable, it
// falls through to the momentary measurement.
int RealtimeWhisper::threadsFor(int wanted) const {
    if (!config_.threadsFollowLoad) return wanted;
    // A short dictation's decodes take what other programs left of the
    // processors since its start: a snapshot of the tasks at the start
    // counted the program's own start-up work (the pill drawn, capture
    // opening) as load and ran a quiet machine's final on one thread. A long
    // session's windows span minutes of changing load: each counts afresh.
    if (streamLoad_ && decision_ == RoutingDecision::short_) {
        if (const auto now = DecodeThreads::usage()) {
            if (const auto threads = DecodeThreads::chooseFrom(wanted, *streamLoad_, *now)) return *threads;
        }
    }
    return DecodeThreads::now(wanted);
}

void RealtimeWhisper::countLoad() {
    if (!config_.threadsFollowLoad) return;
    streamLoad_ = DecodeThreads::usage();
}

// Upper bound on the tokens of one pass, in proportion to the padded audio; 0 means no bound. At 8
// tokens a second, 40000 samples (2.5 s) give 20, which a floor of 32 raises to 32.
int RealtimeWhisper::tokenBudget(std::size_t paddedSamples) const {
    if (config_.tokenBudgetPerSecond <= 0) return 0;
    const int tokens = int(std::ceil(config_.tokenBudgetPerSecond * double(paddedSamples) / 16000.0));
    return std::max(config_.tokenBudgetFloor, tokens);
}

// Time allowed for a final, 0 when both parts are off. With a base of 1000 ms and 500 ms per
// second, 32000 samples give 2000 ms; at 2 threads against a reference of 4 that becomes 4000.
// Both divisions round up.
int RealtimeWhisper::finalDeadlineMs(std::size_t paddedSamples, int threads) const {
    if (config_.finalDeadlineBaseMs <= 0 && config_.finalDeadlinePerSecondMs <= 0) return 0;
    qint64 ms = std::max(0, config_.finalDeadlineBaseMs) +
                (qint64(std::max(0, config_.finalDeadlinePerSecondMs)) * qint64(paddedSamples) + 15999) / 16000;
    // Fewer threads than the reference decode proportionally slower.
    const qint64 reference = std::max(1, config_.deadlineThreads);
    const qint64 used = std::max(1, threads);
    if (used < reference) ms = (ms * reference + used - 1) / used;
    return int(ms);
}

std::optional<QString> RealtimeWhisper::decodeText(std::span<const float> samples, DecodePurpose purpose) {
    return decodeShort(samples, purpose).text;
}

// Decodes the audio of a short dictation for one of three purposes, bounded when the library
// offers it and unbounded otherwise. An empty answer without the complete mark means that nothing
// was decoded or that the decode was cut or failed. Work already known to be useless is refused
// here, before it takes its turn in runExclusive.
ShortDecode RealtimeWhisper::decodeShort(std::span<const float> samples, DecodePurpose purpose) {
    if (samples.empty() || !context_handle_) return {};
    const bool preview = purpose == DecodePurpose::preview;
    // A stop raised before the preview began: nothing to decode. Nor for a
    // speculative final: the stop's own final follows at once.
    if ((preview || purpose == DecodePurpose::speculative) && previewInterrupt_->raised()) return {};
    // Speech already came after the pause: nothing of this audio will stand.
    if (purpose == DecodePurpose::speculative && speechResumed_->raised()) {
        AppLog::debugPrint(u"[rt-whisper] speculative final cut: speech resumed after 0ms"_s);
        return {};
    }
    // The program's processor time over the decode (its threads and the
    // rest of the program beside it), for the benchmarks' account by kind.
    const double cpuBefore = processCpuMs();
    const auto started = clock_->now();
    ShortDecode out = runExclusive([&]() -> ShortDecode {
        // Filled inside runExclusive, as other decodes write the same buffer. From here count
        // includes the leading silence, while samples.size() is the speech alone: windows and
        // budgets use the first, the logged audioMs the second.
        native_.writePadded(samples, std::ptrdiff_t(config_.prePadMs) * 16);
        const auto count = int32_t(native_.length());
        if (bindings_->transcribeBounded) return decodeBounded(count, samples.size(), purpose);
        ShortDecode decoded;
        decoded.text = decodeUnbounded(count, samples.size(), preview, &decoded);
        return decoded;
    });
    const qint64 wallMs = std::chrono::duration_cast<milliseconds>(clock_->now() - started).count();
    AppLog::debugPrint(u"[rt-whisper] decode cpu: purpose="_s + purposeName(purpose) + u" audioMs="_s +
                       QString::number(qint64(samples.size()) * 1000 / 16000) + u" wallMs="_s +
                       QString::number(wallMs) + u" cpuMs="_s + QString::number(qRound64(processCpuMs() - cpuBefore)) +
                       u" text="_s + boolText(out.text.has_value()) + u" cut="_s +
                       boolText(preview ? previewCut_->raised()
                                        : purpose == DecodePurpose::speculative && speechResumed_->raised()));
    return out;
}

// Joins the trimmed, non-empty segments of the context's last decode with spaces. It must run
// before the next pass, which replaces those segments. No text gives nullopt, never an empty
// string.
std::optional<QString> RealtimeWhisper::segmentsText() const {
    const WhisperBindings& b = *bindings_;
    QStringList kept;
    const int32_t n = b.nSegments(context_handle_);
    for (int32_t i = 0; i < n; ++i) {
        const char* raw = b.getSegmentText(context_handle_, i);
        if (!raw) continue;
        const QString text = QString::fromUtf8(raw).trimmed();
        if (!text.isEmpty()) kept << text;
    }
    const QString joined = kept.join(u' ');
    if (joined.isEmpty()) return std::nullopt;
    return joined;
}

// Collects the timed words of the last decode and their mean probability. It is all or nothing: if
// one segment with text has no timings, both outputs stay empty, so a caller never gets words for
// part of the text.
void RealtimeWhisper::segmentsWords(QList<WordTiming>& words, std::optional<double>& confidence) const {
    words.clear();
    confidence.reset();
    const WhisperBindings& b = *bindings_;
    const int32_t n = b.nSegments(context_handle_);
    QList<WordTiming> all;
    double sum = 0;
    for (int32_t i = 0; i < n; ++i) {
        const char* raw = b.getSegmentText(context_handle_, i);
        if (!raw) continue;
        const QString text = QString::fromUtf8(raw).trimmed();
        if (text.isEmpty()) continue;
        const auto timed = reader_->readWords(context_handle_, config_.prePadMs, i, text);
        if (!timed) return;
        for (const WordTiming& w : *timed) {
            all << w;
            // An unknown probability counts as full confidence: 0.9, NaN and 0.5 average to 0.8.
            sum += std::isnan(w.probability) ? 1.0 : std::clamp(w.probability, 0.0, 1.0);
        }
    }
    if (all.isEmpty()) return;
    confidence = sum / double(all.size());
    words = std::move(all);
}

// The decode for libraries without the bounded call. It uses the windowed call when present, then
// the tuned one, then the plain one. Only the windowed call takes a cut flag, so with the other
// two a preview runs to its end.
std::optional<QString> RealtimeWhisper::decodeUnbounded(int32_t count, std::size_t audioSamples, bool preview,
                                                        ShortDecode* figures) {
    const WhisperBindings& b = *bindings_;
    const char* language = language_.isEmpty() ? nullptr : language_.constData();
    int32_t ret;
    if (b.transcribeWindowed) {
        const int threads = preview ? previewThreads() : finalThreads(DecodePurpose::final);
        const int windowMs = shortWindowMs(std::size_t(count));
        const bool fallback = !preview && config_.finalFallback;
        const auto started = clock_->now();
        if (!preview) {
            AppLog::debugPrint(u"[rt-whisper] final decode start: audioMs="_s +
                               QString::number(qint64(audioSamples) * 1000 / 16000) + u" windowMs="_s +
                               QString::number(windowMs) + u" threads="_s + QString::number(threads) +
                               u" fallback="_s + boolText(fallback));
        }
        // A preview trades quality for speed with beam 0, one candidate and no fallback, and is
        // the only decode here that gets the cut flag.
        ret = b.transcribeWindowed(context_handle_, native_.data(), count, language, threads,
                                   float(config_.temperature), preview ? 0 : config_.beamSize,
                                   preview ? 1 : std::max(1, config_.bestOf), nullptr, windowMs, fallback ? 1 : 0,
                                   preview ? previewCut_->address() : nullptr);
        const qint64 ms = std::chrono::duration_cast<milliseconds>(clock_->now() - started).count();
        // Tested before the return code, so the text of a cut preview is never used, even if the
        // call reports success.
        if (preview && previewCut_->raised()) {
            logPreviewCut(ms);
            return std::nullopt;
        }
        if (!preview) {
            AppLog::debugPrint(u"[rt-whisper] final decode done: "_s + QString::number(ms) + u"ms rc="_s +
                               QString::number(ret));
        }
    } else {
        ret = b.transcribeTuned
                  ? b.transcribeTuned(context_handle_, native_.data(), count, language, config_.nThreads,
                                      float(config_.temperature), config_.beamSize, config_.bestOf, nullptr)
                  : b.transcribe(context_handle_, native_.data(), count, language, config_.nThreads);
    }
    if (ret != 0) return std::nullopt;
    if (figures) {
        // Set even when no text follows, which tells a decode that heard nothing from one that
        // failed.
        figures->complete = true;
        segmentsWords(figures->words, figures->confidence);
    }
    return segmentsText();
}

// Decodes with a token budget and a time limit per pass. A preview is one pass and returns early.
// A final or speculative final makes a first pass and, while the result fails its own check,
// retries at higher temperatures within two time budgets; the first good pass is kept, or else the
// best of the failed ones.
ShortDecode RealtimeWhisper::decodeBounded(int32_t count, std::size_t audioSamples, DecodePurpose purpose) {
    const bool preview = purpose == DecodePurpose::preview;
    // A speculative final is the final's decode made early: the same passes
    // and bounds, its deadline from its own start, and the newest preview's
    // figures left for the final that may still follow.
    const bool speculative = purpose == DecodePurpose::speculative;
    const QString what = speculative ? u"speculative final"_s : u"final"_s;
    const WhisperBindings& b = *bindings_;
    const char* language = language_.isEmpty() ? nullptr : language_.constData();
    const int windowMs = shortWindowMs(std::size_t(count));
    const int budget = tokenBudget(std::size_t(count));
    const auto started = clock_->now();
    auto since = [this](EngineClock::Micros from) {
        return std::chrono::duration_cast<milliseconds>(clock_->now() - from).count();
    };
    // Runs one pass over the audio in native_ and fills in its figures. Time and token counts are
    // set whatever the return code; text, words and quality figures only on success. They are read
    // at once, because the next pass overwrites the segments in the context.
    auto pass = [&](double temperature, int threads, int beam, int bestOf, int limitMs, const int32_t* flag,
                    WhisperPass& out) {
        HeronPassFigures f;
        const auto passStart = clock_->now();
        const int32_t rc = b.transcribeBounded(context_handle_, native_.data(), count, language, threads,
                                               float(temperature), beam, bestOf, nullptr, windowMs, budget, limitMs,
                                               flag, &f);
        out.temperature = temperature;
        out.tokens = f.tokens;
        out.budgetReached = f.budgetReached != 0;
        out.loopCut = f.loopCut != 0;
        out.ms = since(passStart);
        if (rc == 0) {
            out.text = segmentsText().value_or(QString());
            out.avgLogprob = f.avgLogprob;
            out.noSpeechProb = f.noSpeechProb;
            out.compressionRatio = textCompressionRatio(out.text);
            segmentsWords(out.words, out.tokenConfidence);
        }
        return rc;
    };
    const QString audioMs = QString::number(qint64(audioSamples) * 1000 / 16000);

    if (preview) {
        // One greedy pass on fewer threads; the stop or a pause cuts it.
        WhisperPass p;
        const int32_t rc = pass(config_.temperature, previewThreads(), 0, 1, 0, previewCut_->address(), p);
        // Both signs are tested: the flag may go up just after the native call ended normally, and
        // that text is stale as well.
        if (previewCut_->raised() || rc == WhisperBindings::kBoundedAborted) {
            logPreviewCut(since(started));
            return {};
        }
        // Recorded even for an empty text: the time still tells the final how fast the machine is
        // now, while previewHadText_ tells whether there is something to fall back on.
        if (rc == 0) {
            previewPassMs_ = p.ms;
            previewPassSamples_ = count;
            if (!p.text.isEmpty()) previewHadText_ = true;
        }
        if (rc != 0 || p.text.isEmpty()) return {};
        if (p.budgetReached || p.loopCut) {
            AppLog::debugPrint(u"[rt-whisper] preview stopped at "_s +
                               (p.loopCut ? u"a loop"_s : u"its token budget"_s) + u": audioMs="_s + audioMs + u" "_s +
                               p.describe());
        }
        return ShortDecode{p.text, false, true, p.words, p.tokenConfidence};
    }

    const int threads = finalThreads(purpose);
    // The key is up and nothing was decoded at a pause: the user waits for
    // this pass, which may search narrower than the speculative one.
    const bool afterStop = purpose == DecodePurpose::final && previewInterrupt_->raised();
    // A negative stop beam size means none is configured, and the normal beam is used.
    const int beam = afterStop && config_.stopBeamSize >= 0 ? config_.stopBeamSize : config_.beamSize;
    int deadlineMs = finalDeadlineMs(std::size_t(count), threads);
    if (deadlineMs > 0 && previewPassMs_ > 0 && previewPassSamples_ > 0) {
        // A machine slower now than the deadline's reference (busy, or
        // slower cores), as the newest preview of this utterance measured
        // it: one and a half of that pass scaled to the final's audio, up to
        // three times the deadline.
        const qint64 measured = (previewPassMs_ * 3 * count + previewPassSamples_ * 2 - 1) / (previewPassSamples_ * 2);
        deadlineMs = int(std::min<qint64>(qint64(deadlineMs) * 3, std::max<qint64>(deadlineMs, measured)));
    }
    // With no preview text to fall back on, a cut pass would leave the
    // dictation with nothing: the first pass may take up to three times.
    if (deadlineMs > 0 && !previewHadText_) deadlineMs = finalDeadlineMs(std::size_t(count), threads) * 3;
    // Cleared only after the deadline has used them, so the next utterance starts without figures.
    // A speculative final leaves them, since the true final may still need them.
    if (!speculative) {
        previewPassMs_ = 0;
        previewPassSamples_ = 0;
        previewHadText_ = false;
    }
    const bool fallback = config_.finalFallback;
    // The deadline is the user's wait: it counts from the release of the key
    // (the stop cut the preview then), so what the stop spent before this
    // decode (the capture's end, a preview winding down) is taken from the
    // retries. Without a stop's stamp it counts from here.
    EngineClock::Micros deadlineFrom = started;
    if (const std::optional<int64_t> keyUp = previewInterrupt_->raisedAt(); keyUp && !speculative) {
        // The earlier of the two moments, so the count never starts after this decode did.
        deadlineFrom = std::min(started, EngineClock::Micros(*keyUp));
    }
    AppLog::debugPrint(u"[rt-whisper] "_s + what + u" decode start: audioMs="_s + audioMs + u" windowMs="_s +
                       QString::number(windowMs) + u" threads="_s + QString::number(threads) + u" beam="_s +
                       QString::number(beam) + u" fallback="_s + boolText(fallback) + u" tokenBudget="_s + QString::number(budget) + u" deadlineMs="_s +
                       QString::number(deadlineMs) + u" sinceKeyUpMs="_s + QString::number(since(deadlineFrom)));
    // Holds the passes that ran to their end, in order. A pass stopped by time or an error is not
    // added, so it can never be kept.
    QList<WhisperPass> passes;
    QString ended = u"complete"_s;
    qint64 fallbackBudgetMs = 0;
    EngineClock::Micros firstDone{};
    std::optional<qsizetype> chosen;
    bool failed = false;
    // The first pass at the configured temperature, then whisper's steps of
    // 0.2 up to 1.
    for (int step = 0;; ++step) {
        const double t = config_.temperature + 0.2 * step;
        // From 0 the temperatures are 0, 0.2, 0.4, 0.6, 0.8 and 1, six passes at most. The small
        // tolerance keeps a sum that rounding put just above 1. The first pass runs even when
        // configured above 1.
        if (step > 0 && t > 1.0 + 1e-6) break;
        const bool first = passes.isEmpty();
        int limitMs = 0;
        bool limitIsFallback = false;
        // The deadline bounds the retries only: the first pass holds the
        // words, and its token budget already bounds its work. Cut by the
        // clock on a busy machine, it would leave the user a stale preview
        // and lose the rest of what was said.
        if (deadlineMs > 0 && !first) {
            const qint64 left = deadlineMs - since(deadlineFrom);
            if (left <= 0) {
                ended = u"deadline"_s;
                break;
            }
            limitMs = int(left);
        }
        if (!first) {
            // All retries share one budget that starts when the first pass ends. With a factor of
            // 0 there is nothing left at once, so no retry is made.
            const qint64 left = fallbackBudgetMs - since(firstDone);
            if (left <= 0) {
                ended = u"fallback budget"_s;
                break;
            }
            // The tighter bound wins, and limitIsFallback remembers which it was for the log. With
            // 2000 ms to the deadline and 500 ms of the fallback budget left, the limit is 500. A
            // limit of 0 means none.
            if (limitMs == 0 || left < limitMs) {
                limitMs = int(left);
                limitIsFallback = true;
            }
        }
        WhisperPass p;
        // The user's cancel and the hang guard abort the final: its token
        // budget is the normal bound, the flag the way out of a decode
        // nobody waits for any more (its cores go to the next dictation).
        const int32_t rc = pass(t, threads, first ? beam : 0, std::max(1, config_.bestOf), limitMs,
                                speculative ? speechResumed_->address() : finalAbort_->address(), p);
        // An abort gives up the passes already finished too, as nobody waits for the result.
        if (!speculative && (finalAbort_->raised() || rc == WhisperBindings::kBoundedAborted)) {
            AppLog::debugPrint(u"[rt-whisper] final decode aborted after "_s + QString::number(since(started)) +
                               u"ms (pass "_s + QString::number(passes.size() + 1) + u")"_s);
            return {};
        }
        if (speculative && (speechResumed_->raised() || rc == WhisperBindings::kBoundedAborted)) {
            // Speech came after the pause: the decode is stale, and the
            // engine's time goes to what comes next.
            AppLog::debugPrint(u"[rt-whisper] speculative final cut: speech resumed after "_s +
                               QString::number(since(started)) + u"ms"_s);
            return {};
        }
        // The retry that ran out of time is dropped, but earlier passes stay and one of them is
        // chosen below.
        if (rc == WhisperBindings::kBoundedTimeUp) {
            ended = limitIsFallback ? u"fallback budget"_s : u"deadline"_s;
            break;
        }
        if (rc != 0) {
            ended = u"error rc="_s + QString::number(rc);
            // An error counts as a failed decode only when no pass finished; after a successful
            // one it merely ends the retries.
            failed = passes.isEmpty();
            break;
        }
        passes << p;
        if (first) {
            firstDone = clock_->now();
            // Scaled by the first pass, so a slow machine gets longer retries: a factor of 1.5 and
            // a first pass of 600 ms allow 900 ms.
            fallbackBudgetMs = qint64(std::ceil(config_.fallbackBudgetFactor * double(p.ms)));
        }
        if (!p.failed()) {
            chosen = passes.size() - 1;
            break;
        }
        if (!fallback) break;
    }
    QStringList figures;
    for (const WhisperPass& p : passes) figures << p.describe();
    int tokens = 0;
    for (const WhisperPass& p : passes) tokens += p.tokens;
    // Every finished pass failed its check. The best of them is still better than no text, so it
    // is kept, and the log records why the retries ended.
    if (!chosen && !passes.isEmpty()) {
        chosen = bestFailedPass(passes);
        if (ended == u"complete"_s) ended = fallback && passes.size() > 1 ? u"fallback exhausted"_s : u"failed pass kept"_s;
        if (ended == u"fallback budget"_s) {
            AppLog::debugPrint(u"[rt-whisper] fallback budget spent: "_s + QString::number(fallbackBudgetMs) +
                               u"ms after "_s + QString::number(passes.size()) + u" passes ("_s + figures.join(u"; "_s) +
                               u"), pass "_s + QString::number(*chosen + 1) + u" kept"_s);
        }
    }
    const bool budgetHit = std::any_of(passes.begin(), passes.end(), [](const WhisperPass& p) { return p.budgetReached; });
    const bool loopHit = std::any_of(passes.begin(), passes.end(), [](const WhisperPass& p) { return p.loopCut; });
    AppLog::debugPrint(u"[rt-whisper] "_s + what + u" decode done: "_s + QString::number(since(started)) + u"ms passes="_s +
                       QString::number(passes.size()) + u" tokens="_s + QString::number(tokens) + u" ended="_s + ended +
                       (budgetHit ? u" tokenBudget=reached"_s : QString()) + (loopHit ? u" loop=cut"_s : QString()) +
                       (chosen ? u" kept="_s + QString::number(*chosen + 1) : QString()) + u" ["_s +
                       figures.join(u"; "_s) + u"]"_s);
    // Nothing can be kept. The second field is set only when time ran out, not when the decode
    // itself failed.
    if (failed || !chosen) return ShortDecode{std::nullopt, !failed && ended == u"deadline"_s};
    const WhisperPass& kept = passes[*chosen];
    // A pass that finished without text is marked complete: the audio was decoded and nothing was
    // heard.
    if (kept.text.isEmpty()) return ShortDecode{std::nullopt, false, true};
    return ShortDecode{kept.text, false, true, kept.words, kept.tokenConfidence};
}

// Decodes audio into segments with times in milliseconds from the start of samples. A failed
// decode gives an empty list, as does audio without text.
QList<Segment> RealtimeWhisper::decodeSegments(std::span<const float> samples, const std::optional<QString>& prompt) {
    if (samples.empty() || !context_handle_) return {};
    return runExclusive([&]() -> QList<Segment> {
        const WhisperBindings& b = *bindings_;
        native_.writePadded(samples, std::ptrdiff_t(config_.prePadMs) * 16);
        const auto count = int32_t(native_.length());
        const char* language = language_.isEmpty() ? nullptr : language_.constData();
        const bool hasPrompt = prompt && !prompt->isEmpty();
        // Held in a local because the native call reads the bytes through the pointer it is given.
        const QByteArray promptBytes = hasPrompt ? prompt->toUtf8() : QByteArray();
        const int threads = threadsFor(config_.nThreads);
        int32_t ret;
        // The tuned call takes the prompt itself, so it comes first. Without it the beam and
        // temperature settings do not apply, and the plain call takes no prompt at all.
        if (b.transcribeTuned) {
            ret = b.transcribeTuned(context_handle_, native_.data(), count, language, threads,
                                    float(config_.temperature), config_.beamSize, config_.bestOf,
                                    hasPrompt ? promptBytes.constData() : nullptr);
        } else if (hasPrompt && b.transcribeWithPrompt) {
            ret = b.transcribeWithPrompt(context_handle_, native_.data(), count, language, threads,
                                         promptBytes.constData());
        } else {
            ret = b.transcribe(context_handle_, native_.data(), count, language, threads);
        }
        if (ret != 0) return {};
        const int32_t n = b.nSegments(context_handle_);
        QList<Segment> out;
        const int audioMs = int(qint64(samples.size()) * 1000 / 16000);
        for (int32_t i = 0; i < n; ++i) {
            const char* raw = b.getSegmentText(context_handle_, i);
            if (!raw) continue;
            const QString text = QString::fromUtf8(raw).trimmed();
            if (text.isEmpty()) continue;
            // Without segment timestamps each segment spans the whole audio.
            Segment s{text, 0, audioMs, std::nullopt};
            if (b.getSegmentT0 && b.getSegmentT1) {
                // The library counts in units of 10 ms and includes the leading silence. With 200
                // ms of padding, a start of 50 is 500 ms and becomes 300; a start of 10 would be
                // negative and becomes 0.
                s.startMs = int(std::max<int64_t>(0, b.getSegmentT0(context_handle_, i) * 10 - config_.prePadMs));
                s.endMs = int(std::max<int64_t>(0, b.getSegmentT1(context_handle_, i) * 10 - config_.prePadMs));
            }
            s.words = reader_->readWords(context_handle_, config_.prePadMs, i, text);
            out << s;
        }
        return out;
    });
}

// Decodes one window of a long session through decoder_, which gets offset along with the samples.
// Before init or after the release it answers an empty result.
WhisperDecodeResult RealtimeWhisper::decodeWindow(std::span<const float> samples, Micros offset,
                                                  const std::optional<QString>& prompt) {
    if (!decoder_) return {};
    return runExclusive([&] { return decoder_->decode(samples, offset, prompt); });
}

// Needs the setting, a term source, a builder and at least one term. The terms are asked for on
// every call, so a changed list takes effect at the next decode.
bool RealtimeWhisper::domainPromptsUsable() const {
    return config_.domainPromptEnabled && terms_ && promptBuilder_ && !terms_().isEmpty();
}

QString RealtimeWhisper::promptForText(const QString& text) const {
    if (!domainPromptsUsable()) return text;
    return promptBuilder_->build(text, terms_());
}

// Builds the prompt from at most the last maxWords committed words: of 12 words with a limit of 5,
// the first 7 are dropped. A limit below 1 means no history, and the builder is then given no word
// limit. An empty prompt becomes nullopt.
std::optional<QString> RealtimeWhisper::promptForCommitted(const QStringList& committedWords, int maxWords) const {
    const QString history =
        maxWords > 0 && !committedWords.isEmpty() ? committedWords.mid(std::max<qsizetype>(0, committedWords.size() - maxWords)).join(u' ') : QString();
    if (domainPromptsUsable()) {
        const QString p = promptBuilder_->build(history, terms_(), maxWords < 1 ? std::nullopt : std::optional<int>(maxWords));
        if (!p.isEmpty()) return p;
        return std::nullopt;
    }
    if (!history.isEmpty()) return history;
    return std::nullopt;
}

// Stops the stream and releases the engine, at once when idle, else when the running decode ends.
// Later calls get the first call's future, so the teardown runs once.
QFuture<void> RealtimeWhisper::dispose() {
    if (disposeFuture_) return *disposeFuture_;
    streaming_ = false;
    teardownStrategy();
    if (decoder_ && !inFlight_) {
        decoder_->dispose();
        decoder_.reset();
    }
    disposePromise_ = std::make_shared<QPromise<void>>();
    disposePromise_->start();
    disposeFuture_ = disposePromise_->future();
    if (!inFlight_) {
        releaseNative();
        finishDispose();
        return *disposeFuture_;
    }
    // Two separate flags: the first leaves the native release to endDecode, the second the
    // completion of the future. The timer clears only the second.
    releaseWhenIdle_ = true;
    disposeWaiting_ = true;
    disposeTimer_ = clock_->start(milliseconds(kDisposeWaitMs), [this] {
        if (!disposeWaiting_) return;
        disposeWaiting_ = false;
        debug(u"dispose: active inference не завершился за 5s — принудительный free"_s);
        // This completes the future while the decode still runs. The context is in use, so its
        // memory stays until endDecode sees releaseWhenIdle_.
        finishDispose();
    });
    return *disposeFuture_;
}

// Frees everything native, once per loaded model; init lowers released_ again. It must not run
// during a decode. The timer goes first, since its callback would use the context.
void RealtimeWhisper::releaseNative() {
    if (released_) return;
    released_ = true;
    stateRelease_.reset();
    // The window decoder holds the context handle, so it is disposed of before the context is
    // freed.
    if (decoder_) {
        decoder_->dispose();
        decoder_.reset();
    }
    if (context_handle_) {
        bindings_->free(context_handle_);
        context_handle_ = nullptr;
    }
    native_.free();
    language_.clear();
}

// Closes the result stream and completes the dispose future, from dispose itself, from endDecode
// or from the timer. Clearing disposeWaiting_ beforehand keeps the last two from both doing it.
void RealtimeWhisper::finishDispose() {
    if (disposeTimer_) disposeTimer_->cancel();
    initialized_ = false;
    closeResults();
    debug(u"dispose: ресурсы освобождены [AUDIT instance="_s + QString::number(instanceId_) +
          u", lifetime pushAudio calls="_s + QString::number(pushCount_) + u"]"_s);
    if (disposePromise_) {
        // Moved out first, so code that runs when the future completes no longer finds a pending
        // promise here.
        auto promise = std::move(disposePromise_);
        promise->finish();
    }
}

}  // namespace varnel
