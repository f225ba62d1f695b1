#pragma once

#include "audio/AudioChunk.h"
#include "stt/DecodeStats.h"
#include "stt/EngineClock.h"
#include "stt/HallucinationGuard.h"
#include "stt/LongWhisperSlidingSession.h"
#include "stt/PartialDedup.h"
#include "stt/WhisperStrategy.h"

#include <QFuture>
#include <deque>
#include <functional>
#include <memory>

namespace varnel {

class FileLogger;

// Long dictation of realtime whisper (minutes): one LongWhisperSlidingSession
// per utterance stream, opened asynchronously (chunks that arrive meanwhile
// wait in a queue of at most 200), decoded on a periodic tick; committed
// words become stable partials, the uncommitted tail a throttled preview.
// finish turns the session into one final and, unless the stream ended,
// opens the next session (and spill file). Lines go to the debug log under
// "LongContinuousStrategy". A tick that finds more than kBehindMs of audio
// past the last decoded window says the decodes fell behind real time
// ("[LONG] ⚠ decodes behind real time: backlog=…ms") and emits
// backlogChanged(true, …), and backlogChanged(false, …) once they caught
// up; the stop decodes the whole backlog, and stopLimitMs says how long a
// caller should wait for it.
class LongContinuousStrategy : public WhisperStrategy {
    Q_OBJECT
public:
    using DrafterOpener = std::function<QFuture<std::shared_ptr<SessionAudioDrafter>>(const QString& folder,
                                                                                      const QString& sessionId)>;
    static constexpr int kMaxPendingChunks = 200;
    static constexpr qint64 kSlowTickMs = 500;
    static constexpr qint64 kJankyP95Ms = 300;
    static constexpr qint64 kBehindMs = 5000;
    // The stop's wait: a minute, and three times the backlog on top.
    static constexpr qint64 kStopBaseMs = 60000;
    static constexpr qint64 kStopPerBacklogMs = 3;
    static qint64 stopLimitMs(qint64 backlogMs) { return kStopBaseMs + kStopPerBacklogMs * std::max<qint64>(0, backlogMs); }

    LongContinuousStrategy(LongWhisperSlidingSession::WindowDecoder decoder, QString spillDir, HallucinationGuard guard,
                           LongWhisperSlidingSession::CommittedPrompt prompt, std::shared_ptr<FileLogger> logger,
                           int tickIntervalMs, std::shared_ptr<EngineClock> clock, DrafterOpener opener = {});
    ~LongContinuousStrategy() override;

    void start() override { openSession(std::nullopt); }
    void openSession(std::optional<std::vector<float>> prefill) override;
    void pushAudio(const AudioChunk& chunk) override;
    bool speechEndPending() const override { return false; }
    QFuture<FinalResult> finish(const QString& trigger) override;
    void stop() override;
    // One tick (the timer's work).
    void tick();

    LongWhisperSlidingSession* session() const { return session_.get(); }
    bool isOpening() const { return opening_; }
    int generation() const { return generation_; }
    std::size_t pendingChunks() const { return pending_.size(); }
    bool tickTimerRunning() const { return tickTimer_ && tickTimer_->isActive(); }
    const DecodeStats& stats() const { return stats_; }
    const PartialDedup& dedup() const { return dedup_; }
    // The audio past the last decoded window, and whether ticks found the
    // decodes behind real time.
    qint64 backlogMs() const;
    bool isBehind() const { return behind_; }

    // The mean confidence of the words above 0; none when there are none.
    static std::optional<double> averageConfidence(const QList<TimedWord>& words);

private:
    void startSession(std::optional<std::vector<float>> prefill);
    void sessionReady(int generation, const QString& id, std::optional<std::vector<float>> prefill,
                      QFuture<std::shared_ptr<SessionAudioDrafter>> opened);
    void ensureTickTimer();
    void stopTickTimer();
    void emitPartials(const SessionTickResult& r);
    void debug(const QString& message) const;

    LongWhisperSlidingSession::WindowDecoder decoder_;
    QString spillDir_;
    HallucinationGuard guard_;
    LongWhisperSlidingSession::CommittedPrompt prompt_;
    std::shared_ptr<FileLogger> logger_;
    int tickIntervalMs_;
    std::shared_ptr<EngineClock> clock_;
    DrafterOpener opener_;

    DecodeStats stats_;
    PartialDedup dedup_;
    std::deque<AudioChunk> pending_;
    std::unique_ptr<LongWhisperSlidingSession> session_;
    std::unique_ptr<EngineTimer> tickTimer_;
    bool tickInFlight_ = false;
    bool opening_ = false;
    bool stopped_ = false;
    int generation_ = 0;
    double maxVadConfidence_ = 0;
    std::chrono::microseconds decodedUntil_{0};
    bool behind_ = false;
};

}  // namespace varnel
