/*
 * Renders a verdict for logs; a valid one without a replacement prints an empty text.
 */
#include "stt/GuardResult.h"

namespace varnel {

QString GuardResult::toString() const {
    if (valid_) return QStringLiteral("GuardResult.valid(\"") + replacement_.value_or(QString()) + QStringLiteral("\")");
    return QStringLiteral("GuardResult.rejected(\"") + reason_ + QStringLiteral("\")");
}

}  // namespace varnel
