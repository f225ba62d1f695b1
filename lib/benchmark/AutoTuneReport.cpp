/*
 * Writes a timestamped text log through a raw file descriptor and builds the lines that go into
 * it. open, write and close share fd_, and a message written while no file is open is silently
 * dropped. The static line builders touch no file; they return lists of lines that the caller
 * passes on. Numbers go through fixed, whole and shortest, which also give infinities and
 * not-a-number a readable name.
 */
#include "benchmark/AutoTuneReport.h"

#include "core/Errors.h"
#include "core/Json.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace varnel {

AutoTuneReport::AutoTuneReport(Clock clock) : clock_(std::move(clock)) {}

// Covers paths that leave without an explicit close, such as an exception thrown by write, which
// itself leaves the file open.
AutoTuneReport::~AutoTuneReport() { close(); }

QString AutoTuneReport::stamp(const QDateTime& local) {
    // Ten characters of date, the T and eight of time make 19, so the cut removes the
    // milliseconds. Colons are replaced to keep the result usable in a file name.
    return local.toString(Qt::ISODateWithMs).replace(QLatin1Char(':'), QLatin1Char('-')).left(19);
}

QString AutoTuneReport::line(const QDateTime& local, const QString& message) {
    return QLatin1Char('[') + local.time().toString(QStringLiteral("HH:mm:ss.zzz")) + QStringLiteral("] ") + message;
}

void AutoTuneReport::open(const QString& logsFolder, bool guided) {
    // An object can be reused for another report: the earlier file is finished first, so its
    // descriptor is not lost when fd_ is overwritten. If opening then fails, the report stays
    // closed.
    close();
    if (!QDir().mkpath(logsFolder)) throw StateError(QStringLiteral("не удалось создать папку логов: ") + logsFolder);
    const QString base = logsFolder + (guided ? QStringLiteral("/autotune_guided_") : QStringLiteral("/autotune_")) +
                         stamp(clock_());
    // The first try has no number, the second adds _2, the third _3, until a free name is found.
    for (int n = 1;; ++n) {
        const QString candidate = base + (n == 1 ? QString() : QStringLiteral("_") + QString::number(n)) +
                                  QStringLiteral(".log");
        const QByteArray name = QFile::encodeName(candidate);
        // O_EXCL makes the test for an existing name and the creation a single step, so an earlier
        // report is never overwritten, even when two processes pick the same name at once.
        const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0) {
            fd_ = fd;
            path_ = candidate;
            return;
        }
        // Only a taken name is worth another number. Any other error, such as a folder without
        // write permission, would come back for each candidate and keep the loop running forever.
        if (errno != EEXIST)
            throw StateError(QStringLiteral("не удалось открыть отчёт ") + candidate + QStringLiteral(": ") +
                             QString::fromLocal8Bit(std::strerror(errno)));
    }
}

void AutoTuneReport::write(const QString& message) {
    if (fd_ < 0) return;
    const QByteArray bytes = (line(clock_(), message) + QLatin1Char('\n')).toUtf8();
    qsizetype done = 0;
    // A single call may accept only part of the buffer, so the loop goes on from the first byte
    // not yet written.
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd_, bytes.constData() + done, static_cast<size_t>(bytes.size() - done));
        if (n < 0) {
            // Interrupted by a signal before any byte was taken, so the same range is tried again.
            if (errno == EINTR) continue;
            throw StateError(QStringLiteral("не удалось записать отчёт ") + path_);
        }
        done += n;
    }
}

// Flushes the file to disk before releasing it. Calling it again does nothing, because fd_ is then
// -1; path_ is kept, so path() still names the last report.
void AutoTuneReport::close() {
    if (fd_ < 0) return;
    ::fsync(fd_);
    ::close(fd_);
    fd_ = -1;
}

QString AutoTuneReport::fixed(double value, int digits) {
    // Handled before the number formatting, which would otherwise use Qt's own spellings nan and
    // inf.
    if (std::isnan(value)) return QStringLiteral("NaN");
    if (std::isinf(value)) return value > 0 ? QStringLiteral("Infinity") : QStringLiteral("-Infinity");
    // Fixed notation would print more than twenty digits here; 1e21 with two digits becomes
    // 1.00e+21.
    if (std::fabs(value) >= 1e21) return QString::number(value, 'e', digits);
    return QString::number(value, 'f', digits);
}

