/*
 * Checks which recognised text is kept, shortened or dropped. The first tests run the whole
 * filter, which takes the text, a guard, the duration and optionally a voice confidence and a
 * quiet flag, and gives no value for a rejected text. They compare its results and the lines it
 * logs. Later tests call the steps one at a time, where the copy counts that separate speech from
 * a loop show best. The last test compares the two n-gram functions with a slow, plain version of
 * the same rules on random word lists.
 */
#include "support/TestSupport.h"
#include "stt/WhisperTextFilter.h"

#include <QRegularExpression>
#include "support/LogCapture.h"

#include <gtest/gtest.h>
#include <random>

using namespace varnel;
using varnel::test::LogCapture;

namespace {
// Gives a rejection a visible form, so that it can stand in a table and can't be confused with an
// empty string.
QString orNothing(const std::optional<QString>& s) { return s ? *s : QStringLiteral("<nothing>"); }
}  // namespace

TEST(WhisperTextFilterTest, FilterTable) {
    struct Case {
        const char* text;
        int durationMs;
        const char* expected;
    } cases[] = {
        {"Привет [музыка] мир", 2000, "Привет мир"},
        {"мы сделали это и это и это и это", 3000, "мы сделали это"},
        // Repeats people say are kept, short dictations are never a loop whole.
        {"очень очень хорошо", 2000, "очень очень хорошо"},
        {"5 5", 1500, "5 5"},
        {"No, no.", 1500, "No, no."},
        {"Very very good.", 2000, "Very very good."},
        {"no no no no", 2000, "no"},
        {"раз два раз два раз два конец", 1000, "<nothing>"},  // seven words a second
        {"раз два раз два раз два конец", 3000, "раз два конец"},
        {"раз два три раз два три раз два три", 3000, "<nothing>"},
        {"раз два раз два раз два раз два конец", 3000, "<nothing>"},  // n-gram loop
        {"Да. Да. Хорошо.", 2000, "Да. Хорошо."},
        {"Привет мир", 200, "<nothing>"},  // mumbling: the filter runs the guard with confidence 0
        {"*шум* (смех) [музыка]", 2000, "<nothing>"},
        {"Спасибо.", 4000, "<nothing>"},
        {"Мы  говорим\u00A0\u00A0о   бюджете", 2000, "Мы говорим о бюджете"},
    };
    const HallucinationGuard guard;
    LogCapture console;
    // The outcome hangs on length as well as wording. At 3000 ms, three copies of "раз два" before
    // "конец" shrink from 29 characters to 13 and pass, while four copies shrink from 37 to 13 and
    // are rejected.
    for (const auto& c : cases) {
        EXPECT_EQ(orNothing(filterWhisperText(QString::fromUtf8(c.text), guard, c.durationMs)),
                  QString::fromUtf8(c.expected))
            << c.text;
    }
}

TEST(WhisperTextFilterTest, LinesAndQuietMode) {
    const HallucinationGuard guard;
    LogCapture console;
    // The last argument turns on quiet mode. It silences the lines about shortened text, as the
    // next call shows, but a rejection is still logged.
    filterWhisperText(QStringLiteral("раз два раз два раз два раз два конец"), guard, 3000, std::nullopt, true);
    EXPECT_EQ(console.lines,
              QStringList{QStringLiteral(
                  "[stt-utils] filterWhisperText REJECTED (n-gram loop): \"раз два раз два раз два раз два конец\" → "
                  "\"раз два конец\" (dedup сократил >40% относительно sentence-baseline: 37→13)")});

    console.clear();
    filterWhisperText(QStringLiteral("мы сделали это и это и это и это"), guard, 3000, std::nullopt, true);
    EXPECT_TRUE(console.lines.isEmpty());
    filterWhisperText(QStringLiteral("мы сделали это и это и это и это"), guard, 3000);
    EXPECT_EQ(console.lines, QStringList{QStringLiteral(
                                   "[stt-utils] filterWhisperText tail-loop trim: \"мы сделали это и это и это и это\" "
                                   "→ \"мы сделали это\"")});

    console.clear();
    filterWhisperText(QStringLiteral("раз два раз два раз два конец"), guard, 3000);
    EXPECT_EQ(console.lines, QStringList{QStringLiteral("[stt-utils] filterWhisperText n-gram dedup: \"раз два раз два "
                                                        "раз два конец\" → \"раз два конец\"")});
    console.clear();
    // Text that passes unchanged logs nothing, even outside quiet mode.
    filterWhisperText(QStringLiteral("очень очень хорошо"), guard, 2000);
    EXPECT_TRUE(console.lines.isEmpty()) << console.lines.join(u'\n').toStdString();

    console.clear();
    filterWhisperText(QStringLiteral("Привет мир"), guard, 200);
    EXPECT_TRUE(console.hasLine(QStringLiteral(
        "[stt-utils] filterWhisperText REJECTED: \"Привет мир\" (dur=200ms) → Mumbling: confidence=0.00, duration=200ms")));

    // The caller's VAD confidence reaches the silence rule.
    console.clear();
    // Text and duration are the same in both calls, so only the confidence decides. Leaving it out
    // does not trigger this rule: the table passes texts of 2000 ms without one.
    EXPECT_FALSE(filterWhisperText(QStringLiteral("Привет"), guard, 2000, 0.01).has_value());
    EXPECT_TRUE(filterWhisperText(QStringLiteral("Привет"), guard, 2000, 0.5).has_value());
}

