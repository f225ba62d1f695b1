/*
 * Checks the path from raw transcript text to error rates: normalisation, word alignment, then the
 * metrics computed from both. The alignment is tested through its printed steps, which fixes the
 * choice between equally cheap paths, and its edit count is compared with a separate distance
 * function. Edit totals are also compared with sclite, and the character distance with a token
 * distance over single characters. Rates are compared exactly, without a tolerance, because the
 * chosen inputs give simple fractions.
 */
#include "benchmark/MetricsNormalization.h"
#include "benchmark/TokenAlignment.h"
#include "benchmark/TranscriptMetrics.h"

#include "ScliteScores.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>
#include <random>

using namespace varnel;

namespace {

// Empty parts are skipped, so an empty text gives an empty list and not one empty token, which
// would count as a word.
QStringList split(const char* text) { return QString::fromUtf8(text).split(QLatin1Char(' '), Qt::SkipEmptyParts); }

// Writes an alignment as one line: a matching word stands alone, [b → x] is a substitution, [-a] a
// deletion and [+b] an insertion.
QString steps(const QList<AlignmentEntry>& entries) {
    QStringList out;
    for (const auto& e : entries) out.append(e.toString());
    return out.join(QLatin1Char(' '));
}

}  // namespace

// Number words are converted while the punctuation is still attached: in "(три четыре" the bracket
// shields the first word and only the second becomes 4. Cardinals stay separate, "20 2" and not
// 22, while the year phrase is joined into 2005.
TEST(MetricsNormalizationTest, TableOfTexts) {
    struct Case {
        const char* input;
        const char* expected;
    } cases[] = {
        {"Ёлка", "елка"},
        {"двадцать два", "20 2"},
        {"две тысячи пятого года", "2005 года"},
        {"два, три", "два 3"},       // punctuation next to a number word keeps its letters
        {"(три) четыре.", "три четыре"},
        {"(три четыре", "три 4"},
        {"Привет,   мир!", "привет мир"},
        {"...", ""},
        {"рок-н-ролл и д'Артаньян", "рок-н-ролл и д'артаньян"},
        {"сто\u00A0двадцать", "100 20"},  // a no-break space separates number words too
        {"  Тринадцатого  мая  ", "13 мая"},
        {"одиннадцать", "одиннадцать"},   // no partial-word replacement
    };
    for (const auto& c : cases) {
        EXPECT_EQ(normalizeForMetrics(QString::fromUtf8(c.input)), QString::fromUtf8(c.expected)) << c.input;
    }
    // The probe form lowercases, folds ё to е and strips punctuation, but leaves number words as
    // words, unlike the metrics form.
    EXPECT_EQ(normalizeForProbe(QStringLiteral("Двадцать ДВА, Ёж!")), QStringLiteral("двадцать два еж"));
    // The conversion recognises the spelling with ё by itself, without the folding done in
    // normalisation.
    EXPECT_EQ(convertNumerals(QStringLiteral("три трёх")), QStringLiteral("3 3"));
}

TEST(TokenAlignmentTest, TieRulesOfTheBacktrace) {
    TokenAlignment a = alignTokens(split("a b c"), split("a x c"));
    EXPECT_EQ(a.substitutions, 1);
    EXPECT_EQ(a.deletions + a.insertions, 0);
    EXPECT_EQ(steps(a.entries), QStringLiteral("a [b → x] c"));

    a = alignTokens(split("a b"), split("b"));
    EXPECT_EQ(steps(a.entries), QStringLiteral("[-a] b"));
    EXPECT_EQ(a.deletions, 1);

    // At (1, 2) neither the insertion nor the deletion test holds: the last
    // step is the substitution, the first the insertion.
    a = alignTokens(split("a"), split("b c"));
    EXPECT_EQ(steps(a.entries), QStringLiteral("[+b] [a → c]"));
    EXPECT_EQ(a.substitutions, 1);
    EXPECT_EQ(a.insertions, 1);

    a = alignTokens({}, split("x y"));
    EXPECT_EQ(steps(a.entries), QStringLiteral("[+x] [+y]"));
    a = alignTokens(split("x y"), {});
    EXPECT_EQ(steps(a.entries), QStringLiteral("[-x] [-y]"));

    for (auto [r, h] : {std::pair{"a b c d e", "b c d e f"}, std::pair{"a a b", "b a a"}, std::pair{"x", "x x x"}}) {
        // Each of these pairs costs 2 edits. In the first, dropping "a" and adding "f" beats five
        // substitutions, so an alignment that only walks the diagonal would fail.
        EXPECT_EQ(alignTokens(split(r), split(h)).edits(), tokenEditDistance(split(r), split(h))) << r << " / " << h;
    }
    // k → s, e → i and an added g make 3.
    EXPECT_EQ(charEditDistance(u"kitten", u"sitting"), 3);
}

