// The output guard with the speech under the decoded audio: a phrase,
// filler or short word is removed only where the audio shows no speech.
#include "stt/HallucinationGuard.h"
#include "stt/SttFinalizePipeline.h"
#include "stt/WhisperTextFilter.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

using namespace varnel;
using varnel::test::LogCapture;
using std::chrono::milliseconds;

namespace {

// A stretch of speech in milliseconds from the start of the audio, with the end left out.
struct EvidenceSpan {
    int fromMs;
    int toMs;
};
// A word with its times. They are set apart from the speech spans, so a word can be placed over
// silence, which is how these tests build an invented phrase.
struct EvidenceWord {
    const char* word;
    int fromMs;
    int toMs;
};

// The two levels used to fill the audio. Some rows raise the quiet level, to 0.06 for keyboard
// noise and 0.35 for music, and both must still count as no speech.
constexpr float kEvidenceSpeech = 0.92f;
constexpr float kEvidenceQuiet = 0.02f;

// totalMs of audio, speech where the spans say, the words timed as given
// (none: the recogniser gave no word times).
SpeechEvidence evidenceOf(int totalMs, std::initializer_list<EvidenceSpan> speech,
                          std::initializer_list<EvidenceWord> words = {}, float quiet = kEvidenceQuiet) {
    SpeechEvidence e;
    // One probability stands for 10 ms, so 3000 ms make 300 entries, all quiet until a span
    // overwrites them.
    e.probabilities = QList<float>(totalMs / 10, quiet);
    for (const EvidenceSpan& s : speech) {
        // A span of {300, 3700} fills entries 30 to 369. The size check cuts off a span that runs
        // past the end of the audio, which would otherwise write outside the list.
        for (int g = s.fromMs / 10; g < s.toMs / 10 && g < e.probabilities.size(); ++g) {
            e.probabilities[g] = kEvidenceSpeech;
        }
    }
    // With no words given the list stays empty, and the guard then has to judge by the speech in
    // the whole segment.
    for (const EvidenceWord& w : words) {
        e.words << WordTiming{QString::fromUtf8(w.word), 0.9, milliseconds(w.fromMs), milliseconds(w.toMs), true};
    }
    return e;
}

// Runs the guard once and folds its answer into one string, so that a table row can state the
// verdict, the surviving text and the reason together. A null evidence means that no speech
// figures exist.
QString guardVerdict(const HallucinationGuard& guard, const QString& text, int durationMs,
                     const SpeechEvidence* evidence, double confidence = 0) {
    // The start and end stay at their defaults; the length of the segment goes to check as its own
    // argument.
    FinalResult f;
    f.text = text;
    // The default of 0 stands for a caller that has no confidence figure, and it shows up as
    // confidence=0.00 in the mumbling reason.
    f.confidence = confidence;
    f.decodeType = SttDecodeType::whisper;
    const GuardResult r = guard.check(f, durationMs, std::nullopt, evidence);
    // A valid answer can carry a shortened text, so the string holds what the guard left, not what
    // went in.
    return r.isValid() ? QStringLiteral("valid:") + r.textOr(text) : QStringLiteral("rejected:") + r.reason();
}

// One row of a verdict table: a text of durationMs over its evidence.
struct GuardCase {
    // The name only labels a failure. The duration must equal the total given to evidenceOf in the
    // same row; nothing ties the two together, so a new row has to repeat the number.
    const char* name;
    const char* text;
    int durationMs;
    SpeechEvidence evidence;
    const char* expected;
};

// Taking the array by reference lets the compiler work out N, so a row can be added without
// keeping a count. One guard serves all the rows.
template <std::size_t N>
void expectVerdicts(const GuardCase (&cases)[N]) {
    const HallucinationGuard guard;
    LogCapture console;
    for (const GuardCase& c : cases) {
        EXPECT_EQ(guardVerdict(guard, QString::fromUtf8(c.text), c.durationMs, &c.evidence), QString::fromUtf8(c.expected))
            << c.name;
    }
}

}  // namespace

