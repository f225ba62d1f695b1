/*
 * Checks how the edits of a word alignment are sorted into error categories and summed up. Small
 * helpers build alignment steps by hand, so that the first tests need no real metrics; the last
 * one runs the analysis on an alignment that TranscriptMetrics computed. They go from the category
 * of a single step, through totals, main problem and summary, to the order of the steps and the
 * log output.
 */
#include "benchmark/ErrorAnalyzer.h"
#include "benchmark/TranscriptMetrics.h"

#include "support/LogCapture.h"

#include <gtest/gtest.h>

using namespace varnel;

namespace {

// A deletion has no hypothesis word and an insertion no reference word; nullopt marks the absent
// side.
AlignmentEntry del(const char* ref) { return {QString::fromUtf8(ref), std::nullopt, EditType::deletion}; }
AlignmentEntry ins(const char* hyp) { return {std::nullopt, QString::fromUtf8(hyp), EditType::insertion}; }
AlignmentEntry sub(const char* ref, const char* hyp) {
    return {QString::fromUtf8(ref), QString::fromUtf8(hyp), EditType::substitution};
}
AlignmentEntry ok(const char* word) { return {QString::fromUtf8(word), QString::fromUtf8(word), EditType::correct}; }

// Fills in the alignment alone and leaves the edit counts at their defaults, so the totals
// expected below have to come from the steps.
TranscriptMetrics withAlignment(QList<AlignmentEntry> steps) {
    TranscriptMetrics m;
    m.alignment = std::move(steps);
    return m;
}

}  // namespace

// The tests run in order: an insertion is "added" whatever its word, then a digit in the reference
// word, then Latin letters, and what is left is missing for a deletion and phonetic otherwise.
TEST(ErrorAnalyzerTest, OnlyTheReferenceWordDecidesTheKind) {
    const struct {
        AlignmentEntry step;
        ErrorCategory category;
    } cases[] = {
        {del("15"), ErrorCategory::digits},
        {del("gpt-4"), ErrorCategory::digits},  // the digit test comes first
        {del("zoom"), ErrorCategory::foreignWords},
        {del("встреча"), ErrorCategory::missing},
        {del("١٥"), ErrorCategory::missing},  // "\d" is 0-9 only
        {del("ё"), ErrorCategory::missing},
        {sub("iphone", "айфон"), ErrorCategory::foreignWords},
        {sub("кот", "код"), ErrorCategory::phonetic},
        {sub("3", "три"), ErrorCategory::digits},
        {sub("три", "3"), ErrorCategory::phonetic},  // the hypothesis plays no part
        {sub("ÿes", "да"), ErrorCategory::foreignWords},
        {{std::nullopt, QStringLiteral("x"), EditType::substitution}, ErrorCategory::phonetic},
        {ins("15"), ErrorCategory::added},
        {ins("zoom"), ErrorCategory::added},
        {ins("и"), ErrorCategory::added},
        {ok("кот"), ErrorCategory::phonetic},
    };
    // A correct step is phonetic too when asked about directly; analyze() leaves such steps out,
    // as the all-correct row below shows.
    for (const auto& c : cases) {
        EXPECT_EQ(ErrorAnalyzer::categorize(c.step), c.category) << c.step.toString().toStdString();
    }
}