QString AutoTuneReport::whole(double value) {
    // Rounding to an integer has no defined result for infinities and not-a-number, so these are
    // printed by name instead. Halves round away from zero: 2.5 gives 3 and -2.5 gives -3.
    if (!std::isfinite(value)) return fixed(value, 0);
    return QString::number(std::llround(value));
}

QString AutoTuneReport::shortest(double value) {
    if (!std::isfinite(value)) return fixed(value, 0);
    // Whole values get one decimal, 120 as 120.0, so they still read as real numbers; others use
    // the fewest digits that read back to the same double, 120.5 as 120.5.
    if (value == std::floor(value) && std::fabs(value) < 1e21) return QString::number(value, 'f', 1);
    return QString::number(value, 'g', QLocale::FloatingPointShortest);
}

QString AutoTuneReport::hypothesis(const QString& text) {
    // Text of exactly 80 characters stays as it is; 81 characters become 80 plus the three dots.
    return text.size() > 80 ? text.left(80) + QStringLiteral("...") : text;
}

QStringList AutoTuneReport::header(SttEngineType engine, int iterations, std::optional<AudioCategory> category,
                                   const QString& timestamp) {
    return {QStringLiteral("=== Auto-Tuning Session ==="), QStringLiteral("Engine: ") + enumName(engine),
            QStringLiteral("Iterations: ") + QString::number(iterations),
            QStringLiteral("Category: ") + (category ? enumName(*category) : QStringLiteral("all")),
            QStringLiteral("Timestamp: ") + timestamp};
}

// Reference texts appear by length only; their wording does not go into the report.
QStringList AutoTuneReport::datasetLines(const QList<DatasetEntry>& entries) {
    QStringList lines{QStringLiteral("Dataset: ") + QString::number(entries.size()) + QStringLiteral(" файлов")};
    for (const DatasetEntry& e : entries)
        lines << QStringLiteral("  ") + e.name + QStringLiteral(" [") + enumName(e.category) + QStringLiteral("] ref=") +
                     QString::number(e.refText.size()) + QStringLiteral(" chars");
    return lines;
}

QStringList AutoTuneReport::resultLines(const AutoTuneResult& result) {
    QStringList lines{QStringLiteral("=== Results: %1 runs, %2 skipped, duration=%3s ===")
                          .arg(result.runs.size())
                          .arg(result.skipped)
                          .arg(result.seconds)};
    bool bestMarked = false;
    for (qsizetype i = 0; i < result.runs.size(); ++i) {
        const TuningRun& run = result.runs[i];
        const BenchmarkAggregate& a = run.result.aggregate;
        // Finds the best run by comparing configuration and exact score, since the result holds it
        // as a separate value rather than an index. If runs 2 and 5 are identical, bestMarked lets
        // only run 2 carry the star; without a best run no block gets one.
        const bool best = !bestMarked && result.best && result.best->config == run.config &&
                          result.best->score == run.score;
        bestMarked = bestMarked || best;
        lines << QString();
        lines << QStringLiteral("Run #") + QString::number(i + 1) + (best ? QStringLiteral(" ★ BEST:") : QStringLiteral(":"));
        lines << QStringLiteral("  Score: ") + fixed(run.score, 4);
        // Rates are held as fractions and scaled here: 0.1234 prints as 12.34%.
        lines << QStringLiteral("  WER: %1%  CER: %2%  RTF: %3  Latency: %4ms")
                     .arg(fixed(a.wer * 100, 2), fixed(a.cer * 100, 2), fixed(a.rtf, 3), whole(a.avgLatencyMs));
        // Chained arg calls each fill the lowest marker left, so the order of the calls must
        // follow the numbering. The verdict text goes last, where no later call can replace a
        // marker inside it.
        lines << QStringLiteral("  Drops: %1  Hallucinations: %2  Verdict: %3")
                     .arg(a.totalDrops)
                     .arg(a.totalHallucinations)
                     .arg(a.verdict);
        // Two cases stay apart: no snapshot at all prints a fixed notice, while a snapshot without
        // a single final prints its figures followed by a warning.
        if (!a.streamingQuality) {
            lines << QStringLiteral("  Streaming: snapshot=null (probe не подключён или coverage=0)");
        } else {
            const StreamingQualitySnapshot& s = *a.streamingQuality;
            lines << QStringLiteral("  Streaming: partials=%1 finals=%2 wordDrop=%3% ttftP50=%4ms ttftP95=%5ms stab=%6/min dup=%7%")
                             .arg(s.partialCount)
                             .arg(s.finalCount)
                             .arg(fixed(s.wordDropRate * 100, 2), whole(s.ttftP50Ms), whole(s.ttftP95Ms),
                                  fixed(s.stabilityCorrPerMin, 2), fixed(s.duplicationRate * 100, 2)) +
                         (s.finalCount < 1 ? QStringLiteral(" ⚠ no coverage") : QString());
        }
        lines << QStringLiteral("  Config: ") + fromStd(run.config.toMap().dump());
        // One arg call with several strings fills the markers in a single pass, so a file name or
        // hypothesis containing something like %2 is printed as it is.
        for (const FileBenchmarkResult& f : run.result.files)
            lines << QStringLiteral("    %1: WER=%2% CER=%3% lat=%4ms hyp=\"%5\"")
                         .arg(f.audio, fixed(f.wer * 100, 1), fixed(f.cer * 100, 1), QString::number(f.latencyMs),
                              hypothesis(f.hypothesis));
    }
    // The block, including its blank separator line, is left out when the front is empty.
    if (!result.pareto.isEmpty()) {
        lines << QString();
        lines << QStringLiteral("Pareto Frontier (") + QString::number(result.pareto.size()) + QStringLiteral(" points):");
        for (const ParetoPoint& p : result.pareto)
            lines << QStringLiteral("  WER=%1%  Latency=%2ms  Score=%3")
                         .arg(fixed(p.wer * 100, 2), shortest(p.latencyMs), fixed(p.score, 4));
    }
    return lines;
}

