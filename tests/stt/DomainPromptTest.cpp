// The whisper prompt from the term dictionary and recent text, and the
// long session's prompt budget.
#include "core/FileLogger.h"
#include "stt/DomainPromptBuilder.h"
#include "stt/LongSessionPromptPolicy.h"
#include "support/TestSupport.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace varnel;

namespace {

// A higher `minute` makes a newer term; the offset is in microseconds, 60,000,000 to a minute.
TermReplacement term(const QString& replacement, int minute) {
    TermReplacement t;
    t.pattern = replacement.toLower();
    t.replacement = replacement;
    t.createdAt = LocalDateTime(QDate(2026, 1, 1), qint64(minute) * 60'000'000);
    return t;
}

struct PromptFixture : ::testing::Test {
    // Declared first, as the logger opens its file in this folder and the builder takes the
    // logger.
    QTemporaryDir dir;
    std::shared_ptr<FileLogger> logger = FileLogger::openPath(dir.filePath(QStringLiteral("debug.log")));
    DomainPromptBuilder builder{logger};

    QString log() {
        logger->flush();
        return test::readTextFile(dir.filePath(QStringLiteral("debug.log")));
    }
};

TEST_F(PromptFixture, KeepsTheNewestTermsThatFitNinetyTokensAndSkipsTermsTheTextCarries) {
    QList<TermReplacement> terms;
    // Two padded digits make every term 8 characters long, so all cost the same and the count
    // below can be worked out.
    for (int i = 0; i < 60; ++i) terms << term(QStringLiteral("Термин%1").arg(i, 2, 10, QLatin1Char('0')), i);
    // The newest term is already in the history and costs nothing.
    const QString history = QStringLiteral("вчера обсуждали Термин59 с коллегами");
    const QString prompt = builder.build(history, terms);
    // 4 tokens of frame, 3 for the first term, 4 for each further ", Термин…".
    // (90 − 4 − 3) / 4 = 20 more: 21 terms, the newest ones after 59.
    QStringList expected;
    // 58 down to 38 are 21 terms, the kept_terms in the log line below. Term 59 is the one skipped
    // as a duplicate.
    for (int i = 58; i >= 38; --i) expected << QStringLiteral("Термин%1").arg(i);
    EXPECT_EQ(prompt, QStringLiteral("Словарь: ") + expected.join(QStringLiteral(", ")) + QStringLiteral(". ") + history);
    EXPECT_TRUE(log().contains(QStringLiteral("[prompt        ] built tokens=")));
    EXPECT_TRUE(log().contains(QStringLiteral("/180 kept_terms=21 skipped_dup=1 history_trunc=false")));
}

TEST_F(PromptFixture, TermsFillingTheBudgetWithoutHistoryLeaveNoTrailingSpace) {
    QList<TermReplacement> terms;
    for (int i = 0; i < 60; ++i) terms << term(QStringLiteral("Слово%1").arg(i), i);
    const QString prompt = builder.build(QString(), terms);
    EXPECT_TRUE(prompt.startsWith(QStringLiteral("Словарь: Слово59, Слово58")));
    EXPECT_TRUE(prompt.endsWith(QLatin1Char('.'))) << prompt.toStdString();
    // The prompt must fit the term budget even with the blank that would join it to a history,
    // although that blank is left out here.
    EXPECT_LE(DomainPromptBuilder::estimateTokens(prompt + QLatin1Char(' ')), DomainPromptBuilder::kTermBudget);
    EXPECT_TRUE(log().contains(QStringLiteral("history_trunc=full")));
}

TEST_F(PromptFixture, ALongHistoryKeepsItsTailFromTheFirstWordBoundary) {
    // 1,000 characters: words of 9 letters and a blank.
    QString history;
    for (int i = 0; history.size() < 1000; ++i) history += QStringLiteral("слово%1 ").arg(i % 10000, 4, 10, QLatin1Char('0'));
    history.truncate(1000);
    const QString tail = DomainPromptBuilder::historyTail(history, 90);
    // Three characters count as one token, so 90 tokens are 270 characters.
    const QString last = history.right(270);
    // The 270 characters begin exactly at a word, "слово0073", and still lose it: the cut goes
    // behind the first blank without checking whether the first word is whole. 260 characters
    // remain.
    EXPECT_EQ(tail, last.mid(last.indexOf(QLatin1Char(' ')) + 1));
    EXPECT_FALSE(tail.startsWith(QLatin1Char(' ')));
    EXPECT_EQ(DomainPromptBuilder::historyTail(history, 0), QString());
    // A text within the budget comes back whole, with no search for a word boundary.
    EXPECT_EQ(DomainPromptBuilder::historyTail(QStringLiteral("короткий"), 90), QStringLiteral("короткий"));
    // Without a blank there is no boundary to cut at, so the last 2 * 3 = 6 letters are taken as
    // they are.
    EXPECT_EQ(DomainPromptBuilder::historyTail(QStringLiteral("абвгдежзиклмн"), 2), QStringLiteral("зиклмн"));
    // Through build with a kept term: "Словарь: Клод. " is 5 tokens, 175 remain.
    const QString prompt = builder.build(history, {term(QStringLiteral("Клод"), 1)}, std::nullopt);
    EXPECT_TRUE(prompt.startsWith(QStringLiteral("Словарь: Клод. ")));
    // The dictionary part is 15 characters long, 5 tokens. The history gets the rest of the 180,
    // which is 175 tokens or up to 525 characters.
    EXPECT_EQ(prompt.mid(15), DomainPromptBuilder::historyTail(history, 175));
}

// A term counts as present only as a whole word. A hyphen joins words, so "Анна" is not found in
// "Анна-Мария", and a term may itself end in signs, as "C++" does.
TEST_F(PromptFixture, WholeWordMatchingIgnoresCaseInCyrillicAndLatin) {
    struct Case {
        const char* term;
        const char* history;
        bool skipped;
    };
    const Case cases[] = {
        {"Клод", "клод сказал", true},        {"Клод", "КЛОД СКАЗАЛ", true},       {"Клод", "клодовский план", false},
        {"Ёж", "ёж пришёл", true},            {"GitHub", "pushed to github today", true},
        {"C++", "пишу на c++ давно", true},   {"Анна", "Анна-Мария пришла", false}, {"бот", "робот", false},
    };
    for (const Case& c : cases) {
        // One short term against 90 tokens: the budget cannot be what drops it, so an empty `kept`
        // means it was found in the history.
        const auto sel = DomainPromptBuilder::selectTerms({term(QString::fromUtf8(c.term), 1)},
                                                          QString::fromUtf8(c.history), 90);
        EXPECT_EQ(sel.skipped == 1, c.skipped) << c.term << " in " << c.history;
        EXPECT_EQ(sel.kept.isEmpty(), c.skipped) << c.term;
    }
}

TEST_F(PromptFixture, EmptyInputsAndTheHistoryWordBound) {
    EXPECT_EQ(builder.build(QString(), {}), QString());
    EXPECT_TRUE(log().contains(QStringLiteral("built empty (no terms, no history)")));
    QStringList words;
    for (int i = 0; i < 100; ++i) words << QStringLiteral("w%1").arg(i);
    // The bound of 5 counts words from the end, and the blanks in front do not count as words.
    const QString prompt = builder.build(QStringLiteral("  ") + words.join(QLatin1Char(' ')), {}, 5);
    EXPECT_EQ(prompt, QStringLiteral("w95 w96 w97 w98 w99"));
    EXPECT_TRUE(log().contains(QStringLiteral("[FIX:prompt-tail] history bounded to last 5 words: ")));
    // Cutting to the word bound is not reported as truncation; history_trunc stays false.
    EXPECT_TRUE(log().contains(QStringLiteral("kept_terms=0 skipped_dup=0 history_trunc=false")));
    // A dictionary of blank terms keeps nothing: the history alone.
    EXPECT_EQ(builder.build(QStringLiteral("просто текст"), {term(QStringLiteral("  "), 1)}), QStringLiteral("просто текст"));
}

TEST(LongSessionPromptPolicyTest, FirstMatchingRuleDecides) {
    struct Case {
        bool confirmedEmpty;
        int rejections, silence;
        PromptDecision expected;
    };
    // The second row meets both cutoffs and the silence one is named, so it is tested first. In
    // the fifth row a rejection streak likewise goes before a single silent tick. The cutoffs are
    // 3 silent ticks and 5 rejections; below them the prompt stays on with a smaller budget.
    const QList<Case> cases = {
        {false, 0, 3, {false, 0, QStringLiteral("silence ticks 3 >= 3 (cutoff)")}},
        {true, 7, 4, {false, 0, QStringLiteral("silence ticks 4 >= 3 (cutoff)")}},
        {false, 5, 0, {false, 0, QStringLiteral("hallucination rejections 5 >= 5 (cutoff)")}},
        {true, 0, 0, {true, 20, QStringLiteral("confirmed text пуст — minimum budget для domain-only prompt")}},
        {false, 2, 1, {true, 20, QStringLiteral("rejection streak 2 > 0 — reduced budget")}},
        {false, 0, 1, {true, 40, QStringLiteral("silence ticks 1 > 0 — reduced budget")}},
        {false, 0, 0, {true, 80, QStringLiteral("steady state")}},
    };
    for (const Case& c : cases) {
        // The reason is part of the comparison, so a case fails if the right budget comes from the
        // wrong rule.
        EXPECT_EQ(LongSessionPromptPolicy::decide(c.confirmedEmpty, c.rejections, c.silence), c.expected)
            << c.expected.reason.toStdString();
    }
    EXPECT_EQ(LongSessionPromptPolicy::decide(false, 0, 0).toString(),
              QStringLiteral("PromptDecision(ON, budget=80 words, reason=\"steady state\")"));
    // Counts above the cutoff switch the prompt off too, and an OFF decision has a budget of 0.
    EXPECT_EQ(LongSessionPromptPolicy::decide(false, 0, 5).toString(),
              QStringLiteral("PromptDecision(OFF, budget=0 words, reason=\"silence ticks 5 >= 3 (cutoff)\")"));
}

}  // namespace
