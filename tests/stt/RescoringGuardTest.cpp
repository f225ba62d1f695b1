/*
 * Checks how RescoringGuard chooses between a raw transcript and its rescored version, and how it
 * reports the choice. The first test runs a table of text pairs and checks the reason, the lost
 * items and the text that comes back. The second pins the computed figures and the exact log
 * lines, which gather in one LogCapture in call order, so adding or moving a call there changes
 * the expected list. The third calls the helpers that pull numbers, abbreviations and names out of
 * a text.
 */
#include "stt/RescoringGuard.h"
#include "support/TestSupport.h"

#include "support/LogCapture.h"

#include <gtest/gtest.h>

using namespace varnel;
using varnel::test::LogCapture;

// Rows that aim at a later check set both limits to 1.0. A figure must exceed its limit to reject:
// the fifth pair differs in 4 of 4 words, distance 1.0, and still gets through to the overlap
// check. The doubled text breaks both of its limits, length with 15/14 and distance with 2/2, and
// must report the length, which fixes the order of those two checks.
TEST(RescoringGuardTest, ReasonTable) {
    struct Case {
        const char* raw;
        const char* rescored;
        double maxEdit;
        double maxLen;
        RescoringRejectReason reason;
        // The 15:30 row loses both 15 and 30 but expects only 15, while the term row expects both
        // of its lost terms.
        QStringList lost;
        // A term counts as lost only if the raw text had it: helm is listed in two rows but never
        // said. In the last row 1 of 2 words is shared, and an overlap of exactly 0.5 still
        // passes.
        QStringList terms = {};
    } cases[] = {
        {"   ", "что угодно", 0.3, 0.25, RescoringRejectReason::emptyRaw, {}},
        {"привет мир", "  ", 0.3, 0.25, RescoringRejectReason::emptyRescored, {}},
        {"короткий текст", "короткий текст короткий текст", 0.3, 0.25, RescoringRejectReason::lengthDiffExceeded, {}},
        {"мы пошли в магазин вчера", "мы пошли в кино вчера", 0.1, 0.5, RescoringRejectReason::editDistanceExceeded, {}},
        {"кошка спит на окне", "собака лежит под столом", 1.0, 1.0, RescoringRejectReason::lowLexicalOverlap, {}},
        {"встреча в 15:30 у Петрова", "встреча в пятнадцать тридцать у Петрова", 1.0, 1.0,
         RescoringRejectReason::numericLost, {QStringLiteral("15")}},
        {"Новый NASAпроект стартует", "Новый проект стартует", 1.0, 1.0, RescoringRejectReason::abbreviationLost,
         {QStringLiteral("NASA")}},  // ASCII word boundary: Cyrillic letters do not glue onto NASA
        {"Вчера мы встретились с Ивановым", "Вчера мы встретились с ним", 1.0, 1.0,
         RescoringRejectReason::capitalizedEntityLost, {QStringLiteral("Ивановым")}},
        {"запусти kubernetes и docker кластер", "запусти и кластер", 1.0, 1.0, RescoringRejectReason::termEntityLost,
         {QStringLiteral("kubernetes"), QStringLiteral("docker")},
         {QStringLiteral("kubernetes"), QStringLiteral("helm"), QStringLiteral("docker")}},
        // accepted
        {"Проект NASA стартует завтра", "Проект nasa стартует завтра.", 0.3, 0.25, RescoringRejectReason::accepted, {}},
        {"Сегодня мы встретились с Ивановым", "мы встретились с Ивановым", 1.0, 1.0, RescoringRejectReason::accepted, {}},
        {"Привет. Сегодня хорошо", "Привет. хорошо", 1.0, 1.0, RescoringRejectReason::accepted, {}},
        {"Отчёт ООН готов", "отчёт оон готов", 1.0, 1.0, RescoringRejectReason::accepted, {}},  // all capitals: no name
        {"запусти kubernetes", "запусти кубер", 1.0, 1.0, RescoringRejectReason::accepted, {}, {QStringLiteral("helm")}},
    };
    LogCapture console;
    for (const auto& c : cases) {
        const QString raw = QString::fromUtf8(c.raw);
        const auto r = RescoringGuard::evaluate(raw, QString::fromUtf8(c.rescored), c.maxEdit, c.maxLen, c.terms);
        EXPECT_EQ(r.reason, c.reason) << c.raw << " → " << enumName(r.reason).toStdString();
        EXPECT_EQ(r.lost, c.lost) << c.raw;
        EXPECT_EQ(r.accepted, c.reason == RescoringRejectReason::accepted);
        // A rejected pair gives back the raw text with its outer spaces; only an accepted one is
        // trimmed.
        EXPECT_EQ(r.text, r.accepted ? QString::fromUtf8(c.rescored).trimmed() : raw) << c.raw;
    }
}