TEST(WhisperTextFilterTest, PieceFunctions) {
    // The blanks on both sides of a removed tag stay inside the text; the full filter collapses
    // them.
    EXPECT_EQ(stripTags(QStringLiteral(" [a] x *b* y (c) ")), QStringLiteral("x  y"));
    // A trimmed tail loses its first copy too, unlike an n-gram collapse, which keeps one. Here
    // the whole unfinished sentence goes, with "Потом".
    EXPECT_EQ(trimTailLoop(QStringLiteral("Мы начали проект. Потом мы мы мы мы мы мы")), QStringLiteral("Мы начали проект."));
    EXPECT_EQ(trimTailLoop(QStringLiteral("да да да да да")), QStringLiteral("да да да да да"));  // five words
    EXPECT_EQ(trimTailLoop(QStringLiteral("мы пошли домой и мы и мы и мы")), QStringLiteral("мы пошли домой"));
    EXPECT_EQ(trimTailLoop(QStringLiteral("Я сказал — да, да, да, да, да, да")), QStringLiteral("Я сказал —"));
    EXPECT_EQ(trimTailLoop(QStringLiteral("вот так. И ещё — ... — ... — ...")), QStringLiteral("вот так. И ещё — ... — ... — ..."));
    // A loop inside one hyphenated word, as a decode stopped at its token
    // budget leaves it; "ха-ха-ха" and "кто-то" are words.
    EXPECT_EQ(trimTailLoop(QStringLiteral("(по-по-по-по-по-по-по-по-по-")), QString());
    // Five equal parts, compared without case, make a loop and the whole word is dropped. Three
    // parts, or a different last part, leave the word alone.
    EXPECT_EQ(trimTailLoop(QStringLiteral("Скажи мне по-по-по-По-по")), QStringLiteral("Скажи мне"));
    EXPECT_EQ(trimTailLoop(QStringLiteral("ха-ха-ха, кто-то пришёл")), QStringLiteral("ха-ха-ха, кто-то пришёл"));
    EXPECT_EQ(trimTailLoop(QStringLiteral("по-по-по-на")), QStringLiteral("по-по-по-на"));
    // A single word collapses from four copies on, a longer group from three. Case and punctuation
    // are ignored in the comparison, and the first copy's spelling survives, as in "Раз, два.
    // три".
    EXPECT_EQ(dedupNgrams(QStringLiteral("очень очень хорошо")), QStringLiteral("очень очень хорошо"));
    EXPECT_EQ(dedupNgrams(QStringLiteral("Раз, два. раз два! три")), QStringLiteral("Раз, два. раз два! три"));
    EXPECT_EQ(dedupNgrams(QStringLiteral("Раз, два. раз два! раз два три")), QStringLiteral("Раз, два. три"));
    EXPECT_EQ(dedupNgrams(QStringLiteral("no no no")), QStringLiteral("no no no"));
    EXPECT_EQ(dedupNgrams(QStringLiteral("the the the the end")), QStringLiteral("the end"));
    EXPECT_EQ(dedupNgrams(QStringLiteral("один")), QStringLiteral("один"));
    EXPECT_EQ(removeRepeatedNgrams(QStringList{"a", "b", "a", "b", "a", "b", "c"}, 2), (QStringList{"a", "b", "c"}));
    EXPECT_EQ(removeRepeatedNgrams(QStringList{"a", "b", "c"}, 2), (QStringList{"a", "b", "c"}));
    EXPECT_EQ(removeRepeatedNgrams(QStringList{"a", "b", "a", "b", "c"}, 2), (QStringList{"a", "b", "a", "b", "c"}));
    EXPECT_EQ(removeRepeatedNgrams(QStringList{"x", "a", "a", "a", "a", "a", "b"}, 1), (QStringList{"x", "a", "b"}));
    EXPECT_EQ(dedupSentences(QStringLiteral("Да. Да. Хорошо.")), QStringLiteral("Да. Хорошо."));
    // Only neighbouring sentences are compared, so a repeat with another sentence between stays.
    EXPECT_EQ(dedupSentences(QStringLiteral("Да. Нет. Да.")), QStringLiteral("Да. Нет. Да."));
    EXPECT_EQ(dedupSentences(QStringLiteral("Хорошо! хорошо.   Дальше?")), QStringLiteral("Хорошо! Дальше?"));
    // The word marks turn into blanks first, then the n-gram rule applies: two copies of "мир"
    // stay, four become one.
    EXPECT_EQ(orNothing(cleanTransducerText(QString::fromUtf8("▁привет▁▁мир▁мир"))), QStringLiteral("привет мир мир"));
    EXPECT_EQ(orNothing(cleanTransducerText(QString::fromUtf8("▁мир▁мир▁мир▁мир"))), QStringLiteral("мир"));
    EXPECT_EQ(orNothing(cleanTransducerText(QString::fromUtf8("▁▁ "))), QStringLiteral("<nothing>"));
}

