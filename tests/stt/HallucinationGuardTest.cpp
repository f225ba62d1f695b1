/*
 * Checks the filter that throws out or trims speech-recognition results which look like
 * hallucinated phrases, fillers, mumbling or repeated words. The main path builds a FinalResult
 * with finalOf, hands it to check() with a duration and an optional voice-activity value, and
 * flattens the GuardResult through verdict() so that outcome and wording are compared as one
 * string. Further tests capture the console to pin the log lines, call single steps directly, and
 * build the configuration from a tuning map. Reasons and log lines are matched literally, so
 * rewording a message in the guard means updating the expectations here.
 */
#include "stt/HallucinationGuard.h"
#include "support/TestSupport.h"

#include "support/LogCapture.h"

#include <gtest/gtest.h>
#include <cmath>

using namespace varnel;
using varnel::test::LogCapture;

namespace {

// The default confidence of 0 is the worst case for the mumbling rule, so rows that leave it out
// depend on their duration to get past that rule. "привет мир" at 250 ms is rejected with 0 but
// passes with 0.9.
FinalResult finalOf(const QString& text, double confidence = 0) {
    FinalResult f;
    f.text = text;
    f.confidence = confidence;
    f.decodeType = SttDecodeType::whisper;
    return f;
}

// "valid:<text>" or "rejected:<reason>"
QString verdict(const GuardResult& r, const QString& input) {
    // The input is the fallback for a pass that carries no replacement text. A row expecting its
    // own input back therefore does not tell "untouched" from "replaced by the same text";
    // StepFunctions checks replacement() for that.
    return r.isValid() ? QStringLiteral("valid:") + r.textOr(input) : QStringLiteral("rejected:") + r.reason();
}

}  // namespace

