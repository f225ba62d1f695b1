#include "stt/SttTestSupport.h"
#include "stt/WhisperTextFilter.h"

#include <gtest/gtest.h>

using namespace varnel;
using varnel::test::ConsoleCapture;

namespace {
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
        {"очень очень хорошо", 2000, "очень хорошо"},
        {"раз два три раз два три раз два три", 3000, "<nothing>"},
        {"раз два раз два раз два раз два конец", 3000, "<nothing>"},  // n-gram loop
        {"Да. Да. Хорошо.", 2000, "Да. Хорошо."},
        {"Привет мир", 200, "<nothing>"},  // mumbling: the filter runs the guard with confidence 0
        {"*шум* (смех) [музыка]", 2000, "<nothing>"},
        {"Спасибо.", 4000, "<nothing>"},
        {"Мы  говорим\u00A0\u00A0о   бюджете", 2000, "Мы говорим о бюджете"},
    };
    const HallucinationGuard guard;
    ConsoleCapture console;
    for (const auto& c : cases) {
        EXPECT_EQ(orNothing(filterWhisperText(QString::fromUtf8(c.text), guard, c.durationMs)),
                  QString::fromUtf8(c.expected))
            << c.text;
    }
}

TEST(WhisperTextFilterTest, LinesAndQuietMode) {
    const HallucinationGuard guard;
    ConsoleCapture console;
    filterWhisperText(QStringLiteral("раз два раз два раз два раз два конец"), guard, 3000, std::nullopt, true);
    EXPECT_EQ(console.lines(),
              QStringList{QStringLiteral(
                  "[stt-utils] filterWhisperText REJECTED (n-gram loop): \"раз два раз два раз два раз два конец\" → "
                  "\"раз два конец\" (dedup сократил >40% относительно sentence-baseline: 37→13)")});

    console.clear();
    filterWhisperText(QStringLiteral("мы сделали это и это и это и это"), guard, 3000, std::nullopt, true);
    EXPECT_TRUE(console.lines().isEmpty());
    filterWhisperText(QStringLiteral("мы сделали это и это и это и это"), guard, 3000);
    EXPECT_EQ(console.lines(), QStringList{QStringLiteral(
                                   "[stt-utils] filterWhisperText tail-loop trim: \"мы сделали это и это и это и это\" "
                                   "→ \"мы сделали это\"")});

    console.clear();
    filterWhisperText(QStringLiteral("очень очень хорошо"), guard, 2000);
    EXPECT_EQ(console.lines(), QStringList{QStringLiteral(
                                   "[stt-utils] filterWhisperText n-gram dedup: \"очень очень хорошо\" → \"очень хорошо\"")});

    console.clear();
    filterWhisperText(QStringLiteral("Привет мир"), guard, 200);
    EXPECT_TRUE(console.has(QStringLiteral(
        "[stt-utils] filterWhisperText REJECTED: \"Привет мир\" (dur=200ms) → Mumbling: confidence=0.00, duration=200ms")));

    // The caller's VAD confidence reaches the silence rule.
    console.clear();
    EXPECT_FALSE(filterWhisperText(QStringLiteral("Привет"), guard, 2000, 0.01).has_value());
    EXPECT_TRUE(filterWhisperText(QStringLiteral("Привет"), guard, 2000, 0.5).has_value());
}

TEST(WhisperTextFilterTest, PieceFunctions) {
    EXPECT_EQ(stripTags(QStringLiteral(" [a] x *b* y (c) ")), QStringLiteral("x  y"));
    EXPECT_EQ(trimTailLoop(QStringLiteral("Мы начали проект. Потом мы мы мы мы мы мы")), QStringLiteral("Мы начали проект."));
    EXPECT_EQ(trimTailLoop(QStringLiteral("да да да да да")), QStringLiteral("да да да да да"));  // five words
    EXPECT_EQ(trimTailLoop(QStringLiteral("мы пошли домой и мы и мы и мы")), QStringLiteral("мы пошли домой"));
    EXPECT_EQ(trimTailLoop(QStringLiteral("Я сказал — да, да, да, да, да, да")), QStringLiteral("Я сказал —"));
    EXPECT_EQ(trimTailLoop(QStringLiteral("вот так. И ещё — ... — ... — ...")), QStringLiteral("вот так. И ещё — ... — ... — ..."));
    EXPECT_EQ(dedupNgrams(QStringLiteral("очень очень хорошо")), QStringLiteral("очень хорошо"));
    EXPECT_EQ(dedupNgrams(QStringLiteral("Раз, два. раз два! три")), QStringLiteral("Раз, два. три"));
    EXPECT_EQ(dedupNgrams(QStringLiteral("один")), QStringLiteral("один"));
    EXPECT_EQ(removeRepeatedNgrams(QStringList{"a", "b", "a", "b", "a", "b", "c"}, 2), (QStringList{"a", "b", "c"}));
    EXPECT_EQ(removeRepeatedNgrams(QStringList{"a", "b", "c"}, 2), (QStringList{"a", "b", "c"}));
    EXPECT_EQ(dedupSentences(QStringLiteral("Да. Да. Хорошо.")), QStringLiteral("Да. Хорошо."));
    EXPECT_EQ(dedupSentences(QStringLiteral("Да. Нет. Да.")), QStringLiteral("Да. Нет. Да."));
    EXPECT_EQ(dedupSentences(QStringLiteral("Хорошо! хорошо.   Дальше?")), QStringLiteral("Хорошо! Дальше?"));
    EXPECT_EQ(orNothing(cleanTransducerText(QString::fromUtf8("▁привет▁▁мир▁мир"))), QStringLiteral("привет мир"));
    EXPECT_EQ(orNothing(cleanTransducerText(QString::fromUtf8("▁▁ "))), QStringLiteral("<nothing>"));
}
