#pragma once

#include <QRegularExpression>
#include <QString>
#include <QStringList>

namespace varnel {

// Small text rules shared by the output guards and the whisper text filter.
// White space is Unicode white space throughout (a no-break space counts),
// so every pattern here that uses \s is compiled with Unicode properties.
namespace stt_text {

constexpr QRegularExpression::PatternOptions kUnicode = QRegularExpression::UseUnicodePropertiesOption;
constexpr QRegularExpression::PatternOptions kUnicodeNoCase =
    QRegularExpression::UseUnicodePropertiesOption | QRegularExpression::CaseInsensitiveOption;

// Trailing white space removed.
QString trimRight(const QString& text);
// Split on runs of white space, empty pieces dropped.
QStringList words(const QString& text);
// Lower case without a trailing run of ".", "!", "?", "," and white space.
QString phraseForm(const QString& text);
// Lower case with every ".", ",", "!" and "?" removed.
QString wordForm(const QString& word);
// Every [..], then *..*, then (..) span removed (non-greedy), trimmed.
QString stripBracketSpans(const QString& text);
// Split after sentence ends (white space after ".", "!" or "?"); the pieces
// trimmed, empty ones dropped.
QStringList sentences(const QString& text);
// The text in double quotes, for log lines.
QString quoted(const QString& text);

}  // namespace stt_text
}  // namespace varnel