namespace {

// The collapsing rules written out plainly, word list by word list.
QString plainWordForm(const QString& w) {
    // "Раз," and "раз" get the same form, which serves for comparison only; the output keeps the
    // words as written.
    QString s = w.toLower();
    s.remove(QRegularExpression(QStringLiteral("[.,!?]")));
    return s;
}

QStringList plainRemove(const QStringList& words, int n) {
    // With n = 2 at least 6 words are needed for a collapse, so shorter lists come back unchanged.
    const int least = n == 1 ? 4 : 3;
    if (words.size() < least * n) return words;
    auto eq = [](const QString& a, const QString& b) { return plainWordForm(a) == plainWordForm(b); };
    auto sameGroup = [&](int a, int b) {
        // Checking b is enough, since a always lies before it.
        if (b + n > words.size()) return false;
        for (int k = 0; k < n; ++k) {
            if (!eq(words[a + k], words[b + k])) return false;
        }
        return true;
    };
    QStringList out;
    int d = 0;
    while (d < words.size()) {
        // Counts the group at d itself. For a b a b a b c with n = 2 this reaches 3, one a b is
        // kept, d jumps to 6 and c is copied.
        int copies = 1;
        while (sameGroup(d, d + copies * n)) ++copies;
        if (copies >= least) {
            for (int k = 0; k < n; ++k) out.append(words[d + k]);
            d += copies * n;
        } else {
            // Moves on by one word and not by n, so that a loop starting at any position is found.
            out.append(words[d++]);
        }
    }
    return out;
}

QString plainDedup(const QString& text) {
    const QStringList words = text.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
    if (words.size() < 2) return text;
    // Longer groups go first, and the order shows in the result: six equal words collapse as three
    // pairs to two words, which are then too few for the single-word rule. After a collapse the
    // search starts again, since the joined text may hold a new loop. It ends because each round
    // is shorter.
    for (int n = int(words.size() / 2); n >= 1; --n) {
        const QStringList r = plainRemove(words, n);
        if (r.size() < words.size()) return plainDedup(r.join(QLatin1Char(' ')));
    }
    return words.join(QLatin1Char(' '));
}

}  // namespace

TEST(WhisperTextFilterTest, DedupNgramsAgreesWithThePlainRulesOnRandomTexts) {
    // The six entries have only four comparison forms, so random texts repeat often and with
    // differing case and punctuation.
    const QStringList vocabulary{"а", "б", "в", "А.", "б,", "г!"};
    // The fixed seed makes a failure repeatable.
    std::mt19937 rng(11);
    for (int round = 0; round < 400; ++round) {
        // Both bounds are included, so empty and one-word texts occur too.
        const int length = std::uniform_int_distribution<int>(0, 24)(rng);
        QStringList words;
        for (int i = 0; i < length; ++i) words.append(vocabulary[std::uniform_int_distribution<int>(0, 5)(rng)]);
        const QString text = words.join(QLatin1Char(' '));
        ASSERT_EQ(dedupNgrams(text), plainDedup(text)) << text.toStdString();
        // The lists are compared as written, so keeping the wrong copy fails even where the forms
        // agree.
        for (int n = 1; n <= 4; ++n) ASSERT_EQ(removeRepeatedNgrams(words, n), plainRemove(words, n)) << text.toStdString();
    }
}
