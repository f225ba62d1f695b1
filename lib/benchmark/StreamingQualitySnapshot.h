#pragma once

#include "core/Json.h"

#include <QDateTime>
#include <QMetaType>
#include <QString>
#include <optional>

namespace varnel {

// The figures of one streaming recognition session, computed when it ends.
// Rates are per minute of session; wordDropRate and duplicationRate are
// 0..1. The rescoring fields are absent when nothing was rescored.
struct StreamingQualitySnapshot {
    QString sessionId;
    QDateTime startedAt;  // local time
    qint64 durationMs = 0;
    double wordDropRate = 0;
    double ttftP50Ms = 0;
    double ttftP95Ms = 0;
    double stabilityCorrPerMin = 0;
    std::optional<double> revisionPerMin;
    double duplicationRate = 0;
    int partialCount = 0;
    int finalCount = 0;
    std::optional<double> llmRescoreLatencyP50Ms;
    std::optional<double> llmRescoreLatencyP95Ms;
    std::optional<int> llmRescoreCount;
    std::optional<int> llmRescoreRejectedCount;

    // The fields in declared order under their own names; absent values
    // left out; startedAt as ISO-8601 local time with milliseconds.
    OrderedJson toJson() const;
    // "StreamingQualitySnapshot(sid=rec-1 dur=1500ms drop=0.500 ttft50=120ms
    // ttft95=300ms stab=0.00/min dup=0.000 p=4 f=1)"
    QString toString() const;
    bool operator==(const StreamingQualitySnapshot&) const = default;
};

}  // namespace varnel

Q_DECLARE_METATYPE(varnel::StreamingQualitySnapshot)
