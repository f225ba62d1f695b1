/*
 * Prints the quoted text and its span, without showing whether the segment has words.
 */
#include "stt/Segment.h"

#include "stt/SttTextRules.h"

namespace varnel {

QString Segment::toString() const {
    return QStringLiteral("Segment(") + stt_text::quoted(text) + QStringLiteral(", ") + QString::number(startMs) +
           QStringLiteral("ms-") + QString::number(endMs) + QStringLiteral("ms)");
}

}  // namespace varnel
