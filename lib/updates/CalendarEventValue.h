#pragma once

#include <QDateTime>
#include <QString>
#include <optional>

namespace varnel {

// The value of a date or time find. Times are wall-clock times without a
// zone (held as UTC so that no daylight-saving shift applies).
struct CalendarEventValue {
    QDateTime start;
    std::optional<QDateTime> end;
    bool hasDate = false;
    bool hasTime = false;

    bool isAllDay() const { return hasDate && !hasTime; }
    // End minus start, in seconds; none without an end.
    std::optional<qint64> durationSeconds() const;
    QString toString() const;

    friend bool operator==(const CalendarEventValue& a, const CalendarEventValue& b) {
        return a.start == b.start && a.end == b.end && a.hasDate == b.hasDate && a.hasTime == b.hasTime;
    }
};

}  // namespace varnel
