/*
 * Formats doubles and durations by fixed rules, so the text does not depend on the locale.
 * fixedText hands non-finite values to realText, which has words for them.
 */
#include "stt/NumberText.h"

#include <QLocale>
#include <cmath>

namespace varnel {

QString fixedText(double value, int decimals) {
    if (!std::isfinite(value)) return realText(value);
    const double scale = std::pow(10.0, decimals);
    // Adding a half and flooring sends halves toward positive infinity: with 0 decimals 2.5 gives
    // 3 and -2.5 gives -2.
    double rounded = std::floor(value * scale + 0.5) / scale;
    if (rounded == 0.0) rounded = 0.0;  // no "-0.00"
    return QString::number(rounded, 'f', decimals);
}

QString realText(double value) {
    if (std::isnan(value)) return QStringLiteral("NaN");
    if (std::isinf(value)) return value > 0 ? QStringLiteral("Infinity") : QStringLiteral("-Infinity");
    QString text = QString::number(value, 'g', QLocale::FloatingPointShortest);
    // Text with an exponent, such as "1e+20", stays as it is, since ".0" after it would not be a
    // number.
    if (!text.contains(QLatin1Char('.')) && !text.contains(QLatin1Char('e'))) text += QStringLiteral(".0");
    return text;
}

// 3,725,000,042 microseconds give "1:02:05.000042". Hours are not wrapped at 24.
QString durationText(std::chrono::microseconds span) {
    long long us = span.count();
    const bool negative = us < 0;
    if (negative) us = -us;
    const long long hours = us / 3'600'000'000LL;
    const long long minutes = (us / 60'000'000LL) % 60;
    const long long seconds = (us / 1'000'000LL) % 60;
    const long long micros = us % 1'000'000LL;
    return QStringLiteral("%1%2:%3:%4.%5")
        .arg(negative ? QStringLiteral("-") : QString())
        .arg(hours)
        .arg(minutes, 2, 10, QLatin1Char('0'))
        .arg(seconds, 2, 10, QLatin1Char('0'))
        .arg(micros, 6, 10, QLatin1Char('0'));
}

}  // namespace varnel
