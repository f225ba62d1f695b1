#pragma once

#include "updates/DataDetector.h"
#include "updates/NumericDateFinder.h"
#include "updates/TimeFinder.h"
#include "updates/TimeRangeFinder.h"

#include <QDate>
#include <functional>

namespace varnel {

// Finds dates, clock times, their ranges and dates joined with a time;
// where candidates overlap, the kind that joins others wins. Times stand
// on the reference date, today unless the clock given says otherwise.
class CalendarDetector : public DataDetector {
public:
    using Today = std::function<QDate()>;

    explicit CalendarDetector(Today today = {});
    QList<DataDetectorMatch> detect(const QString& text) const override;
    // The candidates of the finders and their joins, before selection.
    QList<DataDetectorCandidate> candidates(const QString& text, const DataDetectorOptions& options) const;
    static QList<DataDetectorCandidate> select(QList<DataDetectorCandidate> candidates);

private:
    Today today_;
    NumericDateFinder dates_;
    TimeRangeFinder timeRanges_;
    TimeFinder times_;
};

}  // namespace varnel