QStringList AutoTuneReport::diagnosisLines(const Diagnosis& diagnosis) {
    QStringList lines{QString(), QStringLiteral("=== Diagnostics: ") + diagnosis.summary + QStringLiteral(" ===")};
    for (const Recommendation& r : diagnosis.recommendations) {
        lines << QStringLiteral("  [") + enumName(r.severity) + QStringLiteral("] ") + r.issue + QStringLiteral(": ") +
                     r.suggestion;
        // Recommendations without parameter changes get no second line; otherwise all their
        // changes are joined on one.
        if (!r.parameterChanges.isEmpty()) {
            QStringList changes;
            for (const ParameterChange& c : r.parameterChanges)
                changes << c.group + QLatin1Char('.') + c.name + QLatin1Char(' ') + c.direction;
            lines << QStringLiteral("    Changes: ") + changes.join(QStringLiteral(", "));
        }
    }
    return lines;
}

QStringList AutoTuneReport::regressionLines(const RegressionCheckResult& check) {
    QStringList lines{QString(), QStringLiteral("=== Regression: ") + enumName(check.verdict) + QStringLiteral(" ===")};
    // Both error rates are shown as fractions, but their delta is scaled to percent: 0.05 prints
    // as 5.00%.
    lines << QStringLiteral("  WER: %1 vs baseline %2 (delta: %3%)")
                 .arg(fixed(check.currentWer, 4), fixed(check.baselineWer, 4), fixed(check.werDelta * 100, 2));
    // The latency change is already a percentage and is printed without scaling, unlike the WER
    // delta above.
    lines << QStringLiteral("  Latency: %1ms vs %2ms (delta: %3%)")
                 .arg(whole(check.currentLatencyMs), whole(check.baselineLatencyMs), fixed(check.latencyChangePercent, 1));
    for (const QString& detail : check.details) lines << QStringLiteral("  ") + detail;
    return lines;
}

QStringList AutoTuneReport::guidedHeader(SttEngineType engine, int iterations, int recommendations) {
    return {QStringLiteral("=== Guided Search Session ==="), QStringLiteral("Engine: ") + enumName(engine),
            QStringLiteral("Iterations: ") + QString::number(iterations),
            QStringLiteral("Based on: ") + QString::number(recommendations) + QStringLiteral(" recommendations")};
}

}  // namespace varnel
