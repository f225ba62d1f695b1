#pragma once

namespace varnel {

// The summary page's entrance as functions of its 900 ms timeline's value t
// (0..1), both on the emphasised ease-out curve (0.16, 1, 0.3, 1): the
// header over 0..0.45, sliding up from 20 px; row j (from 0) over
// begin = 0.2 + j × 0.7 × 2/15 to min(begin + 0.24, 1), sliding up from
// 18 px. The fifth row ends at 0.8133, so all is still before the end.
class SummaryRowEntrance {
public:
    static constexpr double kHeaderEnd = 0.45;
    static constexpr double kHeaderShiftPx = 20;
    static constexpr double kRowShiftPx = 18;

    struct Values {
        double opacity;
        double offsetY;  // pixels down from the resting place
    };

    static double begin(int row);
    static double end(int row);
    static Values header(double t);
    static Values row(double t, int row);
};

}  // namespace varnel