// Rows also fix which rule answers when several could. "Ой!" at 500 ms has confidence 0 yet gets
// the short-segment reason, so the default mumbling limit lies above 250 ms and no higher than 500
// ms. "(смех) ок" loses its tag and the remaining two letters are too short, while "ок ок ок" may
// collapse to the same "ок" and still pass.
TEST(HallucinationGuardTest, TableOfTexts) {
    // Confidence and vad come last with defaults so that most rows need three values. The
    // initialisation is positional, so a row that sets vad has to spell out the confidence before
    // it.
    struct Case {
        const char* text;
        int durationMs;
        const char* expected;
        double confidence = 0;
        std::optional<double> vad = std::nullopt;
    } cases[] = {
        {"", 1000, "rejected:Пустой текст"},
        {"привет", 1000, "rejected:Silence hallucination: vadConfidence=0.05", 0, 0.05},
        {"привет мир", 1000, "valid:привет мир", 0, 0.05},  // more words than the silence rule covers
        {"привет", 1000, "valid:привет", 0, NAN},          // NaN never rejects
        {"привет мир", 250, "rejected:Mumbling: confidence=0.00, duration=250ms"},
        {"привет мир", 250, "valid:привет мир", 0.9},
        // strict phrases alone are rejected at every duration
        {"Спасибо.", 800, "rejected:Whisper hallucination: \"спасибо\""},
        {"Спасибо.", 5000, "rejected:Whisper hallucination: \"спасибо\""},
        {"Спасибо!", 20000, "rejected:Whisper hallucination: \"спасибо\""},
        {"Thank you.", 800, "rejected:Whisper hallucination: \"thank you\""},
        {"Thank you.", 30000, "rejected:Whisper hallucination: \"thank you\""},
        {"you\u00A0", 800, "rejected:Whisper hallucination: \"you\""},
        {"Спасибо.\u00A0", 800, "rejected:Whisper hallucination: \"спасибо\""},  // no-break space is white space
        // non-strict single words survive only long segments
        {"you", 2000, "valid:you"},
        {"you", 800, "rejected:Whisper hallucination: \"you\""},
        {"bye", 1500, "valid:bye"},
        {"You know what I mean, my friend", 2000, "valid:You know what I mean, my friend"},
        {"You know what I mean, my friend", 800, "rejected:Whisper hallucination: \"you\""},
        // strict prefix: stripped only at 10 s and more with content after it
        {"Thank you. Today we discuss the budget plan for next year", 12000,
         "valid:Today we discuss the budget plan for next year"},
        {"Thank you. Today we discuss the budget plan for next year", 5000,
         "rejected:Whisper hallucination: \"thank you\""},
        {"Спасибо, продолжаем обсуждение бюджета", 10000, "valid:Продолжаем обсуждение бюджета"},
        {"Субтитры сделал DimaTorzok", 3000, "rejected:Whisper hallucination: \"субтитры\""},
        {"Редактор субтитров А.Синецкая", 3000, "rejected:Whisper hallucination: \"редактор субтитров\""},
        {"Это корректор текста", 3000, "rejected:Whisper hallucination: подстрока"},
        {"[музыка]", 3000, "rejected:Whisper hallucination: только теги"},
        {"(смех) ок", 3000, "rejected:Слишком короткий текст"},
        {"Известный. Известный.", 2000, "rejected:Whisper hallucination: только inline"},
        {"Hello world. Продолжение следует.", 3000, "valid:Hello world."},
        {"Итак начнём спасибо", 3000, "valid:Итак начнём."},
        {"Итак начнём\u00A0спасибо", 3000, "valid:Итак начнём."},
        // the separators around a tail phrase are Unicode white space
        {"Итак начнём спасибо\u00A0.", 3000, "valid:Итак начнём."},
        {"Давай начнём,\u00A0блядь\u00A0!", 3000, "valid:Давай начнём."},
        {"Ну что ж, спасибо. Подписывайтесь", 3000, "valid:Ну что ж."},  // two strict tail passes
        {", спасибо", 3000, "rejected:Whisper hallucination: tail-only strict pattern"},
        {"Давай начнём, блядь", 3000, "valid:Давай начнём."},
        {"Давай начнём; пиздец!!", 3000, "valid:Давай начнём."},
        {"Давай начнём, хуйня", 3000, "valid:Давай начнём, хуйня"},  // not a listed word: no strip
        {", блядь", 3000, "rejected:Whisper hallucination: tail-only profanity"},
        {"ну да", 900, "rejected:Filler: \"ну да\""},
        {"ну да", 1600, "valid:ну да"},
        {"Пока.", 1200, "rejected:Filler: \"пока\""},
        // fillers are compared in phrase form, which has lost its trailing full stop
        {"Поехали.", 1200, "valid:Поехали."},
        {"да да да да нет", 2000, "valid:да нет"},
        {"да да нет", 2000, "valid:да да нет"},
        {"ок ок ок", 2000, "valid:ок"},
        {"Ой!", 500, "rejected:Short segment hallucination: \"ой\" (500ms, 2 chars)"},
        {"the", 800, "rejected:Short segment hallucination: \"the\" (800ms, 3 chars)"},
        {"the", 1200, "valid:the"},
    };
    // One const guard serves the whole table, so a verdict must not depend on the rows checked
    // before it.
    const HallucinationGuard guard;
    LogCapture console;
    for (const auto& c : cases) {
        const QString input = QString::fromUtf8(c.text);
        const GuardResult r = guard.check(finalOf(input, c.confidence), c.durationMs, c.vad);
        // A non-fatal check lets the remaining rows run after a mismatch. The duration is in the
        // message because the same text appears at several durations with different verdicts.
        EXPECT_EQ(verdict(r, input), QString::fromUtf8(c.expected)) << c.text << " @" << c.durationMs << "ms";
    }
}

