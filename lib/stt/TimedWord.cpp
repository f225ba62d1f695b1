/*
 * Formats a timed word as one line for logs.
 */
#include "stt/TimedWord.h"

#include "core/text/TextFormat.h"
#include "stt/SttTextRules.h"

namespace varnel {

QString TimedWord::toString() const {
    using std::chrono::duration_cast;
    using std::chrono::milliseconds;
    // duration_cast drops the fraction of a millisecond, so a start of 120900 µs prints as 120.
    // The word "native" or "pro-rated" comes from hasTiming alone.
    return QStringLiteral("TimedWord(") + stt_text::quoted(text) + QStringLiteral(", ") +
           QString::number(duration_cast<milliseconds>(start).count()) + QStringLiteral("..") +
           QString::number(duration_cast<milliseconds>(end).count()) + QStringLiteral(" ms, conf=") +
           formatFixed(confidence, 2) + QStringLiteral(", ") +
           (hasTiming ? QStringLiteral("native") : QStringLiteral("pro-rated")) + QLatin1Char(')');
}

}  // namespace varnel
