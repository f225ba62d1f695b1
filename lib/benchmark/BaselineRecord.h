#pragma once

#include "core/Json.h"

#include <QDateTime>
#include <QString>
#include <optional>

namespace varnel {

// One stored regression baseline of an engine (and tier).
struct BaselineRecord {
    QString engine;
    double wer = 0;
    double cer = 0;
    double rtf = 0;
    double avgLatencyMs = 0;
    double score = 0;
    QDateTime createdAt;
    std::optional<double> wordDropRate;
    std::optional<double> stabilityCorrPerMin;
    std::optional<double> duplicationRate;
    std::optional<double> rawWer;
    std::optional<double> entityAccuracy;
    std::optional<double> llmRescoreLatencyP95Ms;

    // The file's object, keys in the file's order: the rates to 4 decimals,
    // rtf to 3, latency a whole number, created_at ISO-8601 local time;
    // optional keys only when present.
    OrderedJson toJson() const;
    // Raises ArgumentError for a missing or non-text "engine", a missing or
    // non-number "wer", another key of the wrong type or a "created_at"
    // that is not a date and time. Missing numbers read as 0, a missing
    // date as now.
    static BaselineRecord fromJson(const OrderedJson& object);
};

}  // namespace varnel