// Many texts appear twice, once with speech under the suspect phrase and once without, so that
// only the audio can explain the different verdicts. Rows without word times check the fallback to
// the whole segment.
TEST(SpeechEvidenceGuardTest, PhrasesSaidOverSpeechStandAndThoseOverSilenceGo) {
    // A phrase over silence has two possible ends. At the start of a 4 s segment it rejects the
    // whole text, even with real speech after it; at the start of a 12 s one, or at the end or as
    // a sentence of its own, it is cut out and the rest stays. In the tail row the speech ends at
    // 1200 ms and "Thank you." is timed from 2000 to 3000 ms, so only "Let me know." is left.
    const GuardCase cases[] = {
        {"strict prefix said, short segment", "Thank you for the report, I'll read it tonight.", 4000,
         evidenceOf(4000, {{300, 3700}},
                    {{"Thank", 300, 520}, {"you", 520, 700}, {"for", 700, 850}, {"the", 850, 950},
                     {"report,", 950, 1500}, {"I'll", 1600, 1800}, {"read", 1800, 2100}, {"it", 2100, 2250},
                     {"tonight.", 2250, 3000}}),
         "valid:Thank you for the report, I'll read it tonight."},
        {"strict prefix said, no word times", "Thank you for the report, I'll read it tonight.", 4000,
         evidenceOf(4000, {{300, 3700}}), "valid:Thank you for the report, I'll read it tonight."},
        {"Russian prefix said", "Спасибо за помощь, до завтра.", 3000,
         evidenceOf(3000, {{250, 2600}},
                    {{"Спасибо", 250, 800}, {"за", 800, 950}, {"помощь,", 950, 1600}, {"до", 1700, 1850},
                     {"завтра.", 1850, 2500}}),
         "valid:Спасибо за помощь, до завтра."},
        {"prefix over silence, speech after it", "Спасибо. Встреча переносится на пятницу.", 4000,
         evidenceOf(4000, {{1500, 3900}},
                    {{"Спасибо.", 200, 900}, {"Встреча", 1500, 2000}, {"переносится", 2000, 2800},
                     {"на", 2800, 2900}, {"пятницу.", 2900, 3700}}),
         "rejected:Whisper hallucination: \"спасибо\""},
        {"phrase alone over silence", "Thank you.", 3000, evidenceOf(3000, {}, {{"Thank", 900, 1300}, {"you.", 1300, 1700}}),
         "rejected:Whisper hallucination: \"thank you\""},
        {"phrase alone over silence, no word times", "Thank you.", 3000, evidenceOf(3000, {}),
         "rejected:Whisper hallucination: \"thank you\""},
        {"phrase alone, said", "Спасибо.", 1200, evidenceOf(1200, {{300, 900}}, {{"Спасибо.", 320, 880}}),
         "valid:Спасибо."},
        {"tail said", "Let me know, thank you.", 3000,
         evidenceOf(3000, {{200, 2000}},
                    {{"Let", 250, 450}, {"me", 450, 600}, {"know,", 600, 1000}, {"thank", 1100, 1400},
                     {"you.", 1400, 1800}}),
         "valid:Let me know, thank you."},
        {"tail over the silence after speech", "Let me know. Thank you.", 3500,
         evidenceOf(3500, {{200, 1200}},
                    {{"Let", 250, 450}, {"me", 450, 600}, {"know.", 600, 1000}, {"Thank", 2000, 2500},
                     {"you.", 2500, 3000}}),
         "valid:Let me know."},
        {"Russian tail said", "Заранее спасибо.", 2000,
         evidenceOf(2000, {{250, 1500}}, {{"Заранее", 250, 850}, {"спасибо.", 850, 1450}}), "valid:Заранее спасибо."},
        {"inline sentence over silence", "Hello world. Продолжение следует.", 3000,
         evidenceOf(3000, {{100, 1200}},
                    {{"Hello", 150, 500}, {"world.", 500, 1000}, {"Продолжение", 1800, 2300}, {"следует.", 2300, 2800}}),
         "valid:Hello world."},
        {"inline sentence said", "Hello world. Продолжение следует.", 3000,
         evidenceOf(3000, {{100, 2900}},
                    {{"Hello", 150, 500}, {"world.", 500, 1000}, {"Продолжение", 1800, 2300}, {"следует.", 2300, 2800}}),
         "valid:Hello world. Продолжение следует."},
        {"long strict prefix over silence is stripped", "Thank you. Today we discuss the budget plan for next year", 12000,
         evidenceOf(12000, {{2000, 11500}},
                    {{"Thank", 300, 600}, {"you.", 600, 900}, {"Today", 2000, 2500}, {"we", 2500, 2700},
                     {"discuss", 2700, 3300}, {"the", 3300, 3400}, {"budget", 3400, 4000}, {"plan", 4000, 4500},
                     {"for", 4500, 4700}, {"next", 4700, 5000}, {"year", 5000, 5500}}),
         "valid:Today we discuss the budget plan for next year"},
        {"long strict prefix said stays", "Thank you. Today we discuss the budget plan for next year", 12000,
         evidenceOf(12000, {{250, 11500}},
                    {{"Thank", 300, 600}, {"you.", 600, 900}, {"Today", 2000, 2500}, {"we", 2500, 2700},
                     {"discuss", 2700, 3300}, {"the", 3300, 3400}, {"budget", 3400, 4000}, {"plan", 4000, 4500},
                     {"for", 4500, 4700}, {"next", 4700, 5000}, {"year", 5000, 5500}}),
         "valid:Thank you. Today we discuss the budget plan for next year"},
        {"filler said", "Да.", 1200, evidenceOf(1200, {{350, 700}}, {{"Да.", 380, 560}}), "valid:Да."},
        {"filler said, no word times", "Пока.", 1400, evidenceOf(1400, {{300, 700}}), "valid:Пока."},
        {"two-word filler said", "Ну да.", 1300, evidenceOf(1300, {{300, 900}}, {{"Ну", 320, 500}, {"да.", 500, 850}}),
         "valid:Ну да."},
        {"filler over silence", "Пока.", 1200, evidenceOf(1200, {}, {{"Пока.", 380, 560}}), "rejected:Filler: \"пока\""},
        {"two-word filler over silence", "Ну да.", 1200, evidenceOf(1200, {}, {{"Ну", 380, 500}, {"да.", 500, 700}}),
         "rejected:Filler: \"ну да\""},
        {"short word said", "OK.", 800, evidenceOf(800, {{200, 600}}, {{"OK.", 220, 480}}), "valid:OK."},
        {"phrase over music", "Thank you.", 3000, evidenceOf(3000, {}, {{"Thank", 900, 1300}, {"you.", 1300, 1700}}, 0.35f),
         "rejected:Whisper hallucination: \"thank you\""},
        {"short word over keyboard noise", "you", 800,
         evidenceOf(800, {}, {{"you", 0, 800}}, 0.06f), "rejected:Whisper hallucination: \"you\""},
        {"short word over silence, no word times", "The", 900, evidenceOf(900, {}),
         "rejected:Short segment hallucination: \"the\" (900ms, 3 chars)"},
        {"a short word sliver of speech does not save a long silence", "Thank you.", 3000,
         evidenceOf(3000, {{0, 60}}, {{"Thank", 1000, 1400}, {"you.", 1400, 1900}}),
         "rejected:Whisper hallucination: \"thank you\""},
    };
    expectVerdicts(cases);
}

