/*
 * Scans a text for two clock times joined by a dash and reports each valid pair as one candidate,
 * with a start and an end on the same day.
 */
#include "updates/TimeRangeFinder.h"

#include "updates/ClockTime.h"


namespace varnel {

TimeRangeFinder::TimeRangeFinder()
    : pattern_(QStringLiteral(
                   R"((?<![\d:])(\d{1,2})(?::(\d{2}))?\s*(am|pm)?\s*-\s*(\d{1,2})(?::(\d{2}))?\s*(am|pm)?(?![\d:]))"),
               true) {}

QList<DataDetectorCandidate> TimeRangeFinder::find(const QString& text, const DataDetectorOptions& options) const {
    QList<DataDetectorCandidate> found;
    pattern_.forEach(text, [&](const QRegularExpressionMatch& m) {
        // Each side needs its own minutes or "am"/"pm", so "9-5pm" is dropped because of its bare
        // 9.
        if (!(m.hasCaptured(2) || m.hasCaptured(3)) || !(m.hasCaptured(5) || m.hasCaptured(6))) return;
        if (ClockTime::gluedToLetter(text, m.capturedStart(0), m.capturedEnd(0))) return;
        // In "1:00-3pm" the first side has no group 3 and takes "pm" from group 6. If neither side
        // has one, both stay empty.
        const QString firstMeridiem = m.hasCaptured(3) ? m.captured(3) : m.captured(6);
        const QString secondMeridiem = m.hasCaptured(6) ? m.captured(6) : m.captured(3);
        const auto from = ClockTime::of(m.captured(1), m.captured(2), firstMeridiem);
        const auto to = ClockTime::of(m.captured(4), m.captured(5), secondMeridiem);
        // Equal times are dropped too, and so is a range that would run past midnight.
        if (!from || !to || !(*from < *to)) return;
        DataDetectorCandidate c;
        c.kind = CalendarCandidateKind::timeRange;
        c.start = m.capturedStart(0);
        c.end = m.capturedEnd(0);
        c.startTime = QDateTime(options.referenceDate, *from, Qt::UTC);
        c.endTime = QDateTime(options.referenceDate, *to, Qt::UTC);
        c.hasTime = true;
        found.append(c);
    });
    return found;
}

}  // namespace varnel
