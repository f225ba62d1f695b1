/*
 * Turns pushed audio chunks into provisional texts while a segment grows and into at most one
 * guarded final when it closes. pushAudio fills buffer_ and speech_ in step, then either arms the
 * timers that lead to partialTick or calls finalize; both decode through decodeBuffer, which tries
 * MLX first and falls back to the libkestrel context. The buffers, timers and native stream state
 * belong to the open segment, while repeats_ and partialCount_ span the stream. Audio counts only
 * after init has succeeded and startStream has run, and members carry no locks because calls and
 * timers share one event loop.
 */
#include "stt/StreamingRNNT.h"

#include "audio/AudioChunk.h"
#include "core/Async.h"
#include "core/Errors.h"
#include "core/FileLogger.h"
#include "core/text/TextFormat.h"
#include "runtime/MlxEngineBindings.h"
#include "runtime/SttEngineBindings.h"
#include "stt/HallucinationGuardConfig.h"
#include "stt/SttEngineRegistry.h"
#include "stt/SttFinalizePipeline.h"
#include "stt/TuningValues.h"
#include "stt/WhisperTextFilter.h"

#include <QFile>
#include <cmath>

namespace varnel {

namespace {

const QString kRnntLogTag = QStringLiteral("streaming-rnnt");
// In samples: 144000 / 16 per ms = 9000 ms, so untuned segments are cut at nine seconds.
constexpr int kDefaultThreshold = 144000;
constexpr int kSamplesPerMs = 16;

// The text in double quotes, cut to its first `limit` characters and "..."
// when longer; "null" for none.
QString quotedCut(const std::optional<QString>& text, qsizetype limit) {
    if (!text) return QStringLiteral("null");
    const QString cut = text->size() > limit ? text->left(limit) + QStringLiteral("...") : *text;
    return QLatin1Char('"') + cut + QLatin1Char('"');
}

// Multiplies before dividing to keep integer precision: 1600 samples give 1600 * 1000000 / 16000 =
// 100000 µs, whereas 1000000 / 16000 taken first would truncate 62.5 to 62. The 64-bit parameter
// leaves room for the product.
std::chrono::microseconds durationOf(int64_t samples) { return std::chrono::microseconds{samples * 1000000 / 16000}; }

}  // namespace

// logger is copied into logger_ and not moved, since mlx_ takes it too. A null clock selects the
// system clock, and guard_ holds default settings until init applies the tuning.
StreamingRNNT::StreamingRNNT(std::shared_ptr<SttEngineBindings> bindings, std::shared_ptr<FileLogger> logger,
                             std::shared_ptr<MlxEngineBindings> mlx, SttEngineType type,
                             std::shared_ptr<EngineClock> clock)
    : SttEngine(type),
      bindings_(std::move(bindings)),
      logger_(logger),
      clock_(clock ? std::move(clock) : EngineClock::system()),
      mlx_(std::move(mlx), logger, kRnntLogTag),
      guard_(HallucinationGuardConfig{}) {}

StreamingRNNT::~StreamingRNNT() {
    // The timer callbacks capture this, so both timers go before any state they use.
    startTimer_.reset();
    partialTimer_.reset();
    if (!disposed_) {
        // Native state is never left behind, also when dispose was not awaited.
        mlx_.free();
        if (context_) bindings_->free(context_);
        context_ = nullptr;
    }
}

QString StreamingRNNT::name() const { return SttEngineRegistry::displayName(engineType()); }

void StreamingRNNT::log(const QString& line) const {
    if (logger_) logger_->log(kRnntLogTag, line);
}

void StreamingRNNT::applyTuning(const QVariantMap& t) {
    // Absent keys fall back to the defaults. Buffer limits are tuned in milliseconds but kept in
    // samples, so 200 ms becomes 3200 and 4000 ms becomes 64000; the three thresholds are read as
    // samples already.
    partial_.intervalMs = tuning::integer(t, QStringLiteral("partial_interval_ms")).value_or(500);
    partial_.minSamples = tuning::integer(t, QStringLiteral("min_buffer_ms")).value_or(200) * kSamplesPerMs;
    partial_.initialDelayMs = tuning::integer(t, QStringLiteral("initial_delay_ms")).value_or(250);
    partial_.maxSamples = tuning::integer(t, QStringLiteral("partial_max_buffer_ms")).value_or(4000) * kSamplesPerMs;
    silenceRms_ = tuning::number(t, QStringLiteral("silence_rms")).value_or(0.005);
    gate_.shortThreshold = tuning::integer(t, QStringLiteral("short_threshold")).value_or(kDefaultThreshold);
    gate_.mediumThreshold = tuning::integer(t, QStringLiteral("medium_threshold")).value_or(kDefaultThreshold);
    gate_.longThreshold = tuning::integer(t, QStringLiteral("long_threshold")).value_or(kDefaultThreshold);
    guard_ = HallucinationGuard(HallucinationGuardConfig::fromTuning(t, false));
}

QFuture<void> StreamingRNNT::init(const EngineConfig& config) {
    try {
        // disposed_ is never cleared, so an engine that has been disposed is refused here as well.
        // The throw reaches the caller as a failed future.
        if (initialized_ || disposed_) {
            throw StateError(
                QStringLiteral("[StreamingRNNT] Уже инициализирован. Вызовите dispose() перед повторным init()."));
        }
        bindings_->library();
        // The encoded paths are named locals because the native call receives raw pointers into
        // them, which must outlive it.
        const QByteArray vad = config.vadModelPath ? QFile::encodeName(*config.vadModelPath) : QByteArray();
        const QByteArray model = QFile::encodeName(config.modelPath);
        const QByteArray vocab = config.vocabPath ? QFile::encodeName(*config.vocabPath) : QByteArray();
        void* ctx = nullptr;
        const int32_t rc = bindings_->init(&ctx, vad.constData(), model.constData(), "", vocab.constData(), 1);
        if (rc != 0 || !ctx) {
            // A context handed out along with an error code is still owned here and must be freed
            // before the throw; context_ is set only on success.
            if (ctx) bindings_->free(ctx);
            throw StateError(QStringLiteral("[StreamingRNNT] Ошибка инициализации: код ") + QString::number(rc));
        }
        context_ = ctx;
        const bool mlxUp = mlx_.init(config, true);
        applyTuning(config.tuning);
        initialized_ = true;
        log(QStringLiteral("Инициализирован: partial=%1мс, finalize=%2мс%3")
                .arg(partial_.intervalMs)
                .arg(partial_.finalizeSamples / kSamplesPerMs)
                .arg(mlxUp ? QStringLiteral(" (MLX, Apple Silicon)") : QString()));
        return readyFuture();
    } catch (...) {
        return failedFuture<void>(std::current_exception());
    }
}

void StreamingRNNT::resetStreamState() {
    if (mlx_.isActive()) {
        mlx_.reset();
    } else if (context_) {
        bindings_->resetStream(context_);
    }
}

void StreamingRNNT::startStream() {
    streaming_ = true;
    buffer_.clear();
    speech_.clear();
    segmentStart_ = Micros{0};
    partialCount_ = 0;
    // Forgets the earlier stream's finals, so its last words cannot make the first words of this
    // one count as a repeat.
    repeats_ = {};
    partialInFlight_ = false;
    timerStarting_ = false;
    cancelPartialTimer();
    resetStreamState();
    log(QStringLiteral("startStream (stream state reset)"));
}

void StreamingRNNT::pushAudio(const AudioChunk& chunk) {
    if (!initialized_ || !streaming_) return;
    // The segment starts at the timestamp of its first samples. An empty chunk leaves the buffer
    // empty, so the next chunk sets the start again.
    if (buffer_.isEmpty()) segmentStart_ = chunk.timestamp;
    buffer_.append(std::span<const float>(chunk.samples.constData(), static_cast<std::size_t>(chunk.samples.size())));
    speech_.append(chunk);
    // Taken from this chunk's own timestamp and not from the buffer length, so a gap between
    // chunks is included in the segment's span.
    const Micros end = chunk.timestamp + durationOf(chunk.samples.size());
    const auto n = buffer_.length();
    if (chunk.isFinal) {
        log(QStringLiteral("speechEnd: finalize, buf=%1smp").arg(n));
        finalize(end, true);
    } else if (n < gate_.thresholdFor(n)) {
        // Reached on each chunk of an open segment; once a timer is armed, further calls do
        // nothing.
        ensurePartialTimer();
    } else {
        log(QStringLiteral("threshold: finalize, buf=%1smp").arg(n));
        finalize(end, false);
    }
}

void StreamingRNNT::ensurePartialTimer() {
    if (partialTimer_ || timerStarting_) return;
    timerStarting_ = true;
    startTimer_ = clock_->start(std::chrono::milliseconds(partial_.initialDelayMs), [this] {
        // Cleared before the tick, because a listener of the partial may close the segment and
        // push new audio, which must be able to arm a timer of its own.
        timerStarting_ = false;
        startTimer_.reset();
        if (!streaming_) return;
        runPartialTick();
        // The first decode's listeners may have closed the segment meanwhile.
        if (!streaming_ || timerStarting_ || partialTimer_ || buffer_.isEmpty()) return;
        startPeriodicPartials();
    });
}

void StreamingRNNT::startPeriodicPartials() {
    // The trailing true makes this timer repeat. It starts only after the first decode has
    // returned, so with the defaults the second tick comes 500 ms after that, not 500 ms after the
    // segment began.
    partialTimer_ = clock_->start(std::chrono::milliseconds(partial_.intervalMs), [this] { runPartialTick(); }, true);
    log(QStringLiteral("streaming timer запущен (delay=%1мс, step=%2мс)").arg(partial_.initialDelayMs).arg(partial_.intervalMs));
}

void StreamingRNNT::cancelPartialTimer() {
    partialTimer_.reset();
    startTimer_.reset();
    // Without this, ensurePartialTimer would take the dropped start timer for a pending one and
    // later segments would get no partials.
    timerStarting_ = false;
}

void StreamingRNNT::runPartialTick() {
    // A timer callback has no caller to hand an error to.
    try {
        partialTick();
    } catch (...) {
        log(QStringLiteral("partial decode error: ") + currentErrorText());
    }
}

void StreamingRNNT::partialTick() {
    if (!streaming_ || !initialized_ || partialInFlight_) return;
    const auto n = buffer_.length();
    // Both limits are inclusive. With the defaults, partials run from 0.2 s to 4 s of audio;
    // beyond that the timer keeps ticking without decoding, which bounds the cost of decoding the
    // whole buffer again each time.
    if (n < partial_.minSamples || n > partial_.maxSamples) return;
    const double rms = buffer_.rms();
    if (rms < silenceRms_) return;  // a NaN compares false and is decoded

    // Holds partialInFlight_ until the function exits, by return or by exception, so a listener
    // that causes another tick during publishPartial is turned away.
    struct InFlight {
        bool& flag;
        explicit InFlight(bool& f) : flag(f) { flag = true; }
        ~InFlight() { flag = false; }
    } inFlight(partialInFlight_);
    ++partialCount_;
    const Micros started = clock_->now();
    // Each partial is the segment so far from a fresh state, like the final:
    // a push on the state the last decode left would read the same frames
    // again after the tokens they already gave, and lose or repeat words.
    const std::optional<QString> text = decodeBuffer(true);
    const Micros took = clock_->now() - started;
    log(QStringLiteral("partial #%1: %2ms audio, %3ms proc, text=%4")
            .arg(partialCount_)
            .arg(n / kSamplesPerMs)
            .arg(wholeMs(took))
            .arg(quotedCut(text, 50)));
    if (text && !text->isEmpty()) {
        PartialResult partial;
        partial.text = *text;
        partial.confidence = 0.7;
        partial.isStable = false;
        publishPartial(partial);
    }
}

std::optional<QString> StreamingRNNT::decodeBuffer(bool fresh) {
    if (buffer_.isEmpty()) return std::nullopt;
    if (mlx_.isActive() && mlx_.stream()) {
        if (fresh) mlx_.reset();
        native_.copyFrom(buffer_.view());
        MlxEngineBindings* mlx = mlx_.bindings();
        const char* raw = mlx->pushAudio(mlx_.context(), mlx_.stream(), native_.data(),
                                         static_cast<int32_t>(native_.length()));
        if (raw) {
            // Each library's string goes with that library's own freeText; the two must not be
            // swapped.
            const QString text = takeNativeText(raw, mlx->freeText);
            if (text != kMlxNotImplemented) return cleanTransducerText(text);
        }
        // Reached on a null result or the not-implemented marker. Control then falls through, so
        // this same segment is decoded again by libkestrel and its text is not lost.
        mlx_.onStructuralFailure();
    }
    if (!context_) return std::nullopt;
    if (fresh) bindings_->resetStream(context_);
    native_.copyFrom(buffer_.view());
    const char* raw = bindings_->pushAudio(context_, native_.data(), static_cast<int32_t>(native_.length()));
    if (!raw) return std::nullopt;
    return cleanTransducerText(takeNativeText(raw, bindings_->freeText));
}

void StreamingRNNT::finalize(Micros end, bool endOfSpeech) {
    cancelPartialTimer();
    if (buffer_.isEmpty()) return;
    const auto n = buffer_.length();
    const double rms = buffer_.rms();
    std::optional<QString> text;
    std::optional<QString> reason;
    SttFinalizePipeline::GuardedFinal kept;
    Micros processing{0};
    // A NaN level is decoded, as in partialTick; only a level known to be below the limit skips
    // the decode.
    if (rms >= silenceRms_ || std::isnan(rms)) {
        // The partials left the stream state mid-segment: the final is the
        // decode of the whole segment from a fresh state.
        const Micros started = clock_->now();
        const std::optional<QString> decoded = decodeBuffer(true);
        processing = clock_->now() - started;
        log(QStringLiteral("final decode: %1ms audio, %2ms proc, text=%3")
                .arg(n / kSamplesPerMs)
                .arg(wholeMs(processing))
                .arg(quotedCut(decoded, 60)));
        const SpeechEvidence evidence = speech_.evidence();
        kept = SttFinalizePipeline::guardAndDedup(
            segmentStart_, end, guard_, decoded, repeats_, logger_.get(), [this](const QString& line) { log(line); }, &evidence);
        text = kept.text;
        if (!kept.reason.isEmpty()) reason = kept.reason;
    } else {
        log(QStringLiteral("silence skip: %1smp, RMS=%2").arg(n).arg(rms, 0, 'f', 4));
        reason = QStringLiteral("rms-silence");
    }
    // Also called after a silence skip, with no text and the reason set, so emit decides whether a
    // final goes out.
    auto final = SttFinalizePipeline::emit(SttDecodeType::greedy, segmentStart_, end, text, endOfSpeech, reason,
                                           logger_.get(), processing);
    if (final) kept.markRefusal(*final);
    if (final) {
        log(QStringLiteral("FINAL: \"%1\" dur=%2ms proc=%3ms").arg(final->text).arg(wholeMs(end - segmentStart_)).arg(wholeMs(processing)));
        publishFinal(*final);
    }
    // Clears both together, as speech_ describes exactly the samples in buffer_. The native reset
    // comes last, so the next segment does not continue from this one's tokens.
    buffer_.clear();
    speech_.clear();
    segmentStart_ = end;
    resetStreamState();
}

QFuture<void> StreamingRNNT::endSegment() {
    const auto n = buffer_.length();
    // No chunk supplies an end time here, so it is derived: 32000 buffered samples end 2 s after
    // segmentStart_. An empty buffer publishes nothing.
    if (n > 0) finalize(segmentStart_ + durationOf(n), true);
    return readyFuture();
}

void StreamingRNNT::resetAfterStream() {
    if (mlx_.isActive()) {
        mlx_.reset();
    } else if (context_) {
        // Calls reset, where resetStreamState calls resetStream between segments. repeats_ is
        // dropped only at this point, so it carries over from one segment to the next.
        bindings_->reset(context_);
    }
    repeats_ = {};
}

QFuture<void> StreamingRNNT::cancelStream() {
    cancelPartialTimer();
    streaming_ = false;
    buffer_.clear();
    speech_.clear();
    resetAfterStream();
    return readyFuture();
}

QFuture<void> StreamingRNNT::endStream() {
    cancelPartialTimer();
    // Runs while streaming_ is still true and before the reset, which would wipe the repeat
    // history the last final is checked against. The returned future can be ignored, as the final
    // is published before endSegment returns.
    if (!buffer_.isEmpty()) endSegment();
    streaming_ = false;
    resetAfterStream();
    log(QStringLiteral("endStream: partials=%1").arg(partialCount_));
    return readyFuture();
}

QFuture<void> StreamingRNNT::dispose() {
    streaming_ = false;
    cancelPartialTimer();
    mlx_.free();
    if (context_) bindings_->free(context_);
    // Nulling the pointer keeps a second dispose from freeing the context twice, and disposed_
    // makes the destructor skip its own cleanup.
    context_ = nullptr;
    native_.free();
    initialized_ = false;
    disposed_ = true;
    closeResults();
    log(QStringLiteral("dispose"));
    return readyFuture();
}

}  // namespace varnel
