/*
 * Formats a token as one line, leaving the times in their raw 10 ms units and giving the
 * probability two decimals.
 */
#include "stt/WhisperToken.h"

#include "core/text/TextFormat.h"
#include "stt/SttTextRules.h"

namespace varnel {

QString WhisperToken::toString() const {
    return QStringLiteral("WhisperToken(") + stt_text::quoted(text) + QStringLiteral(", ") + QString::number(t0) +
           QLatin1Char('-') + QString::number(t1) + QStringLiteral(", p=") + formatFixed(probability, 2) +
           QLatin1Char(')');
}

}  // namespace varnel
