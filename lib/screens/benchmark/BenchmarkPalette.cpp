/*
 * Maps word error rates and error categories to colours and Russian texts, and formats fractions
 * and colours as strings, through functions that share no state and need no order of calls.
 */
#include "screens/benchmark/BenchmarkPalette.h"

#include <cmath>

namespace varnel {

// Upper bounds are exclusive: 0.05 is already amber and 0.15 already red. Rates are fractions, so
// 5 would mean 500%.
QColor BenchmarkPalette::werColour(double fraction) {
    // NaN fails every comparison and would reach the last return anyway; the check makes that
    // outcome explicit.
    if (std::isnan(fraction)) return red();
    if (fraction < 0.05) return green();
    if (fraction < 0.15) return amber();
    return red();
}

// Looser than werColour, with inclusive bounds: 0.10 is still green here but amber there.
QColor BenchmarkPalette::tuneColour(double wer) {
    if (std::isnan(wer)) return red();
    if (wer <= 0.10) return green();
    if (wer <= 0.20) return amber();
    return red();
}

QColor BenchmarkPalette::categoryColour(ErrorCategory category) {
    switch (category) {
    case ErrorCategory::digits: return amber();
    case ErrorCategory::foreignWords: return blue();
    case ErrorCategory::missing: return red();
    case ErrorCategory::added: return QColor(0xD4, 0x9E, 0xFF);
    case ErrorCategory::phonetic: return grey();
    }
    // Reached only by a value outside the listed categories; with no default case, compilers can
    // warn when a new category is left out.
    return grey();
}

QString BenchmarkPalette::categoryLabel(ErrorCategory category) {
    switch (category) {
    case ErrorCategory::digits: return QStringLiteral("Числа");
    case ErrorCategory::foreignWords: return QStringLiteral("Англицизмы");
    case ErrorCategory::missing: return QStringLiteral("Пропуски");
    case ErrorCategory::added: return QStringLiteral("Вставки");
    case ErrorCategory::phonetic: return QStringLiteral("Фонетика");
    }
    return QString();
}

QString BenchmarkPalette::categoryAdvice(ErrorCategory category) {
    switch (category) {
    case ErrorCategory::digits: return QStringLiteral("Много ошибок в числах — попробуйте словарь с числительными");
    case ErrorCategory::foreignWords:
        return QStringLiteral("Много ошибок в англицизмах — попробуйте Whisper (мультиязычный)");
    case ErrorCategory::missing: return QStringLiteral("Много пропусков — возможно, речь слишком быстрая или тихая");
    case ErrorCategory::added: return QStringLiteral("Много лишних слов — возможны галлюцинации STT");
    case ErrorCategory::phonetic: return QStringLiteral("Фонетические ошибки — попробуйте другой STT-движок");
    }
    return QString();
}

QString BenchmarkPalette::percent(double fraction) {
    // Keeps one decimal and a dot whatever the locale: 0.1234 gives "12.3%".
    return QString::number(fraction * 100.0, 'f', 1) + QLatin1Char('%');
}

QString BenchmarkPalette::css(const QColor& colour, double alpha) {
    // HexRgb omits the colour's own alpha; only the parameter controls opacity.
    if (alpha >= 1.0) return colour.name(QColor::HexRgb);
    return QStringLiteral("rgba(%1,%2,%3,%4)").arg(colour.red()).arg(colour.green()).arg(colour.blue()).arg(alpha);
}

}  // namespace varnel
