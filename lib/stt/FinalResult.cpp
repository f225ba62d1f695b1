/*
 * Renders a result as one log line with its text, decode type and duration.
 */
#include "stt/FinalResult.h"

#include "core/text/TextFormat.h"

namespace varnel {

QString FinalResult::toString() const {
    return QStringLiteral("FinalResult(\"") + text + QStringLiteral("\", ") + enumName(decodeType) +
           QStringLiteral(", ") + formatDuration(duration()) + QStringLiteral(")");
}

}  // namespace varnel
