/*
 * Collects audio chunks, decodes each collected stretch in one call, sends the text through the
 * guard step and publishes a final. init or attachSharedCtx has to succeed and startStream has to
 * run first, as pushAudio ignores chunks until both flags are set. pushAudio and endSegment meet
 * in decodeAndEmit, which gets its text from decodeBuffer: from MLX while that is active,
 * otherwise from the native stream or context. Adapters made by createSharedCtxChannel share the
 * context, while each has its own stream, buffer and guard.
 */
#include "stt/GigaAmRnntAdapter.h"

#include "audio/AudioChunk.h"
#include "core/AppLog.h"
#include "core/Async.h"
#include "core/Errors.h"
#include "core/FileLogger.h"
#include "core/text/TextFormat.h"
#include "runtime/MlxEngineBindings.h"
#include "runtime/SttEngineBindings.h"
#include "stt/SharedRnntContext.h"
#include "stt/SttEngineRegistry.h"
#include "stt/SttFinalizePipeline.h"
#include "stt/WhisperTextFilter.h"

#include <QElapsedTimer>
#include <QFile>
#include <atomic>
#include <cmath>

namespace varnel {

namespace {

std::atomic<int> g_instances{0};

const QString kGigaAmLogTag = QStringLiteral("gigaam-rnnt");

// Shortens a decode for the log. A missing result prints as null without quotes, which keeps it
// apart from an empty text.
QString quotedCut(const std::optional<QString>& text) {
    if (!text) return QStringLiteral("null");
    const QString cut = text->size() > 60 ? text->left(60) + QStringLiteral("...") : *text;
    return QLatin1Char('"') + cut + QLatin1Char('"');
}

}  // namespace

// Reads the counter without reserving the number; the constructor takes it with fetch_add.
int GigaAmRnntAdapter::nextInstanceId() { return g_instances.load(); }

GigaAmRnntAdapter::GigaAmRnntAdapter(std::shared_ptr<SttEngineBindings> bindings, std::shared_ptr<FileLogger> logger,
                                     std::shared_ptr<MlxEngineBindings> mlx, SttEngineType type)
    : SttEngine(type),
      bindings_(std::move(bindings)),
      logger_(logger),
      mlx_(std::move(mlx), logger, kGigaAmLogTag),
      streamId_(g_instances.fetch_add(1)),
      guard_(HallucinationGuardConfig::fromTuning({}, false)) {}

GigaAmRnntAdapter::~GigaAmRnntAdapter() {
    if (!disposed_) {
        // Native state is never left behind, also when dispose was not awaited.
        mlx_.free();
        // The stream goes before the context reference, because dropping the last reference may
        // free the context the stream was opened on.
        if (stream_ && bindings_->freeStream) bindings_->freeStream(stream_);
        stream_ = nullptr;
        context_.reset();
    }
}

QString GigaAmRnntAdapter::name() const { return SttEngineRegistry::displayName(engineType()); }

void GigaAmRnntAdapter::log(const QString& line) const {
    if (logger_) logger_->log(kGigaAmLogTag, line);
}

// The limit grows with the buffer it is compared to. With the defaults, 16000 samples already ask
// for 32000, so chunks of ordinary size lead to a decode at 32000 samples, which is 2 s at 16 kHz.
int GigaAmRnntAdapter::thresholdFor(int64_t samples) const {
    if (samples < 16000) return shortThreshold_;
    if (samples < 64000) return mediumThreshold_;
    return longThreshold_;
}

void GigaAmRnntAdapter::applyTuning(const QVariantMap& tuning) {
    tuning_ = tuning;
    // A missing or non-numeric entry gives none, so the current value of that setting stays.
    auto number = [&](const char* key) -> std::optional<double> {
        const QVariant v = tuning.value(QLatin1String(key));
        bool ok = false;
        const double d = v.toDouble(&ok);
        if (!v.isValid() || !ok) return std::nullopt;
        return d;
    };
    if (auto v = number("silence_rms")) silenceRms_ = *v;
    if (auto v = number("short_threshold")) shortThreshold_ = static_cast<int>(std::trunc(*v));
    if (auto v = number("medium_threshold")) mediumThreshold_ = static_cast<int>(std::trunc(*v));
    if (auto v = number("long_threshold")) longThreshold_ = static_cast<int>(std::trunc(*v));
    guard_ = HallucinationGuard(HallucinationGuardConfig::fromTuning(tuning, false));
    if (!tuning.isEmpty()) {
        QStringList entries;
        for (auto it = tuning.cbegin(); it != tuning.cend(); ++it) {
            entries << it.key() + QLatin1Char('=') + it.value().toString();
        }
        AppLog::debugPrint(QStringLiteral("[gigaam-rnnt] tuning override: ") + entries.join(QStringLiteral(", ")));
    }
}

// Leaves stream_ null when streams are unavailable or opening one fails. That is no error:
// decodeBuffer then decodes on the context itself.
void GigaAmRnntAdapter::openNativeStream() {
    const QString id = QString::number(streamId_);
    if (!bindings_->hasStreams()) {
        log(QStringLiteral("[GigaAmRnntAdapter.concurrency] backend=ctx mode=sequential streamId=") + id +
            QStringLiteral(" (stream API недоступен в текущей .so)"));
        return;
    }
    stream_ = bindings_->initStream(context_->handle());
    if (!stream_) {
        log(QStringLiteral("[GigaAmRnntAdapter.concurrency] ОШИБКА: initStream вернул null streamId=") + id +
            QStringLiteral(" — откат на ctx-based decode"));
    } else {
        log(QStringLiteral("[GigaAmRnntAdapter.concurrency] backend=stream mode=stream streamId=") + id);
    }
}

QFuture<void> GigaAmRnntAdapter::init(const EngineConfig& config) {
    try {
        // A disposed adapter is refused as well, so an adapter can be initialised successfully
        // only once.
        if (initialized_ || disposed_) {
            throw StateError(
                QStringLiteral("[GigaAM RNNT] Уже инициализирован. Вызовите dispose() перед повторным init()."));
        }
        bindings_->library();
        applyTuning(config.tuning);
        // The encoded paths are held in named arrays so that their bytes stay valid during the
        // native call.
        const QByteArray vad = config.vadModelPath ? QFile::encodeName(*config.vadModelPath) : QByteArray();
        const QByteArray model = QFile::encodeName(config.modelPath);
        const QByteArray vocab = config.vocabPath ? QFile::encodeName(*config.vocabPath) : QByteArray();
        void* ctx = nullptr;
        const int32_t rc = bindings_->init(&ctx, vad.constData(), model.constData(), "", vocab.constData(), 1);
        if (rc != 0 || !ctx) {
            // A context handed out along with an error code has no owner yet, so it is freed here
            // before the throw.
            if (ctx) bindings_->free(ctx);
            throw StateError(QStringLiteral("[GigaAM RNNT] Ошибка инициализации: код ") + QString::number(rc));
        }
        context_ = std::make_shared<SharedRnntContext>(bindings_, ctx);
        ownsContext_ = true;
        openNativeStream();
        // A false return is not a failure, since the native context opened above can decode on its
        // own.
        const bool mlxUp = mlx_.init(config, false);
        initialized_ = true;
        AppLog::debugPrint(mlxUp ? QStringLiteral("[gigaam-rnnt] Инициализирован (MLX, Apple Silicon)")
                                 : QStringLiteral("[gigaam-rnnt] Инициализирован"));
        return readyFuture();
    } catch (...) {
        // Errors travel inside the future, so the caller sees one failure path; attachSharedCtx
        // throws directly instead.
        return failedFuture<void>(std::current_exception());
    }
}

void GigaAmRnntAdapter::startStream() {
    streaming_ = true;
    buffer_.clear();
    speech_.clear();
    segmentStart_ = Micros{0};
    repeats_ = {};
    emptyFinalOwed_ = false;
}

void GigaAmRnntAdapter::pushAudio(const AudioChunk& chunk) {
    if (!initialized_ || !streaming_) return;
    // The first chunk after a decode sets the start, so a pause between chunks is not counted into
    // the segment.
    if (buffer_.isEmpty()) segmentStart_ = chunk.timestamp;
    buffer_.append(std::span<const float>(chunk.samples.constData(), static_cast<std::size_t>(chunk.samples.size())));
    // Samples and speech probabilities are added and cleared together, so that the evidence covers
    // the same stretch as the buffer.
    speech_.append(chunk);
    // 1600 samples give 1600 * 1000000 / 16000 = 100000 microseconds. Multiplying in 64 bits
    // before dividing keeps the precision.
    const Micros end = chunk.timestamp + Micros{static_cast<int64_t>(chunk.samples.size()) * 1000000 / 16000};
    if (chunk.isFinal) {
        // The last chunk has to produce a final even without text, whereas a threshold decode may
        // end without one.
        decodeAndEmit(end, true);
    } else if (buffer_.length() >= thresholdFor(buffer_.length())) {
        decodeAndEmit(end, false);
    }
}

// A null pointer and the marker for an unimplemented decode both count as a structural failure.
// The text is handed over with the free function of the library that made it.
std::optional<QString> GigaAmRnntAdapter::decodeWithMlx() {
    if (!mlx_.isActive()) return std::nullopt;
    native_.copyFrom(buffer_.view());
    MlxEngineBindings* mlx = mlx_.bindings();
    const char* raw = mlx->decodeGreedy(mlx_.context(), native_.data(), static_cast<int32_t>(native_.length()));
    if (raw) {
        const QString text = takeNativeText(raw, mlx->freeText);
        if (text != kMlxNotImplemented) return cleanTransducerText(text);
    }
    mlx_.onStructuralFailure();
    return std::nullopt;
}

std::optional<QString> GigaAmRnntAdapter::decodeBuffer() {
    if (buffer_.isEmpty()) return std::nullopt;
    if (mlx_.isActive()) {
        auto text = decodeWithMlx();
        // The state is asked again because the call may have switched MLX off. While it is still
        // on, its answer stands, even none; once off, the same samples are decoded natively, so
        // the segment is not lost.
        if (mlx_.isActive()) return text;
    }
    if (!context_) return std::nullopt;
    native_.copyFrom(buffer_.view());
    const auto n = static_cast<int32_t>(native_.length());
    // A native stream is used only when one was opened; otherwise the call goes to the context.
    const char* raw = (!stream_ || !bindings_->hasStreams())
                          ? bindings_->decodeGreedy(context_->handle(), native_.data(), n)
                          : bindings_->decodeGreedyWithStream(context_->handle(), stream_, native_.data(), n);
    if (!raw) return std::nullopt;
    return cleanTransducerText(takeNativeText(raw, bindings_->freeText));
}

bool GigaAmRnntAdapter::usesNativeStream() const {
    return !mlx_.isActive() && initialized_ && bindings_->hasStreams();
}

// Publishes an empty final of zero length at segmentStart_, which the last decodeAndEmit moved to
// the end of the audio it consumed.
void GigaAmRnntAdapter::emitOwedEmptyFinal() {
    auto final = SttFinalizePipeline::emit(SttDecodeType::greedy, segmentStart_, segmentStart_, std::nullopt, true,
                                           QStringLiteral("auto-threshold-consumed"), logger_.get());
    if (final) publishFinal(*final);
    emptyFinalOwed_ = false;
}

// Turns the whole buffer into at most one final. The buffer and its evidence are cleared whether
// or not a final came out, so no samples are decoded again for the next stretch.
void GigaAmRnntAdapter::decodeAndEmit(Micros end, bool mustEmit) {
    if (buffer_.isEmpty()) return;
    const auto samples = buffer_.length();
    std::optional<QString> text;
    QString reason;
    SttFinalizePipeline::GuardedFinal kept;
    Micros processing{0};
    const double rms = buffer_.rms();
    // Quiet audio does not reach a decoder; the text stays none and emit gets the reason.
    if (rms < silenceRms_) {
        log(QStringLiteral("silence skip: %1smp, RMS=%2").arg(samples).arg(rms, 0, 'f', 4));
        reason = QStringLiteral("rms-silence");
    } else {
        QElapsedTimer timer;
        timer.start();
        const std::optional<QString> decoded = decodeBuffer();
        processing = Micros{timer.nsecsElapsed() / 1000};
        // At 16 samples per millisecond, 32000 samples are logged as 2000 ms.
        log(QStringLiteral("decode: %1ms audio, %2ms proc, text=%3").arg(samples / 16).arg(wholeMs(processing)).arg(quotedCut(decoded)));
        // The evidence has to be taken before speech_ is cleared below, and it lives in a local
        // because the guard step receives its address.
        const SpeechEvidence evidence = speech_.evidence();
        kept = SttFinalizePipeline::guardAndDedup(
            segmentStart_, end, guard_, decoded, repeats_, logger_.get(), [this](const QString& line) { log(line); }, &evidence);
        text = kept.text;
        reason = kept.reason;
    }
    auto final = SttFinalizePipeline::emit(SttDecodeType::greedy, segmentStart_, end, text, mustEmit,
                                           reason.isEmpty() ? std::nullopt : std::optional<QString>(reason),
                                           logger_.get(), processing);
    if (final) kept.markRefusal(*final);
    if (final) {
        log(QStringLiteral("final: \"%1\" dur=%2ms proc=%3ms").arg(final->text).arg(wholeMs(end - segmentStart_)).arg(wholeMs(processing)));
        publishFinal(*final);
    }
    // Remembers a stretch that was consumed without a final, so endSegment can still answer the
    // segment with an empty one.
    emptyFinalOwed_ = !final.has_value();
    buffer_.clear();
    speech_.clear();
    segmentStart_ = end;
}

QFuture<void> GigaAmRnntAdapter::endSegment() {
    const auto n = buffer_.length();
    if (n > 0) {
        // The end is derived from the sample count: 24000 samples add 1500000 microseconds. If the
        // buffer is empty and the last decode did publish, nothing more is sent.
        decodeAndEmit(segmentStart_ + Micros{n * 1000000 / 16000}, true);
    } else if (emptyFinalOwed_) {
        emitOwedEmptyFinal();
    }
    return readyFuture();
}

void GigaAmRnntAdapter::resetDecoder() {
    if (mlx_.isActive()) {
        mlx_.reset();
    } else if (context_) {
        bindings_->reset(context_->handle());
    }
}

// Drops the buffered audio without a final, unlike endStream, which decodes what is left first.
QFuture<void> GigaAmRnntAdapter::cancelStream() {
    streaming_ = false;
    buffer_.clear();
    speech_.clear();
    resetDecoder();
    repeats_ = {};
    return readyFuture();
}

QFuture<void> GigaAmRnntAdapter::endStream() {
    // endSegment finishes its work before it returns, so its future can be ignored and the decoder
    // reset afterwards.
    if (!buffer_.isEmpty()) endSegment();
    streaming_ = false;
    resetDecoder();
    repeats_ = {};
    return readyFuture();
}

QFuture<void> GigaAmRnntAdapter::dispose() {
    streaming_ = false;
    mlx_.free();
    if (stream_) {
        if (bindings_->freeStream) bindings_->freeStream(stream_);
        log(QStringLiteral("[GigaAmRnntAdapter.concurrency] освобождён streamId=") + QString::number(streamId_));
        stream_ = nullptr;
    }
    // The owner's reference and every attached adapter's keep the context
    // alive; the last one to let go frees it, after its own stream.
    context_.reset();
    native_.free();
    initialized_ = false;
    // Keeps the destructor from releasing the native state again.
    disposed_ = true;
    closeResults();
    return readyFuture();
}

// The new adapter gets no MLX bindings and decodes natively on the shared context, with a copy of
// this one's tuning.
std::unique_ptr<GigaAmRnntAdapter> GigaAmRnntAdapter::createSharedCtxChannel() {
    if (initialized_ && context_ && bindings_->hasStreams()) {
        auto second = std::make_unique<GigaAmRnntAdapter>(bindings_, logger_, nullptr, engineType());
        second->attachSharedCtx(context_, tuning_);
        return second;
    }
    if (initialized_ && context_) {
        log(QStringLiteral("[GigaAmRnntAdapter.concurrency] createSharedCtxChannel: stream API недоступен в текущей .so — деградация"));
    } else {
        log(QStringLiteral("[GigaAmRnntAdapter.concurrency] createSharedCtxChannel: адаптер не готов — деградация"));
    }
    return nullptr;
}

void GigaAmRnntAdapter::attachSharedCtx(std::shared_ptr<SharedRnntContext> context, const QVariantMap& tuning) {
    if (initialized_ || disposed_) {
        throw StateError(
            QStringLiteral("[GigaAM RNNT] Уже инициализирован. Вызовите dispose() перед повторным attach."));
    }
    applyTuning(tuning);
    context_ = std::move(context);
    // The flag does not decide who frees the context; the shared pointer's last holder does.
    ownsContext_ = false;
    openNativeStream();
    initialized_ = true;
    AppLog::debugPrint(QStringLiteral("[gigaam-rnnt] Подключён к shared ctx (streamId=%1)").arg(streamId_));
}

}  // namespace varnel
