#include "stt/RescoringGuardResult.h"

#include "stt/NumberText.h"

namespace varnel {

QString RescoringGuardResult::toString() const {
    return QStringLiteral("RescoringGuardResult(accepted=") + (accepted ? QStringLiteral("true") : QStringLiteral("false")) +
           QStringLiteral(", reason=") + enumId(reason) + QStringLiteral(", editDist=") + fixedText(editDist, 3) +
           QStringLiteral(", lenDiff=") + fixedText(lenDiff, 3) + QStringLiteral(", overlap=") + fixedText(overlap, 3) +
           QStringLiteral(", lost=[") + lost.join(QStringLiteral(", ")) + QStringLiteral("])");
}

}  // namespace varnel