// A credit word inside the text ("корректор", "субтитров") and a text of
// one or two characters go only where the audio under them is quiet.
TEST(SpeechEvidenceGuardTest, CreditWordsAndTwoCharacterTextsSaidOverSpeechStand) {
    // Kept in a variable because it is used again below without evidence. Its table row has to
    // spell the text out once more, since "valid:" can be joined only to a literal there.
    const char* const twelveSeconds =
        "Вчера я отправил статью в редакцию, и корректор вернул её с правками через неделю, так что мы успеваем к сроку.";
    // Unlike a thanking tail, a credit over silence is not cut out: "Всем привет." was said
    // between 200 and 1300 ms, yet the whole text goes. The last row shows that a bracketed tag is
    // dropped first, and the two characters left over are kept for the 900 ms of speech in 1500
    // ms.
    const GuardCase cases[] = {
        {"credit word first, said", "Корректор уже проверил этот текст.", 3000,
         evidenceOf(3000, {{250, 2800}},
                    {{"Корректор", 300, 900}, {"уже", 900, 1100}, {"проверил", 1100, 1700}, {"этот", 1700, 1950},
                     {"текст.", 1950, 2600}}),
         "valid:Корректор уже проверил этот текст."},
        {"credit word first, said, no word times", "Корректор уже проверил этот текст.", 3000,
         evidenceOf(3000, {{250, 2800}}), "valid:Корректор уже проверил этот текст."},
        {"credit word inside a long sentence, said", twelveSeconds, 12000, evidenceOf(12000, {{200, 11800}}),
         "valid:Вчера я отправил статью в редакцию, и корректор вернул её с правками через неделю, так что мы успеваем к сроку."},
        {"credit inside, said", "Это корректор текста", 2000,
         evidenceOf(2000, {{200, 1800}}, {{"Это", 250, 450}, {"корректор", 450, 1100}, {"текста", 1100, 1700}}),
         "valid:Это корректор текста"},
        {"credit over silence after speech", "Всем привет. Автор субтитров Анна Егорова", 4000,
         evidenceOf(4000, {{200, 1300}},
                    {{"Всем", 250, 600}, {"привет.", 600, 1200}, {"Автор", 2000, 2400}, {"субтитров", 2400, 3000},
                     {"Анна", 3000, 3300}, {"Егорова", 3300, 3800}}),
         "rejected:Whisper hallucination: подстрока"},
        {"credit alone over silence, no word times", "Это корректор текста", 3000, evidenceOf(3000, {}),
         "rejected:Whisper hallucination: подстрока"},
        {"OK said", "OK", 700, evidenceOf(700, {{150, 600}}, {{"OK", 200, 550}}), "valid:OK"},
        {"No said", "No", 600, evidenceOf(600, {{100, 500}}), "valid:No"},
        {"Hi said", "Hi", 650, evidenceOf(650, {{120, 520}}, {{"Hi", 150, 450}}), "valid:Hi"},
        {"Да said", "Да", 700, evidenceOf(700, {{150, 550}}, {{"Да", 200, 500}}), "valid:Да"},
        {"five said", "5.", 800, evidenceOf(800, {{200, 650}}, {{"5.", 250, 600}}), "valid:5."},
        {"two characters over silence", "OK", 700, evidenceOf(700, {}, {{"OK", 200, 550}}),
         "rejected:Слишком короткий текст"},
        {"two characters over silence, no word times", "Да", 1200, evidenceOf(1200, {}),
         "rejected:Слишком короткий текст"},
        {"tags and two characters said", "(смех) ок", 1500, evidenceOf(1500, {{300, 1200}}), "valid:ок"},
    };
    // These rows all have speech figures; the calls after them repeat three of the texts with
    // none.
    expectVerdicts(cases);
    const HallucinationGuard guard;
    LogCapture console;
    // Without speech figures a short segment loses a text with a credit
    // word in it, a sentence of 10 s and more keeps it; two characters go.
    EXPECT_EQ(guardVerdict(guard, QString::fromUtf8("Это корректор текста"), 3000, nullptr),
              QString::fromUtf8("rejected:Whisper hallucination: подстрока"));
    EXPECT_EQ(guardVerdict(guard, QString::fromUtf8(twelveSeconds), 12000, nullptr),
              QString::fromUtf8("valid:") + QString::fromUtf8(twelveSeconds));
    // The same text at the same length is kept in the table above, where there is speech under it.
    EXPECT_EQ(guardVerdict(guard, QStringLiteral("OK"), 700, nullptr), QString::fromUtf8("rejected:Слишком короткий текст"));
}

