/*
 * Derives the duration of a calendar value and renders values and matches as one-line text.
 * DataDetectorMatch::toString takes the text of the alternative its variant holds and leaves a
 * calendar value to CalendarEventValue::toString, which gets its duration from durationSeconds.
 */
#include "updates/DataDetectorMatch.h"

namespace varnel {

namespace {
QString calendarValueStamp(const QDateTime& when) { return when.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")); }
QString calendarValueFlag(bool on) { return on ? QStringLiteral("true") : QStringLiteral("false"); }
}  // namespace

std::optional<qint64> CalendarEventValue::durationSeconds() const {
    // A value without an end has no duration, which is distinct from a duration of zero. From
    // 10:00 to 11:30 the result is 5400, which toString prints as "5400s".
    if (!end) return std::nullopt;
    return start.secsTo(*end);
}

QString CalendarEventValue::toString() const {
    const auto duration = durationSeconds();
    return QStringLiteral("CalendarEventValue(start: ") + calendarValueStamp(start) + QStringLiteral(", end: ") +
           (end ? calendarValueStamp(*end) : QStringLiteral("null")) + QStringLiteral(", timeZone: null, duration: ") +
           (duration ? QString::number(*duration) + u's' : QStringLiteral("null")) + QStringLiteral(", hasDate: ") +
           calendarValueFlag(hasDate) + QStringLiteral(", hasTime: ") + calendarValueFlag(hasTime) + QStringLiteral(", isAllDay: ") +
           calendarValueFlag(isAllDay()) + u')';
}

QString DataDetectorMatch::toString() const {
    QString valueText;
    // The variant holds one alternative at a time, so no more than one of these three tests
    // assigns valueText.
    if (const auto* s = std::get_if<QString>(&value)) valueText = *s;
    if (const auto* u = std::get_if<QUrl>(&value)) valueText = u->toString();
    if (const auto* c = std::get_if<CalendarEventValue>(&value)) valueText = c->toString();
    return QStringLiteral("DataDetectorMatch(type: ") + type.name() + QStringLiteral(", start: ") +
           QString::number(start) + QStringLiteral(", end: ") + QString::number(end) + QStringLiteral(", text: ") +
           text + QStringLiteral(", normalizedText: ") + normalizedText + QStringLiteral(", value: ") + valueText +
           u')';
}

}  // namespace varnel
