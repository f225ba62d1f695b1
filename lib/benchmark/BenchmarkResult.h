#pragma once

#include "storage/ColumnMap.h"
#include "storage/LocalDateTime.h"

#include <QString>

#include <optional>

namespace varnel {

// One row of benchmark.db: a hypothesis scored against its reference, the
// engine that produced it and, for a live recording, the streaming figures
// of that recording. Absent values are SQL NULL.
struct BenchmarkResult {
    std::optional<qint64> id;  // none before insertion
    QString referenceText;
    QString hypothesisText;
    double wer = 0;
    double cer = 0;
    int substitutions = 0;
    int deletions = 0;
    int insertions = 0;
    int refWordCount = 0;
    QString sttEngine;  // "" when the column is null
    bool melCalibrated = false;
    LocalDateTime createdAt;
    int durationSeconds = 0;  // 0 when null
    std::optional<double> wordDropRate;
    std::optional<int> ttftP50Ms;
    std::optional<int> ttftP95Ms;
    std::optional<double> stabilityCorrPerMin;
    std::optional<double> duplicationRate;
    std::optional<double> rawWer;
    std::optional<double> entityAccuracy;
    std::optional<int> totalEntities;
    std::optional<QString> domain;

    // Every column but id, in table order.
    ColumnMap toRow() const;
    // Columns are read by name, so a file with more columns reads as well.
    static BenchmarkResult fromRow(const ColumnMap& row);
    BenchmarkResult withId(qint64 newId) const;
    // "12.3%": the WER × 100 with one decimal.
    QString werPercent() const;

    bool operator==(const BenchmarkResult&) const = default;
};

}  // namespace varnel