// Without voice-activity data the rules apply unchanged, word times or not.
TEST(SpeechEvidenceGuardTest, WithoutVoiceActivityTheRulesStand) {
    const HallucinationGuard guard;
    LogCapture console;
    // Has a word time but no probabilities. Word times alone cannot show that anything was said,
    // so the filler still goes.
    SpeechEvidence wordsOnly;
    wordsOnly.words << WordTiming{QString::fromUtf8("Пока."), 0.9, milliseconds(300), milliseconds(600), true};
    EXPECT_EQ(guardVerdict(guard, QString::fromUtf8("Пока."), 1200, &wordsOnly),
              QString::fromUtf8("rejected:Filler: \"пока\""));
    // The tail is cut and the comma before it becomes a full stop. With speech under the tail the
    // sentence stays whole, as in the first table.
    EXPECT_EQ(guardVerdict(guard, QStringLiteral("Let me know, thank you"), 3000, nullptr),
              QStringLiteral("valid:Let me know."));
    // Here the phrase opens a short segment, so the whole text is lost, not just the phrase.
    EXPECT_EQ(guardVerdict(guard, QString::fromUtf8("Спасибо за помощь, до завтра"), 3000, nullptr),
              QString::fromUtf8("rejected:Whisper hallucination: \"спасибо\""));
}

