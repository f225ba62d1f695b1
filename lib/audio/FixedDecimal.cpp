/*
 * Formats a double by rounding its decimal digits as text, which keeps binary representation error
 * out of the result.
 */
#include "audio/FixedDecimal.h"

#include <QLocale>
#include <cmath>

namespace varnel {

QString FixedDecimal::format(double value, int decimals) {
    if (std::isnan(value)) return QStringLiteral("NaN");
    if (std::isinf(value)) return value > 0 ? QStringLiteral("Infinity") : QStringLiteral("-Infinity");
    if (decimals < 0) decimals = 0;
    // Shortest round-trip digits in plain notation.
    QString s = QString::number(value, 'f', QLocale::FloatingPointShortest);
    bool negative = s.startsWith(u'-');
    if (negative) s.remove(0, 1);
    int dot = s.indexOf(u'.');
    QString intPart = dot < 0 ? s : s.left(dot);
    QString frac = dot < 0 ? QString() : s.mid(dot + 1);
    // The padding guarantees a digit at index keep. For 1.005 with 2 decimals digits is "1005" and
    // keep is 3; the '5' there turns "100" into "101", giving "1.01".
    QString digits = intPart + frac.leftJustified(decimals + 1, u'0');
    // digits holds intPart, `decimals` kept decimals and at least one more.
    const int keep = intPart.size() + decimals;
    const bool roundUp = digits.at(keep) >= u'5';
    // Halves go upward: for negatives "upward" is toward zero on the magnitude.
    bool exactHalf = digits.at(keep) == u'5';
    for (int i = keep + 1; i < digits.size() && exactHalf; ++i) exactHalf = digits.at(i) == u'0';
    // With 0 decimals, -2.5 is an exact half and becomes "-2", while -2.51 is past it and becomes
    // "-3".
    bool increment = negative ? (roundUp && !exactHalf) : roundUp;
    QString kept = digits.left(keep);
    if (increment) {
        int i = kept.size() - 1;
        while (i >= 0) {
            if (kept[i] == u'9') {
                kept[i] = u'0';
                --i;
            } else {
                kept[i] = QChar(kept[i].unicode() + 1);
                break;
            }
        }
        // The carry ran through every digit: 9.99 with 1 decimal goes from "99" to "00" to "100".
        // The integer part, measured afterwards, is then one digit longer: "10.0".
        if (i < 0) kept.prepend(u'1');
    }
    const int intLen = kept.size() - decimals;
    QString out = kept.left(intLen);
    if (out.isEmpty()) out = QStringLiteral("0");
    if (decimals > 0) out += u'.' + kept.mid(intLen);
    bool allZero = true;
    for (QChar c : out)
        if (c != u'0' && c != u'.') allZero = false;
    // No minus on a zero result: -0.04 with 1 decimal gives "0.0".
    if (negative && !allZero) out.prepend(u'-');
    return out;
}

}  // namespace varnel
