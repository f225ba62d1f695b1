/*
 * Checks the formatter in two ways: against tables of exact input and output, and against random
 * text for which only general rules are known. The tables pin down single decisions, such as when
 * a repeated word is dropped or which closing mark gives way to a full stop. The random test then
 * looks for combinations the tables do not name, using the formatter's own white space test to
 * tell which inputs must give nothing. Marker parsing is a separate entry point with its own
 * table, which checks both the remaining text and a flag. The cases share no state, so their order
 * does not matter.
 */
#include "dictation/DictationTextFormatter.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <random>

using namespace varnel;

namespace {

// fromUtf16 without a length reads up to the first zero unit, so a row cannot carry a NUL inside
// its text.
QString S(const char16_t* s) { return QString::fromUtf16(s); }

// The expected text must match exactly, blanks and final mark included. The name is used only to
// identify the row in a failure.
struct FormatRow {
    const char* name;
    QString input;
    QString expected;
};

TEST(DictationTextFormatterTest, FormatTable) {
    // The repetition rows belong together: two equal words stay, while three or more shrink to the
    // first, unless the whole dictation is that one word. So "go go go home" gives "Go home.", but
    // "no no no" gives "No no no.". Words are compared without case or surrounding punctuation,
    // yet a mark after a word breaks the run, as in "hello, hello world". A change to one of these
    // rules should be checked against all of these rows.
    const std::vector<FormatRow> rows = {
        // Empty and white space only: no "." is added.
        {"empty", S(u""), S(u"")},
        {"blanks only", S(u"  "), S(u"")},
        {"every kind of white space only", S(u"\t\n\u00A0\u3000\u2028\uFEFF\u0085"), S(u"")},
        // White space runs.
        {"runs of the trimming set become one blank",
         S(u" a\u2028b\u00A0\u00A0c\u0085d\uFEFF\u205Fe\u3000"), S(u"A b c d e.")},
        {"a zero-width space is no white space", S(u"a\u200Bb"), S(u"A\u200Bb.")},
        // Repeated words.
        // A word said twice is what the speaker said.
        {"a word said twice stays", S(u"very very good"), S(u"Very very good.")},
        {"a grammatical double stays", S(u"I had had enough"), S(u"I had had enough.")},
        {"a double differing in case stays", S(u"Hello hello world"), S(u"Hello hello world.")},
        // Three or more in a row are a stutter or a loop.
        {"the repetition may differ in surrounding punctuation", S(u"hello «Hello» hello there"),
         S(u"Hello there.")},
        {"four in a row remain once", S(u"it is is is is fine"), S(u"It is fine.")},
        {"the mark that ends a run stays", S(u"go go go, home"), S(u"Go, home.")},
        {"a repetition after a comma stays", S(u"hello, hello world"), S(u"Hello, hello world.")},
        {"a repetition after a full stop stays", S(u"stop. stop now"), S(u"Stop. Stop now.")},
        {"a repetition after a dash stays", S(u"no- no way"), S(u"No- no way.")},
        {"three in a row remain once", S(u"go go go home"), S(u"Go home.")},
        {"digits are word cores", S(u"5 5 5 apples"), S(u"5 apples.")},
        {"a number said twice in a sentence stays", S(u"call 5 5 now"), S(u"Call 5 5 now.")},
        // ... but a dictation of one word said again is what the user said.
        {"a dictation of one number said twice keeps both", S(u"5 5"), S(u"5 5.")},
        {"a dictation of one word said twice keeps both", S(u"bye Bye."), S(u"Bye Bye.")},
        {"a dictation of one word said three times keeps all", S(u"no no no"), S(u"No no no.")},
        {"Cyrillic words compare by lower case", S(u"привет Привет привет мир"), S(u"Привет мир.")},
        {"a Russian double stays", S(u"очень очень хорошо"), S(u"Очень очень хорошо.")},
        {"words without a core are never dropped", S(u"- - ok"), S(u"- - ok.")},
        {"a word is compared with the last kept one", S(u"a b a b"), S(u"A b a b.")},
        // Commas.
        {"a comma between digits keeps no blank, one glued to a letter gets one", S(u"1,5 a,b"),
         S(u"1,5 a, b.")},
        {"blanks before a comma go, a run of commas is one", S(u"wow ,, ok"), S(u"Wow, ok.")},
        {"commas with white space between are one", S(u"a, , ,b"), S(u"A, b.")},
        {"a comma after a digit keeps what follows", S(u"5,a"), S(u"5,a.")},
        {"a comma before a digit after a letter gets its blank", S(u"x,5"), S(u"X, 5.")},
        // End of text.
        {"a closing colon becomes a full stop", S(u"wait:"), S(u"Wait.")},
        {"a blank and a closing hyphen become a full stop", S(u"so -"), S(u"So.")},
        {"a closing em dash becomes a full stop", S(u"and then —"), S(u"And then.")},
        {"a closing comma becomes a full stop", S(u"well,"), S(u"Well.")},
        {"a question mark stays", S(u"is it?"), S(u"Is it?")},
        {"an ellipsis stays", S(u"and so…"), S(u"And so…")},
        {"only the last clause mark goes", S(u"a;:"), S(u"A;.")},
        // Sentence capitals.
        {"after an ellipsis and an exclamation mark", S(u"great… and then!next"),
         S(u"Great… And then!Next.")},
        {"a sentence starting with an opening mark is left", S(u"«quote» text"), S(u"«quote» text.")},
        {"a sentence starting with a digit is left", S(u"done. 5 apples"), S(u"Done. 5 apples.")},
        {"an opening parenthesis ends the search", S(u"ok. (fine) yes"), S(u"Ok. (fine) yes.")},
        {"a surrogate pair after a full stop is kept unchanged", S(u"ok. \U00010428x"),
         S(u"Ok. \U00010428x.")},
        {"an emoji starts the sentence", S(u"\U0001F600 yes"), S(u"\U0001F600 yes.")},
        {"a lone surrogate is copied", QChar(0xD800) + S(u" x"), QChar(0xD800) + S(u" x.")},
        {"words inside a sentence keep their case", S(u"we met iPhone users"), S(u"We met iPhone users.")},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // A failed EXPECT does not stop the loop, so one run shows every row that a change has
        // broken.
        EXPECT_EQ(DictationTextFormatter::format(row.input), row.expected);
    }
}

// Whatever comes in, the result is either empty (exactly when the input was
// white space only) or a text closed by a sentence end, with single blanks,
// no blank at either end and none before a comma.
TEST(DictationTextFormatterTest, AnyInputGivesAClosedText) {
    // Blank and comma are listed twice to be drawn twice as often, which makes runs of them
    // likely. The surrogate halves are separate entries, so the draws produce lone and reversed
    // halves as well as whole pairs.
    const std::vector<char16_t> alphabet = {
        u'a', u'B', u'я', u'Ж', u'5', u' ', u' ', u'\t', u'\n', 0x00A0, 0x3000, 0xFEFF, u',', u',',
        u';', u':', u'-', 0x2014, u'.', u'!', u'?', 0x2026, u'«', u'(', 0xD83D, 0xDE00, 0xD800, 0xDC00,
        u'[', u']'};
    // The fixed seed makes the generator repeat its sequence, so a failing input comes back on the
    // next run with the same standard library.
    std::mt19937 rng(20261217);
    std::uniform_int_distribution<size_t> pick(0, alphabet.size() - 1);
    // Both bounds are included: length 0 puts the empty input among the cases.
    std::uniform_int_distribution<int> length(0, 24);
    for (int n = 0; n < 5000; ++n) {
        QString input;
        const int len = length(rng);
        for (int i = 0; i < len; ++i) input.append(QChar(alphabet[pick(rng)]));
        // The trace is converted to UTF-8, which cannot represent a lone surrogate, so a printed
        // input may differ from the one that failed.
        SCOPED_TRACE(input.toStdString());
        const QString out = DictationTextFormatter::format(input);
        // Starting from true makes an empty input count as white space only, so it too must give
        // an empty result.
        bool whiteOnly = true;
        for (const QChar c : input) whiteOnly = whiteOnly && DictationTextFormatter::isWhiteSpace(c.unicode());
        if (whiteOnly) {
            EXPECT_TRUE(out.isEmpty());
            continue;
        }
        // This has to be an ASSERT, because back() and front() below need at least one character.
        // It leaves the whole test at the first failure instead of going on with the next input.
        ASSERT_FALSE(out.isEmpty());
        // Each of the four allowed marks is a single UTF-16 unit, so looking at the last unit is
        // enough.
        EXPECT_TRUE(QStringLiteral(".!?\u2026").contains(out.back()));
        EXPECT_NE(out.front(), u' ');
        EXPECT_FALSE(out.contains(S(u"  ")));
        EXPECT_FALSE(out.contains(S(u" ,")));
        EXPECT_FALSE(out.contains(S(u",,")));
        // Of all white space only the plain blank may survive; a tab or a no-break space left in
        // the result fails here.
        for (const QChar c : out)
            EXPECT_TRUE(c == u' ' || !DictationTextFormatter::isWhiteSpace(c.unicode()));
    }
}

// In these rows the flag is true only when a marker comes before any other text, with or without
// white space in front of it.
struct MarkerRow {
    const char* name;
    QString input;
    bool flag;
    QString text;
};

TEST(DictationTextFormatterTest, SelfCorrectionMarkersTable) {
    // White space is treated differently by position. A leading marker takes all white space after
    // it, line breaks included, and leaves the end of the text alone. An inner marker closes up
    // only blanks and tabs: "a [RESTART_DEDUP] b" becomes "a b", while "a\n\n[RESTART_DEDUP] b"
    // keeps both line breaks and the blank. Text without a marker must come back untouched.
    const std::vector<MarkerRow> rows = {
        {"a leading marker and its blank", S(u"[SELF_CORRECTED] text"), true, S(u"text")},
        {"two leading markers in a row", S(u"[SELF_CORRECTED][RESTART_DEDUP]  text"), true, S(u"text")},
        {"white space before and after the marker", S(u"\n [RESTART_DEDUP]\n\tnew text"), true,
         S(u"new text")},
        {"a marker glued to the text", S(u"[SELF_CORRECTED]text"), true, S(u"text")},
        {"markers only", S(u"  [SELF_CORRECTED] [RESTART_DEDUP]  "), true, S(u"")},
        {"a lone marker", S(u"[RESTART_DEDUP]"), true, S(u"")},
        {"a leading marker keeps the trailing white space", S(u"[SELF_CORRECTED] text  "), true,
         S(u"text  ")},
        {"a marker in the middle is removed without the flag", S(u"a [RESTART_DEDUP] b"), false,
         S(u"a b")},
        {"a marker at the end", S(u"x [SELF_CORRECTED]"), false, S(u"x")},
        {"leading and inner markers, tabs closed up", S(u"[SELF_CORRECTED] a [RESTART_DEDUP]\t\tb  "),
         true, S(u"a b")},
        {"only blanks and tabs are closed up", S(u"a\n\n[RESTART_DEDUP] b"), false, S(u"a\n\n b")},
        {"no marker: unchanged with its trailing blanks", S(u"text  "), false, S(u"text  ")},
        {"no marker: unchanged with its leading white space", S(u"  plain\ttext\n"), false,
         S(u"  plain\ttext\n")},
        {"markers are case-sensitive", S(u"[self_corrected] x"), false, S(u"[self_corrected] x")},
        {"a broken marker is text", S(u"[SELF_CORRECTED x"), false, S(u"[SELF_CORRECTED x")},
        {"empty", S(u""), false, S(u"")},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const auto parsed = DictationTextFormatter::parseSelfCorrectionMarkers(row.input);
        EXPECT_EQ(parsed.hadSelfCorrection, row.flag);
        EXPECT_EQ(parsed.text, row.text);
    }
}

}  // namespace
