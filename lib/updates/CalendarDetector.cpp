/*
 * Gathers overlapping readings of dates and clock times, then reduces them to a list without
 * overlaps in text order. The entry point detect fixes the reference date, candidates adds date
 * ranges and date-time joins built from neighbouring finds, and select settles overlaps by rank.
 * Joins are added beside their parts and do not replace them, so a join wins only because its rank
 * is higher.
 */
#include "updates/CalendarDetector.h"

#include "updates/DetectorPattern.h"

#include <algorithm>

namespace varnel {

namespace {
using Kind = CalendarCandidateKind;

qsizetype skipCalendarSpace(const QString& text, qsizetype i, qsizetype end) {
    while (i < end && DetectorPattern::isSpace(text.at(i).unicode())) ++i;
    return i;
}

// Blanks, one hyphen, en dash or em dash, blanks.
bool isDateRangeDash(const QString& text, qsizetype from, qsizetype to) {
    qsizetype i = skipCalendarSpace(text, from, to);
    if (i == to) return false;
    const QChar c = text.at(i);
    if (c != u'-' && c != QChar(0x2013) && c != QChar(0x2014)) return false;
    return skipCalendarSpace(text, i + 1, to) == to;
}

// Nothing but blanks, a comma, "at", or a comma and "at".
bool isDateTimeJoint(const QString& text, qsizetype from, qsizetype to) {
    qsizetype i = skipCalendarSpace(text, from, to);
    if (i < to && text.at(i) == u',') i = skipCalendarSpace(text, i + 1, to);
    if (i + 1 < to && text.at(i).toLower() == u'a' && text.at(i + 1).toLower() == u't') i = skipCalendarSpace(text, i + 2, to);
    // Anything left over before the next find breaks the joint, while an empty gap passes.
    return i == to;
}

QString calendarStampText(const QDateTime& when, bool withTime) {
    return when.toString(withTime ? QStringLiteral("yyyy-MM-ddTHH:mm:ss") : QStringLiteral("yyyy-MM-dd"));
}
}  // namespace

// Only the order of these numbers matters. A joined kind must stay above the kinds it is built
// from: dateRange above date, and dateTime and dateTimeRange above both the date and the clock
// part.
int DataDetectorCandidate::rank(CalendarCandidateKind kind) {
    switch (kind) {
    case Kind::date: return 20;
    case Kind::time: return 10;
    case Kind::dateTime: return 40;
    case Kind::dateRange: return 25;
    case Kind::timeRange: return 30;
    case Kind::dateTimeRange: return 50;
    }
    return 0;
}

CalendarDetector::CalendarDetector(Today today) : today_(std::move(today)) {}

QList<DataDetectorCandidate> CalendarDetector::candidates(const QString& text,
                                                          const DataDetectorOptions& options) const {
    const QList<DataDetectorCandidate> dates = dates_.find(text, options);
    QList<DataDetectorCandidate> clock = timeRanges_.find(text, options);
    clock += times_.find(text, options);
    QList<DataDetectorCandidate> all = dates;
    all += clock;

    QList<DataDetectorCandidate> byStart = dates;
    // Only direct neighbours in the text are paired below, so the dates must be in order of their
    // start.
    std::stable_sort(byStart.begin(), byStart.end(), [](const auto& a, const auto& b) { return a.start < b.start; });
    for (qsizetype i = 0; i + 1 < byStart.size(); ++i) {
        const auto& a = byStart.at(i);
        const auto& b = byStart.at(i + 1);
        // The overlap test comes first because the dash check needs a gap that does not run
        // backwards. Equal or descending dates form no range.
        if (b.start < a.end || !isDateRangeDash(text, a.end, b.start) || !(a.startTime < b.startTime)) continue;
        DataDetectorCandidate range;
        range.kind = Kind::dateRange;
        range.start = a.start;
        range.end = b.end;
        range.startTime = a.startTime;
        range.endTime = b.startTime;
        range.hasDate = true;
        all.append(range);
    }

    // The binary search below needs this order. Ranges were put into clock before single times,
    // and the stable sort keeps them first at an equal start, so a date is joined with the whole
    // range and not just with its opening time.
    std::stable_sort(clock.begin(), clock.end(), [](const auto& a, const auto& b) { return a.start < b.start; });
    for (const DataDetectorCandidate& date : dates) {
        const auto next = std::lower_bound(clock.cbegin(), clock.cend(), date.end,
                                           [](const DataDetectorCandidate& c, qsizetype at) { return c.start < at; });
        if (next == clock.cend() || !isDateTimeJoint(text, date.end, next->start)) continue;
        DataDetectorCandidate joined;
        joined.start = date.start;
        joined.end = next->end;
        // Only the time of day is taken from the clock find; its own date gives way to the date
        // found in the text.
        joined.startTime = QDateTime(date.startTime.date(), next->startTime.time(), Qt::UTC);
        if (next->endTime) joined.endTime = QDateTime(date.startTime.date(), next->endTime->time(), Qt::UTC);
        joined.kind = joined.endTime ? Kind::dateTimeRange : Kind::dateTime;
        joined.hasDate = true;
        joined.hasTime = true;
        all.append(joined);
    }
    return all;
}

// Take a date at 0-10, a time at 11-16 and their join at 0-16. The join sorts ahead of the date by
// rank and is kept first, then both parts overlap it with lower ranks and are dropped.
QList<DataDetectorCandidate> CalendarDetector::select(QList<DataDetectorCandidate> candidates) {
    std::stable_sort(candidates.begin(), candidates.end(), [](const auto& a, const auto& b) {
        if (a.start != b.start) return a.start < b.start;
        const int ra = DataDetectorCandidate::rank(a.kind);
        const int rb = DataDetectorCandidate::rank(b.kind);
        if (ra != rb) return ra > rb;
        return a.length() > b.length();
    });
    // Kept candidates do not overlap and arrive by start, so only the last
    // kept one can overlap the next candidate.
    QList<DataDetectorCandidate> kept;
    for (const DataDetectorCandidate& c : candidates) {
        // Ends are exclusive, so a candidate starting exactly where the last one ends does not
        // overlap it.
        if (kept.isEmpty() || c.start >= kept.last().end) {
            kept.append(c);
            continue;
        }
        DataDetectorCandidate& last = kept.last();
        const int rc = DataDetectorCandidate::rank(c.kind);
        const int rl = DataDetectorCandidate::rank(last.kind);
        // Replacing is possible without touching earlier entries, since c starts no earlier than
        // the candidate it replaces. On equal rank and length the earlier one stays.
        if (rc > rl || (rc == rl && last.length() < c.length())) last = c;
    }
    return kept;
}

QList<DataDetectorMatch> CalendarDetector::detect(const QString& text) const {
    DataDetectorOptions options;
    // The day is read on each call, so a detector that lives past midnight follows the change.
    options.referenceDate = today_ ? today_() : QDate::currentDate();
    QList<DataDetectorMatch> found;
    for (const DataDetectorCandidate& c : select(candidates(text, options))) {
        QString normalized = calendarStampText(c.startTime, c.hasTime);
        // A range is written as start/end, both sides in the same form, with a time part only when
        // hasTime is set.
        if (c.endTime) normalized += u'/' + calendarStampText(*c.endTime, c.hasTime);
        CalendarEventValue value{c.startTime, c.endTime, c.hasDate, c.hasTime};
        found.append({DataDetectorType::calendarEvent(), c.start, c.end, text.mid(c.start, c.length()), normalized,
                      value});
    }
    return found;
}

}  // namespace varnel
