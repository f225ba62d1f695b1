#pragma once

#include "benchmark/BenchmarkResult.h"
#include "benchmark/StreamingQualitySnapshot.h"
#include "benchmark/TranscriptMetrics.h"

#include <QFuture>
#include <QList>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace varnel {

class BenchmarkDatabase;

// Scores single evaluations and keeps them in benchmark.db: one row per
// record, the 50 newest read back for the benchmark page. Every line goes
// to the debug print.
class BenchmarkService {
public:
    static constexpr int kHistoryLimit = 50;

    struct Recorded {
        BenchmarkResult result;  // with its id
        TranscriptMetrics metrics;
    };

    explicit BenchmarkService(std::shared_ptr<BenchmarkDatabase> database,
                              std::function<LocalDateTime()> clock = &LocalDateTime::now);

    // The metrics are computed and logged before the database is touched,
    // so a failed insert loses only the row.
    QFuture<Recorded> record(const QString& hypothesis, const QString& reference, const QString& engine,
                             bool melCalibrated = false, int durationSeconds = 0,
                             const std::optional<StreamingQualitySnapshot>& snapshot = std::nullopt);
    // Newest created_at first, at most 50.
    QFuture<QList<BenchmarkResult>> history();
    QFuture<void> deleteResult(qint64 id);
    QFuture<void> clearAll();

private:
    std::shared_ptr<BenchmarkDatabase> database_;
    std::function<LocalDateTime()> clock_;
};

}  // namespace varnel
