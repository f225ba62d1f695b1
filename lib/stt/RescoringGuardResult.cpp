/*
 * Renders the verdict on one line, with the figures rounded to three decimals, so results that
 * differ slightly can print alike; with nothing lost the brackets stay empty.
 */
#include "stt/RescoringGuardResult.h"

#include "core/text/TextFormat.h"

namespace varnel {

QString RescoringGuardResult::toString() const {
    return QStringLiteral("RescoringGuardResult(accepted=") + (accepted ? QStringLiteral("true") : QStringLiteral("false")) +
           QStringLiteral(", reason=") + enumId(reason) + QStringLiteral(", editDist=") + formatFixed(editDist, 3) +
           QStringLiteral(", lenDiff=") + formatFixed(lenDiff, 3) + QStringLiteral(", overlap=") + formatFixed(overlap, 3) +
           QStringLiteral(", lost=[") + lost.join(QStringLiteral(", ")) + QStringLiteral("])");
}

}  // namespace varnel
