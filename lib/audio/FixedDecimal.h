#pragma once

#include <QString>

namespace varnel {

// Fixed-point text of a real number with exactly n decimals, rounded to the
// nearest with halves upward, working on the shortest decimal form of the
// value (so 1.005 with 2 decimals gives "1.01", as a reader expects).
class FixedDecimal {
public:
    static QString format(double value, int decimals);
};

}  // namespace varnel
