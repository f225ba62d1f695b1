#pragma once

#include <QString>
#include <chrono>

namespace varnel {

// Number and duration texts of log lines and text forms.
//
// fixedText(0.7, 2) == "0.70": fixed point with exactly n decimals, halves
// rounded upward. realText(2.5) == "2.5", realText(4) == "4.0": the shortest
// text that reads back as the same double, always with a decimal part.
// durationText(1.5 s) == "0:00:01.500000": hours, two-digit minutes and
// seconds, six-digit microseconds; a negative span gets a leading "-".
QString fixedText(double value, int decimals);
QString realText(double value);
QString durationText(std::chrono::microseconds span);

}  // namespace varnel
