#pragma once

#include "core/enums/Enums.h"

#include <QColor>
#include <QString>

namespace varnel {

// The colours and texts that carry meaning on the benchmark page.
class BenchmarkPalette {
public:
    static QColor green() { return QColor(0x30, 0xD1, 0x58); }
    static QColor amber() { return QColor(0xFF, 0xB3, 0x40); }
    static QColor red() { return QColor(0xFF, 0x45, 0x3A); }
    static QColor blue() { return QColor(0x8A, 0xB4, 0xF8); }
    static QColor grey() { return QColor(0x9C, 0xA3, 0xAF); }
    // Green below 0.05, amber below 0.15, red from there up and for NaN.
    static QColor werColour(double fraction);
    // The auto-tuning result colour: up to 0.10 green, up to 0.20 amber,
    // above (or NaN) red.
    static QColor tuneColour(double wer);
    static QColor categoryColour(ErrorCategory category);
    static QString categoryLabel(ErrorCategory category);
    static QString categoryAdvice(ErrorCategory category);
    // The fraction × 100 with one decimal and "%".
    static QString percent(double fraction);
    // The colour as "#RRGGBB" or "rgba(r,g,b,a)" for style sheets.
    static QString css(const QColor& colour, double alpha = 1.0);
};

}  // namespace varnel
