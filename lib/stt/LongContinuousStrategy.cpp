/*
 * Feeds incoming audio to a sliding-window recognition session and republishes its words as
 * partial results and one final result per segment. A timer runs tick, which decodes
 * synchronously, compares decoding progress with the audio's end and emits committed and tentative
 * text. Opening a session may finish later, so chunks wait in pending_ until sessionReady replays
 * them. generation_ ties each open to its request: a newer start or a stop makes older ones stale.
 * finish closes the session and, except at the end of the stream or after stop, starts the next;
 * openSession must come first to clear stopped_.
 */
#include "stt/LongContinuousStrategy.h"

#include "core/Async.h"
#include "core/Errors.h"
#include "core/FileLogger.h"
#include "stt/SttFinalizePipeline.h"
#include "stt/WhisperTextFilter.h"

#include <QDir>
#include <exception>
#include <utility>

namespace varnel {

using namespace Qt::StringLiterals;
using std::chrono::duration_cast;
using std::chrono::microseconds;
using std::chrono::milliseconds;

namespace {

QString longWordsText(const QList<TimedWord>& words) {
    QStringList out;
    for (const TimedWord& w : words) out << w.text;
    return out.join(u' ');
}

// Truncates towards zero, so 1999 microseconds become 1 ms.
qint64 longMs(microseconds t) { return duration_cast<milliseconds>(t).count(); }

}  // namespace

// A tick interval of zero or less becomes 500 ms, and a null clock becomes the system clock, so
// later code uses both without testing them.
LongContinuousStrategy::LongContinuousStrategy(LongWhisperSlidingSession::WindowDecoder decoder, QString spillDir,
                                               HallucinationGuard guard,
                                               LongWhisperSlidingSession::CommittedPrompt prompt,
                                               std::shared_ptr<FileLogger> logger, int tickIntervalMs,
                                               std::shared_ptr<EngineClock> clock, DrafterOpener opener)
    : decoder_(std::move(decoder)),
      spillDir_(std::move(spillDir)),
      guard_(guard),
      prompt_(std::move(prompt)),
      logger_(std::move(logger)),
      tickIntervalMs_(tickIntervalMs > 0 ? tickIntervalMs : 500),
      clock_(clock ? std::move(clock) : EngineClock::system()),
      opener_(std::move(opener)) {
    // The default opener works synchronously and turns a throw into a failed future, so
    // sessionReady handles every failure in one place. Its future is already finished, which makes
    // startSession complete before it returns.
    if (!opener_) {
        opener_ = [](const QString& folder, const QString& id) -> QFuture<std::shared_ptr<SessionAudioDrafter>> {
            try {
                return readyFuture(std::shared_ptr<SessionAudioDrafter>(SessionAudioDrafter::open(folder, id)));
            } catch (...) {
                return failedFuture<std::shared_ptr<SessionAudioDrafter>>(std::current_exception());
            }
        };
    }
}

LongContinuousStrategy::~LongContinuousStrategy() { stop(); }

void LongContinuousStrategy::debug(const QString& message) const {
    if (logger_) logger_->log(u"LongContinuousStrategy"_s, message);
}

// Words with a confidence of zero or below count as unscored and are left out of sum and divisor:
// 0.8, 0 and 0.6 give 0.7, not 0.47. With no scored word the result is empty and the caller picks
// its own fallback.
std::optional<double> LongContinuousStrategy::averageConfidence(const QList<TimedWord>& words) {
    double sum = 0;
    int n = 0;
    for (const TimedWord& w : words) {
        if (w.confidence > 0) {
            sum += w.confidence;
            ++n;
        }
    }
    if (n == 0) return std::nullopt;
    return sum / n;
}

// Resets what belongs to the whole stream. The timing statistics and the highest voice confidence
// are reset only here, so they carry on across the segments that finish chains together.
void LongContinuousStrategy::openSession(std::optional<std::vector<float>> prefill) {
    stopped_ = false;
    stats_.reset();
    decodedUntil_ = microseconds{0};
    // Listeners last told that decoding is behind would otherwise keep that state into the new
    // stream.
    if (behind_) Q_EMIT backlogChanged(false, 0);
    behind_ = false;
    dedup_.reset();
    maxVadConfidence_ = 0;
    startSession(std::move(prefill));
}

void LongContinuousStrategy::startSession(std::optional<std::vector<float>> prefill) {
    const QString id = SessionAudioDrafter::newSessionId();
    // Each start takes a new number, and the callback carries it along; a mismatch later means
    // another start or a stop came in between.
    const int generation = ++generation_;
    opening_ = true;
    // Both fields must be set before the opener runs, because a finished future leads straight
    // into sessionReady, which clears opening_ and drains pending_.
    pending_.clear();
    QFuture<std::shared_ptr<SessionAudioDrafter>> opened = opener_(spillDir_, id);
    if (opened.isFinished()) {
        sessionReady(generation, id, std::move(prefill), opened);
        return;
    }
    // Passing this as context runs the continuation on this object's thread and drops it if the
    // object is gone. Taking the future rather than its value lets failures reach sessionReady
    // too.
    opened.then(this, [this, generation, id, prefill = std::move(prefill)](
                          QFuture<std::shared_ptr<SessionAudioDrafter>> f) mutable {
        sessionReady(generation, id, std::move(prefill), f);
    });
}

void LongContinuousStrategy::sessionReady(int generation, const QString& id,
                                          std::optional<std::vector<float>> prefill,
                                          QFuture<std::shared_ptr<SessionAudioDrafter>> opened) {
    std::shared_ptr<SessionAudioDrafter> drafter;
    try {
        drafter = opened.result();
        if (!drafter) throw StateError(u"no drafter"_s);
    } catch (...) {
        // A stale failure must leave opening_ and pending_ alone, since they may already belong to
        // a newer open.
        if (generation != generation_) return;
        debug(u"session open FAILED: "_s + currentErrorText());
        // With neither a session nor an open under way, pushAudio drops chunks until a later start
        // succeeds.
        opening_ = false;
        pending_.clear();
        return;
    }
    if (generation != generation_) {
        debug(u"stale open ignored: gen="_s + QString::number(generation) + u" current="_s +
              QString::number(generation_) + u" — closing drafter"_s);
        // No session will take over this drafter, so it is closed here.
        drafter->close();
        return;
    }
    auto session = std::make_unique<LongWhisperSlidingSession>(decoder_, drafter, prompt_, clock_);
    const std::size_t prefillSamples = prefill ? prefill->size() : 0;
    // The prefill goes in before the waiting chunks, which keeps the audio in time order.
    if (prefill && !prefill->empty()) session->prefill(*prefill);
    session_ = std::move(session);
    opening_ = false;
    const std::size_t drained = pending_.size();
    // session_ is already set, so pushAudio appends these chunks to the session instead of
    // queueing them again.
    std::deque<AudioChunk> queued;
    queued.swap(pending_);
    for (const AudioChunk& c : queued) pushAudio(c);
    ensureTickTimer();
    debug(u"session opened: session="_s + drafter->sessionId() + u", prefill_seeded="_s +
          QString::number(prefillSamples) + u"smp, pending_drained="_s + QString::number(drained));
    Q_UNUSED(id);
}

void LongContinuousStrategy::ensureTickTimer() {
    // An active timer is left running; restarting it on every chunk would keep pushing the next
    // tick back.
    if (tickTimer_ && tickTimer_->isActive()) return;
    tickTimer_ = clock_->start(milliseconds(tickIntervalMs_), [this] { tick(); }, true);
}

void LongContinuousStrategy::stopTickTimer() {
    if (tickTimer_) tickTimer_->cancel();
    tickTimer_.reset();
}

void LongContinuousStrategy::pushAudio(const AudioChunk& chunk) {
    // Updated even for a chunk that is dropped below; finish hands this maximum to the text
    // filter.
    maxVadConfidence_ = std::max(maxVadConfidence_, chunk.vadConfidence);
    if (session_) {
        try {
            session_->append(chunk);
        } catch (...) {
            debug(u"[LONG] append failed: "_s + currentErrorText());
        }
        ensureTickTimer();
        return;
    }
    if (opening_) {
        // When the queue is full the oldest chunk goes, so a slow open costs the start of the
        // audio and keeps the newest.
        if (pending_.size() >= std::size_t(kMaxPendingChunks)) {
            pending_.pop_front();
            debug(u"pending queue overflow (>200 chunks) — drop head"_s);
        }
        pending_.push_back(chunk);
    }
}

void LongContinuousStrategy::tick() {
    if (!session_ || tickInFlight_) return;
    tickInFlight_ = true;
    // Clears the flag on every way out, including the early return and an exception; a flag left
    // set would block all later ticks.
    struct Clear {
        bool& flag;
        ~Clear() { flag = false; }
    } clear{tickInFlight_};
    try {
        // Measured before this tick's decode. The signal goes out only when the state changes, and
        // a backlog of exactly kBehindMs counts as caught up.
        const qint64 backlog = backlogMs();
        if (backlog > kBehindMs && !behind_) {
            behind_ = true;
            debug(u"[LONG] ⚠ decodes behind real time: backlog="_s + QString::number(backlog) + u"ms"_s);
            Q_EMIT backlogChanged(true, backlog);
        } else if (backlog <= kBehindMs && behind_) {
            behind_ = false;
            debug(u"[LONG] decodes caught up: backlog="_s + QString::number(backlog) + u"ms"_s);
            Q_EMIT backlogChanged(false, backlog);
        }
        const auto started = clock_->now();
        const SessionTickResult r = session_->tick(false);
        const qint64 wall = longMs(clock_->now() - started);
        if (!r.decoded) {
            const int decodes = session_->decodeCount();
            if (decodes > 0 && decodes % 20 == 0) {
                debug(u"[LONG] tick skipped: "_s + r.skipReason + u" (decodes="_s + QString::number(decodes) + u")"_s);
            }
            return;
        }
        // Only ticks that decoded are counted, so skipped ones don't pull the timing figures down.
        stats_.add(wall);
        decodedUntil_ = std::max(decodedUntil_, r.windowEnd);
        const CommitDecision& c = *r.commit;
        debug(u"[LONG] tick#"_s + QString::number(stats_.count()) + u" audio=["_s + QString::number(longMs(r.windowStart)) +
              u".."_s + QString::number(longMs(r.windowEnd)) + u"]ms raw="_s +
              QString::number(r.rawWords ? r.rawWords->size() : -1) + u" la2match="_s + QString::number(c.agreed) +
              u"/"_s + QString::number(c.previousFresh) + u" commit=+"_s + QString::number(r.newlyCommitted.size()) +
              u" cum="_s + QString::number(session_->committedWords().size()) + u" cur="_s +
              QString::number(longMs(r.committedUntil)) + u"ms hyp="_s + QString::number(r.hypothesis.size()) +
              u" rej="_s + c.reasonsText() + u" wall="_s + QString::number(wall) + u"ms"_s);
        if (wall > kSlowTickMs) debug(u"[LONG] ⚠ slow decode tick: "_s + QString::number(wall) + u"ms"_s);
        if (stats_.count() % 10 == 0) {
            const DecodeStats::Summary s = stats_.summary();
            debug(u"[LONG] decode "_s + s.toString() + (s.p95 > kJankyP95Ms ? u" ⚠ JANKY (p95>300ms)"_s : QString()));
        }
        emitPartials(r);
    } catch (...) {
        debug(u"[LONG] tick failed: "_s + currentErrorText() + u"\n"_s);
    }
}

// Audio not yet covered, counted from the later of the last decoded window's end and the commit
// point: audio to 12 s, decoded to 9 s and committed to 7 s gives 3000 ms.
qint64 LongContinuousStrategy::backlogMs() const {
    if (!session_) return 0;
    return longMs(session_->drafter().audioEnd() - std::max(decodedUntil_, session_->committedUntil()));
}

// One tick can send two partials: first the committed text, when it grew, then a preview of
// committed text plus hypothesis. Only the preview passes through dedup_, so a new commit is never
// held back. The preview's confidence covers the hypothesis words alone.
void LongContinuousStrategy::emitPartials(const SessionTickResult& r) {
    const QList<TimedWord> committed = session_->committedWords();
    const QString committedText = dedupNgrams(longWordsText(committed));
    const int committedCount = int(committed.size());
    if (!r.newlyCommitted.isEmpty()) {
        Q_EMIT partialResults(PartialResult{committedText, averageConfidence(committed).value_or(0.95), true,
                                            committedCount, committedText});
    }
    if (!r.hypothesis.isEmpty()) {
        const QString tail = longWordsText(r.hypothesis);
        // Repeats are removed from the joined text, so one that spans the seam between committed
        // words and tail is seen as well.
        const QString preview = dedupNgrams(committedText.isEmpty() ? tail : committedText + u' ' + tail);
        if (dedup_.shouldEmit(preview, longMs(clock_->now()))) {
            Q_EMIT partialResults(PartialResult{preview, averageConfidence(r.hypothesis).value_or(0.5), false,
                                                committedCount,
                                                committedText.isEmpty() ? std::nullopt
                                                                        : std::optional<QString>(committedText)});
        }
    }
}

// Decodes the rest before returning, so the future is already finished. Failures don't reach the
// caller as exceptions from the decode; they become a result without text and with a reason.
QFuture<FinalResult> LongContinuousStrategy::finish(const QString& trigger) {
    stopTickTimer();
    const bool endStream = trigger == u"endStream"_s;
    std::unique_ptr<LongWhisperSlidingSession> session = std::move(session_);
    if (!session) {
        debug(u"finalize skipped (trigger="_s + trigger + u"): no active session"_s);
        // An open already under way is left alone, because starting again would clear the chunks
        // waiting for it. After a failed open this is the retry.
        if (!endStream && !opening_ && !stopped_) startSession(std::nullopt);
        const auto empty = SttFinalizePipeline::emit(SttDecodeType::whisper, microseconds{0}, microseconds{0},
                                                     std::nullopt, true, u"no-active-session"_s, logger_.get());
        return readyFuture(*empty);
    }
    std::optional<QString> text;
    QString reason;
    double confidence = 0;
    qint64 audioMs = 0;
    try {
        // Multiplying first keeps fractions of a second: 40000 samples give 2500 ms.
        audioMs = session->drafter().totalSamples() * 1000 / 16000;
        // Worked out from the local session, since session_ has been moved from and backlogMs
        // would return 0.
        const qint64 backlog = longMs(session->drafter().audioEnd() - std::max(decodedUntil_, session->committedUntil()));
        if (behind_ || backlog > kBehindMs) {
            debug(u"[LONG] stop decodes the backlog: backlog="_s + QString::number(backlog) + u"ms, limit="_s +
                  QString::number(stopLimitMs(backlog)) + u"ms"_s);
        }
        const SessionTickResult r = session->finish();
        if (r.rawWords) {
            QStringList shown;
            for (const TimedWord& w : *r.rawWords) shown << w.toString();
            debug(u"[LONG] final window ["_s + QString::number(longMs(r.windowStart)) + u".."_s +
                  QString::number(longMs(r.windowEnd)) + u"]ms words: "_s + shown.join(u", "_s));
        }
        const QList<TimedWord> committed = session->committedWords();
        // A reference into the session, valid only until the session is reset further down.
        const QList<TimedWord>& tail = session->hypothesisWords();
        const QString committedText = longWordsText(committed);
        const QString tailText = longWordsText(tail);
        const QString raw = committedText.isEmpty() ? tailText
                            : tailText.isEmpty()    ? committedText
                                                    : committedText + u' ' + tailText;
        const auto filtered = filterWhisperText(raw, guard_, int(audioMs), maxVadConfidence_);
        debug(u"[LONG] FINAL: raw_len="_s + QString::number(raw.size()) + u" filtered_len="_s +
              QString::number(filtered ? filtered->size() : 0) + u" (commits="_s + QString::number(committed.size()) +
              u", tail="_s + QString::number(tail.size()) + u", inferences="_s +
              QString::number(session->decodeCount()) + u", drafter_audioMs="_s + QString::number(audioMs) + u")"_s);
        if (stats_.count() > 0) {
            const DecodeStats::Summary s = stats_.summary();
            debug(u"[LONG] FINAL telemetry: "_s + s.toString() + (s.p95 > kJankyP95Ms ? u" ⚠ JANKY p95>300ms"_s : QString()));
        }
        // If the filter rejects the whole text, the committed words still stand and only the tail
        // is lost. The reason guard-rejected is therefore given only when the committed text is
        // blank too.
        const QString finalText = filtered ? *filtered : committedText;
        if (finalText.trimmed().isEmpty()) {
            reason = filtered ? u"empty-final"_s : u"guard-rejected"_s;
        } else {
            text = finalText;
            confidence = averageConfidence(committed + tail).value_or(0);
        }
        Q_UNUSED(r);
    } catch (...) {
        debug(u"[LONG] finalize failed: "_s + currentErrorText() + u"\n"_s);
        text.reset();
        reason = u"finalize-exception"_s;
        confidence = 0;
    }
    // A failing close must not cost the caller the text already decoded.
    try {
        session->close();
    } catch (...) {
    }
    session.reset();
    dedup_.reset();
    decodedUntil_ = microseconds{0};
    // The flag is cleared before the signal goes out, so a slot that calls back in finds the new
    // state.
    if (std::exchange(behind_, false)) Q_EMIT backlogChanged(false, 0);
    // The next session starts before the result is built, so audio that follows has somewhere to
    // go.
    if (!endStream && !opening_ && !stopped_) startSession(std::nullopt);
    const auto final = SttFinalizePipeline::emit(SttDecodeType::whisper, microseconds{0}, microseconds(audioMs * 1000),
                                                 text, true,
                                                 reason.isEmpty() ? std::nullopt : std::optional<QString>(reason),
                                                 logger_.get(), microseconds{0}, confidence);
    return readyFuture(*final);
}

// Discards the session without a last decode. Raising generation_ makes a pending open close its
// own drafter when it arrives, and stopped_ keeps finish from starting another session. A repeated
// call finds no session to close.
void LongContinuousStrategy::stop() {
    generation_ += 1;
    stopped_ = true;
    stopTickTimer();
    opening_ = false;
    pending_.clear();
    if (auto session = std::move(session_)) {
        try {
            session->close();
        } catch (...) {
        }
    }
}

}  // namespace varnel
