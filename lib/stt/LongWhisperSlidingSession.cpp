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
    if (length > kMaxWindow) windowStart = audioEnd - kMaxWindow;
    const std::vector<float> samples = drafter_->window(windowStart, audioEnd);
    const PromptDecision decision =
        LongSessionPromptPolicy::decide(committed_.isEmpty(), rejectionStreak_, gate_.silentTicks());
    std::optional<QString> prompt;
    if (decision.on && prompt_) {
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
    CommitDecision commit = CommitPolicy::evaluate(committedEnd_, words, previous_, speechEnds_, audioEnd, committed_);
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
    r.windowEnd = audioEnd;
    return r;
}

void LongWhisperSlidingSession::close() {
    if (closed_) return;
    closed_ = true;
    if (drafter_) drafter_->close();
}

}  // namespace varnel
