// Realtime whisper in the engine worker on the real libheron with the
// converted base model and no configured language (the interface language
// fills it in): a paced English dictation shows a preview and then its
// final, jfk.wav, a speculative final at a pause, and a Russian dictation
// under a Russian interface.
#include "HeronTestAudio.h"
#include "audio/AudioChunk.h"
#include "benchmark/TranscriptMetrics.h"
#include "core/Async.h"
#include "runtime/WhisperBindings.h"
#include "stt/EngineConfig.h"
#include "stt/IsolateSttEngine.h"
#include "stt/RealtimeWhisper.h"
#include "support/LogCapture.h"
#include "support/TestSupport.h"

#include <QRegularExpression>
#include <QTest>
#include <gtest/gtest.h>

#include <functional>

using namespace varnel;

namespace {

const char* const kEnglishPassage =
    "The weather is warm and sunny today, so we will walk to the park after lunch. Then we will meet our friends "
    "near the river.";

struct Dictation {
    QList<PartialResult> partials;
    QList<FinalResult> finals;
    int partialsBeforeFinal = 0;
};

// The accuracy cases run without the final's deadline: on a busy machine it
// would cut them, and what they check is the text. Their decodes take only
// the free processors, as the program's do: four threads waiting on each
// other on a crowded machine turn a seconds-long decode into minutes.
const QVariantMap kNoDeadline = {{QStringLiteral("n_threads"), 4},
                                 {QStringLiteral("threads_follow_load"), true},
                                 {QStringLiteral("final_deadline_base_ms"), 0},
                                 {QStringLiteral("final_deadline_per_second_ms"), 0}};

// silenceMs >= 0: the chunks carry the detector's speech probabilities (the
// clip as speech, padded to whole chunks), and that much silence follows it.
// holdForPartial: the stream ends only once a partial has come, as a key held
// through the pause until its text shows (the chunks are not paced, so
// without it the end of the stream may overtake what the pause started).
// voicedAt: which samples of the clip are speech, judged as the capture
// judges them by the detector's raw value (AudioChunk::rawQuietMs); none:
// all of the clip, judged by the smoothed values only.
Dictation dictate(const std::vector<float>& clip, const QString& interfaceLanguage, bool paced,
                  const QVariantMap& tuning = kNoDeadline, int silenceMs = -1, bool holdForPartial = false,
                  const std::function<bool(std::size_t)>& voicedAt = {}) {
    std::vector<float> pcm = clip;
    std::size_t speechSamples = pcm.size();
    if (silenceMs >= 0) {
        pcm.resize((pcm.size() + 479) / 480 * 480, 0.0f);
        speechSamples = pcm.size();
        pcm.resize(pcm.size() + std::size_t(silenceMs) * 16, 0.0f);
    }
    SttIsolate::EngineCreator create = [](const SttWorkerArgs& args,
                                          FfiLoader& loader) -> QFuture<std::shared_ptr<SttEngine>> {
        auto engine = std::make_shared<RealtimeWhisper>(std::make_shared<WhisperBindings>(loader));
        return engine->init(args.config).then([engine] { return std::shared_ptr<SttEngine>(engine); });
    };
    IsolateSttEngine proxy(SttEngineType::realtimeWhisper, test::buildDir() + QStringLiteral("/assets/"),
                           std::nullopt, create);
    Dictation run;
    QObject::connect(&proxy, &SttEngine::partialResults, [&](const PartialResult& p) { run.partials << p; });
    QObject::connect(&proxy, &SttEngine::finalResults, [&](const FinalResult& f) {
        if (run.finals.isEmpty()) run.partialsBeforeFinal = int(run.partials.size());
        run.finals << f;
    });
    EngineConfig config;
    config.modelPath = QString::fromStdString(heron::test::modelPath("ggml-base.bin"));
    config.tuning = tuning;
    awaitFuture(proxy.init(EngineConfig::withInterfaceLanguage(config, interfaceLanguage)), 600000);
    proxy.startStream();
    // Judged chunks come as the capture's: 60 ms, so the one that reaches a
    // pause ends in all of it.
    const std::size_t step = voicedAt ? 960 : 480;
    for (std::size_t i = 0; i < pcm.size(); i += step) {
        AudioChunk c;
        const std::size_t n = std::min<std::size_t>(step, pcm.size() - i);
        c.samples = QList<float>(pcm.begin() + std::ptrdiff_t(i), pcm.begin() + std::ptrdiff_t(i + n));
        c.frameCount = int(n / 160);
        c.timestamp = std::chrono::microseconds(qint64(i) * 1000000 / 16000);
        const bool voiced = i < speechSamples && (!voicedAt || voicedAt(i));
        c.metrics.isSilent = !voiced;
        c.vadConfidence = voiced ? 0.9 : 0.05;
        if (silenceMs >= 0) c.speechProbabilities = QList<float>(c.frameCount, voiced ? 0.9f : 0.05f);
        if (voicedAt) c.rawQuietMs = voiced ? 0 : int(n / 16);
        c.isFinal = i + n >= pcm.size();
        // A paced dictation ends once its preview has shown, as a user reads
        // it before letting go: on a starved machine the first preview may
        // take longer than the clip, and the last chunk would cut it.
        if (paced && c.isFinal) {
            EXPECT_TRUE(QTest::qWaitFor([&] { return !run.partials.isEmpty(); }, 120000)) << "no preview while the key was held";
        }
        proxy.pushAudio(c);
        if (paced) QTest::qWait(30);
    }
    if (holdForPartial) {
        EXPECT_TRUE(QTest::qWaitFor([&] { return !run.partials.isEmpty(); }, 120000)) << "no text while the key was held";
    }
    // The final chunk ends the utterance; the stream's end then finds an
    // empty fresh session.
    awaitFuture(proxy.endStream(), 600000);
    awaitFuture(proxy.dispose(), 600000);
    return run;
}

double wer(const char* reference, const QString& hypothesis) {
    return TranscriptMetrics::compute(QString::fromUtf8(reference), hypothesis).wer;
}

class RealtimeWhisperSpeech : public ::testing::Test {
protected:
    test::UserDirsSandbox sandbox;
    std::vector<float> speech(const char* text, const char* voice) {
        const std::string path = sandbox.path(QStringLiteral("clip.wav")).toStdString();
        EXPECT_TRUE(heron::test::synthesize(text, voice, path)) << "espeak-ng or sox failed";
        return heron::test::readWav16k(path);
    }
};

TEST_F(RealtimeWhisperSpeech, APacedEnglishDictationShowsAPreviewThenAnAccurateFinal) {
    const auto pcm = speech(kEnglishPassage, "en-us");
    ASSERT_GT(pcm.size(), std::size_t(16000 * 5));
    const Dictation run = dictate(pcm, QStringLiteral("en"), true);
    ASSERT_GE(run.finals.size(), 1);
    EXPECT_GE(run.partialsBeforeFinal, 1) << "no preview before the final";
    const double w = wer(kEnglishPassage, run.finals[0].text);
    std::printf("[figures] rt espeak-ng en (%.1f s): WER=%.3f partials=%d text=\"%s\"\n", double(pcm.size()) / 16000,
                w, run.partialsBeforeFinal, run.finals[0].text.toUtf8().constData());
    EXPECT_LE(w, 0.15) << run.finals[0].text.toStdString();
    EXPECT_EQ(run.finals[0].start, std::chrono::microseconds(0));
    EXPECT_EQ(run.finals[0].end, std::chrono::milliseconds(qint64(pcm.size()) * 1000 / 16000));
    for (int i = 1; i < run.finals.size(); ++i) EXPECT_EQ(run.finals[i].text, QString()) << i;
}

TEST_F(RealtimeWhisperSpeech, JfkSample) {
    const auto pcm = heron::test::readWav16k(heron::test::jfkWavPath());
    ASSERT_FALSE(pcm.empty());
    const Dictation run = dictate(pcm, QStringLiteral("en"), false);
    ASSERT_GE(run.finals.size(), 1);
    const double w = wer(heron::test::kJfkText, run.finals[0].text);
    std::printf("[figures] rt jfk.wav: WER=%.3f\n", w);
    EXPECT_LE(w, 0.10) << run.finals[0].text.toStdString();
}

// The figures of each pass of the final, from its "final decode done" line.
struct PassLine {
    int tokens = 0;
    double cr = 0;
    double lp = 0;
    bool budget = false;
    bool loop = false;
};
QList<PassLine> passesOf(const QString& doneLine) {
    QList<PassLine> out;
    static const QRegularExpression pass(
        QStringLiteral("T=[0-9.]+ tokens=(\\d+) cr=([0-9.]+) lp=(-?[0-9.]+) ms=\\d+( budget)?( loop)?"));
    for (auto it = pass.globalMatch(doneLine); it.hasNext();) {
        const auto m = it.next();
        out << PassLine{m.captured(1).toInt(), m.captured(2).toDouble(), m.captured(3).toDouble(), m.hasCaptured(4),
                        m.hasCaptured(5)};
    }
    return out;
}

// On a clip that makes whisper base loop at every temperature (224 tokens a
// pass without a budget), the greedy pass stops where its loop is found (else
// at the token budget), no pass runs past the budget, and the final is the
// pass the rule picks: none succeeds, so the lowest
// compression ratio among those above the log-probability threshold, else
// the first; its loop is cut by the loop guard.
TEST_F(RealtimeWhisperSpeech, ALoopingClipStopsAtTheTokenBudgetAndTheFinalIsTheBestPass) {
    const auto pcm = heron::test::readWav16k(VARNEL_STT_FIXTURES "/looping-da-ru.wav");
    ASSERT_FALSE(pcm.empty());
    test::LogCapture console;
    QVariantMap tuning = kNoDeadline;
    tuning.insert(QStringLiteral("fallback_budget_factor"), 1000.0);  // every temperature, whatever the machine
    const Dictation run = dictate(pcm, QStringLiteral("ru"), false, tuning);
    ASSERT_GE(run.finals.size(), 1);
    const QString done = console.matching(QStringLiteral("[rt-whisper] final decode done")).value(0);
    const QString start = console.matching(QStringLiteral("[rt-whisper] final decode start")).value(0);
    static const QRegularExpression budgetIs(QStringLiteral("tokenBudget=(\\d+)"));
    const int budget = budgetIs.match(start).captured(1).toInt();
    // 15 a second of the clip with its pad and the final chunk: about 50.
    EXPECT_GT(budget, 40);
    EXPECT_LT(budget, 60);
    const QList<PassLine> passes = passesOf(done);
    std::printf("[figures] looping clip: %s\n", qPrintable(done));
    ASSERT_FALSE(passes.isEmpty()) << done.toStdString();
    EXPECT_TRUE(passes[0].loop || passes[0].budget) << "the greedy pass loops: " << done.toStdString();
    for (const PassLine& p : passes) EXPECT_LE(p.tokens, budget) << done.toStdString();
    // The kept pass by the rule.
    static const QRegularExpression keptIs(QStringLiteral("kept=(\\d+)"));
    const int kept = keptIs.match(done).captured(1).toInt();
    int expected = 0;
    for (int i = 0; i < passes.size(); ++i) {
        const bool failed = passes[i].budget || passes[i].loop || passes[i].cr > 2.4 || passes[i].lp < -1.0;
        if (!failed) {
            expected = i + 1;
            break;
        }
    }
    if (expected == 0) {
        int best = -1;
        for (int i = 0; i < passes.size(); ++i) {
            if (passes[i].lp < -1.0) continue;
            if (best < 0 || passes[i].cr < passes[best].cr) best = i;
        }
        expected = best < 0 ? 1 : best + 1;
    }
    EXPECT_EQ(kept, expected) << done.toStdString();
    EXPECT_FALSE(run.finals[0].text.contains(QStringLiteral("по-по-по-по"))) << run.finals[0].text.toStdString();
}

// A deadline far too short for the machine never cuts the final's first
// pass: the final holds the whole passage, not the newest preview.
TEST_F(RealtimeWhisperSpeech, AnUnreachableDeadlineStillLeavesTheFinalEveryWord) {
    const auto pcm = speech(kEnglishPassage, "en-us");
    ASSERT_GT(pcm.size(), std::size_t(16000 * 5));
    test::LogCapture console;
    const QVariantMap tuning = {{QStringLiteral("n_threads"), 4},
                                {QStringLiteral("threads_follow_load"), true},
                                {QStringLiteral("final_deadline_base_ms"), 1},
                                {QStringLiteral("final_deadline_per_second_ms"), 0}};
    const Dictation run = dictate(pcm, QStringLiteral("en"), true, tuning);
    ASSERT_GE(run.finals.size(), 1);
    ASSERT_GE(run.partialsBeforeFinal, 1) << "no preview before the final";
    EXPECT_FALSE(console.has(QStringLiteral("final cut at its deadline: the newest preview is the text")));
    EXPECT_LE(wer(kEnglishPassage, run.finals[0].text), 0.15) << run.finals[0].text.toStdString();
}

// The speculative final is the final's own decode of the audio up to the
// pause: after 1 s of silence its text is the one a plain final gives for the
// words and the first 60 ms of that silence (two chunks, the first to reach
// the pause of 50 ms).
TEST_F(RealtimeWhisperSpeech, ASpeculativeFinalAtAPauseIsTheTextAPlainFinalGivesForTheSameAudio) {
    const char* sentence = "Please send the quarterly report to the finance team before Friday.";
    const auto pcm = speech(sentence, "en-us");
    ASSERT_GT(pcm.size(), std::size_t(16000 * 2));
    test::LogCapture console;
    QVariantMap plainTuning = kNoDeadline;
    plainTuning.insert(QStringLiteral("speculative_pause_ms"), 0);
    const Dictation plain = dictate(pcm, QStringLiteral("en"), false, plainTuning, 60);
    EXPECT_FALSE(console.has(QStringLiteral("speculative final")));
    const Dictation speculative = dictate(pcm, QStringLiteral("en"), false, kNoDeadline, 1000, true);
    const qint64 decodedMs = qint64((pcm.size() + 479) / 480 * 480) * 1000 / 16000 + 60;
    EXPECT_TRUE(console.has(QStringLiteral("[rt-whisper] speculative final used: audioMs=") + QString::number(decodedMs)))
        << console.text().toStdString();
    ASSERT_GE(plain.finals.size(), 1);
    ASSERT_GE(speculative.finals.size(), 1);
    EXPECT_EQ(speculative.finals[0].text, plain.finals[0].text);
    EXPECT_LE(wer(sentence, speculative.finals[0].text), 0.15) << speculative.finals[0].text.toStdString();
    // Its text was shown while the key was still held.
    EXPECT_GE(speculative.partialsBeforeFinal, 1);
}

// A pause between two halves of a sentence starts a speculative final; the
// second half cuts it as it arrives, and the final holds every word of both.
TEST_F(RealtimeWhisperSpeech, SpeechAfterAMidSentencePauseCutsItsSpeculativeFinalAndTheFinalIsWhole) {
    const char* sentence = "Please send the quarterly report to the finance team before Friday.";
    std::vector<float> pcm = speech("Please send the quarterly report", "en-us");
    const std::vector<float> second = speech("to the finance team before Friday.", "en-us");
    ASSERT_GT(pcm.size(), std::size_t(16000));
    ASSERT_GT(second.size(), std::size_t(16000));
    pcm.resize((pcm.size() + 959) / 960 * 960, 0.0f);
    const std::size_t pauseFrom = pcm.size();
    const std::size_t pauseTo = pauseFrom + 960 * 4;  // 240 ms
    pcm.resize(pauseTo, 0.0f);
    pcm.insert(pcm.end(), second.begin(), second.end());
    test::LogCapture console;
    // The key held until the last pause's text shows: a stop before the
    // middle pause is reached would leave nothing to cut.
    const Dictation run = dictate(pcm, QStringLiteral("en"), false, kNoDeadline, 1000, true,
                                  [&](std::size_t i) { return i < pauseFrom || i >= pauseTo; });
    EXPECT_TRUE(console.has(QStringLiteral("[rt-whisper] speculative final cut: speech resumed")))
        << console.text().toStdString();
    ASSERT_GE(run.finals.size(), 1);
    const QString text = run.finals[0].text;
    EXPECT_LE(wer(sentence, text), 0.15) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("Friday"), Qt::CaseInsensitive)) << text.toStdString();
}

