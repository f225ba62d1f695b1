/*
 * Builds the log form of a prompt decision, with the reason quoted and the budget shown even when
 * off.
 */
#include "stt/PromptDecision.h"

#include "stt/SttTextRules.h"

namespace varnel {

QString PromptDecision::toString() const {
    return QStringLiteral("PromptDecision(") + (on ? QStringLiteral("ON") : QStringLiteral("OFF")) +
           QStringLiteral(", budget=") + QString::number(budget) + QStringLiteral(" words, reason=") +
           stt_text::quoted(reason) + QLatin1Char(')');
}

}  // namespace varnel
