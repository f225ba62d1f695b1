/*
 * Scores one hypothesis against its reference and keeps the outcome as a database row that can be
 * listed, deleted or cleared. The database work shares one pattern: a captureless lambda coroutine
 * takes the shared database pointer and its data as by-value parameters, so they live in the
 * coroutine frame and do not depend on the service outliving the call. Each coroutine first awaits
 * the database itself, then its one statement.
 */
#include "benchmark/BenchmarkService.h"

#include "benchmark/BenchmarkDatabase.h"
#include "core/AppLog.h"
#include "core/startup/CoTask.h"

#include <cmath>

namespace varnel {

namespace {

// Takes a fraction, not a percentage: 0.125 gives "12.5%", and a rate above 1 such as 1.5 gives
// "150.0%".
QString servicePercent(double rate) { return QString::number(rate * 100.0, 'f', 1) + QLatin1Char('%'); }

const QString kBenchmarkHistorySql = QStringLiteral("SELECT * FROM benchmark_results ORDER BY created_at DESC LIMIT ?");
const QString kBenchmarkById = QStringLiteral("id = ?");

void logBenchmarkSaved(qint64 id) { AppLog::debugPrint(QStringLiteral("[BenchmarkService] Сохранено: id=") + QString::number(id)); }

}  // namespace

BenchmarkService::BenchmarkService(std::shared_ptr<BenchmarkDatabase> database, std::function<LocalDateTime()> clock)
    : database_(std::move(database)), clock_(std::move(clock)) {}

QFuture<BenchmarkService::Recorded> BenchmarkService::record(const QString& hypothesis, const QString& reference,
                                                             const QString& engine, bool melCalibrated,
                                                             int durationSeconds,
                                                             const std::optional<StreamingQualitySnapshot>& snapshot) {
    // The order flips here: record takes the hypothesis first, compute the reference first. Both
    // are plain strings, so a swap would compile unnoticed.
    const TranscriptMetrics metrics = TranscriptMetrics::compute(reference, hypothesis);
    AppLog::debugPrint(QStringLiteral("[BenchmarkService] WER=") + servicePercent(metrics.wer) + QStringLiteral(" CER=") +
                       servicePercent(metrics.cer) + QStringLiteral(" S=") + QString::number(metrics.substitutions) +
                       QStringLiteral(" D=") + QString::number(metrics.deletions) + QStringLiteral(" I=") +
                       QString::number(metrics.insertions) + QStringLiteral(" N=") + QString::number(metrics.refWords) +
                       QStringLiteral(" engine=") + engine + QStringLiteral(" mel=") +
                       (melCalibrated ? QStringLiteral("true") : QStringLiteral("false")));
    BenchmarkResult row;
    row.referenceText = reference;
    row.hypothesisText = hypothesis;
    row.wer = metrics.wer;
    row.cer = metrics.cer;
    row.substitutions = metrics.substitutions;
    row.deletions = metrics.deletions;
    row.insertions = metrics.insertions;
    row.refWordCount = metrics.refWords;
    row.sttEngine = engine;
    row.melCalibrated = melCalibrated;
    // Read before the first co_await, so created_at is the moment of scoring and not of the
    // insert, however long the database takes to open.
    row.createdAt = clock_();
    row.durationSeconds = durationSeconds;
    // Without a snapshot the streaming fields keep the defaults of BenchmarkResult.
    if (snapshot) {
        row.wordDropRate = snapshot->wordDropRate;
        // std::lround: halves away from zero.
        row.ttftP50Ms = static_cast<int>(std::lround(snapshot->ttftP50Ms));
        row.ttftP95Ms = static_cast<int>(std::lround(snapshot->ttftP95Ms));
        row.stabilityCorrPerMin = snapshot->stabilityCorrPerMin;
        row.duplicationRate = snapshot->duplicationRate;
    }
    // row and metrics are passed by value because the locals of record are gone once the coroutine
    // suspends and record returns.
    return [](std::shared_ptr<BenchmarkDatabase> database, BenchmarkResult row,
              TranscriptMetrics metrics) -> CoResult<Recorded> {
        auto db = co_await database->database();
        const qint64 id = co_await db->insert(BenchmarkDatabase::tableName(), row.toRow());
        logBenchmarkSaved(id);
        // The row was built without an id; the insert supplies it, and withId puts it into the
        // result handed back.
        co_return Recorded{row.withId(id), metrics};
    }(database_, row, metrics);
}

QFuture<QList<BenchmarkResult>> BenchmarkService::history() {
    return [](std::shared_ptr<BenchmarkDatabase> database) -> CoResult<QList<BenchmarkResult>> {
        auto db = co_await database->database();
        QVariantList args;
        args << kHistoryLimit;
        const SqlRows rows = co_await db->query(kBenchmarkHistorySql, args);
        QList<BenchmarkResult> out;
        out.reserve(rows.size());
        for (const ColumnMap& row : rows) out.append(BenchmarkResult::fromRow(row));
        co_return out;
    }(database_);
}

QFuture<void> BenchmarkService::deleteResult(qint64 id) {
    return [](std::shared_ptr<BenchmarkDatabase> database, qint64 id) -> CoTask {
        auto db = co_await database->database();
        QVariantList args;
        args << id;
        // The id is bound to the placeholder of kBenchmarkById. The result of remove is dropped,
        // so the future does not tell whether a row matched.
        co_await db->remove(BenchmarkDatabase::tableName(), kBenchmarkById, args);
    }(database_, id);
}

QFuture<void> BenchmarkService::clearAll() {
    return [](std::shared_ptr<BenchmarkDatabase> database) -> CoTask {
        auto db = co_await database->database();
        // No condition is given here, unlike in deleteResult: the whole table is meant, not one
        // row.
        co_await db->remove(BenchmarkDatabase::tableName());
    }(database_);
}

}  // namespace varnel