// Comparing the whole list of lines proves that a rejection logs exactly one line; hasLine is used
// where just the presence of a line matters. An exact phrase match, for instance, logs both the
// match and the final rejection.
TEST(HallucinationGuardTest, ConsoleLines) {
    const HallucinationGuard guard;
    LogCapture console;
    guard.check(finalOf(QStringLiteral("Спасибо.")), 800);
    EXPECT_TRUE(console.hasLine(QStringLiteral("[guard] hallucination exact match: \"спасибо\" == \"спасибо\" (strict)")))
        << console.text().toStdString();
    EXPECT_TRUE(console.hasLine(
        QStringLiteral("[guard] FINAL REJECTED (hallucination): \"Спасибо.\" → Whisper hallucination: \"спасибо\"")));

    // Without clearing, lines from the previous check would break the list comparison and could
    // satisfy a later hasLine by accident.
    console.clear();
    // The log prints confidence with one decimal (0.0), whereas the reason in the table above uses
    // two (0.00).
    guard.check(finalOf(QStringLiteral("привет мир")), 250);
    EXPECT_EQ(console.lines, QStringList{QStringLiteral("[guard] FINAL REJECTED (mumbling): \"привет мир\" conf=0.0, dur=250ms")});

    console.clear();
    guard.check(finalOf(QStringLiteral("привет")), 900, 0.05);
    EXPECT_EQ(console.lines, QStringList{QStringLiteral("[guard] FINAL REJECTED (silence): \"привет\" vadConf=0.05 words<=1")});

    console.clear();
    // The log quotes the original "Ой!", but the reason quotes the normalised "ой", and its count
    // of 2 chars leaves out the exclamation mark.
    guard.check(finalOf(QStringLiteral("Ой!")), 500);
    EXPECT_TRUE(console.hasLine(QStringLiteral(
        "[guard] FINAL REJECTED (short-word): \"Ой!\" dur=500ms → Short segment hallucination: \"ой\" (500ms, 2 chars)")));

    console.clear();
    // The text left after the prefix has 64 characters, and the log preview cuts it after 60, in
    // the middle of "after", before adding the dots.
    guard.check(finalOf(QStringLiteral("Thank you. Today we discuss the budget plan for next year and the one after")), 12000);
    EXPECT_TRUE(console.hasLine(QStringLiteral(
        "[guard] hallucination startsWith STRIP (strict, long 12000ms, content after pattern): \"thank you\" prefix → "
        "\"Today we discuss the budget plan for next year and the one a...\"")))
        << console.text().toStdString();

    console.clear();
    guard.check(finalOf(QStringLiteral("Итак начнём спасибо")), 3000);
    EXPECT_TRUE(console.hasLine(QStringLiteral("[guard] hallucination tail strip: \"Итак начнём спасибо\" → \"Итак начнём.\"")));

    console.clear();
    guard.check(finalOf(QStringLiteral("you")), 2000);
    EXPECT_TRUE(console.hasLine(QStringLiteral("[guard] hallucination skip (long segment 2000ms, non-strict): \"you\" == \"you\"")));
}

TEST(HallucinationGuardTest, PassedLineOnlyWithTheDebugLog) {
    // The guard is built before STT_DEBUG changes and is used on both sides of the change, so the
    // variable must not be cached at construction.
    const HallucinationGuard guard;
    varnel::test::EnvGuard env;
    // Cleared explicitly because a value inherited from the shell would make the first half fail.
    env.unset("STT_DEBUG");
    {
        // The inner block ends this capture before the second one starts.
        LogCapture console;
        guard.check(finalOf(QStringLiteral("да да да да нет")), 2000);
        EXPECT_TRUE(console.lines.isEmpty());
    }
    env.set("STT_DEBUG", QStringLiteral("1"));
    LogCapture console;
    guard.check(finalOf(QStringLiteral("да да да да нет")), 2000);
    EXPECT_EQ(console.lines, QStringList{QStringLiteral("[guard] FINAL PASSED: \"да да да да нет\" → filtered=\"да нет\"")});
}

