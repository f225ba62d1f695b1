/*
 * Formats a word timing for reading, with its microseconds cut down to whole milliseconds, so
 * 120900 us prints as 120. When hasTiming is false the span is still printed, followed by a note.
 */
#include "stt/WordTiming.h"

#include "core/text/TextFormat.h"
#include "stt/SttTextRules.h"

namespace varnel {

QString WordTiming::toString() const {
    using std::chrono::duration_cast;
    using std::chrono::milliseconds;
    return QStringLiteral("WordTiming(") + stt_text::quoted(word) + QStringLiteral(", ") +
           QString::number(duration_cast<milliseconds>(start).count()) + QStringLiteral("..") +
           QString::number(duration_cast<milliseconds>(end).count()) + QStringLiteral(" ms, p=") +
           formatFixed(probability, 2) + (hasTiming ? QString() : QStringLiteral(", no timing")) + QLatin1Char(')');
}

}  // namespace varnel
