#pragma once

#include "benchmark/EntityAccuracy.h"
#include "benchmark/StreamingQualitySnapshot.h"
#include "core/Json.h"
#include "core/enums/BenchmarkEnums.h"

#include <QList>
#include <QString>
#include <optional>
#include <utility>

namespace varnel {

// The measurement of one benchmark file.
struct FileBenchmarkResult {
    QString audio;
    double wer = 0;
    double rawWer = 0;
    int rawEdits = 0;
    int rawRefWords = 0;
    double cer = 0;
    double mer = 0;  // (S + D + I) / max(N, H)
    double rtf = 0;  // latency over the duration in whole seconds
    qint64 latencyMs = 0;
    int drops = 0;
    int hallucinations = 0;
    int substitutions = 0;
    int deletions = 0;
    int insertions = 0;
    int refWords = 0;
    int hypWords = 0;
    QList<std::pair<ErrorCategory, int>> errorCategories;  // counts above 0, declared order
    QString hypothesis;
    std::optional<EntityAccuracy> entityAccuracy;
    std::optional<QString> domain;
    std::optional<StreamingQualitySnapshot> snapshot;

    OrderedJson toJson() const;
};

// Rounded to n decimals, as a number.
double roundedTo(double value, int decimals);

}  // namespace varnel
