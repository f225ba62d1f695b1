/*
 * Checks the captured pieces of a clock time and, separately, the characters touching a match.
 */
#include "updates/ClockTime.h"

#include "updates/DetectorPattern.h"

namespace varnel {

std::optional<QTime> ClockTime::of(const QString& hour, const QString& minute, const QString& meridiem) {
    // A piece that is not a number reads as 0, so callers should pass digits.
    int h = hour.toInt();
    const int m = minute.isEmpty() ? 0 : minute.toInt();
    if (m > 59) return std::nullopt;
    const QString ampm = meridiem.toLower();
    if (ampm.isEmpty()) {
        if (h > 23) return std::nullopt;
    } else {
        if (h < 1 || h > 12) return std::nullopt;
        // Twelve is the exception: 12 pm stays 12 and 12 am becomes 0, while 3 pm becomes 15.
        if (ampm == u"pm" && h != 12) h += 12;
        if (ampm == u"am" && h == 12) h = 0;
    }
    return QTime(h, m);
}

bool ClockTime::gluedToLetter(const QString& text, qsizetype start, qsizetype end) {
    return (start > 0 && DetectorPattern::isAsciiLetter(text.at(start - 1).unicode())) ||
           (end < text.size() && DetectorPattern::isAsciiLetter(text.at(end).unicode()));
}

}  // namespace varnel