TEST(TranscriptMetricsTest, PartExamples) {
    TranscriptMetrics m = TranscriptMetrics::compute(QStringLiteral("Привет, мир!"), QStringLiteral("привет мир"));
    EXPECT_EQ(m.wer, 0);
    // The raw rate compares the words as written: "Привет," and "мир!" both differ from their
    // plain forms, so 2 edits over 2 words give 1.0 while the normalised WER is 0.
    EXPECT_EQ(m.rawWer, 1.0);
    EXPECT_EQ(m.rawEdits, 2);
    EXPECT_EQ(m.rawRefWords, 2);
    EXPECT_EQ(m.cer, 0);
    EXPECT_EQ(m.correct, 2);

    m = TranscriptMetrics::compute(QStringLiteral("один два три"), QStringLiteral("один два три"));
    // None of these rates can be negative, so a zero sum means that each of them is zero.
    EXPECT_EQ(m.wer + m.rawWer + m.cer + m.mer(), 0);
    EXPECT_EQ(m.correct, 3);
    EXPECT_EQ(m.refWords, 3);
    for (const auto& e : m.alignment) EXPECT_EQ(e.type, EditType::correct);

    m = TranscriptMetrics::compute(QStringLiteral("a"), QStringLiteral("b c"));
    // One substitution and one insertion over a single reference word give 2 / 1.
    EXPECT_EQ(m.wer, 2.0);  // not capped
    EXPECT_EQ(m.substitutions, 1);
    EXPECT_EQ(m.insertions, 1);
    EXPECT_EQ(m.hypWords, 2);
    // The space counts as a character: one substitution and two insertions over one reference
    // character.
    EXPECT_EQ(m.cer, 3.0);  // "a" → "b c"

    m = TranscriptMetrics::compute(QStringLiteral("Ёлка"), QStringLiteral("елка"));
    EXPECT_EQ(m.wer, 0);
}

TEST(TranscriptMetricsTest, EmptySides) {
    // The hypothesis is empty only after normalisation. In the raw comparison "..." is still one
    // token, so one substitution and two deletions over 3 words again give 1.
    TranscriptMetrics m = TranscriptMetrics::compute(QStringLiteral("раз два три"), QStringLiteral("..."));
    EXPECT_EQ(m.wer, 1);
    EXPECT_EQ(m.cer, 1);
    EXPECT_EQ(m.rawWer, 1);
    EXPECT_EQ(m.deletions, 3);
    EXPECT_EQ(m.refWords, 3);
    EXPECT_EQ(m.mer(), 1);
    EXPECT_EQ(steps(m.alignment), QStringLiteral("[-раз] [-2] [-3]"));

    m = TranscriptMetrics::compute(QString(), QStringLiteral("привет мир"));
    // With no reference words there is nothing to divide by: WER is set to 1 and mer() returns 0,
    // while the insertions are still counted.
    EXPECT_EQ(m.wer, 1);
    EXPECT_EQ(m.insertions, 2);
    EXPECT_EQ(m.hypWords, 2);
    EXPECT_EQ(m.mer(), 0);

    // When both sides normalise to nothing the result equals a default object, even though the raw
    // reference has a token.
    EXPECT_EQ(TranscriptMetrics::compute(QStringLiteral("?!"), QString()), TranscriptMetrics{});
}

