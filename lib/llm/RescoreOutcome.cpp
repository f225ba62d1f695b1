/*
 * Renders the outcome on one line, with the distance at three decimals and a missing error as
 * null; the text itself is left out.
 */
#include "llm/RescoreOutcome.h"

#include "core/text/TextFormat.h"

namespace varnel {

QString RescoreOutcome::toString() const {
    return QStringLiteral("RescoreOutcome(accepted=") + boolText(accepted) + QStringLiteral(", reason=") + enumId(reason) +
           QStringLiteral(", latency=") + QString::number(latencyMs) + QStringLiteral("ms, editDist=") +
           QString::number(editDist, 'f', 3) + QStringLiteral(", error=") + error.value_or(QStringLiteral("null")) +
           QStringLiteral(")");
}

}  // namespace varnel