TEST(HallucinationGuardTest, StepFunctions) {
    HallucinationGuardConfig zeroRepeats;
    zeroRepeats.maxWordRepeats = 0;
    EXPECT_EQ(HallucinationGuard(zeroRepeats).checkRepeats(QStringLiteral("   ")).reason(),
              QStringLiteral("RNNT: только повторы"));
    const HallucinationGuard guard;
    // Words are compared without case or punctuation, and the first of the run is kept as written,
    // hence "Да," with its comma.
    EXPECT_EQ(guard.checkRepeats(QStringLiteral("Да, да. да! нет")).textOr(QString()), QStringLiteral("Да, нет"));
    EXPECT_EQ(guard.checkAllSame(QStringLiteral("Ок ок. ок!")).textOr(QString()), QStringLiteral("Ок"));
    // Two equal words are below the limit, so no replacement is produced.
    EXPECT_FALSE(guard.checkAllSame(QStringLiteral("ок ок")).replacement().has_value());
    EXPECT_EQ(HallucinationGuard::stripInlineHallucinations(QStringLiteral("Итак. Подписывайтесь на канал! Дальше.")),
              QStringLiteral("Итак. Дальше."));
    // The list sizes are pinned, so adding or removing a phrase must be matched here.
    EXPECT_EQ(HallucinationGuard::strictHallucinationPhrases().size(), 17);
    EXPECT_EQ(HallucinationGuard::hallucinationPhrases().size(), 25);
    EXPECT_EQ(HallucinationGuard::fillerPhrases().size(), 37);
    EXPECT_EQ(HallucinationGuard::shortHallucinationWords().size(), 40);
    // A phrase added to the strict list has to be in the general list too.
    for (const QString& p : HallucinationGuard::strictHallucinationPhrases()) {
        EXPECT_TRUE(HallucinationGuard::hallucinationPhrases().contains(p)) << p.toStdString();
    }
}

TEST(HallucinationGuardTest, ConfigFromTuning) {
    const QVariantMap tuning{
        {QStringLiteral("silence_vad_threshold"), 0.2},
        {QStringLiteral("mumbling_confidence"), 1},  // an integer for a real field
        {QStringLiteral("mumbling_min_duration"), 450.9},
        {QStringLiteral("max_word_repeats"), QVariant::fromValue<qint64>(2)},
        {QStringLiteral("long_segment_threshold_ms"), 2500},
        {QStringLiteral("unrelated"), QStringLiteral("x")},
    };
    const auto c = HallucinationGuardConfig::fromTuning(tuning);
    EXPECT_DOUBLE_EQ(c.silenceVadThreshold, 0.2);
    EXPECT_DOUBLE_EQ(c.mumblingConfidence, 1.0);
    // Fractions are cut off, not rounded: 450.9 becomes 450.
    EXPECT_EQ(c.mumblingMinDurationMs, 450);
    EXPECT_EQ(c.maxWordRepeats, 2);
    EXPECT_EQ(c.longSegmentMs, 2500);
    // The map holds no value for this field, so it keeps its default.
    EXPECT_EQ(c.maxSilenceWords, 1);
    // With false as second argument the 2500 in the map is ignored and the long-segment limit
    // stays at 1500.
    EXPECT_EQ(HallucinationGuardConfig::fromTuning(tuning, false).longSegmentMs, 1500);
    // A numeric string is not converted, and 1e30 does not fit an int. Both fields fall back to
    // their defaults instead of failing the whole load.
    const auto bad = HallucinationGuardConfig::fromTuning(
        {{QStringLiteral("max_word_repeats"), QStringLiteral("5")}, {QStringLiteral("mumbling_min_duration"), 1e30}});
    EXPECT_EQ(bad, HallucinationGuardConfig{});
    EXPECT_EQ(HallucinationGuardConfig::fromTuning({}), HallucinationGuardConfig{});
}
