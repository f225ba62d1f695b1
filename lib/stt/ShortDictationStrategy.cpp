#include "stt/ShortDictationStrategy.h"

#include "audio/AudioChunk.h"
#include "core/AppLog.h"
#include "core/Async.h"
#include "core/FileLogger.h"
#include "core/text/TextFormat.h"
#include "stt/SttFinalizePipeline.h"
#include "stt/SttTextRules.h"
#include "stt/WhisperTextFilter.h"

#include <algorithm>
#include <cmath>
#include <mutex>

namespace varnel {

using namespace Qt::StringLiterals;
using std::chrono::duration_cast;
using std::chrono::milliseconds;

namespace {
std::mutex& tapMutex() {
    static std::mutex m;
    return m;
}
ShortDictationStrategy::FinalAudioTap& finalAudioTap() {
    static ShortDictationStrategy::FinalAudioTap tap;
    return tap;
}
}  // namespace

void ShortDictationStrategy::setFinalAudioTap(FinalAudioTap tap) {
    std::lock_guard<std::mutex> lock(tapMutex());
    finalAudioTap() = std::move(tap);
}

ShortDictationStrategy::ShortDictationStrategy(TextDecoder decode, HallucinationGuard guard,
                                               std::shared_ptr<FileLogger> logger, bool previewEnabled,
                                               int previewIntervalMs, std::shared_ptr<EngineClock> clock,
                                               int speculativePauseMs)
    : decode_(std::move(decode)),
      guard_(guard),
      logger_(std::move(logger)),
      previewEnabled_(previewEnabled),
      previewIntervalMs_(previewIntervalMs),
      clock_(clock ? std::move(clock) : EngineClock::system()),
      speculativePauseMs_(std::max(0, speculativePauseMs)) {}

ShortDictationStrategy::~ShortDictationStrategy() = default;

void ShortDictationStrategy::debug(const QString& message) const {
    if (logger_) logger_->log(u"ShortDictationStrategy"_s, message);
}

std::ptrdiff_t ShortDictationStrategy::decodeStart(const ShortSession& session) {
    const QList<float>& p = session.speechProbabilities();
    const qsizetype onset = SpeechEvidence::onsetAt(p, kOnsetProbability);
    if (onset == p.size()) return 0;
    return std::ptrdiff_t(std::max<qsizetype>(0, onset - kDecodeLeadMs / SpeechEvidence::kGranuleMs)) * 160;
}

SpeechEvidence ShortDictationStrategy::evidenceFor(const ShortSession& session, const ShortDecode& decoded,
                                                  qint64 samples, qint64 end) const {
    SpeechEvidence evidence;
    const QList<float>& all = session.speechProbabilities();
    const qint64 granules = samples / 160;
    const qint64 last = end < 0 ? all.size() : end / 160;
    if (!all.isEmpty() && granules > 0 && last <= all.size() && granules <= last) {
        evidence.probabilities = all.mid(last - granules, granules);
    }
    evidence.words = decoded.words;
    evidence.decoderConfidence = decoded.confidence;
    return evidence.anchoredAtOnset(guard_.config().speechVadThreshold);
}

void ShortDictationStrategy::start() {
    session_ = std::make_unique<ShortSession>();
    maxVadConfidence_ = 0;
    speechEnded_ = false;
    previewInFlight_ = false;
    lastPreviewSamples_ = -1;
    lastPreviewStart_.reset();
    lastPreviewText_.reset();
    lastShownPreview_.reset();
    speculative_.reset();
    pauseSpeculated_ = false;
    quietMs_ = -1;
    restartPreviewTimer();
}

void ShortDictationStrategy::restartPreviewTimer() {
    stopPreviewTimer();
    if (previewEnabled_ && previewIntervalMs_ > 0) {
        previewTimer_ = clock_->start(milliseconds(previewIntervalMs_), [this] { previewTick(); }, true);
    }
}

void ShortDictationStrategy::stopPreviewTimer() {
    if (previewTimer_) previewTimer_->cancel();
    previewTimer_.reset();
}

void ShortDictationStrategy::pushAudio(const AudioChunk& chunk) {
    if (!session_) return;
    // A chunk's own figure is its last frame's, which a short dictation
    // released after a breath ends in silence: its peak is what it heard.
    maxVadConfidence_ = std::max(maxVadConfidence_, chunk.vadConfidence);
    for (float p : chunk.speechProbabilities) maxVadConfidence_ = std::max(maxVadConfidence_, double(p));
    session_->append(chunk);
    const bool speech = chunk.hasSpeech(kSpeechProbability);
    if (chunk.rawQuietMs < 0) {
        quietMs_ = -1;
    } else {
        quietMs_ = speech || quietMs_ < 0 ? chunk.rawQuietMs : quietMs_ + chunk.rawQuietMs;
    }
    if (speech) pauseSpeculated_ = false;
    if (speculative_) {
        // Any speech after the speculative decode makes it stale.
        if (speech) {
            debug(u"[SHORT] speculative final discarded: speech resumed (audioMs="_s +
                  QString::number(session_->audioMs()) + u")"_s);
            AppLog::debugPrint(u"[rt-whisper] speculative final discarded: speech resumed"_s);
            speculative_.reset();
        }
    }
    if (chunk.isFinal) {
        speechEnded_ = true;
    } else if (speculativePauseMs_ > 0 && !pauseSpeculated_ && !session_->overflowed() && session_->hasSpeech() &&
               pauseMs(chunk) >= speculativePauseMs_) {
        // Once per pause: the silence that follows adds nothing to decode.
        speculate();
    }
}

qint64 ShortDictationStrategy::pauseMs(const AudioChunk& last) const {
    return last.rawQuietMs >= 0 && quietMs_ >= 0 ? quietMs_ : trailingSilenceMs();
}

qint64 ShortDictationStrategy::trailingSilenceMs() const {
    const QList<float>& p = session_->speechProbabilities();
    qsizetype quiet = 0;
    while (quiet < p.size() && p[p.size() - 1 - quiet] < kSpeechProbability) ++quiet;
    // Without any speech before it there is no end of speech.
    return quiet == p.size() ? 0 : qint64(quiet) * 10;
}

void ShortDictationStrategy::speculate() {
    const std::ptrdiff_t at = session_->samples();
    auto audio = session_->lastSamples(int(at - decodeStart(*session_)));
    if (!audio) return;
    // It stands in for a preview: none of the same audio, and the next one
    // spaced from it as from a preview.
    lastPreviewSamples_ = at;
    const auto started = clock_->now();
    lastPreviewStart_ = started;
    ShortDecode decoded = decode_(*audio, DecodePurpose::speculative);
    const qint64 ms = duration_cast<milliseconds>(clock_->now() - started).count();
    lastPreviewMs_ = ms;
    if (stopped_ || !session_) return;
    debug(u"[SHORT] speculative final at a pause: audioMs="_s + QString::number(session_->audioMs()) +
          u", decodeMs="_s + QString::number(ms) + u", text="_s + boolText(decoded.text.has_value()));
    pauseSpeculated_ = true;
    std::optional<QString> filtered;
    if (decoded.text && !decoded.text->trimmed().isEmpty()) {
        const int audioMs = int(qint64(audio->size()) * 1000 / 16000);
        const SpeechEvidence evidence = evidenceFor(*session_, decoded, qint64(audio->size()), at);
        filtered = filterWhisperText(*decoded.text, guard_, audioMs, maxVadConfidence_, true, &evidence);
        if (filtered && filtered->isEmpty()) filtered.reset();
    }
    // A decode that ran to its end is the final's answer even without text
    // to show (nothing heard, the guard's verdict): the same audio and passes
    // give the same again, so the stop decodes nothing twice. One cut short
    // (the deadline) or failed leaves the stop to decode everything.
    if (!filtered && !decoded.complete) return;
    if (filtered) {
        lastPreviewText_ = *decoded.text;
        lastShownPreview_ = *filtered;
    } else {
        debug(u"[SHORT] speculative final kept without text to show (audioMs="_s +
              QString::number(session_->audioMs()) + u")"_s);
    }
    speculative_ = std::make_unique<Speculation>(Speculation{at, std::move(*audio), std::move(decoded), ms});
    if (filtered) Q_EMIT partialResults(PartialResult{*filtered, 0.0, false, {}, {}});
}

void ShortDictationStrategy::previewTick() {
    if (!session_) {
        stopPreviewTimer();
        return;
    }
    if (session_->overflowed()) {
        debug(u"[SHORT] preview stop on overflow (audioMs="_s + QString::number(session_->audioMs()) + u")"_s);
        stopPreviewTimer();
        return;
    }
    if (previewInFlight_ || !session_->hasSpeech()) return;
    // A speculative final stands for everything said so far: the silence
    // after it adds no words to show, and speech that resumes drops it.
    if (speculative_) return;
    // Nothing new to show, or the last preview took so long that another one
    // now would keep the engine busy back to back (and the stop behind it).
    if (session_->samples() == lastPreviewSamples_) return;
    const auto started = clock_->now();
    if (lastPreviewStart_ && started - *lastPreviewStart_ < milliseconds(2 * lastPreviewMs_)) return;
    const auto tail = session_->lastSamples(
        int(std::min<std::ptrdiff_t>(kPreviewTailSamples, session_->samples() - decodeStart(*session_))));
    if (!tail) return;
    previewInFlight_ = true;
    lastPreviewSamples_ = session_->samples();
    lastPreviewStart_ = started;
    auto settle = [this, started, samples = tail->size()] {
        previewInFlight_ = false;
        lastPreviewMs_ = duration_cast<milliseconds>(clock_->now() - started).count();
        const qint64 budget = std::llround(double(previewIntervalMs_) * 0.8);
        if (lastPreviewMs_ > budget) {
            const QString line = u"[SHORT] preview decode slow: "_s + QString::number(lastPreviewMs_) + u"ms > "_s +
                                 QString::number(budget) + u"ms budget (tail="_s + QString::number(samples) +
                                 u"smp). GPU/CPU перегружен или buffer не cap'нут."_s;
            debug(line);
            // Also in the app log, where the latency benchmark counts them.
            AppLog::debugPrint(u"[rt-whisper] "_s + line);
        }
    };
    std::optional<QString> text;
    ShortDecode decodedPreview;
    try {
        decodedPreview = decode_(*tail, DecodePurpose::preview);
        text = decodedPreview.text;
    } catch (...) {
        settle();
        throw;
    }
    settle();
    if (stopped_ || !text || text->trimmed().isEmpty()) return;
    lastPreviewText_ = *text;
    const int tailMs = int(qint64(tail->size()) * 1000 / 16000);
    const SpeechEvidence evidence = evidenceFor(*session_, decodedPreview, qint64(tail->size()));
    const auto filtered = filterWhisperText(*text, guard_, tailMs, maxVadConfidence_, true, &evidence);
    if (filtered && !filtered->isEmpty()) {
        lastShownPreview_ = *filtered;
        Q_EMIT partialResults(PartialResult{*filtered, 0.0, false, {}, {}});
    }
}

QFuture<FinalResult> ShortDictationStrategy::finish(const QString& trigger) {
    stopPreviewTimer();
    speechEnded_ = false;
    const bool restart = trigger == u"speechEnd"_s || trigger == u"endSegment"_s;
    std::unique_ptr<ShortSession> session = std::move(session_);
    if (!session) {
        debug(u"decode skipped (trigger="_s + trigger + u"): no active session"_s);
        const auto empty = SttFinalizePipeline::emit(SttDecodeType::whisper, std::chrono::microseconds{0}, std::chrono::microseconds{0}, std::nullopt, true,
                                                     u"no-active-session"_s, logger_.get());
        if (restart) start();
        return readyFuture(*empty);
    }
    const std::ptrdiff_t samples = session->samples();
    const qint64 audioMs = session->audioMs();
    std::optional<std::vector<float>> audio = session->close();
    // The speculative final stands when no speech came after it: its audio
    // is the session up to that point, the silence since left out.
    std::unique_ptr<Speculation> speculation = std::move(speculative_);
    if (speculation && (!audio || speculation->samples > samples)) speculation.reset();
    if (speculation) {
        audio = std::move(speculation->audio);
    } else if (const std::ptrdiff_t from = audio ? decodeStart(*session) : 0; from > 0) {
        audio->erase(audio->begin(), audio->begin() + from);
        debug(u"[SHORT] held silence left out: "_s + QString::number(qint64(from) * 1000 / 16000) +
              u"ms ahead of the first speech"_s);
    }
    const std::chrono::microseconds end(audioMs * 1000);
    std::optional<QString> text;
    QString reason;
    // What the guard took away from a final with speech under it.
    QString refusedText, refusalReason;
    std::chrono::microseconds processing{0};
    if (!audio) {
        debug(u"[SHORT] empty final (trigger="_s + trigger + u", hasSpeech="_s + boolText(session->hasSpeech()) +
              u", samples="_s + QString::number(samples) + u")"_s);
        reason = u"no-speech-or-too-short"_s;
    } else {
        {
            std::lock_guard<std::mutex> lock(tapMutex());
            if (finalAudioTap()) finalAudioTap()(*audio);
        }
        ShortDecode decoded;
        if (speculation) {
            decoded = std::move(speculation->decoded);
            processing = milliseconds(speculation->decodeMs);
            debug(u"[SHORT] speculative final used (trigger="_s + trigger + u", audioMs="_s +
                  QString::number(qint64(audio->size()) * 1000 / 16000) + u" of "_s + QString::number(audioMs) + u")"_s);
            AppLog::debugPrint(u"[rt-whisper] speculative final used: audioMs="_s +
                               QString::number(qint64(audio->size()) * 1000 / 16000) + u" decodeMs="_s +
                               QString::number(speculation->decodeMs));
        } else {
            const auto started = clock_->now();
            decoded = decode_(*audio, DecodePurpose::final);
            processing = clock_->now() - started;
        }
        if (decoded.cutAtDeadline && lastPreviewText_) {
            // The preview's words were timed over another stretch.
            decoded.words.clear();
            decoded.confidence.reset();
            // Nothing completed in time: what the user last saw of this
            // utterance is better than nothing.
            debug(u"[SHORT] final cut at its deadline: the newest preview is the text"_s);
            AppLog::debugPrint(u"[rt-whisper] final cut at its deadline: the newest preview is the text"_s);
            decoded.text = lastPreviewText_;
        }
        const std::optional<QString>& raw = decoded.text;
        const qint64 ms = duration_cast<milliseconds>(processing).count();
        if (!raw || raw->trimmed().isEmpty()) {
            debug(u"[SHORT] decode returned empty (trigger="_s + trigger + u", samples="_s + QString::number(samples) +
                  u", ms="_s + QString::number(ms) + u")"_s);
            reason = u"empty-decode"_s;
        } else if (const SpeechEvidence evidence = evidenceFor(*session, decoded, qint64(audio->size()),
                                                               speculation ? qint64(speculation->samples) : -1);
                   auto filtered = filterWhisperText(*raw, guard_, int(audioMs), maxVadConfidence_, false, &evidence,
                                                     &refusalReason)) {
            text = *filtered;
            debug(u"[SHORT] FINAL: "_s + stt_text::quoted(cutText(*filtered, kFinalLogChars)) + u" (trigger="_s + trigger +
                  u", audioMs="_s + QString::number(audioMs) + u", decodeMs="_s + QString::number(ms) + u")"_s);
        } else {
            debug(u"[SHORT] decode rejected by HallucinationGuard (trigger="_s + trigger + u", raw="_s +
                  stt_text::quoted(cutText(*raw, kRejectedLogChars)) + u", ms="_s + QString::number(ms) + u")"_s);
            reason = u"guard-rejected"_s;
            if (!refusalReason.isEmpty() && evidence.hasSpeech(guard_.config().speechVadThreshold)) {
                refusedText = stripTags(*raw).trimmed();
            }
        }
        if (!text && lastShownPreview_) {
            // Words the user saw while speaking are never taken back to
            // nothing: a final that heard less (a pass the guard rejects, a
            // loop cut to nothing) gives what the pill showed last.
            debug(u"[SHORT] final without text ("_s + reason + u"): the newest shown preview is the text"_s);
            AppLog::debugPrint(u"[rt-whisper] final without text ("_s + reason +
                               u"): the newest shown preview is the text"_s);
            text = *lastShownPreview_;
            reason.clear();
            refusedText.clear();
        }
    }
    auto final = SttFinalizePipeline::emit(SttDecodeType::whisper, std::chrono::microseconds{0}, end, text, true,
                                           reason.isEmpty() ? std::nullopt : std::optional<QString>(reason),
                                           logger_.get(), processing);
    if (!refusedText.isEmpty()) {
        final->refusedText = refusedText;
        final->refusalReason = refusalReason;
    }
    if (restart) start();
    return readyFuture(*final);
}

std::optional<std::vector<float>> ShortDictationStrategy::extractPrefill() {
    if (!session_) return std::nullopt;
    stopPreviewTimer();
    // All of it: the chunk that filled the session may have taken it past
    // 15 s, and the long session must start at the dictation's first word.
    auto prefill = session_->lastSamples(int(session_->samples()));
    speculative_.reset();
    debug(u"extractPrefillForMigration: audioMs="_s + QString::number(session_->audioMs()) + u" prefillSamples="_s +
          QString::number(prefill ? prefill->size() : 0));
    session_.reset();
    return prefill;
}

void ShortDictationStrategy::stop() {
    stopPreviewTimer();
    session_.reset();
    speculative_.reset();
    stopped_ = true;
}

}  // namespace varnel
