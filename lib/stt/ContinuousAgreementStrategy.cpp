/*
 * Turns a stream of 16 kHz audio chunks into live partial text and one final text per segment. The
 * same samples go into two buffers: a short window that timed steps decode repeatedly and shorten
 * at the front, and a segment buffer that the steps leave alone for the final decode. A step with
 * usable text passes it to the agreement state, which separates confirmed words from the
 * remainder, and both go out as partials. Finishing reconciles that state with the segment buffer,
 * emits the result and clears the segment, while starting also clears the counters that outlive
 * one.
 */
#include "stt/ContinuousAgreementStrategy.h"

#include "audio/AudioChunk.h"
#include "core/Async.h"
#include "core/FileLogger.h"
#include "core/text/TextFormat.h"
#include "stt/SttFinalizePipeline.h"
#include "stt/WhisperAdapter.h"
#include "stt/WhisperTextFilter.h"

#include <cmath>

namespace varnel {

using namespace Qt::StringLiterals;
using std::chrono::duration_cast;
using std::chrono::microseconds;
using std::chrono::milliseconds;

namespace {

QString agreementQuoted(const QString& s) { return u'"' + s + u'"'; }

}  // namespace

// Zero or negative sizes fall back to a 6000 ms window, a 500 ms step and a 3000 ms minimum, and a
// null clock to the system one. The prompt function and the logger may be empty, but both decoders
// are called without a check and must be set.
ContinuousAgreementStrategy::ContinuousAgreementStrategy(SegmentDecoder segments, TextDecoder text, TextPrompt prompt,
                                                         HallucinationGuard guard, std::shared_ptr<FileLogger> logger,
                                                         int windowMs, int stepMs, int minWindowMs,
                                                         std::shared_ptr<EngineClock> clock)
    : decodeSegments_(std::move(segments)),
      decodeText_(std::move(text)),
      prompt_(std::move(prompt)),
      guard_(guard),
      logger_(std::move(logger)),
      windowMs_(windowMs > 0 ? windowMs : 6000),
      stepMs_(stepMs > 0 ? stepMs : 500),
      minWindowMs_(minWindowMs > 0 ? minWindowMs : 3000),
      clock_(clock ? std::move(clock) : EngineClock::system()) {}

// The timer's callback holds a bare `this`, so the timer is cancelled before the members it would
// touch are destroyed.
ContinuousAgreementStrategy::~ContinuousAgreementStrategy() { stop(); }

void ContinuousAgreementStrategy::debug(const QString& message) const {
    if (logger_) logger_->log(u"ContinuousAgreementStrategy"_s, message);
}

// Clears what belongs to one segment. The emptied window is also what makes the next pushAudio()
// take a new segment start time.
void ContinuousAgreementStrategy::resetSegment() {
    window_.clear();
    segment_.clear();
    segmentTotal_ = 0;
    lastTail_.clear();
    agreement_.reset();
    stepCount_ = 0;
    speech_ = false;
    stepInFlight_ = false;
    lastShiftEnd_ = 0;
}

void ContinuousAgreementStrategy::start() {
    if (stepTimer_) stepTimer_->cancel();
    stepTimer_.reset();
    resetSegment();
    segmentStart_ = microseconds{0};
    lastDecodeMs_ = 0;
    maxVadConfidence_ = 0;
    pendingFlush_ = false;
    silenceSteps_ = 0;
    silentTicks_ = 0;
    rejectStreak_ = 0;
}

void ContinuousAgreementStrategy::pushAudio(const AudioChunk& chunk) {
    // Both tests must pass: a chunk that is not silent but has a confidence of 0.2 does not count
    // as speech.
    speech_ = !chunk.metrics.isSilent && chunk.vadConfidence > 0.3;
    maxVadConfidence_ = std::max(maxVadConfidence_, chunk.vadConfidence);
    if (speech_) silentTicks_ = 0;
    // The window is empty only before a segment's first samples, since shiftWindow() leaves at
    // least minWindowMs_ in it. So this is the start of the segment, not of the moving window.
    if (window_.isEmpty()) segmentStart_ = chunk.timestamp;
    // The voice before the noise suppression, as every other decode hears it.
    const std::span<const float> samples = chunk.withoutSuppression();
    window_.append(samples);
    // 16 samples make a millisecond, so a 6000 ms window keeps the newest 96000 samples.
    window_.keepLast(std::ptrdiff_t(windowMs_) * 16);
    segment_.append(samples);
    // Counts samples the trim below drops too; finish() compares it with the capacity to learn
    // whether the segment's beginning is lost.
    segmentTotal_ += qint64(samples.size());
    if (segment_.length() > kSegmentCapacity) {
        debug(u"segment buffer > 30s ("_s + QString::number(segment_.length()) +
              u"smp), trim to last 30s (batch fallback может потерять начало)"_s);
        segment_.keepLast(kSegmentCapacity);
    }
    if (chunk.isFinal) {
        debug(u"speechEnd: pending flush, buf="_s + QString::number(window_.length()) + u"smp, confirmed="_s +
              agreementQuoted(agreement_.confirmedText()));
        pendingFlush_ = true;
    } else if (speech_ && !(stepTimer_ && stepTimer_->isActive())) {
        // Only speech starts the timer, and a running one is left alone so that new chunks do not
        // put off the next step. A final chunk starts none, but a running timer goes on until
        // finish() or stop().
        stepTimer_ = clock_->start(milliseconds(stepMs_), [this] { step(); }, true);
    }
}

// The confirmed text goes along as the prompt, so words already cut off the window still give the
// decoder context. No prompt is passed while nothing is confirmed, or when prompt_ returns empty
// text.
std::optional<QList<Segment>> ContinuousAgreementStrategy::decodeWindow() {
    if (window_.isEmpty()) return std::nullopt;
    std::optional<QString> prompt;
    if (!agreement_.confirmedText().isEmpty()) {
        const QString p = prompt_ ? prompt_(agreement_.confirmedText()) : agreement_.confirmedText();
        if (!p.isEmpty()) prompt = p;
    }
    return decodeSegments_(window_.view(), prompt);
}

std::optional<QString> ContinuousAgreementStrategy::joinSegments(const QList<Segment>& segments) {
    QStringList texts;
    for (const Segment& s : segments) texts << s.text;
    const QString joined = texts.join(u' ').trimmed();
    if (joined.isEmpty()) return std::nullopt;
    return joined;
}

// The hypothesis is the filtered text while the timings come from the raw segments. If the filter
// dropped a word, say 5 timings for 4 words, the times would belong to the wrong words, so none
// are returned; one segment without timings has the same effect.
std::optional<QList<WordTiming>> ContinuousAgreementStrategy::timingsIfAligned(const QList<Segment>& segments,
                                                                               const QString& hypothesis) {
    if (segments.isEmpty()) return std::nullopt;
    QList<WordTiming> all;
    for (const Segment& s : segments) {
        if (!s.words) return std::nullopt;
        all += *s.words;
    }
    if (!all.isEmpty() && all.size() == AgreementState::splitWords(hypothesis).size()) return all;
    return std::nullopt;
}

// Finds where the n-th word ends by counting words through the segments. With segments of 2 and 4
// words, n = 3 is the first word of the second: consumed 1, ratio 0.25. If n exceeds the word
// count, endMs stays -1 and shiftWindow() cuts nothing.
ShiftPosition ContinuousAgreementStrategy::locate(const QList<Segment>& segments, int n) {
    ShiftPosition p;
    int before = 0;
    for (const Segment& s : segments) {
        const int words = int(AgreementState::splitWords(s.text).size());
        if (n <= before + words && words > 0) {
            p.consumed = n - before;
            p.segmentWords = words;
            p.ratio = double(p.consumed) / words;
            // The word's own end time is used only when the timings match the segment's word
            // count; a zero end falls through to the estimate.
            if (p.consumed > 0 && s.words && s.words->size() == words) {
                const qint64 end = (*s.words)[p.consumed - 1].end.count() / 1000;
                if (end > 0) {
                    p.endMs = int(end);
                    return p;
                }
            }
            // Without word times the end is estimated by the share of words: a quarter of a
            // segment from 2000 to 4000 ms gives 2500 ms. One word gives nothing to divide, so the
            // segment's start is taken, which keeps that word's audio in the window.
            if (words > 1) {
                p.endMs = int(std::llround(s.startMs + (s.endMs - s.startMs) * p.ratio));
            } else {
                p.endMs = s.startMs;
                p.ratio = 0;
            }
            return p;
        }
        before += words;
    }
    return p;
}

void ContinuousAgreementStrategy::shiftWindow(const QList<Segment>& segments, int matched) {
    if (segments.isEmpty() || window_.isEmpty() || matched <= 0) return;
    const ShiftPosition p = locate(segments, matched);
    if (p.endMs <= 0) return;
    // Until the window is cut, an end before the last accepted one is refused and nothing is
    // removed.
    if (p.endMs < lastShiftEnd_) {
        debug(u"shift skip: non-monotonic endMs="_s + QString::number(p.endMs) + u" < last="_s +
              QString::number(lastShiftEnd_));
        return;
    }
    lastShiftEnd_ = p.endMs;
    // One step's length of audio is kept before the cut point. An end at 2500 ms with a 500 ms
    // step removes 2000 ms, or 32000 samples; an end within the first 500 ms removes nothing.
    std::ptrdiff_t remove = std::ptrdiff_t(p.endMs - stepMs_) * 16;
    if (remove <= 15) return;
    // At least minWindowMs_ must remain, or step() would stop decoding until enough new audio
    // arrived. A 6000 ms window with a 3000 ms minimum gives up at most 48000 samples.
    remove = std::min(remove, std::max<std::ptrdiff_t>(0, window_.length() - std::ptrdiff_t(minWindowMs_) * 16));
    if (remove <= 0) return;
    window_.removeFirst(remove);
    // The last hypothesis began at the old front of the window and the next decode begins later,
    // so the two must not be compared. Word times now count from the new front too, hence the zero
    // below.
    agreement_.resetHypothesis();
    lastShiftEnd_ = 0;
    debug(u"timestamp shift: ratio="_s + formatFixed(p.ratio, 3) + u" consumed="_s + QString::number(p.consumed) +
          u"/"_s + QString::number(p.segmentWords) + u" endMs="_s + QString::number(p.endMs) + u"ms, removed="_s +
          QString::number(remove) + u" smp ("_s + QString::number(remove / 16) + u"ms), remaining="_s +
          QString::number(window_.length()) + u" smp ("_s + QString::number(window_.length() / 16) + u"ms)"_s);
}

void ContinuousAgreementStrategy::step() {
    if (stepInFlight_ || window_.length() < std::ptrdiff_t(minWindowMs_) * 16) return;
    if (speech_) {
        silentTicks_ = 0;
    } else {
        silentTicks_ += 1;
        // Without speech there is a reason to decode only while an earlier hypothesis waits to be
        // confirmed. The first two silent ticks may still do that; the third drops it, and later
        // silent ticks end here.
        if (agreement_.previousHypothesis().isEmpty()) return;
        if (silentTicks_ >= 3) {
            agreement_.resetHypothesis();
            debug(u"[FIX:silence-guard] silent ticks="_s + QString::number(silentTicks_) +
                  u" >= threshold — сбросил hypothesis окна, decode паузим"_s);
            return;
        }
    }
    stepInFlight_ = true;
    // Clears the flag on each way out, early returns and exceptions included; a flag left set
    // would block all later steps of the segment.
    struct Clear {
        bool& flag;
        ~Clear() { flag = false; }
    } clear{stepInFlight_};
    stepCount_ += 1;
    const int n = stepCount_;
    const qint64 windowMs = window_.length() / 16;
    const auto started = clock_->now();
    const std::optional<QList<Segment>> segments = decodeWindow();
    lastDecodeMs_ = duration_cast<milliseconds>(clock_->now() - started).count();
    const double rtf = windowMs > 0 ? double(lastDecodeMs_) / double(windowMs) : 0.0;
    const std::optional<QString> text = segments ? joinSegments(*segments) : std::nullopt;
    if (!text) {
        debug(u"step #"_s + QString::number(n) + u": пустой результат ("_s + QString::number(lastDecodeMs_) +
              u"мс, audio="_s + QString::number(windowMs) + u"мс, RTF="_s + formatFixed(rtf, 2) + u")"_s);
        return;
    }
    const auto filtered = filterWhisperText(*text, guard_, int(windowMs), maxVadConfidence_, true);
    if (!filtered || filtered->isEmpty()) {
        rejectStreak_ += 1;
        // The fifth rejection in a row drops the hypothesis, so ticks without speech return before
        // the decode. The streak is zeroed here, so the line logged below shows 0 for that
        // rejection.
        if (rejectStreak_ > 4) {
            agreement_.resetHypothesis();
            debug(u"[FIX:silence-guard] rejections="_s + QString::number(rejectStreak_) +
                  u" >= threshold → reset window hypothesis, pause до speechStart"_s);
            silentTicks_ = 3;
            rejectStreak_ = 0;
        }
        debug(u"step #"_s + QString::number(n) + u": отфильтрован: "_s + agreementQuoted(*text) + u" (reject_streak="_s +
              QString::number(rejectStreak_) + u")"_s);
        return;
    }
    rejectStreak_ = 0;
    silenceSteps_ = speech_ ? 0 : silenceSteps_ + 1;
    const AgreementStep result = agreement_.agree(*filtered, timingsIfAligned(*segments, *filtered));
    // The first accepted step without speech may still confirm words, since speech can end between
    // two steps. From the second in a row, new confirmations neither cut the window nor send a
    // confirmed partial.
    const bool suppressed = !speech_ && result.newlyConfirmed > 0 && silenceSteps_ > 1;
    if (suppressed) {
        debug(u"step #"_s + QString::number(n) + u": VAD silence — блокирую подтверждение "_s +
              QString::number(result.newlyConfirmed) + u" слов (silence steps="_s + QString::number(silenceSteps_) + u")"_s);
    }
    debug(u"step #"_s + QString::number(n) + u": "_s + agreementQuoted(*filtered) + u" ("_s +
          QString::number(lastDecodeMs_) + u"мс, RTF="_s + formatFixed(rtf, 2) + u") → confirmed="_s +
          QString::number(result.newlyConfirmed) + u" слов"_s + (suppressed ? u" (SUPPRESSED)"_s : QString()) +
          u", hypothesis="_s + agreementQuoted(result.remainder));
    if (result.anchorMismatch) {
        const QString tail = agreement_.confirmedTail(4);
        debug(u"WARN anchorMismatch #"_s + QString::number(agreement_.anchorMismatches()) + u": hypothesis="_s +
              agreementQuoted(result.remainder) + u", confirmed_tail="_s +
              agreementQuoted(tail.isEmpty() ? u"(empty)"_s : tail));
    }
    const bool confirmedNow = result.newlyConfirmed > 0 && !suppressed;
    // matchedPrefix is counted in this step's segments, so the cut must use the same segments that
    // were just decoded.
    if (confirmedNow) shiftWindow(*segments, result.matchedPrefix);
    const QString confirmed = agreement_.confirmedText().trimmed();
    const int count = int(AgreementState::splitWords(confirmed).size());
    if (confirmedNow) Q_EMIT partialResults(PartialResult{confirmed, 0.95, true, count, confirmed});
    if (!result.remainder.isEmpty()) {
        Q_EMIT partialResults(PartialResult{confirmed.isEmpty() ? result.remainder : confirmed + u' ' + result.remainder,
                                            0.5, false, count,
                                            confirmed.isEmpty() ? std::nullopt : std::optional<QString>(confirmed)});
        // Kept for finish(), which may need these unconfirmed words when the segment's beginning
        // was trimmed.
        lastTail_ = result.remainder;
    }
}

// Prefers one decode of the whole segment buffer to the text gathered by the steps, and falls back
// to that text when the decode is impossible or filtered away. The timer goes first, so that no
// step is left to run on the cleared segment.
QFuture<FinalResult> ContinuousAgreementStrategy::finish(const QString& trigger) {
    if (stepTimer_) stepTimer_->cancel();
    stepTimer_.reset();
    pendingFlush_ = false;
    const bool canBatch = segment_.length() >= std::ptrdiff_t(minWindowMs_) * 16;
    const bool trimmed = segmentTotal_ > kSegmentCapacity;
    const bool fullCoverage = !trimmed;
    const qint64 segmentMs = segment_.length() / 16;
    debug(u"[FIX:final-reconciliation] requestFinal(trigger="_s + trigger + u") start: segmentLen="_s +
          QString::number(segmentMs) + u"ms, windowLen="_s + QString::number(window_.length() / 16) +
          u"ms, bufferTrimmed="_s + boolText(trimmed) + u", fullCoverage="_s + boolText(fullCoverage) +
          u", streamingInferences="_s + QString::number(stepCount_) + u", streamingConfirmed.len="_s +
          QString::number(agreement_.confirmedText().size()) + u", canBatchDecode="_s + boolText(canBatch));
    bool batch = false;
    if (canBatch) {
        const auto started = clock_->now();
        const std::optional<QString> raw = decodeText_(segment_.view());
        const qint64 ms = duration_cast<milliseconds>(clock_->now() - started).count();
        std::optional<QString> filtered;
        if (raw && !raw->trimmed().isEmpty()) filtered = filterWhisperText(*raw, guard_, int(segmentMs), maxVadConfidence_);
        const bool usable = filtered && !filtered->isEmpty();
        debug(u"[FIX:final-reconciliation] batch decode: rawLen="_s + QString::number(raw ? raw->size() : 0) +
              u", filteredLen="_s + QString::number(filtered ? filtered->size() : 0) + u", streamingLen="_s +
              QString::number(agreement_.confirmedText().size()) + u", batchUsable="_s + boolText(usable) + u" ("_s +
              QString::number(ms) + u"ms)"_s);
        if (usable) {
            batch = true;
            lastDecodeMs_ = ms;
            const QString confirmed = agreement_.confirmedText();
            // The batch heard the whole segment, so its text replaces the streaming text;
            // appending it would repeat each word.
            if (fullCoverage) {
                agreement_.reset();
                agreement_.appendConfirmed(*filtered);
            } else if (confirmed.isEmpty()) {
                agreement_.appendConfirmed(*filtered);
            } else {
                // Here the batch heard only the last 30 s while the confirmed text reaches further
                // back, so only what follows their overlap may be added.
                const QString b = WhisperAdapter::trimBoundaryOverlap(*filtered, confirmed);
                const QString h = lastTail_.trimmed();
                // The last unconfirmed words are longer than what the batch would add, so they are
                // kept first and the batch is trimmed again against the text with them included.
                if (!h.isEmpty() && b.size() < h.size()) {
                    agreement_.appendConfirmed(h);
                    const QString b2 = WhisperAdapter::trimBoundaryOverlap(*filtered, confirmed + u' ' + h);
                    if (!b2.isEmpty()) agreement_.appendConfirmed(b2);
                } else if (!b.isEmpty()) {
                    // Text that comes back unchanged shows no overlap with the confirmed words,
                    // and adding it could repeat up to 30 s of speech, so it is left out.
                    if (b != *filtered) {
                        agreement_.appendConfirmed(b);
                    } else {
                        debug(u"[SAFETY:no-overlap-skip] bufferTrimmed=true, overlap не доказан — skip batch tail (был бы catastrophic дубль)"_s);
                    }
                }
            }
        }
    }
    if (!batch && window_.length() >= std::ptrdiff_t(minWindowMs_) * 16) {
        const std::optional<QList<Segment>> segments = decodeWindow();
        if (const auto text = segments ? joinSegments(*segments) : std::nullopt) {
            const auto filtered = filterWhisperText(*text, guard_, int(window_.length() / 16), maxVadConfidence_);
            if (filtered && !filtered->isEmpty()) agreement_.appendConfirmed(*filtered);
        }
    }
    const QString finalText = agreement_.confirmedText().trimmed();
    const microseconds end = segmentStart_ + microseconds(qint64(segment_.length()) * 1000000 / 16000);
    debug(u"[FIX:flush-erase] EMIT: finalText.length="_s + QString::number(finalText.size()) + u", mode="_s +
          (batch ? u"batch"_s : u"streaming"_s));
    // Empty text is passed as no text together with a reason. The decode time is the batch's when
    // its text was used, otherwise the last step's.
    const auto result = SttFinalizePipeline::emit(
        SttDecodeType::whisper, segmentStart_, end,
        finalText.isEmpty() ? std::nullopt : std::optional<QString>(finalText), true,
        finalText.isEmpty() ? std::optional<QString>(u"empty-confirmed"_s) : std::nullopt, logger_.get(),
        microseconds(lastDecodeMs_ * 1000));
    resetSegment();
    return readyFuture(*result);
}

// Stops only the ticking; the buffers and the confirmed text stay, so finish() can still be called
// afterwards.
void ContinuousAgreementStrategy::stop() {
    if (stepTimer_) stepTimer_->cancel();
    stepTimer_.reset();
}

}  // namespace varnel
