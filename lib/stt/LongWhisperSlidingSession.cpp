#include "stt/LongWhisperSlidingSession.h"

#include "audio/AudioChunk.h"
#include "core/Errors.h"
#include "stt/CommitPolicy.h"
#include "stt/LongSessionPromptPolicy.h"
#include "stt/SpokenNumbers.h"

#include <algorithm>
#include <cmath>

namespace varnel {

using namespace Qt::StringLiterals;
using std::chrono::duration_cast;
using std::chrono::milliseconds;

LongWhisperSlidingSession::LongWhisperSlidingSession(WindowDecoder decoder,
                                                     std::shared_ptr<SessionAudioDrafter> drafter,
                                                     CommittedPrompt prompt, std::shared_ptr<EngineClock> clock)
    : decoder_(std::move(decoder)), drafter_(std::move(drafter)), prompt_(std::move(prompt)), gate_(std::move(clock)) {}

LongWhisperSlidingSession::~LongWhisperSlidingSession() { close(); }

void LongWhisperSlidingSession::requireOpen() const {
    if (closed_) throw StateError(u"LongWhisperSlidingSession уже закрыт"_s);
}

void LongWhisperSlidingSession::append(const AudioChunk& chunk) {
    requireOpen();
    const Micros from = drafter_->audioEnd();
    // The voice as it was before the noise suppression, as the short road
    // hears it: the denoiser takes the hiss out of "s" and "f" and, once it
    // has learned a voice, most of its high band, and whisper hears "send"
    // as "bend".
    const std::span<const float> voice = chunk.withoutSuppression();
    drafter_->append(voice);
    gate_.update(!chunk.metrics.isSilent);
    if (!chunk.metrics.isSilent) lastSpeechEnd_ = drafter_->audioEnd();
    // The detector's judgement per 10 ms where the chunk carries it, else
    // the chunk's as a whole.
    constexpr qsizetype kGranule = 160;
    if (!chunk.speechProbabilities.isEmpty() &&
        chunk.speechProbabilities.size() == (chunk.samples.size() + kGranule - 1) / kGranule) {
        for (qsizetype g = 0; g < chunk.speechProbabilities.size(); ++g) {
            if (chunk.speechProbabilities[g] < kSpeechProbability) continue;
            noteSpeech(from + Micros(g * 10000), std::min(drafter_->audioEnd(), from + Micros((g + 1) * 10000)));
        }
    } else if (!chunk.metrics.isSilent) {
        noteLoudFrames(from, voice);
    }
    if (chunk.isFinal) {
        speechEnds_ << drafter_->audioEnd();
        while (speechEnds_.size() > kMaxSpeechEnds) speechEnds_.removeFirst();
    }
}

void LongWhisperSlidingSession::prefill(std::span<const float> samples) {
    requireOpen();
    if (samples.empty()) return;
    const Micros from = drafter_->audioEnd();
    drafter_->append(samples);
    gate_.update(true);
    lastSpeechEnd_ = drafter_->audioEnd();
    noteLoudFrames(from, samples);
}

void LongWhisperSlidingSession::noteLoudFrames(Micros from, std::span<const float> samples) {
    constexpr std::size_t kFrame = 480;  // 30 ms
    for (std::size_t at = 0; at < samples.size(); at += kFrame) {
        const std::size_t n = std::min(kFrame, samples.size() - at);
        double energy = 0;
        for (std::size_t i = at; i < at + n; ++i) energy += double(samples[i]) * samples[i];
        if (std::sqrt(energy / double(n)) < kSilentRms) continue;
        noteSpeech(from + Micros(qint64(at) * 1000 / 16), from + Micros(qint64(at + n) * 1000 / 16));
    }
}

void LongWhisperSlidingSession::noteSpeech(Micros from, Micros to) {
    if (!speech_.isEmpty() && from - speech_.last().to <= kSpeechJoin) {
        speech_.last().to = std::max(speech_.last().to, to);
        return;
    }
    speech_ << Span{from, to};
}

QList<LongWhisperSlidingSession::Span> LongWhisperSlidingSession::unheardSpeech(Micros from, Micros to,
                                                                                const QList<TimedWord>& words) const {
    QList<Span> covered;
    for (const TimedWord& w : words) {
        if (w.end + kWordReach > from && w.start - kWordReach < to) covered << Span{w.start - kWordReach, w.end + kWordReach};
    }
    std::sort(covered.begin(), covered.end(), [](const Span& a, const Span& b) { return a.from < b.from; });
    QList<Span> out;
    for (const Span& s : speech_) {
        Micros at = std::max(s.from, from);
        const Micros end = std::min(s.to, to);
        for (const Span& c : covered) {
            if (at >= end) break;
            if (c.to <= at) continue;
            if (c.from >= end) break;
            if (c.from - at >= kUnheardSpeech) out << Span{at, c.from};
            at = std::max(at, c.to);
        }
        if (end - at >= kUnheardSpeech) out << Span{at, end};
    }
    return out;
}

LongWhisperSlidingSession::Micros LongWhisperSlidingSession::pauseBefore(Micros from, Micros limit) const {
    Micros best{-1};
    for (qsizetype i = 0; i + 1 < speech_.size(); ++i) {
        const Micros pause = (speech_[i].to + speech_[i + 1].from) / 2;
        if (pause >= from + kMinSplitWindow && pause <= limit) best = pause;
    }
    return best.count() >= 0 ? best : limit;
}

QList<LongWhisperSlidingSession::Micros> LongWhisperSlidingSession::pausesIn(Micros from, Micros limit) const {
    QList<Micros> out;
    const Micros audioEnd = drafter_->audioEnd();
    for (qsizetype i = 0; i < speech_.size(); ++i) {
        Micros pause;
        if (i + 1 < speech_.size()) {
            // A comma's breath is no end of a sentence: split there, and the
            // decodes on either side heard a piece of the word beside it.
            if (speech_[i + 1].from - speech_[i].to < kSentencePause) continue;
            pause = (speech_[i].to + speech_[i + 1].from) / 2;
        } else if (audioEnd - speech_[i].to >= kSentencePause) {
            pause = speech_[i].to + (audioEnd - speech_[i].to) / 2;
        } else {
            continue;
        }
        if (pause > from && pause <= limit) out << pause;
    }
    return out;
}

std::optional<LongWhisperSlidingSession::Micros> LongWhisperSlidingSession::sentencesEnd(bool atStop) const {
    const Micros audioEnd = drafter_->audioEnd();
    if (speech_.isEmpty() || speech_.last().to <= anchor_) return std::nullopt;
    const Micros reach = anchor_ + kMaxWindow;
    if (atStop && audioEnd <= reach) return audioEnd;
    const QList<Micros> pauses = pausesIn(anchor_ + kMinWindow, std::min(reach, audioEnd));
    if (pauses.isEmpty()) return std::nullopt;
    return pauses.last();
}

SessionTickResult LongWhisperSlidingSession::commitSentences(Micros to) {
    const Micros from = anchor_;
    // A little of the pauses around it, never the speech beyond them:
    // whisper's times of a sentence's first and last words reach into them.
    Micros decodeFrom = std::max(Micros{0}, from - kWordReach);
    Micros decodeTo = std::min(drafter_->audioEnd(), to + kWordReach);
    for (const Span& s : speech_) {
        if (s.to <= from) decodeFrom = std::max(decodeFrom, s.to);
        if (s.from >= to) decodeTo = std::min(decodeTo, s.from);
    }
    // The terms of the dictionary only, as a short dictation hears them: a
    // stretch decoded with the text before it as prompt misheard words its
    // neighbours' decodes had right.
    const std::optional<QString> terms =
        prompt_ ? prompt_(QStringList(), LongSessionPromptPolicy::kMinimumBudget) : std::nullopt;
    const QList<TimedWord> heard = runDecoder(decodeFrom, decodeTo, terms).words;
    sentenceDecodes_ += 1;
    auto middle = [](const TimedWord& w) { return (w.start + w.end) / 2; };
    // The window holds no speech but the stretch's: every word is its own,
    // whatever its times (whisper puts a window's first word at its start).
    QList<TimedWord> words;
    for (TimedWord w : heard) {
        const Micros shortest = CommittedTranscript::kMinWordSpan;
        w.start = std::clamp(w.start, from, std::max(from, to - shortest));
        w.end = std::clamp(w.end, w.start + shortest, std::max(to, w.start + shortest));
        w.end = std::min(w.end, w.start + kLongestWord);
        words << w;
    }
    // The words agreement committed past the pause that say the last of
    // these again are the same audio, placed late.
    QList<TimedWord> later;
    for (const TimedWord& w : committed_.words()) {
        if (middle(w) >= to) later << w;
    }
    Micros replaced = to;
    if (const int repeated = CommitPolicy::repeatedTail(later, words); repeated > 0) {
        replaced = std::max(replaced, middle(later[repeated - 1]) + Micros{1});
    }
    committed_.replace(from, replaced, words);
    anchor_ = to;
    QList<TimedWord> tail;
    for (const TimedWord& w : hypothesis_) {
        if (middle(w) >= replaced) tail << w;
    }
    hypothesis_ = tail;
    if (!words.isEmpty()) rejectionStreak_ = 0;
    // Speech of the stretch that no word covers is decoded again on its own.
    const Micros checked = std::max(checkedUntil_, to);
    checkedUntil_ = std::min(checkedUntil_, from);
    committed_.fill(decodeUnheard(checked));
    SessionTickResult r;
    r.decoded = true;
    r.newlyCommitted = words;
    r.hypothesis = hypothesis_;
    r.committedUntil = committed_.cursor();
    r.rawWords = heard;
    CommitDecision d;
    d.agreed = int(words.size());
    d.committed = words;
    d.pending = hypothesis_;
    d.lastCommittedEnd = committed_.cursor();
    r.commit = std::move(d);
    r.windowStart = from;
    r.windowEnd = to;
    return r;
}

QList<TimedWord> LongWhisperSlidingSession::commit(const QList<TimedWord>& words) { return committed_.append(words); }

WhisperDecodeResult LongWhisperSlidingSession::runDecoder(Micros from, Micros to, const std::optional<QString>& prompt) {
    const std::vector<float> samples = drafter_->range(from, to);
    inFlight_ = true;
    struct Landed {
        LongWhisperSlidingSession* s;
        ~Landed() {
            s->inFlight_ = false;
            s->decodeCount_ += 1;
        }
    } landed{this};
    return decoder_(samples, from, prompt);
}

QList<TimedWord> LongWhisperSlidingSession::notSaidNearby(const QList<TimedWord>& heard, Micros from, Micros to,
                                                          const QList<TimedWord>& words) {
    const Micros reach = CommitPolicy::kReheardSpan;
    QStringList near;
    for (const TimedWord& w : words) {
        if (w.end > from - reach && w.start < to + reach) near << w.text;
    }
    QStringList heardTexts;
    for (const TimedWord& w : heard) heardTexts << w.text;
    const SpokenNumbers::Folded said = SpokenNumbers::fold(near);
    const SpokenNumbers::Folded again = SpokenNumbers::fold(heardTexts);
    QList<bool> repeated(heard.size(), false);
    for (qsizetype i = 0; i + 1 < again.tokens.size(); ++i) {
        for (qsizetype j = 0; j + 1 < said.tokens.size(); ++j) {
            if (again.tokens[i] != said.tokens[j] || again.tokens[i + 1] != said.tokens[j + 1]) continue;
            repeated[again.words[i]] = true;
            repeated[again.words[i + 1]] = true;
            break;
        }
    }
    // Mostly said again: the whole of it is the crowded words' audio.
    if (2 * repeated.count(true) >= heard.size()) return {};
    QList<TimedWord> out;
    for (qsizetype i = 0; i < heard.size(); ++i) {
        if (!repeated[i]) out << heard[i];
    }
    return out;
}

QList<TimedWord> LongWhisperSlidingSession::decodeUnheard(Micros until, const QList<TimedWord>& also) {
    QList<TimedWord> later;
    if (until <= checkedUntil_) return later;
    const QList<Span> pieces = unheardSpeech(checkedUntil_, until, committed_.words() + also);
    checkedUntil_ = until;
    const Micros audioEnd = drafter_->audioEnd();
    for (const Span& piece : pieces) {
        for (Micros from = piece.from; from < piece.to;) {
            const Micros to = std::min(piece.to, from + kMaxWindow - 2 * kWordReach);
            // A little of the audio around the piece, and never under the
            // shortest window; unprompted, so nothing tempts whisper to skip.
            Micros start = std::max(Micros{0}, from - kWordReach);
            Micros end = std::min(audioEnd, to + kWordReach);
            if (end - start < kMinWindow) {
                const Micros grow = (kMinWindow - (end - start)) / 2;
                start = std::max(Micros{0}, start - grow);
                end = std::min(audioEnd, std::max(end + grow, start + kMinWindow));
            }
            QList<TimedWord> heard;
            for (const TimedWord& w : runDecoder(start, end, std::nullopt).words) {
                const Micros middle = (w.start + w.end) / 2;
                if (middle >= from && middle < to) heard << w;
            }
            redecodedSpans_ += 1;
            // Whisper may have crowded the words of this speech into the
            // words next to it (committed, or the stop's tail): what says
            // two of their words in a row again is theirs, and stays out.
            heard = notSaidNearby(heard, from, to, committed_.words() + also);
            QList<TimedWord> behind;
            for (const TimedWord& w : heard) (w.end <= committed_.cursor() ? behind : later) << w;
            committed_.fill(behind);
            from = to;
        }
    }
    return later;
}

SessionTickResult LongWhisperSlidingSession::tick(bool force) {
    requireOpen();
    SessionTickResult r;
    r.committedUntil = committed_.cursor();
    if (inFlight_) {
        r.skipReason = u"decode уже в полёте"_s;
        return r;
    }
    if (!force) {
        // A pause past the anchor ends whole sentences: they are decoded on
        // their own (also while the gate holds the ticks back in the pause)
        // and stand in place of what agreement committed of them, so no
        // join of two windows falls inside a sentence.
        if (const std::optional<Micros> end = sentencesEnd(false)) return commitSentences(*end);
        // Speech with no pause for a window's length: agreement alone, and
        // the next sentences start at the last pause it committed past.
        if (drafter_->audioEnd() - anchor_ > kMaxWindow) {
            const QList<Micros> passed = pausesIn(anchor_, committed_.cursor());
            anchor_ = passed.isEmpty() ? std::max(anchor_, committed_.cursor()) : passed.last();
        }
        const SilenceGateDecision gate = gate_.decide();
        if (!gate.allow) {
            r.skipReason = gate.reason;
            r.hypothesis = hypothesis_;
            return r;
        }
    }
    const Micros audioEnd = drafter_->audioEnd();
    Micros windowStart = std::max(Micros{0}, committed_.cursor() - kBackoff);
    const Micros length = audioEnd - windowStart;
    if (length < kMinWindow) {
        r.skipReason = u"window too short "_s + QString::number(duration_cast<milliseconds>(length).count()) +
                       u"ms < "_s + QString::number(duration_cast<milliseconds>(kMinWindow).count()) + u"ms"_s;
        r.hypothesis = hypothesis_;
        return r;
    }
    if (!force) return decodeWindow(windowStart, std::min(audioEnd, windowStart + kMaxWindow), false);
    // The stop, where the speech had pauses: the rest in stretches of whole
    // sentences, each at most a window, from the anchor to the audio's end.
    if (sentenceDecodes_ > 0 || !pausesIn(anchor_, audioEnd).isEmpty()) {
        QList<TimedWord> heard;
        std::optional<SessionTickResult> last;
        while (const std::optional<Micros> end = sentencesEnd(true)) {
            last = commitSentences(*end);
            heard += last->newlyCommitted;
        }
        if (speech_.isEmpty() || speech_.last().to <= anchor_) {
            committed_.fill(decodeUnheard(audioEnd));
            hypothesis_.clear();
            SessionTickResult r = last.value_or(SessionTickResult{});
            r.decoded = true;
            r.newlyCommitted = heard;
            r.hypothesis = {};
            r.committedUntil = committed_.cursor();
            return r;
        }
        // Speech that runs on past a window without a pause: the windows
        // below, from the cursor.
        windowStart = std::max(Micros{0}, committed_.cursor() - kBackoff);
    }
    // The final hears everything: while more than a window is uncommitted
    // (decodes fell behind the speech), each window's own words stand, as
    // the final's last window's do, and the next one starts behind them.
    // A window ends in a pause where there is one: cut inside a word, its
    // edge loses or doubles that word.
    QList<TimedWord> caughtUp;
    while (audioEnd - windowStart > kMaxWindow) {
        const Micros windowEnd = pauseBefore(windowStart, windowStart + kMaxWindow);
        const SessionTickResult part = decodeFinalWindow(windowStart, windowEnd, true);
        caughtUp += part.newlyCommitted;
        if (part.newlyCommitted.isEmpty()) {
            // Nothing to commit before the edge: the audio up to the first
            // word still to come (or the edge) holds none.
            committed_.skipTo(part.hypothesis.isEmpty() ? windowEnd - kBackoff : part.hypothesis.first().start);
        }
        // Always forward, whatever the words' times.
        if (std::max(Micros{0}, committed_.cursor() - kBackoff) <= windowStart) committed_.skipTo(windowEnd - kBackoff);
        windowStart = std::max(Micros{0}, committed_.cursor() - kBackoff);
    }
    SessionTickResult last = decodeFinalWindow(windowStart, audioEnd, false);
    // Now and then whisper ends a long window seconds before its audio: the
    // words it heard stand, and the speech after them gets a window of its
    // own, as long as each one starts later than the one before.
    const Micros speechEnd = std::min(audioEnd, lastSpeechEnd_);
    while (true) {
        const Micros heard =
            hypothesis_.isEmpty() ? committed_.cursor() : std::max(committed_.cursor(), hypothesis_.last().end);
        const Micros nextStart = std::max(Micros{0}, heard - kBackoff);
        if (speechEnd - heard < kUnheardSpeech || nextStart <= windowStart) break;
        caughtUp += last.newlyCommitted + commit(hypothesis_);
        committed_.skipTo(heard);
        hypothesis_.clear();
        windowStart = nextStart;
        last = decodeFinalWindow(windowStart, audioEnd, true);
    }
    // The stop's text is the committed words and the tail after them:
    // speech neither covers is decoded again on its own.
    QList<TimedWord> unheard = decodeUnheard(audioEnd, hypothesis_);
    if (!unheard.isEmpty()) {
        hypothesis_ += unheard;
        std::stable_sort(hypothesis_.begin(), hypothesis_.end(),
                         [](const TimedWord& a, const TimedWord& b) { return a.start < b.start; });
        last.hypothesis = hypothesis_;
    }
    last.newlyCommitted = caughtUp + last.newlyCommitted;
    return last;
}

SessionTickResult LongWhisperSlidingSession::decodeFinalWindow(Micros windowStart, Micros windowEnd, bool standAlone) {
    SessionTickResult r = decodeWindow(windowStart, windowEnd, standAlone);
    // Now and then whisper ends a window on the committed words it hears
    // again, and says nothing of the speech after them. The final has no
    // later window to catch up: once more from the committed end, unprompted.
    const Micros cursor = committed_.cursor();
    if (r.newlyCommitted.isEmpty() && r.hypothesis.isEmpty() && windowStart < cursor &&
        std::min(windowEnd, lastSpeechEnd_) - cursor >= kUnheardSpeech) {
        r = decodeWindow(cursor, windowEnd, standAlone, false);
    }
    return r;
}

std::optional<QString> LongWhisperSlidingSession::promptBefore(Micros windowStart) const {
    const PromptDecision decision =
        LongSessionPromptPolicy::decide(committed_.isEmpty(), rejectionStreak_, gate_.silentTicks());
    if (!decision.on || !prompt_) return std::nullopt;
    // Only the words the window does not hear again: handed the words of
    // its own first seconds as the text before them, whisper skips that
    // audio and crowds the new words' times toward the window's start,
    // where they pass for committed ones and are lost.
    QStringList words;
    for (const TimedWord& w : committed_.words()) {
        if (w.end > windowStart) break;
        words << w.text;
    }
    return prompt_(words, decision.budget);
}

SessionTickResult LongWhisperSlidingSession::decodeWindow(Micros windowStart, Micros windowEnd, bool standAlone,
                                                          bool prompted) {
    SessionTickResult r;
    const QList<TimedWord> words =
        runDecoder(windowStart, windowEnd, prompted ? promptBefore(windowStart) : std::nullopt).words;
    // A window that stands alone agrees with itself.
    CommitDecision commit = CommitPolicy::evaluate(committed_.cursor(), words, standAlone ? words : previous_,
                                                   speechEnds_, windowEnd, committed_.words());
    if (!commit.committed.isEmpty()) {
        commit.committed = this->commit(commit.committed);
        commit.lastCommittedEnd = committed_.cursor();
        rejectionStreak_ = 0;
        // Speech behind the new cursor that no committed word covers is
        // lost unless it is decoded now, while the spill still holds it.
        committed_.fill(decodeUnheard(committed_.cursor()));
    } else if (!words.isEmpty() && !previous_.isEmpty()) {
        rejectionStreak_ += 1;
    }
    hypothesis_ = commit.pending;
    previous_ = words;
    r.decoded = true;
    r.newlyCommitted = commit.committed;
    r.hypothesis = hypothesis_;
    r.committedUntil = committed_.cursor();
    r.rawWords = words;
    r.commit = std::move(commit);
    r.windowStart = windowStart;
    r.windowEnd = windowEnd;
    return r;
}

void LongWhisperSlidingSession::close() {
    if (closed_) return;
    closed_ = true;
    if (drafter_) drafter_->close();
}

}  // namespace varnel