TEST(RescoringGuardTest, FiguresAndLines) {
    LogCapture console;
    auto r = RescoringGuard::evaluate(QStringLiteral("   "), QStringLiteral("hello"), 0.3, 0.25);
    // A blank text gives fixed figures: 0, 0, 1 when the raw text is blank, 1, 1, 1 when the
    // rescored one is.
    EXPECT_EQ(r, (RescoringGuardResult{false, QStringLiteral("   "), RescoringRejectReason::emptyRaw, 0, 0, 1, {}}));
    r = RescoringGuard::evaluate(QStringLiteral(" привет "), QString(), 0.3, 0.25);
    EXPECT_EQ(r, (RescoringGuardResult{false, QStringLiteral(" привет "), RescoringRejectReason::emptyRescored, 1, 1, 1, {}}));

    r = RescoringGuard::evaluate(QStringLiteral("короткий текст"), QStringLiteral("короткий текст короткий текст"), 0.3, 0.25);
    // Lengths 14 and 29 give 15/14. The length check already rejects this pair, yet the other two
    // figures are filled in: two added words over two raw ones make 1.0, and both raw words are
    // still found.
    EXPECT_NEAR(r.lenDiff, 15.0 / 14.0, 1e-12);
    EXPECT_DOUBLE_EQ(r.editDist, 1.0);
    EXPECT_DOUBLE_EQ(r.overlap, 1.0);

    r = RescoringGuard::evaluate(QStringLiteral("кошка спит на окне"), QStringLiteral("кошка лежит под столом"), 1.0, 1.0);
    EXPECT_EQ(r.reason, RescoringRejectReason::lowLexicalOverlap);
    EXPECT_DOUBLE_EQ(r.overlap, 0.25);

    r = RescoringGuard::evaluate(QStringLiteral("встреча в 15:30 у Петрова"),
                                 QStringLiteral("встреча в пятнадцать тридцать у Петрова"), 1.0, 1.0);
    // One replaced and one added word over 5 raw words give 0.400; 25 against 39 characters give
    // 14/25 = 0.560. The reason reads numeric_lost here but numericLost in the log.
    EXPECT_EQ(r.toString(), QStringLiteral("RescoringGuardResult(accepted=false, reason=numeric_lost, editDist=0.400, "
                                           "lenDiff=0.560, overlap=1.000, lost=[15])"));

    // These two calls are made only for their log lines, so their results are dropped.
    RescoringGuard::evaluate(QStringLiteral("мы пошли в магазин вчера"), QStringLiteral("мы пошли в кино вчера"), 0.1, 0.5);
    RescoringGuard::evaluate(QStringLiteral("Всё хорошо"), QStringLiteral("Всё хорошо."), 0.3, 0.25);
    // One line for each evaluate call above, in order. The lengths count outer spaces (8 for "
    // привет "), and 15:30 counts as two numbers.
    EXPECT_EQ(console.lines,
              (QStringList{
                  QStringLiteral("[rescoring_guard] reject: emptyRaw (rawLen=3, rescoredLen=5)"),
                  QStringLiteral("[rescoring_guard] reject: emptyRescored (rawLen=8)"),
                  QStringLiteral("[rescoring_guard] reject: lengthDiffExceeded (lenDiff=1.071 > 0.25, rawLen=14, rescoredLen=29)"),
                  QStringLiteral("[rescoring_guard] reject: lowLexicalOverlap (overlap=0.250 < 0.5, rawWords=4, shared=1)"),
                  QStringLiteral("[rescoring_guard] reject: numericLost (type=numeric, lost=1, total_in_raw=2)"),
                  QStringLiteral("[rescoring_guard] reject: editDistanceExceeded (editDist=0.200 > 0.1, S=1, D=0, I=0, N=5)"),
                  QStringLiteral("[rescoring_guard] accepted (editDist=0.000, lenDiff=0.100, overlap=1.000, rawLen=10, rescoredLen=11)"),
              }));

    console.clear();
    // The last argument turns the log line off; with it left at its default, the calls above each
    // wrote one.
    RescoringGuard::evaluate(QStringLiteral("Всё хорошо"), QStringLiteral("Совсем иначе"), 1.0, 1.0, {}, false);
    EXPECT_TRUE(console.lines.isEmpty());
}

TEST(RescoringGuardTest, ContentPieces) {
    // Groups split by spaces stay one number, both decimal marks are accepted, and the second 3.14
    // is not listed again.
    EXPECT_EQ(RescoringGuard::numbersIn(QStringLiteral("1 000 000 рублей, 3.14 и 2,5; снова 3.14")),
              (QStringList{QStringLiteral("1 000 000"), QStringLiteral("3.14"), QStringLiteral("2,5")}));
    // Digits are ASCII digits only.
    EXPECT_EQ(RescoringGuard::numbersIn(QString::fromUtf8("\u0663 яблока и 5")), QStringList{QStringLiteral("5")});
    // Only ASCII capitals count, so ООН is left out. XLarge fails because an ASCII letter follows
    // its capitals, and the NASA inside NASAпроект is already listed.
    EXPECT_EQ(RescoringGuard::abbreviationsIn(QStringLiteral("NASA и ООН, GPU-ферма, XLarge, NASAпроект")),
              (QStringList{QStringLiteral("NASA"), QStringLiteral("GPU")}));
    // Иван, Потом and Ура open sentences, so their capitals prove nothing; ООН is all capitals,
    // and Петра is listed once.
    EXPECT_EQ(RescoringGuard::capitalizedNamesIn(QStringLiteral("Иван видел Петра. Потом Петра и Москву! Ура ООН")),
              (QStringList{QStringLiteral("Петра"), QStringLiteral("Москву")}));
    EXPECT_EQ(RescoringGuard::capitalizedNamesIn(QStringLiteral(".Иван и Мария")), QStringList{QStringLiteral("Мария")});
}
