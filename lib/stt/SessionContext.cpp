/*
 * Renders a context's three flags as one line of text, including autotune, which the equality test
 * leaves out.
 */
#include "stt/SessionContext.h"

namespace varnel {

QString SessionContext::toString() const {
    auto flag = [](bool b) { return b ? QStringLiteral("true") : QStringLiteral("false"); };
    return QStringLiteral("SessionContext(file=") + flag(file) + QStringLiteral(", autotune=") + flag(autotune) +
           QStringLiteral(", dualSecondary=") + flag(dualSecondary) + QLatin1Char(')');
}

}  // namespace varnel
