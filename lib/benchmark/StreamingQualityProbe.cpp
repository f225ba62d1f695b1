/*
 * Measures how steady and how fast streaming recognition is during one session. Partials and
 * finals are gathered between beginSession and endSession, with a new partial compared against the
 * previous one as it arrives; the rates and percentiles are worked out once, at the end. Recording
 * calls outside a session are ignored, whereas a wrong begin or end raises. The per-utterance
 * state is cleared at a final, while the collected texts and samples last for the session, and the
 * finished snapshot is both returned and published.
 */
#include "benchmark/StreamingQualityProbe.h"

#include "benchmark/MetricsNormalization.h"
#include "benchmark/StringDistance.h"
#include "core/AppLog.h"
#include "core/Errors.h"
#include "core/FileLogger.h"
#include "core/text/TextFormat.h"
#include "stt/FinalResult.h"
#include "stt/PartialResult.h"

#include <QDateTime>
#include <QHash>

#include <algorithm>
#include <cmath>

namespace varnel {

namespace {

const QString kTag = QStringLiteral("probe");

void metricLine(const QString& line) { AppLog::debugPrint(QStringLiteral("[metric_calc] ") + line); }

// Empty text counts as blank too, since all_of is true for an empty range.
bool isBlank(QStringView text) {
    return std::all_of(text.begin(), text.end(), [](QChar c) { return c.isSpace(); });
}

// Normalising first keeps changes of case or punctuation between partial and final from counting
// as different words.
QStringList probeWords(const QString& text) {
    return normalizeForProbe(text).split(u' ', Qt::SkipEmptyParts);
}

// Removes from the front, where the oldest entries are, and does nothing at or below the limit.
template <typename Seq>
void dropOldest(Seq& items, std::size_t keep) {
    while (items.size() > keep) items.pop_front();
}

// The share of partial words that never reach the finals, 0..1: each word
// counts as often as it occurs in the partial that holds it most often.
double wordDropRate(const QString& finalText, const std::deque<QString>& partials, bool debug) {
    if (partials.empty()) {
        if (debug) metricLine(QStringLiteral("wordDrop: no partials"));
        return 0;
    }
    QHash<QString, int> partialBag;
    for (const QString& partial : partials) {
        QHash<QString, int> counts;
        for (const QString& w : probeWords(partial)) ++counts[w];
        for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
            // The largest count is kept, not the sum, because successive partials repeat the same
            // words. "да да" and "да нет" give 2 for "да" and 1 for "нет"; against the final "да
            // нет" one of 3 is missing, a rate of 1/3.
            int& best = partialBag[it.key()];
            best = std::max(best, it.value());
        }
    }
    qint64 partialTotal = 0;
    for (int c : std::as_const(partialBag)) partialTotal += c;
    // Partials made only of punctuation have no words, and this return also protects the division
    // below.
    if (partialTotal == 0) {
        if (debug) metricLine(QStringLiteral("wordDrop: empty partial tokens"));
        return 0;
    }
    QHash<QString, int> finalBag;
    for (const QString& w : probeWords(finalText)) ++finalBag[w];
    if (finalBag.isEmpty()) {
        if (debug) metricLine(QStringLiteral("wordDrop: empty final, partialTotal=") + QString::number(partialTotal));
        return 1.0;
    }
    qint64 finalTotal = 0;
    for (int c : std::as_const(finalBag)) finalTotal += c;
    qint64 missing = 0;
    for (auto it = partialBag.cbegin(); it != partialBag.cend(); ++it) {
        // Clamping at 0 keeps extra occurrences in the final from making up for other words that
        // are missing.
        missing += std::max(0, it.value() - finalBag.value(it.key()));
    }
    const double rate = std::clamp(double(missing) / double(partialTotal), 0.0, 1.0);
    if (debug) {
        metricLine(QStringLiteral("wordDrop: partialBag=") + QString::number(partialTotal) + QStringLiteral(" finalBag=") +
                   QString::number(finalTotal) + QStringLiteral(" missing=") + QString::number(missing) +
                   QStringLiteral(" rate=") + formatFixed(rate, 3));
    }
    return rate;
}

// Nearest rank: the value at rank clamp(ceil(q * n), 1, n), counted from 1.
double nearestRank(const std::vector<qint64>& sorted, double q) {
    // The list must be sorted and not empty, as the clamp needs n to be at least 1. For 4 values,
    // q 0.5 gives rank 2 and q 0.95 gives ceil(3.8) = 4.
    const qsizetype n = qsizetype(sorted.size());
    const qsizetype rank = std::clamp(qsizetype(std::ceil(q * double(n))), qsizetype(1), n);
    return double(sorted[size_t(rank - 1)]);
}

// Decides whether a text change took back something already shown. Committed word counts are the
// better evidence and are used when both sides have them; the displayed text is the substitute.
bool isRevision(const FlickerEvent& e) {
    if (!e.prevCommittedWords || !e.newCommittedWords) {
        // Changes within the last three characters are tolerated: for a previous text of 10, a
        // common prefix of 7 is no revision and one of 6 is.
        return !e.prevText.isEmpty() && commonPrefixLength(e.prevText, e.newText) < e.prevText.size() - 3;
    }
    if (*e.newCommittedWords < *e.prevCommittedWords) return true;
    const QString prev = e.prevCommittedText.value_or(QString());
    if (prev.isEmpty()) return false;
    const QString next = e.newCommittedText.value_or(QString());
    // Committed text may only grow at its end, so a next text that does not begin with the
    // previous one is a revision even if its word count did not fall.
    return next.size() < prev.size() || !next.startsWith(prev);
}

// The share of the final's word trigrams that occur more than once, 0..1.
double duplicationRate(const QString& finalText, bool debug) {
    const QStringList words = probeWords(finalText);
    const qsizetype n = words.size();
    const qsizetype trigrams = std::max<qsizetype>(0, n - 2);
    qint64 duplicated = 0;
    double rate = 0;
    if (n >= 3) {
        QHash<QString, int> counts;
        for (qsizetype i = 0; i + 2 < n; ++i) {
            // The words hold no blanks after the split, so joining with a blank cannot make two
            // different trigrams equal.
            ++counts[words[i] + u' ' + words[i + 1] + u' ' + words[i + 2]];
        }
        for (int c : std::as_const(counts)) {
            // Each occurrence of a repeated trigram counts, not just the extra ones. "а б в а б в"
            // has 4 trigrams, "а б в" occurs twice, and the rate is 2/4 = 0.5.
            if (c > 1) duplicated += c;
        }
        rate = std::clamp(double(duplicated) / double(trigrams), 0.0, 1.0);
    }
    if (debug) {
        metricLine(QStringLiteral("dup: words=") + QString::number(n) + QStringLiteral(" total=") + QString::number(trigrams) +
                   QStringLiteral(" dupOcc=") + QString::number(duplicated) + QStringLiteral(" rate=") + formatFixed(rate, 3));
    }
    return rate;
}

}  // namespace

