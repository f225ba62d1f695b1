#pragma once

#include <QString>

namespace varnel {

// Transcript normalisation before two texts are compared.
//
// normalizeForMetrics: lower case, "ё" as "е", the Russian date phrases and
// number words as digits (each number word on its own: "двадцать два" gives
// "20 2"), every character other than a letter, a number, white space, "-"
// or "'" removed, white space collapsed and trimmed. White space is any
// Unicode white space (a no-break space separates words like a blank).
QString normalizeForMetrics(const QString& text);
// The same without the date and number replacement.
QString normalizeForProbe(const QString& text);
// Lower case with "ё" as "е" (the comparison form of terms and words).
QString lowerWithYoAsYe(const QString& text);
// Only the date phrases and number words (on lower-case text).
QString convertNumerals(const QString& text);
// Whether the term's words occur in the text as whole words, any white
// space between them, ignoring case; "whole" means no Cyrillic or Latin
// letter, digit or hyphen right before or after.
bool containsTerm(const QString& text, const QString& term);

}  // namespace varnel
