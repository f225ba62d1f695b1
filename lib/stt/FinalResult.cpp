#include "stt/FinalResult.h"

#include "stt/NumberText.h"

namespace varnel {

QString FinalResult::toString() const {
    return QStringLiteral("FinalResult(\"") + text + QStringLiteral("\", ") + enumName(decodeType) +
           QStringLiteral(", ") + durationText(duration()) + QStringLiteral(")");
}

}  // namespace varnel
