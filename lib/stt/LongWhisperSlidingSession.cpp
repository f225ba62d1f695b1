#include "stt/LongWhisperSlidingSession.h"

#include "audio/AudioChunk.h"
#include "core/Errors.h"
#include "stt/CommitPolicy.h"
#include "stt/LongSessionPromptPolicy.h"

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
    drafter_->append(std::span<const float>(chunk.samples.constData(), std::size_t(chunk.samples.size())));
    gate_.update(!chunk.metrics.isSilent);
    if (!chunk.metrics.isSilent) lastSpeechEnd_ = drafter_->audioEnd();
    if (chunk.isFinal) {
        speechEnds_ << drafter_->audioEnd();
        while (speechEnds_.size() > kMaxSpeechEnds) speechEnds_.removeFirst();
    }
}

void LongWhisperSlidingSession::prefill(std::span<const float> samples) {
    requireOpen();
    if (samples.empty()) return;
    drafter_->append(samples);
    gate_.update(true);
    lastSpeechEnd_ = drafter_->audioEnd();
}

QString LongWhisperSlidingSession::committedText() const {
    QStringList words;
    for (const TimedWord& w : committed_) words << w.text;
    return words.join(u' ');
}

SessionTickResult LongWhisperSlidingSession::tick(bool force) {
    requireOpen();
    SessionTickResult r;
    r.committedUntil = committedEnd_;
    if (inFlight_) {
        r.skipReason = u"decode уже в полёте"_s;
        return r;
    }
    if (!force) {
        const SilenceGateDecision gate = gate_.decide();
        if (!gate.allow) {
            r.skipReason = gate.reason;
            r.hypothesis = hypothesis_;
            return r;
        }
    }
    const Micros audioEnd = drafter_->audioEnd();
    Micros windowStart = std::max(Micros{0}, committedEnd_ - kBackoff);
    const Micros length = audioEnd - windowStart;
    if (length < kMinWindow) {
        r.skipReason = u"window too short "_s + QString::number(duration_cast<milliseconds>(length).count()) +
                       u"ms < "_s + QString::number(duration_cast<milliseconds>(kMinWindow).count()) + u"ms"_s;
        r.hypothesis = hypothesis_;
        return r;
    }
    if (!force) return decodeWindow(windowStart, std::min(audioEnd, windowStart + kMaxWindow), false);
    // The final hears everything: while more than a window is uncommitted
    // (decodes fell behind the speech), each window's own words stand, as
    // the final's last window's do, and the next one starts behind them.
    QList<TimedWord> caughtUp;
    while (audioEnd - windowStart > kMaxWindow) {
        const Micros windowEnd = windowStart + kMaxWindow;
        const SessionTickResult part = decodeFinalWindow(windowStart, windowEnd, true);
        caughtUp += part.newlyCommitted;
        if (part.newlyCommitted.isEmpty()) {
            // Nothing to commit before the edge: the audio up to the first
            // word still to come (or the edge) holds none.
            const Micros next = part.hypothesis.isEmpty() ? windowEnd - kBackoff : part.hypothesis.first().start;
            committedEnd_ = std::max(committedEnd_, next);
        }
        // Always forward, whatever the words' times.
        if (std::max(Micros{0}, committedEnd_ - kBackoff) <= windowStart) committedEnd_ = windowEnd - kBackoff;
        windowStart = std::max(Micros{0}, committedEnd_ - kBackoff);
    }
    SessionTickResult last = decodeFinalWindow(windowStart, audioEnd, false);
    // Now and then whisper ends a long window seconds before its audio: the
    // words it heard stand, and the speech after them gets a window of its
    // own, as long as each one starts later than the one before.
    const Micros speechEnd = std::min(audioEnd, lastSpeechEnd_);
    while (true) {
        const Micros heard =
            hypothesis_.isEmpty() ? committedEnd_ : std::max(committedEnd_, hypothesis_.last().end);
        const Micros nextStart = std::max(Micros{0}, heard - kBackoff);
        if (speechEnd - heard < kUnheardSpeech || nextStart <= windowStart) break;
        caughtUp += last.newlyCommitted + hypothesis_;
        committed_ += hypothesis_;
        committedEnd_ = heard;
        hypothesis_.clear();
        windowStart = nextStart;
        last = decodeFinalWindow(windowStart, audioEnd, true);
    }
    last.newlyCommitted = caughtUp + last.newlyCommitted;
    return last;
}

SessionTickResult LongWhisperSlidingSession::decodeFinalWindow(Micros windowStart, Micros windowEnd, bool standAlone) {
    SessionTickResult r = decodeWindow(windowStart, windowEnd, standAlone);
    // Now and then whisper ends a window on the committed words it hears
    // again, and says nothing of the speech after them. The final has no
    // later window to catch up: once more from the committed end, unprompted.
    if (r.newlyCommitted.isEmpty() && r.hypothesis.isEmpty() && windowStart < committedEnd_ &&
        std::min(windowEnd, lastSpeechEnd_) - committedEnd_ >= kUnheardSpeech) {
        r = decodeWindow(committedEnd_, windowEnd, standAlone, false);
    }
    return r;
}

SessionTickResult LongWhisperSlidingSession::decodeWindow(Micros windowStart, Micros windowEnd, bool standAlone,
                                                          bool prompted) {
    SessionTickResult r;
    const std::vector<float> samples = drafter_->range(windowStart, windowEnd);
    const PromptDecision decision =
        LongSessionPromptPolicy::decide(committed_.isEmpty(), rejectionStreak_, gate_.silentTicks());
    std::optional<QString> prompt;
    if (prompted && decision.on && prompt_) {
        // Only the words the window does not hear again: handed the words
        // of its own first seconds as the text before them, whisper skips
        // that audio and crowds the new words' times toward the window's
        // start, where they pass for committed ones and are lost.
        QStringList words;
        for (const TimedWord& w : committed_) {
            if (w.end > windowStart) break;
            words << w.text;
        }
        prompt = prompt_(words, decision.budget);
    }
    inFlight_ = true;
    QList<TimedWord> words;
    try {
        words = decoder_(samples, windowStart, prompt).words;
    } catch (...) {
        inFlight_ = false;
        decodeCount_ += 1;
        throw;
    }
    inFlight_ = false;
    decodeCount_ += 1;
    // A window that stands alone agrees with itself.
    CommitDecision commit = CommitPolicy::evaluate(committedEnd_, words, standAlone ? words : previous_, speechEnds_,
                                                   windowEnd, committed_);
    if (!commit.committed.isEmpty()) {
        committed_ += commit.committed;
        committedEnd_ = commit.lastCommittedEnd;
        rejectionStreak_ = 0;
    } else if (!words.isEmpty() && !previous_.isEmpty()) {
        rejectionStreak_ += 1;
    }
    hypothesis_ = commit.pending;
    previous_ = words;
    r.decoded = true;
    r.newlyCommitted = commit.committed;
    r.hypothesis = hypothesis_;
    r.committedUntil = committedEnd_;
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
