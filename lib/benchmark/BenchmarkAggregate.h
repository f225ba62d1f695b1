#pragma once

#include "benchmark/EntityAccuracy.h"
#include "benchmark/StreamingQualitySnapshot.h"
#include "core/Json.h"

#include <QList>
#include <QString>
#include <optional>
#include <utility>

namespace varnel {

// The measurement of a whole benchmark run: pooled rates, means, the SLA
// verdict per metric and overall, the streaming aggregate and the score.
// The default value is the empty run's (verdict "NO_DATA").
struct BenchmarkAggregate {
    double wer = 0;
    double rawWer = 0;
    bool hasRawWer = false;
    double cer = 0;
    double rtf = 0;
    double avgLatencyMs = 0;
    int totalDrops = 0;
    int totalHallucinations = 0;
    double score = 0;
    QString verdict = QStringLiteral("NO_DATA");
    QList<std::pair<QString, QString>> sla;  // metric key → verdict, in the table's order
    double dropRate = 0;
    double hallucinationRate = 0;
    std::optional<EntityAccuracy> entityAccuracy;
    std::optional<StreamingQualitySnapshot> streamingQuality;

    OrderedJson toJson() const;
};

}  // namespace varnel
