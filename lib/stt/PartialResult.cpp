/*
 * Builds the log form of a partial; the confirmed word count and committed prefix are left out of
 * it.
 */
#include "stt/PartialResult.h"

#include "core/text/TextFormat.h"

namespace varnel {

QString PartialResult::toString() const {
    return QStringLiteral("PartialResult(\"") + text + QStringLiteral("\", conf=") + formatFixed(confidence, 2) +
           QStringLiteral(", stable=") + (isStable ? QStringLiteral("true") : QStringLiteral("false")) +
           QStringLiteral(")");
}

}  // namespace varnel
