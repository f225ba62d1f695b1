/*
 * Turns a finished snapshot into ordered JSON for machine reading and into a one-line text for
 * people. Both only format the stored figures and compute none; the text leaves out the revision
 * rate and the rescoring figures, which appear only in the JSON.
 */
#include "benchmark/StreamingQualitySnapshot.h"

#include "core/text/TextFormat.h"

namespace varnel {

OrderedJson StreamingQualitySnapshot::toJson() const {
    OrderedJson j = OrderedJson::object();
    j["sessionId"] = toStd(sessionId);
    // Local time is written without a UTC offset, so a reader has to know the zone of the machine.
    j["startedAt"] = toStd(startedAt.toLocalTime().toString(Qt::ISODateWithMs));
    j["durationMs"] = durationMs;
    j["wordDropRate"] = wordDropRate;
    j["ttftP50Ms"] = ttftP50Ms;
    j["ttftP95Ms"] = ttftP95Ms;
    j["stabilityCorrPerMin"] = stabilityCorrPerMin;
    // The test is for presence, not for value: a measured 0 is still written, while an absent
    // figure gives no key rather than a null.
    if (revisionPerMin) j["revisionPerMin"] = *revisionPerMin;
    j["duplicationRate"] = duplicationRate;
    j["partialCount"] = partialCount;
    j["finalCount"] = finalCount;
    if (llmRescoreLatencyP50Ms) j["llmRescoreLatencyP50Ms"] = *llmRescoreLatencyP50Ms;
    if (llmRescoreLatencyP95Ms) j["llmRescoreLatencyP95Ms"] = *llmRescoreLatencyP95Ms;
    if (llmRescoreCount) j["llmRescoreCount"] = *llmRescoreCount;
    if (llmRescoreRejectedCount) j["llmRescoreRejectedCount"] = *llmRescoreRejectedCount;
    return j;
}

QString StreamingQualitySnapshot::toString() const {
    return QStringLiteral("StreamingQualitySnapshot(sid=") + sessionId + QStringLiteral(" dur=") +
           QString::number(durationMs) + QStringLiteral("ms drop=") + formatFixed(wordDropRate, 3) +
           QStringLiteral(" ttft50=") + formatFixed(ttftP50Ms, 0) + QStringLiteral("ms ttft95=") +
           formatFixed(ttftP95Ms, 0) + QStringLiteral("ms stab=") + formatFixed(stabilityCorrPerMin, 2) +
           QStringLiteral("/min dup=") + formatFixed(duplicationRate, 3) + QStringLiteral(" p=") +
           QString::number(partialCount) + QStringLiteral(" f=") + QString::number(finalCount) + u')';
}

}  // namespace varnel