StreamingQualityProbe::StreamingQualityProbe(std::shared_ptr<FileLogger> log, Clock clock, QObject* parent)
    : QObject(parent), log_(std::move(log)), clock_(std::move(clock)) {
    // An empty clock falls back to system time, so the recording methods can call it without a
    // test.
    if (!clock_) clock_ = [] { return QDateTime::currentMSecsSinceEpoch(); };
}

StreamingQualityProbe::~StreamingQualityProbe() = default;

// The lines are built only for a log that writes them.
bool StreamingQualityProbe::logging() const { return log_ && log_->hasSink(); }

void StreamingQualityProbe::log(const QString& line) const {
    if (logging()) log_->log(kTag, line);
}

// Refuses to start over an open session before changing anything, so that session's data survives
// the error. Clearing happens here rather than at the end, so the collected data stays in place
// between sessions.
void StreamingQualityProbe::beginSession(const QString& sessionId) {
    if (sessionId_) {
        throw StateError(QStringLiteral("StreamingQualityProbe: предыдущая сессия \"") + *sessionId_ +
                         QStringLiteral("\" не завершена. Вызовите endSession() или reset() перед beginSession()."));
    }
    sessionId_ = sessionId;
    sessionStartMs_ = clock_();
    audioStartMs_.reset();
    firstPartialSeen_ = false;
    lastPartialText_.clear();
    lastCommittedWords_.reset();
    lastCommittedText_.reset();
    partials_.clear();
    stablePartials_.clear();
    flicker_.clear();
    ttft_.clear();
    finalText_.clear();
    finalCount_ = 0;
    rescoreCount_ = 0;
    rescoreRejected_ = 0;
    rescoreLatencies_.clear();
    log(QStringLiteral("beginSession sid=") + sessionId);
    Q_EMIT changed();
}