TEST(TranscriptMetricsTest, TextForms) {
    TranscriptMetrics m;
    m.wer = 0.125;
    m.rawWer = 0.25;
    m.cer = 0.031;
    m.substitutions = 1;
    m.correct = 7;
    m.refWords = 8;
    // MER has no field of its own; it is worked out from the counts, here 1 edit over 1 + 7
    // aligned words.
    EXPECT_EQ(m.toString(), QStringLiteral("WER=12.5% raw=25.0% CER=3.1% MER=12.5% S=1 D=0 I=0 C=7 / N=8"));
    m.wer = 0.1234;
    EXPECT_EQ(m.werPercent(), QStringLiteral("12.3%"));
    m.wer = 0;
    EXPECT_EQ(m.werPercent(), QStringLiteral("0.0%"));
    m.wer = 1;
    EXPECT_EQ(m.werPercent(), QStringLiteral("100.0%"));
}

// Cross-check of the edit totals against an independent scorer (sclite of
// the Debian sctk package) on pre-normalised sentence pairs. sclite weighs
// its edits differently, so only the totals per pair are compared.
TEST(TranscriptMetricsTest, TotalsAgreeWithSclite) {
    const QList<QPair<QString, QString>> pairs = {
        {"привет мир как дела", "привет мир дела хорошо"},
        {"a b c d", "b c d e"},
        {"мы начали проект в 2005 году", "мы начали проекты 2005 году"},
        {"встреча в 15 30 у петрова", "встреча у петрова в 15 30"},
        {"раз два три четыре пять", "раз три пять шесть"},
        {"это тест", "это тест это тест"},
    };
    QString error;
    const QList<test::ScliteScores> scores = test::scliteScores(pairs, &error);
    // Must stop here on an error, since the loop below indexes the scores by pair number.
    ASSERT_TRUE(error.isEmpty()) << error.toStdString();
    for (qsizetype i = 0; i < pairs.size(); ++i) {
        const auto m = TranscriptMetrics::compute(pairs[i].first, pairs[i].second);
        const test::ScliteScores& s = scores[i];
        EXPECT_EQ(m.substitutions + m.deletions + m.insertions, s.edits()) << pairs[i].first.toStdString();
        // A reference word ends up correct, substituted or deleted, so these three add up to the
        // reference length; insertions do not belong in the sum.
        EXPECT_EQ(m.refWords, s.correct + s.substitutions + s.deletions) << pairs[i].first.toStdString();
    }
}

// The fast character distance against the plain distance table, across the
// 64-position word boundaries.
TEST(TokenAlignmentTest, CharDistanceAgreesWithTheTable) {
    // The fixed seed makes a failing round repeatable.
    std::mt19937 rng(5);
    // Five symbols, matching the index range 0 to 4 below. So small an alphabet gives many chance
    // matches and therefore many competing paths.
    const QString alphabet = QStringLiteral("абв г");
    for (int round = 0; round < 300; ++round) {
        QString r, h;
        const int rl = std::uniform_int_distribution<int>(0, 200)(rng);
        const int hl = std::uniform_int_distribution<int>(0, 200)(rng);
        for (int i = 0; i < rl; ++i) r += alphabet[std::uniform_int_distribution<int>(0, 4)(rng)];
        for (int i = 0; i < hl; ++i) h += alphabet[std::uniform_int_distribution<int>(0, 4)(rng)];
        // Turning each character into a token lets the word-level distance serve as the reference
        // result.
        QStringList rs, hs;
        for (QChar c : r) rs.append(QString(c));
        for (QChar c : h) hs.append(QString(c));
        ASSERT_EQ(charEditDistance(r, h), tokenEditDistance(rs, hs)) << r.toStdString() << " / " << h.toStdString();
    }
    // Lengths just below, at and just above one and two 64-position words, where a carry between
    // words matters. Adding one character to 64 also makes the two sides need a different number
    // of words.
    for (int len : {63, 64, 65, 127, 128, 129}) {
        const QString a(len, QLatin1Char('a'));
        EXPECT_EQ(charEditDistance(a, QString()), len);
        EXPECT_EQ(charEditDistance(a, a), 0);
        EXPECT_EQ(charEditDistance(a, QString(len, QLatin1Char('b'))), len);
        EXPECT_EQ(charEditDistance(a, a + QLatin1Char('b')), 1);
    }
}