// The mumbling rule: a caller without a confidence figure does not reject a
// short segment with speech under it; the decoder's own figure, when the
// evidence has one, decides instead.
TEST(SpeechEvidenceGuardTest, MumblingHeedsSpeechAndTheDecodersConfidence) {
    const HallucinationGuard guard;
    LogCapture console;
    // 280 ms filled with speech from end to end. The guard gets confidence 0 as before, so speech
    // is the only thing that can save the text.
    const SpeechEvidence spoken = evidenceOf(280, {{0, 280}});
    EXPECT_EQ(guardVerdict(guard, QString::fromUtf8("привет мир"), 280, &spoken), QString::fromUtf8("valid:привет мир"));
    const SpeechEvidence quiet = evidenceOf(280, {});
    // The same text and length without speech is rejected, and the reason quotes the caller's
    // 0.00.
    EXPECT_EQ(guardVerdict(guard, QString::fromUtf8("привет мир"), 280, &quiet),
              QStringLiteral("rejected:Mumbling: confidence=0.00, duration=280ms"));
    // A copy with full speech and a low figure from the decoder. The text is rejected and the
    // reason quotes 0.12, so the decoder's figure outranks the speech.
    SpeechEvidence unsure = spoken;
    unsure.decoderConfidence = 0.12;
    EXPECT_EQ(guardVerdict(guard, QString::fromUtf8("привет мир"), 280, &unsure),
              QStringLiteral("rejected:Mumbling: confidence=0.12, duration=280ms"));
    // The opposite case: no speech at all, but a decoder figure of 0.8 is enough to keep the text.
    SpeechEvidence sure = quiet;
    sure.decoderConfidence = 0.8;
    EXPECT_EQ(guardVerdict(guard, QString::fromUtf8("привет мир"), 280, &sure), QString::fromUtf8("valid:привет мир"));
}

// Each phrase rejection line carries the speech under the phrase; a phrase
// kept for its speech says so.
TEST(SpeechEvidenceGuardTest, ConsoleLinesCarryTheSpeechUnderThePhrase) {
    const HallucinationGuard guard;
    LogCapture console;
    // The 100 ms of speech at the start lie far from the phrase at 900 to 1700 ms, so the share
    // under its words is 0.00.
    SpeechEvidence quiet = evidenceOf(3000, {{0, 100}}, {{"Thank", 900, 1300}, {"you.", 1300, 1700}});
    guardVerdict(guard, QStringLiteral("Thank you."), 3000, &quiet);
    EXPECT_TRUE(console.has(QStringLiteral(
        "[guard] FINAL REJECTED (hallucination): \"Thank you.\" → Whisper hallucination: \"thank you\" speech=0.00")))
        << console.text().toStdString();
    // Without word times the share is taken over the whole segment, 210 of 3000 ms = 0.07, and the
    // line ends with "segment" to say so. That share is too small to save the phrase.
    const SpeechEvidence segment = evidenceOf(3000, {{0, 210}});
    guardVerdict(guard, QStringLiteral("Thank you."), 3000, &segment);
    EXPECT_TRUE(console.has(QStringLiteral("\"Thank you.\" → Whisper hallucination: \"thank you\" speech=0.07 segment")))
        << console.text().toStdString();
    // The words run from 300 to 1100 ms, wholly inside the speech, so the share is 1.00 and the
    // line gives the reason for keeping the phrase.
    const SpeechEvidence said = evidenceOf(3000, {{200, 2000}}, {{"Thank", 300, 700}, {"you.", 700, 1100}});
    guardVerdict(guard, QStringLiteral("Thank you."), 3000, &said);
    EXPECT_TRUE(console.has(QStringLiteral("[guard] hallucination kept (spoken): \"thank you\" == \"thank you\" speech=1.00")));
}

