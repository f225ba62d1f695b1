/*
 * Recognises speech one segment at a time through the native bindings: init opens the handle,
 * startStream lets pushAudio fill buffer_, and endSegment hands the whole buffer to decode and
 * publishes the text as a final. The work is done inside the call, so endSegment blocks for as
 * long as the decode takes. Streaming stays on between segments until endStream or cancelStream,
 * and dispose ends the adapter for good.
 */
#include "stt/CanaryAdapter.h"

#include "audio/AudioChunk.h"
#include "core/AppLog.h"
#include "core/Async.h"
#include "core/Errors.h"
#include "runtime/CanaryBindings.h"
#include "stt/EngineClock.h"
#include "stt/SttEngineRegistry.h"

#include <QFile>

namespace varnel {

namespace {

const QString kCanaryEncoderFile = QStringLiteral("encoder.int8.onnx");
const QString kCanaryDecoderFile = QStringLiteral("decoder.int8.onnx");
const QString kCanaryFallbackLanguage = QStringLiteral("en");
constexpr int32_t kCanarySampleRate = 16000;

}  // namespace

// Without a clock the system one is used; missing bindings throw here, so the other methods use
// bindings_ unchecked.
CanaryAdapter::CanaryAdapter(std::shared_ptr<CanaryBindings> bindings, std::shared_ptr<EngineClock> clock)
    : SttEngine(SttEngineType::canary180mFlash),
      bindings_(std::move(bindings)),
      clock_(clock ? std::move(clock) : EngineClock::system()) {
    if (!bindings_) throw ArgumentError(QStringLiteral("CanaryAdapter: the canary bindings are required"));
}

CanaryAdapter::~CanaryAdapter() {
    // Also when dispose was never called: the handle is not left behind.
    freeHandle();
}

QString CanaryAdapter::name() const { return SttEngineRegistry::displayName(engineType()); }

// Trimming and lower-casing come before the lookup, so " EN " is looked up as "en". An unknown
// code is logged, an empty one falls back silently.
QString CanaryAdapter::modelLanguage(const std::optional<QString>& configured) {
    const QString code = configured ? configured->trimmed().toLower() : QString();
    if (code.isEmpty()) return kCanaryFallbackLanguage;
    const QStringList& known = SttEngineRegistry::spec(SttEngineType::canary180mFlash).languages;
    if (known.contains(code)) return code;
    AppLog::debugPrint(QStringLiteral("[canary] язык ") + code + QStringLiteral(" не поддерживается моделью (") +
                       known.join(QStringLiteral(", ")) + QStringLiteral(") — распознаём как ") +
                       kCanaryFallbackLanguage);
    return kCanaryFallbackLanguage;
}

// Clearing the pointer makes a second call do nothing, so the destructor can follow dispose
// without freeing twice.
void CanaryAdapter::freeHandle() {
    if (handle_) bindings_->free(handle_);
    handle_ = nullptr;
}

QFuture<void> CanaryAdapter::init(const EngineConfig& config) {
    try {
        // disposed_ is never cleared, so one adapter opens at most one handle. After a failed init
        // handle_ is still null and init can be tried again.
        if (initialized_ || handle_ || disposed_) {
            throw StateError(QStringLiteral("[canary] Уже инициализирован. Вызовите dispose() перед повторным init()."));
        }
        const QString folder = config.modelPath;
        const QString tokens = config.vocabPath && !config.vocabPath->isEmpty()
                                   ? *config.vocabPath
                                   : folder + QStringLiteral("/tokens.txt");
        const QString language = modelLanguage(config.language);
        // The native texts live in these arrays and go with them on every
        // path, a throwing call included.
        const QByteArray encoderPath = QFile::encodeName(folder + QLatin1Char('/') + kCanaryEncoderFile);
        const QByteArray decoderPath = QFile::encodeName(folder + QLatin1Char('/') + kCanaryDecoderFile);
        const QByteArray tokensPath = QFile::encodeName(tokens);
        const QByteArray source = language.toUtf8();
        // The target is the source language: no translation is asked for.
        const QByteArray target = source;
        handle_ = bindings_->init(encoderPath.constData(), decoderPath.constData(), tokensPath.constData(), 2,
                                  source.constData(), target.constData(), 1, -1, -1, -1, nullptr);
        if (!handle_) {
            throw StateError(QStringLiteral("[canary] Ошибка инициализации: wrapper_canary_init вернул nullptr (encoder=") +
                             kCanaryEncoderFile + QStringLiteral(", decoder=") + kCanaryDecoderFile +
                             QStringLiteral(", dir=") + folder + QLatin1Char(')'));
        }
        initialized_ = true;
        AppLog::debugPrint(QStringLiteral("[canary] Инициализирован (") + folder + QLatin1Char(')'));
        return readyFuture();
    } catch (...) {
        // A failure above, the StateErrors included, reaches the caller through the future and not
        // as a throw.
        return failedFuture<void>(std::current_exception());
    }
}

void CanaryAdapter::startStream() {
    streaming_ = true;
    buffer_.clear();
    segmentStart_ = Micros{0};
}

void CanaryAdapter::pushAudio(const AudioChunk& chunk) {
    if (!initialized_ || !streaming_) return;
    // The segment starts at the chunk that finds the buffer empty; later timestamps are not read,
    // so the segment's times assume audio without gaps.
    if (buffer_.isEmpty()) segmentStart_ = chunk.timestamp;
    buffer_.append(std::span<const float>(chunk.samples.constData(), static_cast<std::size_t>(chunk.samples.size())));
}

QString CanaryAdapter::decode() {
    native_.copyFrom(buffer_.view());
    char* text = nullptr;
    const int32_t rc = bindings_->process(handle_, native_.data(), static_cast<int32_t>(native_.length()),
                                          kCanarySampleRate, &text);
    if (rc == 0 && text) {
        const QString out = QString::fromUtf8(text);
        bindings_->freeString(text);
        return out;
    }
    // A text left behind with a failure code is still the library's to free.
    if (text) bindings_->freeString(text);
    AppLog::debugPrint(QStringLiteral("[canary] wrapper_canary_process вернул rc=") + QString::number(rc) +
                       QStringLiteral(", пустой результат"));
    return {};
}

// Once initialized, publishes a final even when nothing was buffered, with empty text and its end
// equal to its start. Streaming is left on, so the next chunk opens a new segment.
QFuture<void> CanaryAdapter::endSegment() {
    if (!initialized_) return readyFuture();
    const std::ptrdiff_t n = buffer_.length();
    FinalResult final;
    final.confidence = 0;
    final.decodeType = SttDecodeType::greedy;
    final.start = segmentStart_;
    if (n > 0) {
        const Micros began = clock_->now();
        final.text = decode();
        final.processingTime = clock_->now() - began;
        // The length comes from the sample count: 24000 samples * 1000 / 16000 give 1500 ms.
        // Widening to 64 bits before the multiplication keeps a long segment from overflowing.
        final.end = segmentStart_ + std::chrono::milliseconds(static_cast<int64_t>(n) * 1000 / kCanarySampleRate);
        buffer_.clear();
    } else {
        final.end = segmentStart_;
    }
    publishFinal(final);
    return readyFuture();
}

QFuture<void> CanaryAdapter::endStream() {
    // Skipped when nothing is buffered, so a stream whose last segment has already ended gets no
    // extra empty final.
    if (!buffer_.isEmpty()) endSegment();
    streaming_ = false;
    return readyFuture();
}

QFuture<void> CanaryAdapter::cancelStream() {
    buffer_.clear();
    streaming_ = false;
    return readyFuture();
}

// Audio still buffered gets no final: with initialized_ off, a later endSegment returns at once.
QFuture<void> CanaryAdapter::dispose() {
    disposed_ = true;
    freeHandle();
    initialized_ = false;
    streaming_ = false;
    native_.free();
    closeResults();
    return readyFuture();
}

}  // namespace varnel
