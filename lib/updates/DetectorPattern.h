#pragma once

#include <QRegularExpression>
#include <QString>
#include <functional>

namespace varnel {

// A detector's pattern. It is written with "\s" for any Unicode white space
// and "\d" for an ASCII digit, which the constructor spells out for the
// engine. forEach walks the successive matches left to right; an engine
// failure (a match or stack limit) throws instead of ending the walk as if
// nothing more matched. Lone surrogates are read as U+FFFD: callers take
// the texts of a match from their own text by its positions.
class DetectorPattern {
public:
    explicit DetectorPattern(const QString& pattern, bool caseInsensitive = false);

    void forEach(const QString& text, const std::function<void(const QRegularExpressionMatch&)>& onMatch) const;
    // The first match at or after the offset, or one without a match.
    QRegularExpressionMatch matchAt(const QString& text, qsizetype offset) const;

    // The text with each lone surrogate as U+FFFD (same positions).
    static QString validUtf16(const QString& text);
    // The white space of "\s".
    static bool isSpace(char16_t c);
    static bool isAsciiLetter(char16_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
    static bool isDigit(char16_t c) { return c >= '0' && c <= '9'; }

private:
    QRegularExpressionMatch checkedMatch(const QString& text, qsizetype offset, bool checked) const;

    QRegularExpression re_;
};

}  // namespace varnel