// The whisper text filter and the finalize pipeline hand the evidence on;
// the pipeline's VAD confidence is the evidence's peak.
TEST(SpeechEvidenceGuardTest, TheFilterAndThePipelineHandTheEvidenceOn) {
    const HallucinationGuard guard;
    LogCapture console;
    const SpeechEvidence said = evidenceOf(1200, {{350, 700}}, {{"Ну", 380, 460}, {"да.", 460, 600}});
    // The evidence is the last argument. The next call leaves it out, and the same text comes back
    // as nullopt because it is a filler.
    EXPECT_EQ(filterWhisperText(QString::fromUtf8("Ну да."), guard, 1200, 0.9, false, &said), QString::fromUtf8("Ну да."));
    EXPECT_EQ(filterWhisperText(QString::fromUtf8("Ну да."), guard, 1200, 0.9), std::nullopt);
    // No word times here: 350 ms of speech in 1200 ms must be enough for the segment as a whole.
    const SpeechEvidence segment = evidenceOf(1200, {{350, 700}});
    EXPECT_EQ(SttFinalizePipeline::filterWithGuard(milliseconds(0), milliseconds(1200), guard, QString::fromUtf8("Пока."),
                                                   nullptr, &segment),
              QString::fromUtf8("Пока."));
    // The same call without evidence loses the text, which shows that the pipeline really passes
    // the evidence on in the call before.
    EXPECT_EQ(SttFinalizePipeline::filterWithGuard(milliseconds(0), milliseconds(1200), guard, QString::fromUtf8("Пока."),
                                                   nullptr),
              std::nullopt);
    // All quiet: the silence rule sees the peak (0.02) and a one-word text.
    const SpeechEvidence quiet = evidenceOf(1200, {});
    EXPECT_EQ(SttFinalizePipeline::filterWithGuard(milliseconds(0), milliseconds(1200), guard, QStringLiteral("Okay."),
                                                   nullptr, &quiet),
              std::nullopt);
    // 0.02f becomes 0.01999999955 as a double, just below 0.02, so the figure cut to two digits
    // reads 0.01.
    EXPECT_TRUE(console.has(QStringLiteral("[guard] FINAL REJECTED (silence): \"Okay.\" vadConf=0.01")))
        << console.text().toStdString();
}

// What the guard refuses while speech is under the segment rides on the
// empty final, for the dictation to keep; over silence nothing does.
TEST(SpeechEvidenceGuardTest, ARefusalOverSpeechIsCarriedToTheFinal) {
    const HallucinationGuard guard;
    LogCapture console;
    // Shared by the three calls below, which all pass the same text. The reason checked after the
    // first call shows that the guard refused it, not the repeat check.
    SttFinalizePipeline::RepeatState repeats;
    auto noLog = [](const QString&) {};
    // There is speech from 200 to 1200 ms, but the word is timed from 2000 to 2500 ms. The guard
    // therefore refuses the phrase, while the segment still holds a second of speech, so the
    // refused text has to be kept for later.
    const SpeechEvidence spokeBefore = evidenceOf(3000, {{200, 1200}}, {{"Спасибо.", 2000, 2500}});
    const auto refused = SttFinalizePipeline::guardAndDedup(milliseconds(0), milliseconds(3000), guard,
                                                            QString::fromUtf8("Спасибо."), repeats, nullptr, noLog, &spokeBefore);
    EXPECT_EQ(refused.text, std::nullopt);
    EXPECT_EQ(refused.reason, QStringLiteral("guard-rejected"));
    EXPECT_EQ(refused.refusedText, QString::fromUtf8("Спасибо."));
    EXPECT_EQ(refused.refusalReason, QString::fromUtf8("Whisper hallucination: \"спасибо\""));
    // The refused text goes to emit as nullopt, and a final with no text still comes out. It has
    // to exist before markRefusal can write the refused text and its reason onto it.
    FinalResult empty = *SttFinalizePipeline::emit(SttDecodeType::greedy, milliseconds(0), milliseconds(3000), std::nullopt,
                                                   true, refused.reason, nullptr);
    refused.markRefusal(empty);
    EXPECT_EQ(empty.refusedText, QString::fromUtf8("Спасибо."));
    EXPECT_EQ(empty.refusalReason, refused.refusalReason);

    // The same word times with no speech anywhere. The text is refused as before, but now nothing
    // is carried along.
    const SpeechEvidence quiet = evidenceOf(3000, {}, {{"Спасибо.", 2000, 2500}});
    const auto dropped = SttFinalizePipeline::guardAndDedup(milliseconds(0), milliseconds(3000), guard,
                                                            QString::fromUtf8("Спасибо."), repeats, nullptr, noLog, &quiet);
    EXPECT_EQ(dropped.text, std::nullopt);
    // Qt treats a null and an empty string as equal, so this checks only that there is no refused
    // text.
    EXPECT_EQ(dropped.refusedText, QString());
    EXPECT_EQ(SttFinalizePipeline::guardAndDedup(milliseconds(0), milliseconds(3000), guard, QString::fromUtf8("Спасибо."),
                                                 repeats, nullptr, noLog)
                  .refusedText,
              QString())
        << "without speech figures nothing is known to be spoken";
}

