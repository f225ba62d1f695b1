#pragma once

#include "benchmark/FlickerEvent.h"
#include "benchmark/StreamingQualitySnapshot.h"
#include "benchmark/TtftSample.h"

#include <QObject>
#include <QString>
#include <deque>
#include <functional>
#include <memory>
#include <optional>

namespace varnel {

class FileLogger;
struct FinalResult;
struct PartialResult;

// Watches one recognition session from the outside, without a reference
// text: time to first text, flicker and revisions of the partials, words
// seen in partials that never reach the finals, repetition in the finals
// and the rescoring outcomes. One session at a time; every record call
// without an open session does nothing.
//
// A record call is cheap: one prefix scan and one edit distance over the
// diverging tails of two partials. The session's lists are capped (1000
// TTFT samples; 10000 partials, stable partials and flicker events, the
// oldest dropped) and every whole-session figure is computed once, in
// endSession. Lines go to the given log under the tag "probe"; the
// "[metric_calc] " lines of the figures go to the debug print under
// STT_DEBUG. Main thread only.
class StreamingQualityProbe : public QObject {
    Q_OBJECT
public:
    // Milliseconds since the epoch; the program's is the wall clock.
    using Clock = std::function<qint64()>;

    static constexpr int kMaxTtftSamples = 1000;
    static constexpr int kMaxEntries = 10000;
    static constexpr qint64 kLongSessionMs = 30 * 60 * 1000;

    explicit StreamingQualityProbe(std::shared_ptr<FileLogger> log = nullptr, Clock clock = {},
                                   QObject* parent = nullptr);
    ~StreamingQualityProbe() override;

    // Throws StateError while a session is open (that session is kept).
    void beginSession(const QString& sessionId);
    bool hasOpenSession() const { return sessionId_.has_value(); }
    const std::optional<QString>& sessionId() const { return sessionId_; }
    // The probe's "now".
    qint64 nowMs() const { return clock_(); }

    // Starts a TTFT measurement now (speech began).
    void markAudioStart();
    void recordPartial(const PartialResult& partial);
    void recordFinal(const FinalResult& final);
    void recordRescore(bool accepted, qint64 latencyMs);

    // Closes the session and gives its snapshot, also published and kept
    // as lastSnapshot. The duration runs to endedAtMs when given (a caller
    // that computes the figures later than the session really ended),
    // else to now. Throws StateError without an open session.
    StreamingQualitySnapshot endSession(std::optional<qint64> endedAtMs = std::nullopt);
    const std::optional<StreamingQualitySnapshot>& lastSnapshot() const { return lastSnapshot_; }

    // The collected lists of the current or last session.
    const std::deque<QString>& partials() const { return partials_; }
    const std::deque<QString>& stablePartials() const { return stablePartials_; }
    const std::deque<FlickerEvent>& flickerEvents() const { return flicker_; }
    const std::deque<TtftSample>& ttftSamples() const { return ttft_; }
    const QString& finalText() const { return finalText_; }

Q_SIGNALS:
    void changed();
    void snapshotPublished(const varnel::StreamingQualitySnapshot& snapshot);

private:
    bool logging() const;
    void log(const QString& line) const;

    std::shared_ptr<FileLogger> log_;
    Clock clock_;

    std::optional<QString> sessionId_;
    std::optional<qint64> sessionStartMs_;
    std::optional<qint64> audioStartMs_;
    bool firstPartialSeen_ = false;
    QString lastPartialText_;
    std::optional<int> lastCommittedWords_;
    std::optional<QString> lastCommittedText_;
    std::deque<QString> partials_;
    std::deque<QString> stablePartials_;
    std::deque<FlickerEvent> flicker_;
    std::deque<TtftSample> ttft_;
    QString finalText_;
    int finalCount_ = 0;
    std::vector<qint64> rescoreLatencies_;
    int rescoreCount_ = 0;
    int rescoreRejected_ = 0;
    std::optional<StreamingQualitySnapshot> lastSnapshot_;
};

}  // namespace varnel
