#pragma once

#include "core/enums/UpdateEnums.h"

#include <QDate>
#include <QDateTime>
#include <optional>

namespace varnel {

// What the calendar finders work with: the reference date (today) for
// times without a date, the order of numeric dates and the years taken.
struct DataDetectorOptions {
    QDate referenceDate;
    NumericDateOrder order = NumericDateOrder::dayMonthYear;
    int minYear = 1900;
    int maxYear = 2100;
};

// One date or time found before selection; times are wall-clock times
// held as UTC (see CalendarEventValue).
struct DataDetectorCandidate {
    CalendarCandidateKind kind = CalendarCandidateKind::date;
    qsizetype start = 0;
    qsizetype end = 0;
    QDateTime startTime;
    std::optional<QDateTime> endTime;
    bool hasDate = false;
    bool hasTime = false;

    qsizetype length() const { return end - start; }
    // The kind's weight when candidates overlap: a kind that joins others
    // outranks each of them.
    static int rank(CalendarCandidateKind kind);
};

}  // namespace varnel