// Opens a new time-to-first-text measurement; the next partial with visible text closes it.
void StreamingQualityProbe::markAudioStart() {
    if (!sessionId_) return;
    audioStartMs_ = clock_();
    firstPartialSeen_ = false;
    if (logging()) log(QStringLiteral("audioStart sid=") + *sessionId_ + QStringLiteral(" t=") + QString::number(*audioStartMs_));
}

// The order matters: the new text is compared with the previous partial before it takes that
// partial's place.
void StreamingQualityProbe::recordPartial(const PartialResult& partial) {
    if (!sessionId_) return;
    const QString& text = partial.text;
    const qint64 now = clock_();

    // Gives one sample per audio start. Blank partials are passed over, since they show the user
    // no text.
    if (!firstPartialSeen_ && audioStartMs_ && !isBlank(text)) {
        ttft_.push_back({*audioStartMs_, now});
        firstPartialSeen_ = true;
        if (logging()) log(QStringLiteral("TTFT sid=") + *sessionId_ + QStringLiteral(" ttft=") + QString::number(now - *audioStartMs_) +
            QStringLiteral("ms"));
        dropOldest(ttft_, kMaxTtftSamples);
    }

    // A partial that merely extends the previous one is normal growth and makes no event.
    if (!lastPartialText_.isEmpty() && !text.startsWith(lastPartialText_)) {
        const int p = commonPrefixLength(lastPartialText_, text);
        // Cutting the common prefix leaves the edit distance unchanged and the work smaller. "кот
        // спит" and "кот спал" share 6 characters, and the tails "ит" and "ал" are 2 apart.
        const int distance = levenshteinDistance(QStringView(lastPartialText_).mid(p), QStringView(text).mid(p));
        flicker_.push_back({now, distance, lastPartialText_, text, lastCommittedWords_, partial.confirmedWordCount,
                            lastCommittedText_, partial.committedText});
        if (flicker_.size() > kMaxEntries) {
            if (logging()) log(QStringLiteral("WARN: flicker > 10000, drop oldest"));
            dropOldest(flicker_, kMaxEntries);
        }
    }

    if (partial.isStable) stablePartials_.push_back(text);
    partials_.push_back(text);
    lastPartialText_ = text;
    lastCommittedWords_ = partial.confirmedWordCount;
    lastCommittedText_ = partial.committedText;

    if (partials_.size() > kMaxEntries) {
        if (logging()) {
            log(QStringLiteral("WARN: partials > ") + QString::number(kMaxEntries) +
                QStringLiteral(", drop oldest (memory guard) sid=") + *sessionId_);
        }
        dropOldest(partials_, kMaxEntries);
    }
    dropOldest(stablePartials_, kMaxEntries);
}