TEST(ErrorAnalyzerTest, AnalysesOfAlignments) {
    const struct {
        const char* name;
        QList<AlignmentEntry> alignment;
        int total;
        // nullopt when there are no errors, so that no category is named as the problem.
        std::optional<ErrorCategory> main;
        const char* summary;
    } cases[] = {
        {"all correct", {ok("привет"), ok("мир")}, 0, std::nullopt, "Ошибок не обнаружено"},
        {"nothing at all", {}, 0, std::nullopt, "Ошибок не обнаружено"},
        {"numbers and an insertion",
         {ok("в"), del("15"), sub("3", "три"), ins("ну")},
         3,
         ErrorCategory::digits,
         "Числа: 2, Вставки: 1 | Основная проблема: Числа"},
        {"a tie goes to the earlier category",
         {ins("ну"), del("встреча"), ins("вот"), del("завтра")},
         4,
         ErrorCategory::missing,
         "Пропуски: 2, Вставки: 2 | Основная проблема: Пропуски"},
        {"the longest list wins",
         {sub("кот", "код"), del("zoom"), sub("дом", "том"), sub("лес", "вес")},
         4,
         ErrorCategory::phonetic,
         "Англицизмы: 1, Фонетика: 3 | Основная проблема: Фонетика"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ErrorAnalysis a = ErrorAnalyzer::analyze(withAlignment(c.alignment));
        // All five categories are present even when their lists are empty, which lets callers use
        // at() without a check.
        ASSERT_EQ(a.categories.size(), 5u);
        QList<ErrorCategory> order;
        for (const auto& [category, steps] : a.categories) order << category;
        // This order matters beyond display: it settles ties. With two deletions and two
        // insertions, missing wins because it stands before added, although an insertion came
        // first in the alignment.
        EXPECT_EQ(order, (QList<ErrorCategory>{ErrorCategory::digits, ErrorCategory::foreignWords, ErrorCategory::missing,
                                               ErrorCategory::added, ErrorCategory::phonetic}));
        EXPECT_EQ(a.total(), c.total);
        EXPECT_EQ(a.mainProblem(), c.main);
        // Empty categories are left out of the summary, and the others keep the fixed order rather
        // than being sorted by size: "Англицизмы: 1" precedes "Фонетика: 3".
        EXPECT_EQ(a.summary(), QString::fromUtf8(c.summary));
    }
}

TEST(ErrorAnalyzerTest, StepsKeepTheirOrderAndPairsNeedBothWords) {
    // The substitution without a hypothesis word is the special one: it still counts as a phonetic
    // error but gives no pair.
    const ErrorAnalysis a = ErrorAnalyzer::analyze(withAlignment(
        {sub("кот", "код"), ok("и"), ins("вот"), sub("дом", "том"),
         {QStringLiteral("лес"), std::nullopt, EditType::substitution}, del("15"), ins("ну")}));
    EXPECT_EQ(a.categories.at(ErrorCategory::phonetic),
              (QList<AlignmentEntry>{sub("кот", "код"), sub("дом", "том"),
                                     {QStringLiteral("лес"), std::nullopt, EditType::substitution}}));
    EXPECT_EQ(a.categories.at(ErrorCategory::added), (QList<AlignmentEntry>{ins("вот"), ins("ну")}));
    EXPECT_EQ(a.categories.at(ErrorCategory::digits), (QList<AlignmentEntry>{del("15")}));
    EXPECT_TRUE(a.categories.at(ErrorCategory::foreignWords).isEmpty());
    // "лес" is absent here, so this list can be shorter than the number of substitutions.
    EXPECT_EQ(a.substitutionPairs, (QList<std::pair<QString, QString>>{{QStringLiteral("кот"), QStringLiteral("код")},
                                                                       {QStringLiteral("дом"), QStringLiteral("том")}}));
}

// The per-step lines only under STT_DEBUG; the total always.
TEST(ErrorAnalyzerTest, DebugLines) {
    // Aligns as: "встреча" deleted, "в" correct, "15" replaced by "пятница", "zoom" correct, "ну"
    // inserted. That makes three errors in three categories, and the tie goes to digits.
    const TranscriptMetrics m = TranscriptMetrics::compute(QStringLiteral("встреча в 15 zoom"), QStringLiteral("в пятница zoom ну"));
    for (const bool debug : {true, false}) {
        SCOPED_TRACE(debug);
        // Set before analyze(), which must notice the change from one call to the next within the
        // same process.
        if (debug) qputenv("STT_DEBUG", "1");
        else qunsetenv("STT_DEBUG");
        test::LogCapture console;
        const ErrorAnalysis a = ErrorAnalyzer::analyze(m);
        const QStringList expected = debug ? QStringList{
                                                 "[ErrorAnalyzer] deletion: встреча → ∅ → missing",
                                                 "[ErrorAnalyzer] substitution: 15 → пятница → digits",
                                                 "[ErrorAnalyzer] insertion: ∅ → ну → added",
                                                 "[ErrorAnalyzer] Итого: 3 ошибок | Числа: 1, Пропуски: 1, Вставки: 1 | "
                                                 "Основная проблема: Числа",
                                             }
                                           : QStringList{
                                                 "[ErrorAnalyzer] Итого: 3 ошибок | Числа: 1, Пропуски: 1, Вставки: 1 | "
                                                 "Основная проблема: Числа",
                                             };
        // Comparing the full list also proves that no per-step line appears when debugging is off,
        // and that correct steps are never logged.
        EXPECT_EQ(console.lines, expected);
        EXPECT_EQ(a.total(), m.substitutions + m.deletions + m.insertions);
    }
    qunsetenv("STT_DEBUG");
}
