#pragma once

#include "core/Json.h"
#include "core/enums/BenchmarkEnums.h"

#include <QList>
#include <QString>

namespace varnel {

// One pipeline parameter to move: group (component), name, "increase" or
// "decrease".
struct ParameterChange {
    QString group;
    QString name;
    QString direction;
    bool operator==(const ParameterChange&) const = default;
};

struct Recommendation {
    QString issue;
    Severity severity = Severity::warning;
    QString suggestion;
    QList<ParameterChange> parameterChanges;
    bool operator==(const Recommendation&) const = default;
};

// The advisor's input: rates as fractions, latency in ms.
struct DiagnosticMetrics {
    double wer = 0;
    double cer = 0;
    double rtf = 0;
    double avgLatencyMs = 0;
    double dropRate = 0;
    double hallucinationRate = 0;
};

struct Diagnosis {
    QList<Recommendation> recommendations;
    QString summary;
    int criticalCount = 0;
    int warningCount = 0;
    int infoCount = 0;

    // {"summary", "critical_count", "warning_count", "info_count",
    // "recommendations": [{"issue", "severity", "suggestion",
    // "parameter_changes": [{"group", "name", "direction"}]}]}.
    OrderedJson toMap() const;
};

}  // namespace varnel