// Joins the finals with a blank so that words of neighbouring utterances do not merge. The end of
// this utterance becomes the start for timing the next one, and the last partial is forgotten so
// that the next utterance's first partial is not taken for a correction.
void StreamingQualityProbe::recordFinal(const FinalResult& final) {
    if (!sessionId_) return;
    if (!finalText_.isEmpty()) finalText_ += u' ';
    finalText_ += final.text;
    ++finalCount_;
    audioStartMs_ = clock_();
    firstPartialSeen_ = false;
    lastPartialText_.clear();
    lastCommittedWords_.reset();
    lastCommittedText_.reset();
    if (logging()) log(QStringLiteral("final sid=") + *sessionId_ + QStringLiteral(" \"") + final.text + u'"');
}

void StreamingQualityProbe::recordRescore(bool accepted, qint64 latencyMs) {
    if (!sessionId_) return;
    rescoreLatencies_.push_back(latencyMs);
    ++rescoreCount_;
    if (!accepted) ++rescoreRejected_;
    log(QStringLiteral("rescore sid=") + *sessionId_ + QStringLiteral(" latency=") + QString::number(latencyMs) +
        QStringLiteral("ms accepted=") + boolText(accepted) + QStringLiteral(" total=") + QString::number(rescoreCount_) +
        QStringLiteral(" rejected=") + QString::number(rescoreRejected_));
}

