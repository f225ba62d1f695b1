/*
 * Turns a timeline value t into opacity and offset for the header and each row: begin and end give
 * a row its interval, and entranceValues maps t through it.
 */
#include "screens/onboarding/SummaryRowEntrance.h"

#include "screens/CubicCurve.h"

#include <algorithm>

namespace varnel {

namespace {
constexpr double kRowFirst = 0.2;
// Row 1 begins at 0.2933, row 2 at 0.3867, so neighbours overlap.
constexpr double kRowStagger = 0.13333333333333333 * 0.7;
constexpr double kRowSpan = 0.24;

// At v = 0.25 a shift of 18 leaves 13.5 px to go. Row 9 would begin at 1.04 but end is capped at
// 1, hence the special case.
SummaryRowEntrance::Values entranceValues(double t, double from, double to, double shift) {
    // A row that would begin at or past the end shows at the end.
    const double v = to <= from ? (t >= to ? 1.0 : 0.0)
                                : std::clamp(CubicCurve::emphasizedEaseOut.interval(t, from, to), 0.0, 1.0);
    return {v, (1.0 - v) * shift};
}
}  // namespace

double SummaryRowEntrance::begin(int row) { return kRowFirst + row * kRowStagger; }

double SummaryRowEntrance::end(int row) { return std::min(begin(row) + kRowSpan, 1.0); }

SummaryRowEntrance::Values SummaryRowEntrance::header(double t) { return entranceValues(t, 0.0, kHeaderEnd, kHeaderShiftPx); }

SummaryRowEntrance::Values SummaryRowEntrance::row(double t, int row) {
    return entranceValues(t, begin(row), end(row), kRowShiftPx);
}

}  // namespace varnel
