/*
 * Turns pushed 16 kHz audio into final transcripts through a native whisper context. pushAudio
 * gathers chunks in buffer_ and, depending on length, a final chunk or a timer, hands them to
 * transcribeSegment, which decodes, filters, removes repeats and publishes. init has to succeed
 * and startStream has to run before audio is accepted; endSegment and endStream decode what is
 * left. segmentStart_ ties the buffer to stream time, and finalEmitted_ records whether a result
 * is still owed. A dispose that arrives during a decode leaves the release of native memory to
 * DecodeScope.
 */
#include "stt/WhisperAdapter.h"

#include "audio/AudioChunk.h"
#include "core/AppLog.h"
#include "core/Async.h"
#include "core/Errors.h"
#include "core/FileLogger.h"
#include "core/text/TextFormat.h"
#include "runtime/WhisperBindings.h"
#include "stt/SttEngineRegistry.h"
#include "stt/SttFinalizePipeline.h"
#include "stt/SttTextRules.h"
#include "stt/ThreadCount.h"
#include "stt/TuningValues.h"
#include "stt/WhisperTextFilter.h"
#include "stt/WhisperTokenReader.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QThread>
#include <atomic>
#include <cmath>

namespace varnel {

using namespace Qt::StringLiterals;
using std::chrono::duration_cast;
using std::chrono::milliseconds;

namespace {

// Numbers the adapters of this process for the log lines. Being atomic, it gives different numbers
// even to adapters built on different threads.
std::atomic<int> nextStreamId{0};

std::chrono::microseconds samplesToMicros(std::ptrdiff_t samples) {
    // Multiplies in 64 bits before dividing, as one sample is 62.5 µs: 8000 samples give 500000
    // µs.
    return std::chrono::microseconds(int64_t(samples) * 1000000 / 16000);
}

qint64 samplesToMs(std::ptrdiff_t samples) { return qint64(samples) * 1000 / 16000; }

// The form in which words are compared across a segment boundary: lower case with only digits,
// Latin and Russian letters kept, so "Ёлка," becomes "елка".
QString boundaryWord(const QString& word) {
    QString lower = word.toLower();
    // ё lies outside the а..я range in Unicode, so without this step the loop below would drop it.
    lower.replace(u'ё', u'е');
    QString out;
    out.reserve(lower.size());
    for (QChar c : lower) {
        const char16_t u = c.unicode();
        if ((u >= u'0' && u <= u'9') || (u >= u'a' && u <= u'z') || (u >= u'а' && u <= u'я')) out += c;
    }
    return out;
}

}  // namespace

// Marks a native decode in flight for as long as it lives; at its end a
// dispose that gave up waiting finally frees what the decode was using.
class WhisperAdapter::DecodeScope {
public:
    explicit DecodeScope(WhisperAdapter& adapter) : adapter_(adapter) {
        // A non-null inFlight_ is what dispose and the destructor test before they free anything.
        adapter_.inFlight_ = std::make_shared<QPromise<void>>();
        adapter_.inFlight_->start();
    }
    ~DecodeScope() {
        // inFlight_ is emptied before the promise finishes, so whoever reacts to it already sees
        // the adapter idle.
        auto done = std::move(adapter_.inFlight_);
        adapter_.inFlight_.reset();
        done->finish();
        // Both flags may be set: the native memory goes first, then the dispose completes. If the
        // dispose timer has already fired, only the release is left to do.
        if (adapter_.releaseWhenIdle_) {
            adapter_.releaseWhenIdle_ = false;
            adapter_.releaseNative();
        }
        if (adapter_.disposeWaiting_) {
            adapter_.disposeWaiting_ = false;
            adapter_.finishDispose();
        }
    }

private:
    WhisperAdapter& adapter_;
};

// Without a clock the system one is used. reader_ is built from the member bindings_ because the
// parameter has been moved from, so bindings_ must be declared ahead of reader_.
WhisperAdapter::WhisperAdapter(std::shared_ptr<WhisperBindings> bindings, std::shared_ptr<FileLogger> logger,
                               SttEngineType type, std::shared_ptr<EngineClock> clock)
    : SttEngine(type),
      bindings_(std::move(bindings)),
      logger_(std::move(logger)),
      clock_(clock ? std::move(clock) : EngineClock::system()),
      reader_(std::make_shared<WhisperTokenReader>(bindings_)),
      streamId_(nextStreamId.fetch_add(1)) {}

WhisperAdapter::~WhisperAdapter() {
    // Both timer callbacks capture this, so the timers are dropped before the rest is torn down.
    disposeTimer_.reset();
    flushTimer_.reset();
    if (!inFlight_) releaseNative();
}

QString WhisperAdapter::name() const { return SttEngineRegistry::displayName(engineType()); }

void WhisperAdapter::debug(const QString& message) const {
    if (logger_) logger_->log(u"whisper"_s, message);
}

// Picks the threshold by the band the length falls in, under 1 s, under 4 s or longer. As the
// buffer grows it can change bands, so 20000 samples are measured against mediumThreshold_.
int WhisperAdapter::thresholdFor(std::ptrdiff_t samples) const {
    if (samples < 16000) return shortThreshold_;
    if (samples < 64000) return mediumThreshold_;
    return longThreshold_;
}

QFuture<void> WhisperAdapter::init(const EngineConfig& config) {
    // Errors thrown inside come back as a failed future, so callers have one place to look for
    // them.
    try {
        if (initialized_) {
            throw StateError(u"[Whisper] Уже инициализирован. Вызовите dispose() перед повторным init()."_s);
        }
        const QVariantMap& t = config.tuning;
        if (auto v = tuning::integer(t, u"min_final_samples"_s)) minFinalSamples_ = *v;
        if (auto v = tuning::number(t, u"max_aggregation_s"_s)) {
            // Seconds to samples: 12.5 becomes 200000.
            maxAggregationSamples_ = int(std::trunc(*v * 16000.0));
        }
        if (auto v = tuning::integer(t, u"flush_timeout_ms"_s)) flushTimeoutMs_ = *v;
        if (auto v = tuning::number(t, u"silence_rms"_s)) silenceRms_ = *v;
        if (auto v = tuning::number(t, u"temperature"_s)) temperature_ = *v;
        if (auto v = tuning::integer(t, u"beam_size"_s)) beamSize_ = *v;
        if (auto v = tuning::integer(t, u"best_of"_s)) bestOf_ = *v;
        // One millisecond is 16 samples, so 100 becomes 1600.
        if (auto v = tuning::number(t, u"pre_pad_ms"_s)) prePadSamples_ = int(std::trunc(*v * 16.0));
        if (auto v = tuning::integer(t, u"short_threshold"_s)) shortThreshold_ = *v;
        if (auto v = tuning::integer(t, u"medium_threshold"_s)) mediumThreshold_ = *v;
        if (auto v = tuning::integer(t, u"long_threshold"_s)) longThreshold_ = *v;
        guard_ = HallucinationGuard(HallucinationGuardConfig::fromTuning(t));

        const int cores = QThread::idealThreadCount();
        const ThreadCount resolved = resolveThreadCount(cores, tuning::integer(t, u"n_threads"_s));
        threads_ = resolved.count;
        debug(u"[WhisperAdapter.threads] resolved="_s + QString::number(resolved.count) + u" source="_s +
              resolved.source + u" cores="_s + QString::number(cores));

        // The main side puts the interface language into the configuration
        // when none is configured; an absent one leaves whisper to detect it.
        const QString language = config.language && !config.language->trimmed().isEmpty()
                                     ? config.language->trimmed()
                                     : u"auto"_s;

        context_ = bindings_->init(QFile::encodeName(config.modelPath).constData());
        if (!context_) throw StateError(u"[Whisper] Не удалось загрузить модель: "_s + config.modelPath);
        // Re-arms releaseNative now that there is a context to free.
        released_ = false;

        if (bindings_->hasStates()) {
            state_ = bindings_->initState(context_);
            // A missing state is not an error: state_ stays null and decodeBuffer then decodes on
            // the context itself.
            if (!state_) {
                debug(u"[WhisperAdapter.state] ОШИБКА: initState вернул null streamId="_s + QString::number(streamId_) +
                      u" — откат на ctx-based decode"_s);
            } else {
                debug(u"[WhisperAdapter.state] создан streamId="_s + QString::number(streamId_));
            }
        }
        // Kept as a member because decodeBuffer hands a pointer to these bytes to the native call.
        language_ = language.toUtf8();
        initialized_ = true;
        QString line = u"Инициализирован "_s + enumName(engineType()) + u": модель="_s +
                       QFileInfo(config.modelPath).fileName() + u", язык="_s + language;
        if (!t.isEmpty()) line += u", tuning: "_s + tuning::describe(t);
        debug(line);
        return readyFuture();
    } catch (...) {
        return failedFuture<void>(std::current_exception());
    }
}

void WhisperAdapter::startStream() {
    streaming_ = true;
    buffer_.clear();
    speech_.clear();
    segmentStart_ = Micros{0};
    lastFinalText_.clear();
    previousSegmentText_.clear();
    repeatCount_ = 0;
    boundaryTrims_ = 0;
    flushTimer_.reset();
    pendingEnd_ = Micros{0};
    // Nothing is owed yet, so an endSegment before any audio publishes no result.
    finalEmitted_ = true;
}

void WhisperAdapter::setRawMode(bool on) {
    rawMode_ = on;
    debug(u"Raw mode: "_s + (on ? u"ON"_s : u"OFF"_s));
}

// Non-final chunks are decoded early once the buffer is long enough, a final chunk closes the
// segment, and a final that leaves too little audio waits for more speech or the flush timer.
void WhisperAdapter::pushAudio(const AudioChunk& chunk) {
    if (!initialized_ || !streaming_) return;
    if (rawMode_) {
        rawPush(chunk);
        return;
    }
    if (flushTimer_ && flushTimer_->isActive()) {
        flushTimer_->cancel();
        debug(u"flush timer cancelled — new speech"_s);
    }
    // Only the first chunk of a segment sets its start; later ones extend it.
    if (buffer_.isEmpty()) segmentStart_ = chunk.timestamp;
    // The two buffers take different forms of the chunk: buffer_ feeds the decoder, while speech_
    // gathers the evidence for the hallucination guard. They are filled and cleared together here
    // so that they cover the same audio.
    buffer_.append(chunk.withoutSuppression());
    speech_.append(chunk);
    const Micros chunkEnd = chunk.timestamp + samplesToMicros(chunk.samples.size());
    const std::ptrdiff_t n = buffer_.length();
    // Final chunks skip this limit, so they reach the branch below that closes the segment.
    if (!chunk.isFinal && n >= maxAggregationSamples_) {
        debug(u"max aggregation reached: "_s + QString::number(n) + u"smp, force transcribe"_s);
        transcribeSegment(chunkEnd, true, true);
        return;
    }
    if (!chunk.isFinal) {
        if (n >= thresholdFor(n)) transcribeSegment(chunkEnd, true, true);
        return;
    }
    if (n < minFinalSamples_) {
        debug(u"short segment aggregated: "_s + QString::number(n) + u"smp ("_s + QString::number(samplesToMs(n)) +
              u"ms), waiting for more speech"_s);
        // The real end is noted before the padding goes in, as the padded length would put the end
        // too late.
        pendingEnd_ = chunkEnd;
        buffer_.appendZeros(prePadSamples_);
        speech_.appendSilence(prePadSamples_);
        armFlushTimer();
        return;
    }
    transcribeSegment(chunkEnd);
}

void WhisperAdapter::armFlushTimer() {
    if (flushTimer_) flushTimer_->cancel();
    // The previous timer has been cancelled above, so each short segment restarts the full wait.
    flushTimer_ = clock_->start(milliseconds(flushTimeoutMs_), [this] { onFlushTimer(); });
}

void WhisperAdapter::onFlushTimer() {
    flushTimer_->cancel();
    // The audio may have been decoded or cancelled in the meantime, which leaves nothing to flush.
    if (buffer_.isEmpty() || !streaming_) return;
    debug(u"flush timer fired: "_s + QString::number(buffer_.length()) + u"smp"_s);
    const Micros end =
        pendingEnd_ > Micros{0} ? pendingEnd_ : segmentStart_ + samplesToMicros(buffer_.length());
    transcribeSegment(end);
}

void WhisperAdapter::transcribeSegment(Micros end, bool checkRms, bool deduplicate) {
    if (buffer_.isEmpty()) return;
    // A call with checkRms may drop silence without a result. One without it asks the pipeline for
    // a result even when the text turns out empty or rejected.
    const bool mustEmit = !checkRms;
    auto flag = [](bool b) { return b ? u"true"_s : u"false"_s; };
    debug(u"transcribeSegment: checkRms="_s + flag(checkRms) + u" deduplicate="_s + flag(deduplicate) +
          u" mustEmit="_s + flag(mustEmit));
    const std::ptrdiff_t n = buffer_.length();
    if (checkRms) {
        const double rms = buffer_.rms();
        if (rms < silenceRms_) {
            debug(u"silence skip: RMS="_s + formatFixed(rms, 4));
            buffer_.clear();
            speech_.clear();
            // The skipped audio still moves the segment start on. finalEmitted_ turns false, so an
            // endSegment that finds the buffer empty publishes a closing result.
            segmentStart_ = end;
            finalEmitted_ = false;
            return;
        }
        debug(u"transcribe: "_s + QString::number(n) + u"smp (RMS="_s + formatFixed(rms, 3) + u")"_s);
    } else {
        debug(u"finalize: buf="_s + QString::number(n) + u"smp"_s);
    }

    const Micros started = clock_->now();
    const std::optional<WhisperTranscript> transcript = decodeBuffer();
    const Micros decodeTime = clock_->now() - started;
    const qint64 decodeMs = duration_cast<milliseconds>(decodeTime).count();
    const qint64 audioMs = samplesToMs(n);
    // Processing time over audio time: 500 ms for 2000 ms of audio is 0.25. Under 16 samples the
    // audio rounds to 0 ms, and the check avoids dividing by it.
    const double rtf = audioMs < 1 ? 0.0 : double(decodeMs) / double(audioMs);
    debug(u"decoded: "_s + QString::number(decodeMs) + u"ms → "_s +
          stt_text::quoted(transcript ? transcript->text : QString()) + u" (audio="_s + QString::number(audioMs) +
          u"ms, RTF="_s + formatFixed(rtf, 2) + u")"_s);

    std::optional<QString> text;
    QString reason;
    SpeechEvidence evidence = speech_.evidence();
    if (transcript) {
        // The words' spans, back from the stream's times to the buffer's.
        double sum = 0;
        for (const TimedWord& w : transcript->words) {
            // In a segment that starts at 10 s, a word at 10.4 s is stored as 0.4 s. The
            // confidences are summed for the mean, so 0.9 and 0.7 give 0.8.
            evidence.words << WordTiming{w.text, w.confidence, w.start - segmentStart_, w.end - segmentStart_,
                                         w.hasTiming};
            sum += w.confidence;
        }
        // The decoder's own figure: its mean token probability.
        if (!transcript->words.isEmpty()) evidence.decoderConfidence = sum / double(transcript->words.size());
    }
    if (!transcript) {
        reason = u"empty-decode"_s;
    } else if (auto filtered = filterWhisperText(transcript->text, guard_, int(audioMs), std::nullopt, false, &evidence);
               !filtered) {
        debug(u"filtered out (hallucination), dur="_s + QString::number(audioMs) + u"ms"_s);
        reason = u"guard-rejected"_s;
    } else {
        text = *filtered;
        if (deduplicate) {
            if (SttFinalizePipeline::isRepeatOfPrevious(*filtered, lastFinalText_)) {
                repeatCount_ += 1;
                // The first repeat passes this check and a second one in a row is dropped. A short
                // repeat that passes can still be removed whole by the boundary trim below.
                if (repeatCount_ >= 2) {
                    debug(u"repeat suppressed #"_s + QString::number(repeatCount_) + u": "_s +
                          stt_text::quoted(*filtered));
                    reason = u"cross-chunk-dedup"_s;
                    text.reset();
                }
            } else {
                repeatCount_ = 0;
                // Holds the filtered text before the boundary trim, so repeats are judged on what
                // was decoded, not on what was published.
                lastFinalText_ = *filtered;
            }
        }
        if (text) {
            // Consecutive segments can share words at their border; these are cut from the start
            // of the new text.
            const QString trimmed = trimBoundaryOverlap(*text, previousSegmentText_);
            if (trimmed != *text) {
                boundaryTrims_ += 1;
                const QStringList tail = stt_text::words(previousSegmentText_);
                const QString tailText = tail.isEmpty() ? u"(empty)"_s
                                                        : stt_text::quoted(tail.mid(std::max<qsizetype>(0, tail.size() - 3))
                                                                               .join(u' '));
                debug(u"boundary-dedup #"_s + QString::number(boundaryTrims_) + u": orig="_s +
                      stt_text::quoted(*text) + u" → trimmed="_s + stt_text::quoted(trimmed) + u" (prev_tail="_s +
                      tailText + u")"_s);
            }
            if (!trimmed.isEmpty()) {
                // The trimmed text becomes the tail for the next segment. When nothing is left
                // after the trim, the earlier tail stays.
                previousSegmentText_ = trimmed;
                text = trimmed;
            } else {
                debug(u"boundary-dedup: whole chunk overlaps previous — skip emit"_s);
                reason = u"boundary-overlap-full"_s;
                text.reset();
            }
        }
    }

    // The reason explains an absent text; it goes out as none when no step above set one.
    const auto final = SttFinalizePipeline::emit(SttDecodeType::whisper, segmentStart_, end, text, mustEmit,
                                                 reason.isEmpty() ? std::nullopt : std::optional<QString>(reason),
                                                 logger_.get(), decodeTime);
    if (final) {
        debug((deduplicate ? u"final"_s : u"final(flush)"_s) + u": "_s + stt_text::quoted(final->text) + u" dur="_s +
              QString::number(audioMs) + u"ms proc="_s + QString::number(decodeMs) + u"ms"_s);
        publishFinal(*final);
    }
    // If the pipeline gave no result, one is still owed and endSegment can supply it later.
    finalEmitted_ = final.has_value();
    buffer_.clear();
    speech_.clear();
    segmentStart_ = end;
}

void WhisperAdapter::emitConsumedFinal() {
    // A result without text and with no length, for a segment whose audio was already consumed by
    // an earlier step.
    const auto final = SttFinalizePipeline::emit(SttDecodeType::whisper, segmentStart_, segmentStart_, std::nullopt,
                                                 true, u"aggregation-consumed"_s, logger_.get());
    if (final) publishFinal(*final);
    finalEmitted_ = true;
}

void WhisperAdapter::rawPush(const AudioChunk& chunk) {
    if (buffer_.isEmpty()) segmentStart_ = chunk.timestamp;
    buffer_.append(chunk.withoutSuppression());
    const Micros chunkEnd = chunk.timestamp + samplesToMicros(chunk.samples.size());
    // No length limit, silence check or flush timer applies here: audio gathers until a final
    // chunk arrives.
    if (!chunk.isFinal) return;
    const std::ptrdiff_t n = buffer_.length();
    debug(u"[RAW] Direct transcription: "_s + QString::number(n) + u" samples ("_s + QString::number(samplesToMs(n)) +
          u"ms)"_s);
    const Micros started = clock_->now();
    const auto transcript = decodeBuffer();
    const Micros decodeTime = clock_->now() - started;
    const qint64 decodeMs = duration_cast<milliseconds>(decodeTime).count();
    const QString text = transcript ? transcript->text.trimmed() : QString();
    debug(u"[RAW] Raw result: "_s + stt_text::quoted(text) + u" ("_s + QString::number(decodeMs) + u"ms inference)"_s);
    if (!text.isEmpty()) {
        // The filter runs only to log what it would have changed; the unfiltered text is
        // published.
        const auto filtered = filterWhisperText(text, guard_, int(samplesToMs(n)));
        if (!filtered || *filtered != text) {
            debug(u"[RAW] COMPARISON: raw="_s + stt_text::quoted(text) + u" vs would-be-filtered="_s +
                  (filtered ? stt_text::quoted(*filtered) : u"[REJECTED]"_s));
        }
        publishFinal(FinalResult{text, 0.0, segmentStart_, chunkEnd, decodeTime, SttDecodeType::whisper, {}, {}});
    } else {
        debug(u"[RAW] Empty result after "_s + QString::number(decodeMs) + u"ms"_s);
    }
    buffer_.clear();
    speech_.clear();
    segmentStart_ = chunkEnd;
}

std::optional<WhisperTranscript> WhisperAdapter::decodeBuffer() {
    if (buffer_.isEmpty() || !context_) return std::nullopt;
    // Has to be in place before the native calls, so that a dispose arriving meanwhile does not
    // free the context, the state or native_ under them.
    DecodeScope scope(*this);
    const WhisperBindings& b = *bindings_;
    native_.writePadded(buffer_.view(), kLeadingZeros);
    const auto count = int32_t(native_.length());
    const char* language = language_.isEmpty() ? nullptr : language_.constData();
    // Any one of these settings selects the tuned call. A best_of of 1 with no temperature or beam
    // does not.
    const bool tuned = temperature_ > 0 || beamSize_ >= 1 || bestOf_ > 1;
    void* state = b.hasStates() ? state_ : nullptr;

    int32_t ret;
    if (state) {
        ret = tuned ? b.transcribeTunedWithState(context_, state, native_.data(), count, language, threads_,
                                                 float(temperature_), beamSize_, bestOf_, nullptr)
                    : b.transcribeWithState(context_, state, native_.data(), count, language, threads_);
    } else if (tuned && b.transcribeTuned) {
        // The function pointer may be null; the plain call then decodes without the tuning values.
        ret = b.transcribeTuned(context_, native_.data(), count, language, threads_, float(temperature_), beamSize_,
                                bestOf_, nullptr);
    } else {
        ret = b.transcribe(context_, native_.data(), count, language, threads_);
    }
    if (ret != 0) return std::nullopt;
    // Results are read from where the decode wrote them, so the state or context choice must match
    // the call above.
    const int32_t segments = state ? b.nSegmentsFromState(state) : b.nSegments(context_);
    if (segments < 1) return std::nullopt;

    QString text;
    QList<TimedWord> words;
    bool allTimed = true;
    // The decoder's times count from the start of the padded input, so the token reader is told
    // the length of the padding: 1600 zeros would be 100 ms.
    constexpr int kPadMs = kLeadingZeros * 1000 / 16000;
    for (int32_t j = 0; j < segments; ++j) {
        const char* raw = state ? b.getSegmentTextFromState(state, j) : b.getSegmentText(context_, j);
        if (!raw) continue;
        const QString segmentText = QString::fromUtf8(raw);
        if (!segmentText.isEmpty()) text += segmentText;
        const auto timings = reader_->readWords(context_, kPadMs, j, segmentText, state);
        if (!timings) {
            allTimed = false;
        } else if (allTimed) {
            segmentToTimedWords(words, 0, 0, segmentText, segmentStart_, timings);
        }
    }
    text = text.trimmed();
    if (text.isEmpty()) return std::nullopt;
    // Word times are kept for the whole transcript or not at all: one segment without timings
    // clears the list, while the text stays.
    if (!allTimed) words.clear();
    return WhisperTranscript{text, words};
}

QFuture<void> WhisperAdapter::endSegment() {
    // With audio in the buffer its length sets the end of the segment. An empty buffer leads to a
    // result only when one is still owed.
    const std::ptrdiff_t n = buffer_.length();
    if (n > 0) {
        transcribeSegment(segmentStart_ + samplesToMicros(n));
    } else if (!finalEmitted_) {
        emitConsumedFinal();
    }
    return readyFuture();
}

QFuture<void> WhisperAdapter::endStream() {
    debug(u"endStream: buf="_s + QString::number(buffer_.length()) + u", streaming="_s +
          (streaming_ ? u"true"_s : u"false"_s));
    if (flushTimer_) flushTimer_->cancel();
    // Runs before the fields below are cleared, because the last segment is still compared with
    // the previous text.
    if (!buffer_.isEmpty()) endSegment();
    streaming_ = false;
    lastFinalText_.clear();
    repeatCount_ = 0;
    if (boundaryTrims_ > 0) debug(u"session summary: boundary-dedup trims="_s + QString::number(boundaryTrims_));
    previousSegmentText_.clear();
    boundaryTrims_ = 0;
    return readyFuture();
}

QFuture<void> WhisperAdapter::cancelStream() {
    streaming_ = false;
    if (flushTimer_) flushTimer_->cancel();
    // Drops the audio undecoded and publishes nothing, unlike endStream.
    buffer_.clear();
    speech_.clear();
    lastFinalText_.clear();
    previousSegmentText_.clear();
    repeatCount_ = 0;
    boundaryTrims_ = 0;
    return readyFuture();
}

QFuture<void> WhisperAdapter::dispose() {
    // Repeated calls share the first call's future, so the teardown starts once.
    if (disposeFuture_) return *disposeFuture_;
    disposed_ = true;
    streaming_ = false;
    if (flushTimer_) flushTimer_->cancel();
    disposePromise_ = std::make_shared<QPromise<void>>();
    disposePromise_->start();
    disposeFuture_ = disposePromise_->future();
    if (!inFlight_) {
        releaseNative();
        finishDispose();
        return *disposeFuture_;
    }
    // A decode is still running further down this thread's work (dispose
    // came in between its steps): whatever happens, nothing is freed under it.
    releaseWhenIdle_ = true;
    disposeWaiting_ = true;
    // The timer completes the future but frees nothing. releaseWhenIdle_ stays set, so the memory
    // goes when the running decode ends.
    disposeTimer_ = clock_->start(milliseconds(kDisposeWaitMs), [this] {
        if (!disposeWaiting_) return;
        disposeWaiting_ = false;
        AppLog::debugPrint(u"[whisper] dispose: inference не завершился за 5s — force free"_s);
        finishDispose();
    });
    return *disposeFuture_;
}

void WhisperAdapter::releaseNative() {
    // Several paths lead here, and the flag makes the second and later calls do nothing.
    if (released_) return;
    released_ = true;
    // The state was created from the context, so it is freed first.
    if (state_) {
        if (bindings_->freeState) {
            bindings_->freeState(state_);
            debug(u"[WhisperAdapter.state] освобождён streamId="_s + QString::number(streamId_));
        }
        state_ = nullptr;
    }
    if (context_) {
        bindings_->free(context_);
        context_ = nullptr;
    }
    native_.free();
    language_.clear();
}

void WhisperAdapter::finishDispose() {
    if (disposeTimer_) disposeTimer_->cancel();
    initialized_ = false;
    // Results close before the promise finishes, so whoever waits on dispose finds them closed.
    closeResults();
    if (disposePromise_) {
        // Moving the promise out leaves the member null, so a second call does not finish it
        // again.
        auto promise = std::move(disposePromise_);
        promise->finish();
    }
}

QString WhisperAdapter::trimBoundaryOverlap(const QString& text, const QString& previousTail) {
    if (text.isEmpty() || previousTail.isEmpty()) return text;
    const QStringList prev = stt_text::words(previousTail);
    const QStringList cur = stt_text::words(text);
    if (prev.isEmpty() || cur.isEmpty()) return text;
    QStringList prevNorm, curNorm;
    for (const QString& w : prev) prevNorm << boundaryWord(w);
    for (const QString& w : cur) curNorm << boundaryWord(w);
    // At most five words are compared, and no more than either side has.
    const qsizetype limit = std::min<qsizetype>({prev.size(), cur.size(), 5});
    // Tries the shortest overlap first and stops at the first match. After "пойдём в магазин", the
    // text "Магазин, закрыт" matches at k=1 and becomes "закрыт".
    for (qsizetype k = 1; k <= limit; ++k) {
        if (prevNorm.mid(prev.size() - k) == curNorm.mid(0, k)) {
            // The whole text repeats the tail; the empty string tells transcribeSegment to publish
            // no text.
            if (k >= cur.size()) return QString();
            return cur.mid(k).join(u' ');
        }
    }
    return text;
}

}  // namespace varnel