TEST(SpeechEvidenceTest, PhraseSpansAreFoundByTheirWordsAndWidenedWhenShort) {
    // Only "know," lies on the speech at 400 to 700 ms. "Let me" ends just before it and "thank
    // you." starts 500 ms after it, so the three phrases below test a near miss, a full hit and a
    // clear miss.
    const SpeechEvidence e = evidenceOf(2000, {{400, 700}},
                                        {{"Let", 100, 300}, {"me", 300, 380}, {"know,", 400, 700}, {"thank", 1200, 1500},
                                         {"you.", 1500, 1800}});
    const auto start = e.underPhrase(QStringLiteral("let me"), SpeechEvidence::Place::start, 0.1);
    ASSERT_TRUE(start);
    // Tells a share measured under the matched words from the fallback to the whole segment.
    EXPECT_TRUE(start->fromWords);
    // 100..380 ms, widened to 300 ms: 90..390; speech from 400 ms reaches
    // back 250 ms, to 150.
    EXPECT_NEAR(start->share, 0.8, 1e-9);
    // The same window measured directly gives 0, since shareIn does not stretch the speech. The
    // 0.8 above comes from the reach back alone: 150 to 390 ms is 240 of 300 ms.
    EXPECT_NEAR(e.shareIn(milliseconds(90), milliseconds(390), 0.1), 0.0, 1e-9);
    // The phrase has no comma, yet it matches "know,". Its 300 ms need no widening and are all
    // speech.
    const auto know = e.underPhrase(QStringLiteral("know"), SpeechEvidence::Place::anywhere, 0.1);
    ASSERT_TRUE(know);
    EXPECT_NEAR(know->share, 1.0, 1e-9);
    const auto tail = e.underPhrase(QStringLiteral("thank you"), SpeechEvidence::Place::end, 0.1);
    ASSERT_TRUE(tail);
    EXPECT_TRUE(tail->fromWords);
    EXPECT_FALSE(tail->spoken());
    // Not at the start: the segment as a whole (300 ms of speech in 2 s).
    const auto missing = e.underPhrase(QStringLiteral("thank you"), SpeechEvidence::Place::start, 0.1);
    ASSERT_TRUE(missing);
    // The words are there, but not in the place asked for, so no words count as found and the
    // share is 300 of 2000 ms = 0.15. That is enough to count as spoken, while 0.07 in the console
    // test is not.
    EXPECT_FALSE(missing->fromWords);
    EXPECT_NEAR(missing->share, 0.15, 1e-9);
    EXPECT_TRUE(missing->spoken());
    // Evidence without probabilities gives no answer at all rather than a share of 0, so a caller
    // can tell unknown from silent.
    EXPECT_FALSE(SpeechEvidence{}.underPhrase(QStringLiteral("you"), SpeechEvidence::Place::whole, 0.1));
    // Words are compared in lower case without quotes or punctuation, and a dash standing alone
    // gives no word.
    EXPECT_EQ(SpeechEvidence::matchForms(QString::fromUtf8("«Спасибо», — you.")), (QStringList{QString::fromUtf8("спасибо"), "you"}));
}
