/*
 * Turns one window of samples into timed words in a single blocking pass. The window is copied
 * behind leading zeros, sent to the most capable native entry the bindings have, and read back
 * segment by segment from the same context. Segment times are moved back by the length of the
 * zeros, so they count from the window's first real sample. Since results live in the context, no
 * other decode may run on it between the transcribe call and the last segment read.
 */
#include "stt/WhisperBindingsDecoder.h"

#include "core/Errors.h"
#include "core/text/TextFormat.h"
#include "runtime/WhisperBindings.h"
#include "stt/DecodeThreads.h"
#include "stt/WhisperTokenReader.h"

#include <algorithm>

namespace varnel {

WhisperBindingsDecoder::WhisperBindingsDecoder(std::shared_ptr<WhisperBindings> bindings, void* context,
                                               QByteArray language, std::shared_ptr<WhisperTokenReader> reader,
                                               WhisperDecodeParams params, LogFn log)
    : bindings_(std::move(bindings)),
      context_(context),
      language_(std::move(language)),
      reader_(std::move(reader)),
      params_(params),
      log_(std::move(log)) {}

void WhisperBindingsDecoder::log(const QString& message) const {
    // Calling an empty std::function would throw, so a decoder built without a callback has to
    // skip the line.
    if (log_) log_(QStringLiteral("long-decoder"), message);
}

WhisperDecodeResult WhisperBindingsDecoder::decode(std::span<const float> samples,
                                                   std::chrono::microseconds windowOffset,
                                                   const std::optional<QString>& prompt) {
    // This test comes first, so a disposed decoder throws even for an empty window.
    if (disposed_) throw StateError(QStringLiteral("WhisperBindingsDecoder.decode после dispose()"));
    if (samples.empty() || !context_) return {};
    const WhisperBindings& b = *bindings_;
    buffer_.writePadded(samples, params_.prePadSamples);
    const auto count = int32_t(buffer_.length());
    const char* language = language_.isEmpty() ? nullptr : language_.constData();
    const bool hasPrompt = prompt && !prompt->isEmpty();
    // The bytes need a named local because nativePrompt points into them until the native call
    // returns.
    const QByteArray promptBytes = hasPrompt ? prompt->toUtf8() : QByteArray();
    const char* nativePrompt = hasPrompt ? promptBytes.constData() : nullptr;
    // Counts UTF-16 units for the log only; a Cyrillic prompt takes about twice as many UTF-8
    // bytes.
    const int promptLen = hasPrompt ? int(prompt->size()) : 0;
    const int threads = params_.threadsFollowLoad ? DecodeThreads::now(params_.threads) : params_.threads;

    int32_t ret;
    // Optional entries are null when absent. The prompt entry takes no temperature, beam or
    // best-of, and the plain one also drops the prompt.
    if (b.transcribeTuned) {
        log(QStringLiteral("decode via=tuned len=") + QString::number(count) + QStringLiteral(" T=") +
            formatFixed(params_.temperature, 2) + QStringLiteral(" beam=") + QString::number(params_.beamSize) +
            QStringLiteral(" prompt_len=") + QString::number(promptLen));
        ret = b.transcribeTuned(context_, buffer_.data(), count, language, threads,
                                float(params_.temperature), params_.beamSize, params_.bestOf, nativePrompt);
    } else if (hasPrompt && b.transcribeWithPrompt) {
        log(QStringLiteral("decode via=with_prompt len=") + QString::number(count) + QStringLiteral(" prompt_len=") +
            QString::number(promptLen));
        ret = b.transcribeWithPrompt(context_, buffer_.data(), count, language, threads, nativePrompt);
    } else {
        log(QStringLiteral("decode via=plain len=") + QString::number(count) + QStringLiteral(" (no prompt, no tuning)"));
        ret = b.transcribe(context_, buffer_.data(), count, language, threads);
    }
    if (ret != 0) {
        log(QStringLiteral("decode ret=") + QString::number(ret) + QStringLiteral(" → empty"));
        return {};
    }
    const int32_t segments = b.nSegments(context_);
    if (segments < 1) return {};
    // With 3200 samples this is 200 ms. The 64-bit product keeps long windows from overflowing
    // before the division.
    const int prePadMs = int(int64_t(params_.prePadSamples) * 1000 / 16000);
    const int windowMs = int(int64_t(samples.size()) * 1000 / 16000);
    QList<TimedWord> words;
    for (int32_t i = 0; i < segments; ++i) {
        const char* raw = b.getSegmentText(context_, i);
        if (!raw) continue;
        const QString text = QString::fromUtf8(raw).trimmed();
        if (text.isEmpty()) continue;
        // Without native times a segment spans the whole window.
        int startMs = 0;
        int endMs = windowMs;
        if (b.getSegmentT0 && b.getSegmentT1) {
            // Native times are in units of 10 ms: 35 becomes 350, less 200 of padding gives 150. A
            // segment that begins inside the padding would go negative and is held at 0.
            startMs = int(std::max<int64_t>(0, b.getSegmentT0(context_, i) * 10 - prePadMs));
            endMs = int(std::max<int64_t>(0, b.getSegmentT1(context_, i) * 10 - prePadMs));
        }
        const auto timings = reader_ ? reader_->readWords(context_, prePadMs, i, text) : std::nullopt;
        segmentToTimedWords(words, endMs, startMs, text, windowOffset, timings);
    }
    return WhisperDecodeResult{words};
}

void WhisperBindingsDecoder::dispose() {
    // A repeated call does nothing.
    if (disposed_) return;
    disposed_ = true;
    buffer_.free();
}

}  // namespace varnel