// Computes the snapshot from the gathered data, publishes it and closes the session. A caller may
// pass the end time; otherwise the clock supplies it.
StreamingQualitySnapshot StreamingQualityProbe::endSession(std::optional<qint64> endedAtMs) {
    if (!sessionId_) throw StateError(QStringLiteral("StreamingQualityProbe.endSession(): нет активной сессии"));
    const QString id = *sessionId_;
    const qint64 end = endedAtMs.value_or(clock_());
    const qint64 start = sessionStartMs_.value_or(end);
    const qint64 duration = end - start;
    if (duration > kLongSessionMs) {
        log(QStringLiteral("WARN: session > 30min sid=") + id + QStringLiteral(" dur=") + QString::number(duration) +
            QStringLiteral("ms"));
    }
    const bool debug = isSttDebugEnabled();

    StreamingQualitySnapshot s;
    s.sessionId = id;
    s.startedAt = QDateTime::fromMSecsSinceEpoch(start);
    s.durationMs = duration;
    // Stable partials are preferred when there are any, since unstable text is expected to change;
    // the full list is used otherwise.
    s.wordDropRate = wordDropRate(finalText_, stablePartials_.empty() ? partials_ : stablePartials_, debug);

    std::vector<qint64> ttfts;
    ttfts.reserve(ttft_.size());
    for (const TtftSample& t : ttft_) {
        // A clock set back during the session can give negative times, which are left out.
        if (t.ttftMs() >= 0) ttfts.push_back(t.ttftMs());
    }
    std::sort(ttfts.begin(), ttfts.end());
    if (!ttfts.empty()) {
        s.ttftP50Ms = nearestRank(ttfts, 0.5);
        s.ttftP95Ms = nearestRank(ttfts, 0.95);
    }
    if (debug) {
        metricLine(QStringLiteral("ttft: n=") + QString::number(ttfts.size()) + QStringLiteral(" p50=") +
                   formatReal(s.ttftP50Ms) + QStringLiteral("ms p95=") + formatReal(s.ttftP95Ms) + QStringLiteral("ms"));
    }

    int corrections = 0;
    int revisions = 0;
    int committed = 0;
    for (const FlickerEvent& e : flicker_) {
        // Small edits of one or two characters are not corrections. This count and the revision
        // count are independent, so one event can add to both.
        if (e.editDistance > 2) ++corrections;
        if (isRevision(e)) ++revisions;
        if (e.prevCommittedWords && e.newCommittedWords) ++committed;
    }
    const double minutes = double(duration) / 60000.0;
    // Durations below 1 ms, including negative ones, give 0 instead of a division by zero or a
    // negative rate. Otherwise 3 corrections in 90000 ms, or 1.5 minutes, give 2 per minute.
    s.stabilityCorrPerMin = duration < 1 ? 0 : corrections / minutes;
    s.revisionPerMin = duration < 1 ? 0 : revisions / minutes;
    if (debug) {
        const QString events = QString::number(flicker_.size());
        metricLine(QStringLiteral("stab: events=") + events + QStringLiteral(" corr=") + QString::number(corrections) +
                   QStringLiteral(" durMs=") + QString::number(duration) + QStringLiteral(" perMin=") +
                   formatFixed(s.stabilityCorrPerMin, 2));
        metricLine(QStringLiteral("rev: events=") + events + QStringLiteral(" rev=") + QString::number(revisions) +
                   QStringLiteral(" committed=") + QString::number(committed) + QStringLiteral(" durMs=") +
                   QString::number(duration) + QStringLiteral(" perMin=") + formatFixed(*s.revisionPerMin, 2));
    }

    s.duplicationRate = duplicationRate(finalText_, debug);

    // Without a rescore the fields keep their initial state.
    if (!rescoreLatencies_.empty()) {
        // Sorting a copy keeps the recorded order of the latencies.
        std::vector<qint64> sorted = rescoreLatencies_;
        std::sort(sorted.begin(), sorted.end());
        const qsizetype n = qsizetype(sorted.size());
        auto at = [&](double q) {
            // The nearest rank counted from 0: for 10 values, q 0.95 gives ceil(9.5) - 1 = 9, the
            // last one.
            const qsizetype i = std::clamp(qsizetype(std::ceil(q * double(n))) - 1, qsizetype(0), n - 1);
            return double(sorted[size_t(i)]);
        };
        s.llmRescoreLatencyP50Ms = n == 1 ? double(sorted[0]) : at(0.5);
        s.llmRescoreLatencyP95Ms = n == 1 ? double(sorted[0]) : at(0.95);
        s.llmRescoreCount = rescoreCount_;
        s.llmRescoreRejectedCount = rescoreRejected_;
    }
    // This is the number of partials kept, so it stops growing at the entry limit.
    s.partialCount = int(partials_.size());
    s.finalCount = finalCount_;

    lastSnapshot_ = s;
    if (logging()) {
        log(QStringLiteral("endSession sid=") + id + QStringLiteral(" dur=") + QString::number(duration) +
            QStringLiteral("ms partials=") + QString::number(partials_.size()) + QStringLiteral(" stable=") +
            QString::number(stablePartials_.size()) + QStringLiteral(" finals=") + QString::number(finalCount_) +
            QStringLiteral(" finalChars=") + QString::number(finalText_.size()) + QStringLiteral(" ttftSamples=") +
            QString::number(ttft_.size()) + QStringLiteral(" flicker=") + QString::number(flicker_.size()) +
            QStringLiteral(" → wordDrop=") + formatFixed(s.wordDropRate, 3) + QStringLiteral(" ttftP95=") +
            formatFixed(s.ttftP95Ms, 0) + QStringLiteral("ms stab=") + formatFixed(s.stabilityCorrPerMin, 2) +
            QStringLiteral(" rev=") + formatFixed(*s.revisionPerMin, 2) + QStringLiteral(" dup=") +
            formatFixed(s.duplicationRate, 3));
    }
    // With no finals the rates say nothing about quality, and RegressionGuard skips its streaming
    // checks on the same condition.
    if (finalCount_ == 0) {
        log(QStringLiteral("WARN: no coverage (partials=") + QString::number(partials_.size()) +
            QStringLiteral(", finals=0) — snapshot бесполезен"));
    } else if (partials_.empty()) {
        log(QStringLiteral("INFO: batch-only coverage (partials=0, finals=") + QString::number(finalCount_) +
            QStringLiteral(") — TTFT/stability недоступны, wordDrop/dup валидны"));
    }

    // A directly connected slot runs while the session is still open, so calling beginSession from
    // it would raise. By the time of the changed signal below the session is closed and a new one
    // may start.
    Q_EMIT snapshotPublished(s);
    sessionId_.reset();
    sessionStartMs_.reset();
    audioStartMs_.reset();
    Q_EMIT changed();
    return s;
}

}  // namespace varnel
