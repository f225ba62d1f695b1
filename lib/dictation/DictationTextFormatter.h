#pragma once

#include <QString>

namespace varnel {

// The deterministic floor formatting of a dictation's text (no model, never
// fails), and the reader of the self-correction markers that the language
// model puts in front of a text it rewrote because the speaker corrected
// themselves.
//
// format, in this order, each step on the result of the one before:
//   1. runs of white space become one blank, the text is trimmed (a text that
//      is empty then gives the empty text);
//   2. a run of three or more words with one core (lower case, leading and
//      trailing characters that are neither letters nor digits removed; not
//      empty), none but the last ending with a sentence end (. ! ? …) or a
//      clause mark (, ; : — -), remains once, with the mark that ends it; a
//      word said twice stays, and so does a text that is one word said again;
//   3. blanks before a comma go, a run of commas becomes one, a comma glued to
//      the next character gets a blank unless a digit stands before it;
//   4. a closing clause mark is dropped and "." appended, unless the text
//      already ends with a sentence end;
//   5. the first letter of every sentence is upper-cased, walking UTF-16 code
//      units (a surrogate is no letter: it is copied and ends the search).
//
// White space is the trimming set: U+0009..U+000D, U+0020, U+0085, U+00A0,
// U+1680, U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000, U+FEFF.
class DictationTextFormatter {
public:
    static inline const QString kSelfCorrectedMarker = QStringLiteral("[SELF_CORRECTED]");
    static inline const QString kRestartDedupMarker = QStringLiteral("[RESTART_DEDUP]");

    struct MarkerParse {
        bool hadSelfCorrection = false;  // a marker led the text
        QString text;                    // the text without markers
    };

    static QString format(const QString& text);

    // Leading markers (with the white space after each) are stripped and set
    // the flag; markers anywhere else are removed without setting it, and
    // then runs of blanks or tabs are closed up and the text trimmed. A text
    // with no marker at all comes back unchanged.
    static MarkerParse parseSelfCorrectionMarkers(const QString& text);

    static bool isWhiteSpace(char16_t c);
};

}  // namespace varnel