// The whisper family's capture holds what the voice activity calls silence
// ahead of the first word (up to 5 s): decoded with all of it, whisper base
// stamped a spoken "Thank you for the report" from the start of that
// silence, and the guard threw the dictation away as thanks said over
// nothing. After any length of held silence every word is final, and the
// guard rejects nothing.
TEST_F(RealtimeWhisperSpeech, WordsAfterHeldSilenceAreFinalWhole) {
    const char* sentence = "Thank you for the report, I'll read it tonight.";
    const auto clip = speech(sentence, "en-us");
    ASSERT_GT(clip.size(), std::size_t(16000));
    for (const int leadMs : {480, 720, 960, 2520, 4980}) {
        SCOPED_TRACE(leadMs);
        const std::size_t lead = std::size_t(leadMs) * 16;
        std::vector<float> pcm(lead, 0.0f);
        pcm.insert(pcm.end(), clip.begin(), clip.end());
        test::LogCapture console;
        const Dictation run = dictate(pcm, QStringLiteral("en"), false, kNoDeadline, 300, false,
                                      [&](std::size_t i) { return i >= lead; });
        ASSERT_GE(run.finals.size(), 1);
        const QString text = run.finals[0].text;
        std::printf("[figures] after %d ms of held silence: \"%s\"\n", leadMs, text.toUtf8().constData());
        EXPECT_TRUE(text.toLower().contains(QStringLiteral("thank you for the report"))) << text.toStdString();
        EXPECT_LE(wer(sentence, text), 0.35) << text.toStdString();
        EXPECT_FALSE(console.has(QStringLiteral("[guard] FINAL REJECTED"))) << console.text().toStdString();
    }
}

TEST_F(RealtimeWhisperSpeech, RussianUnderARussianInterfaceGivesCyrillicText) {
    const Dictation run = dictate(speech(heron::test::kRussianSentence, "ru"), QStringLiteral("ru"), false);
    ASSERT_GE(run.finals.size(), 1);
    const QString text = run.finals[0].text;
    std::printf("[figures] rt espeak-ng ru: WER=%.3f text=\"%s\"\n", wer(heron::test::kRussianSentence, text), text.toUtf8().constData());
    const auto letters = text.count(QRegularExpression(QStringLiteral("[A-Za-zА-Яа-яЁё]")));
    const auto cyrillic = text.count(QRegularExpression(QStringLiteral("[А-Яа-яЁё]")));
    ASSERT_GT(letters, 10) << text.toStdString();
    EXPECT_GE(double(cyrillic) / double(letters), 0.9) << text.toStdString();
}

}  // namespace
