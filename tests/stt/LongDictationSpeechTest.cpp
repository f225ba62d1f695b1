// Long and continuous dictation on the real libheron with the base model in
// the engine worker, fed 30 ms chunks at the pace of speech: the five
// LibriVox clips of pocketsphinx-testdata as one 26 s stream move from the
// short strategy to the long one at 15 s and lose or repeat no word at the
// seams; the same stream as the dual-stream secondary grows its stable
// text; a 40 s stream repeats no word.
#include "HeronTestAudio.h"
#include "audio/AudioChunk.h"
#include "benchmark/TranscriptMetrics.h"
#include "core/Async.h"
#include "core/FileLogger.h"
#include "platform/linux/LinuxNativeLoader.h"
#include "runtime/FfiLoader.h"
#include "runtime/WhisperBindings.h"
#include "stt/EngineConfig.h"
#include "stt/IsolateSttEngine.h"
#include "stt/RealtimeWhisper.h"
#include "stt/WhisperStrategies.h"
#include "support/DictationSentences.h"
#include "support/ManualEngineClock.h"
#include "support/RussianSpeech.h"
#include "support/TestSupport.h"
#include "support/TranscriptSeams.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTest>
#include <gtest/gtest.h>

using namespace varnel;
using namespace Qt::StringLiterals;

namespace {

struct LongClip {
    QString reference;
    std::vector<float> pcm;
};

// The five clips in their order with their transcriptions.
QList<LongClip> longLibrivoxClips(QString* error) {
    QList<LongClip> clips;
    for (const test::LibrivoxClip& c : test::librivoxClips(error)) {
        LongClip clip{c.reference, heron::test::readWav16k(c.wav.toStdString())};
        if (clip.pcm.empty()) {
            *error = c.wav + u" is unreadable"_s;
            return {};
        }
        clips << clip;
    }
    return clips;
}

// The 30 ms chunk of speech at sample i (the last one final).
AudioChunk longSpeechChunk(const std::vector<float>& pcm, std::size_t i) {
    AudioChunk c;
    const std::size_t n = std::min<std::size_t>(480, pcm.size() - i);
    c.samples = QList<float>(pcm.begin() + std::ptrdiff_t(i), pcm.begin() + std::ptrdiff_t(i + n));
    c.frameCount = int(n / 160);
    c.timestamp = std::chrono::microseconds(qint64(i) * 1000000 / 16000);
    c.metrics.isSilent = false;
    c.vadConfidence = 0.9;
    c.isFinal = i + n >= pcm.size();
    return c;
}

struct LongStreamRun {
    QList<PartialResult> partials;
    QList<FinalResult> finals;
    QString debugLog;
    QStringList spillsAfter;
    QString text() const {
        QStringList parts;
        for (const FinalResult& f : finals) {
            if (!f.text.trimmed().isEmpty()) parts << f.text.trimmed();
        }
        return parts.join(u' ');
    }
};

// One toggle dictation (no push-to-talk, dictation interface) of pcm.
// holdTheEndForATick: the last chunk waits until the sliding session has
// decoded once, so a machine too busy to decode within the stream's own
// length still shows that the session decodes while the user speaks.
LongStreamRun longDictate(const std::vector<float>& pcm, std::optional<SessionContext> context, const QString& folder,
                          bool holdTheEndForATick = false) {
    const QString spill = folder + u"/sessions"_s;
    QDir().mkpath(folder);
    auto logger = FileLogger::openPath(folder + u"/debug.log"_s);
    SttIsolate::EngineCreator create = [context, spill, logger](const SttWorkerArgs& args,
                                                               FfiLoader& loader) -> QFuture<std::shared_ptr<SttEngine>> {
        auto engine = std::make_shared<RealtimeWhisper>(std::make_shared<WhisperBindings>(loader), context, spill,
                                                        logger, nullptr, RealtimeWhisper::TermSource(),
                                                        SttEngineType::realtimeWhisper, nullptr,
                                                        WhisperStrategies::maker());
        return engine->init(args.config).then([engine] { return std::shared_ptr<SttEngine>(engine); });
    };
    IsolateSttEngine proxy(SttEngineType::realtimeWhisper, test::buildDir() + u"/assets/"_s, std::nullopt, create);
    LongStreamRun run;
    QObject::connect(&proxy, &SttEngine::partialResults, [&](const PartialResult& p) { run.partials << p; });
    QObject::connect(&proxy, &SttEngine::finalResults, [&](const FinalResult& f) { run.finals << f; });
    EngineConfig config;
    config.modelPath = QString::fromStdString(heron::test::modelPath("ggml-base.bin"));
    config.language = u"en"_s;
    // At most four threads, and only the free ones, as the program's own
    // count: four fixed threads waiting on each other on a loaded machine
    // made a 7 s final take five minutes.
    config.tuning = {{u"n_threads"_s, 4}, {u"threads_follow_load"_s, true}};
    awaitFuture(proxy.init(config), 600000);
    proxy.startStream();
    QElapsedTimer pace;
    pace.start();
    for (std::size_t i = 0; i < pcm.size(); i += 480) {
        const AudioChunk c = longSpeechChunk(pcm, i);
        const std::size_t n = std::size_t(c.samples.size());
        if (c.isFinal && holdTheEndForATick) {
            const QString log = folder + u"/debug.log"_s;
            EXPECT_TRUE(QTest::qWaitFor(
                [&] {
                    logger->flush();
                    return test::readTextFile(log).contains(u"[LONG] tick#"_s);
                },
                600000))
                << "the sliding session never decoded before the stream's end";
        }
        proxy.pushAudio(c);
        // Real time: chunk i is due at i × 30 ms.
        const qint64 due = qint64(i + n) * 1000 / 16000;
        if (pace.elapsed() < due) QTest::qWait(int(due - pace.elapsed()));
    }
    awaitFuture(proxy.endStream(), 600000);
    QTest::qWait(200);
    awaitFuture(proxy.dispose(), 600000);
    logger->flush();
    run.debugLog = test::readTextFile(folder + u"/debug.log"_s);
    // Kept for a look at the ticks after a run.
    const QString artifacts = test::buildDir() + u"/artifacts/long-dictation"_s;
    QDir().mkpath(artifacts);
    QFile::remove(artifacts + u'/' + QFileInfo(folder).fileName() + u".log"_s);
    QFile::copy(folder + u"/debug.log"_s, artifacts + u'/' + QFileInfo(folder).fileName() + u".log"_s);
    run.spillsAfter = QDir(spill).entryList(QDir::Files);
    return run;
}

class LongDictationSpeech : public ::testing::Test {
protected:
    void SetUp() override {
        QString error;
        clips = longLibrivoxClips(&error);
        ASSERT_TRUE(error.isEmpty()) << error.toStdString();
        for (const LongClip& c : clips) {
            stream.insert(stream.end(), c.pcm.begin(), c.pcm.end());
            references << c.reference;
        }
    }
    // The clips one by one through the short strategy: the bound's base.
    double oneByOneWer() {
        QStringList texts;
        for (int i = 0; i < clips.size(); ++i) {
            texts << longDictate(clips[i].pcm, std::nullopt, sandbox.path(u"clip"_s + QString::number(i))).text();
        }
        const double w = TranscriptMetrics::compute(references.join(u' '), texts.join(u' ')).wer;
        std::printf("[figures] librivox one by one: WER=%.3f text=\"%s\"\n", w, texts.join(u' ').toUtf8().constData());
        return w;
    }
    test::UserDirsSandbox sandbox;
    QList<LongClip> clips;
    std::vector<float> stream;
    QStringList references;
};

TEST_F(LongDictationSpeech, TheFiveClipsAsOneStreamMoveToTheLongSessionAndKeepEveryWord) {
    ASSERT_GT(stream.size(), std::size_t(16000 * 24));
    const double base = oneByOneWer();
    const LongStreamRun run = longDictate(stream, std::nullopt, sandbox.path(u"long"_s), true);
    EXPECT_TRUE(run.debugLog.contains(u"[ROUTING] long session started (migration): prefill=240000smp"_s))
        << run.debugLog.toStdString();
    EXPECT_TRUE(run.debugLog.contains(u"[LONG] tick#"_s)) << "the sliding session decoded while the user spoke";
    const QString text = run.text();
    const double w = TranscriptMetrics::compute(references.join(u' '), text).wer;
    std::printf("[figures] librivox stream (%.1f s) long: WER=%.3f text=\"%s\"\n", double(stream.size()) / 16000, w,
                text.toUtf8().constData());
    EXPECT_LE(w, base + 0.05) << text.toStdString();
    EXPECT_EQ(test::transcriptSeamFaults(references.join(u' '), text), QStringList()) << text.toStdString() << "\n"
                                                                          << run.debugLog.toStdString();
    EXPECT_TRUE(run.spillsAfter.isEmpty()) << run.spillsAfter.join(u',').toStdString();
}

TEST_F(LongDictationSpeech, AsTheDualStreamSecondaryEveryStablePartialExtendsTheOneBefore) {
    const double base = oneByOneWer();
    SessionContext secondary;
    secondary.dualSecondary = true;
    const LongStreamRun run = longDictate(stream, secondary, sandbox.path(u"secondary"_s));
    QString previous;
    int stable = 0;
    for (const PartialResult& p : run.partials) {
        if (!p.isStable) continue;
        ++stable;
        EXPECT_TRUE(p.text.startsWith(previous)) << "\"" << p.text.toStdString() << "\" after \"" << previous.toStdString() << "\"";
        previous = p.text;
    }
    // How many depends on the machine: each step waits for the decode before
    // it, and on a loaded one whose steps outlast the 6 s window (4 to 16 s
    // at a load of 70 on eight processors) no two steps hear the same words
    // and none is confirmed. That the stable text grows behind slow steps is
    // the case of a step every 3 s, on a manual clock.
    const QString text = run.text();
    const double w = TranscriptMetrics::compute(references.join(u' '), text).wer;
    std::printf("[figures] librivox stream continuous: WER=%.3f stable partials=%d text=\"%s\"\n", w, stable,
                text.toUtf8().constData());
    EXPECT_LE(w, base + 0.05) << text.toStdString();
}

TEST_F(LongDictationSpeech, AFortySecondStreamRepeatsNoWord) {
    std::vector<float> longer = stream;
    const auto jfk = heron::test::readWav16k(heron::test::jfkWavPath());
    ASSERT_FALSE(jfk.empty());
    longer.insert(longer.end(), jfk.begin(), jfk.end());
    const char* tail = "The meeting will continue tomorrow morning in the small room on the second floor, and everyone should bring the reports.";
    const std::string path = sandbox.path(u"tail.wav"_s).toStdString();
    ASSERT_TRUE(heron::test::synthesize(tail, "en-us", path));
    const auto spoken = heron::test::readWav16k(path);
    longer.insert(longer.end(), spoken.begin(), spoken.end());
    ASSERT_GT(longer.size(), std::size_t(16000 * 40));
    const QString reference = references.join(u' ') + u' ' + QString::fromUtf8(heron::test::kJfkText) + u' ' +
                              QString::fromUtf8(tail);
    const LongStreamRun run = longDictate(longer, std::nullopt, sandbox.path(u"forty"_s));
    const QString text = run.text();
    const double w = TranscriptMetrics::compute(reference, text).wer;
    std::printf("[figures] 40 s stream (%.1f s) long: WER=%.3f text=\"%s\"\n", double(longer.size()) / 16000, w,
                text.toUtf8().constData());
    QStringList doubled;
    for (const QString& f : test::transcriptSeamFaults(reference, text)) {
        if (f.startsWith(u"doubled"_s)) doubled << f;
    }
    EXPECT_EQ(doubled, QStringList()) << text.toStdString();
    EXPECT_LE(w, 0.25) << text.toStdString();
}

}  // namespace

namespace {

// A busy machine in a deterministic form: the engine in this thread on a
// manual clock that lets one 500 ms tick pass per 3 s of audio, so each
// decode meets seconds of new speech, as a tick that waited behind a slow
// decode does. Handed the words its window hears again as the prompt,
// whisper skipped them, put "He might even have" at the window's start and
// the session took them for committed words.
// The stream through the engine in this thread; the clock moves 500 ms (one
// tick) per gapsMs of audio, the gaps taken in turn.
LongStreamRun slowDictate(const std::vector<float>& pcm, std::optional<SessionContext> context, const QString& folder,
                          const QList<int>& gapsMs = {3000}, const QString& language = u"en"_s) {
    QDir().mkpath(folder);
    auto logger = FileLogger::openPath(folder + u"/debug.log"_s);
    auto clock = std::make_shared<test::ManualEngineClock>();
    FfiLoader loader(std::make_shared<LinuxNativeLoader>(),
                     RuntimePathResolver(folder + u"/runtime"_s, test::buildDir() + u"/assets/"_s));
    auto engine = std::make_shared<RealtimeWhisper>(std::make_shared<WhisperBindings>(loader), context,
                                                    folder + u"/sessions"_s, logger, nullptr, RealtimeWhisper::TermSource(),
                                                    SttEngineType::realtimeWhisper, clock, WhisperStrategies::maker());
    EngineConfig config;
    config.modelPath = QString::fromStdString(heron::test::modelPath("ggml-base.bin"));
    config.language = language;
    config.tuning = {{u"n_threads"_s, 4}, {u"threads_follow_load"_s, true}, {u"short_preview_enabled"_s, false}};
    awaitFuture(engine->init(config), 600000);
    LongStreamRun run;
    QObject::connect(engine.get(), &SttEngine::partialResults, [&](const PartialResult& p) { run.partials << p; });
    QObject::connect(engine.get(), &SttEngine::finalResults, [&](const FinalResult& f) { run.finals << f; });
    engine->startStream();
    std::size_t sinceTick = 0;
    int gap = 0;
    for (std::size_t i = 0; i < pcm.size(); i += 480) {
        const AudioChunk c = longSpeechChunk(pcm, i);
        engine->pushAudio(c);
        sinceTick += std::size_t(c.samples.size());
        if (sinceTick >= std::size_t(gapsMs[gap % gapsMs.size()]) * 16) {
            sinceTick = 0;
            gap += 1;
            clock->advance(std::chrono::milliseconds(500));
        }
    }
    awaitFuture(engine->endStream(), 600000);
    awaitFuture(engine->dispose(), 600000);
    logger->flush();
    run.debugLog = test::readTextFile(folder + u"/debug.log"_s);
    return run;
}

// A tick per 3 s of audio, and per 1.5 s: at that pace a window 2.5 s
// before the committed end skipped the audio its prompt held, opened on the
// last committed word and crowded "respectable than he" into the skipped
// seconds, where the time cut took them for committed words.
TEST_F(LongDictationSpeech, RecognisersThatDecodeEveryThreeOrOneAndAHalfSecondsLoseNoWordAtASeam) {
    for (const int gapMs : {3000, 1500}) {
        const LongStreamRun run =
            slowDictate(stream, std::nullopt, sandbox.path(u"slow"_s + QString::number(gapMs)), {gapMs});
        const QString text = run.text();
        const double w = TranscriptMetrics::compute(references.join(u' '), text).wer;
        std::printf("[figures] librivox stream, a tick per %d ms: WER=%.3f text=\"%s\"\n", gapMs, w,
                    text.toUtf8().constData());
        EXPECT_GE(run.debugLog.count(u"[LONG] tick#"_s), 3) << gapMs << "\n" << run.debugLog.toStdString();
        EXPECT_EQ(test::transcriptSeamFaults(references.join(u' '), text), QStringList())
            << gapMs << ": " << text.toStdString() << "\n" << run.debugLog.toStdString();
        // The whole text read right scores 0.113 against the transcription's
        // spellings; four lost words make it 0.17.
        EXPECT_LE(w, 0.15) << gapMs << ": " << text.toStdString();
    }
}

// The dual-stream secondary stepping once per 3 s of audio.
TEST_F(LongDictationSpeech, AsTheSecondaryAStepEveryThreeSecondsStillGrowsItsStableText) {
    SessionContext secondary;
    secondary.dualSecondary = true;
    const LongStreamRun run = slowDictate(stream, secondary, sandbox.path(u"slow-secondary"_s));
    QString previous;
    for (const PartialResult& p : run.partials) {
        if (!p.isStable) continue;
        EXPECT_TRUE(p.text.startsWith(previous)) << "\"" << p.text.toStdString() << "\" after \"" << previous.toStdString() << "\"";
        previous = p.text;
    }
    EXPECT_FALSE(previous.isEmpty()) << run.debugLog.toStdString();
    const QString text = run.text();
    const double w = TranscriptMetrics::compute(references.join(u' '), text).wer;
    std::printf("[figures] librivox stream continuous, a step per 3 s: WER=%.3f text=\"%s\"\n", w, text.toUtf8().constData());
    EXPECT_EQ(test::transcriptSeamFaults(references.join(u' '), text), QStringList()) << text.toStdString() << "\n"
                                                                                     << run.debugLog.toStdString();
    EXPECT_LE(w, 0.15) << text.toStdString();
}

// Ticks that fall late and unevenly, as behind decodes slower than the step
// on a loaded machine: each decode meets between half a second and four
// seconds of new speech, and no two windows re-hear a seam alike.
TEST_F(LongDictationSpeech, TicksThatFallLateAndUnevenlyRepeatNoWordAtASeam) {
    const LongStreamRun run = slowDictate(stream, std::nullopt, sandbox.path(u"uneven"_s), {500, 4000, 700, 2500, 1500});
    const QString text = run.text();
    const double w = TranscriptMetrics::compute(references.join(u' '), text).wer;
    std::printf("[figures] librivox stream, uneven ticks: WER=%.3f text=\"%s\"\n", w, text.toUtf8().constData());
    EXPECT_EQ(test::transcriptSeamFaults(references.join(u' '), text), QStringList()) << text.toStdString() << "\n"
                                                                                     << run.debugLog.toStdString();
    EXPECT_LE(w, 0.15) << text.toStdString();
}

// The dictation sentences said one after another with pauses of 0.3 to 1.5 s
// between them: espeak-ng's English, RHVoice's Russian (two voices in turn).
// The sentences and the stream of all of them with the pauses.
struct SaidSentences {
    QStringList said;
    QList<std::vector<float>> clips;
    std::vector<float> stream;
};

SaidSentences saySentences(const QString& language, const QString& folder) {
    const QStringList sentences = test::dictationSentences(language);
    const double pauses[] = {0.3, 0.8, 1.5, 0.5, 1.1};
    QDir().mkpath(folder);
    SaidSentences out;
    const bool ru = language == u"ru"_s;
    for (int i = 0; i < sentences.size(); ++i) {
        const QString& text = sentences[i];
        const QString wav = folder + u"/sentence-"_s + QString::number(i) + u".wav"_s;
        QString error;
        const bool said = ru ? test::renderRussianSpeech(text, i % 2 ? u"irina"_s : u"aleksandr"_s, wav, 0.0, 0.0, &error)
                             : heron::test::synthesize(text.toStdString(), "en-us", wav.toStdString());
        if (!said) {
            ADD_FAILURE() << text.toStdString() << ": " << error.toStdString();
            return {};
        }
        std::vector<float> pcm = heron::test::readWav16k(wav.toStdString());
        out.said << text;
        out.stream.insert(out.stream.end(), pcm.begin(), pcm.end());
        out.stream.insert(out.stream.end(), std::size_t(pauses[i % 5] * 16000), 0.0f);
        out.clips << std::move(pcm);
    }
    return out;
}

// The sentences decoded one by one, as short dictations: the bound's base.
QString decodedOneByOne(const QList<std::vector<float>>& clips, const QString& language, const QString& folder) {
    FfiLoader loader(std::make_shared<LinuxNativeLoader>(),
                     RuntimePathResolver(folder + u"/runtime"_s, test::buildDir() + u"/assets/"_s));
    RealtimeWhisper engine(std::make_shared<WhisperBindings>(loader));
    EngineConfig config;
    config.modelPath = QString::fromStdString(heron::test::modelPath("ggml-base.bin"));
    config.language = language;
    config.tuning = {{u"n_threads"_s, 4}, {u"threads_follow_load"_s, true}};
    awaitFuture(engine.init(config), 600000);
    QStringList texts;
    for (const std::vector<float>& pcm : clips) texts << engine.decodeText(pcm).value_or(QString());
    awaitFuture(engine.dispose(), 600000);
    return texts.join(u' ');
}

// Under a minute of sentences with pauses, with ticks that fall late and
// unevenly, as behind decodes on a loaded machine, or one per 1.5 s of audio:
// every sentence is in the text once, no word is lost or doubled where two
// windows meet, and the whole stays within 3 points of the sentences
// decoded one by one.
TEST_F(LongDictationSpeech, AMinuteOfSentencesWithPausesKeepsEverySentenceOnce) {
    for (const QString& language : {u"en"_s, u"ru"_s}) {
        const SaidSentences s = saySentences(language, sandbox.path(u"said-"_s + language));
        ASSERT_EQ(s.said.size(), 12) << language.toStdString();
        ASSERT_GT(s.stream.size(), std::size_t(16000 * 40)) << language.toStdString();
        const QString reference = s.said.join(u' ');
        const double base =
            TranscriptMetrics::compute(reference, decodedOneByOne(s.clips, language, sandbox.path(u"one-"_s + language))).wer;
        // English with ticks that fall late and unevenly, Russian with one per 1.5 s.
        const QList<int> gaps = language == u"en"_s ? QList<int>{500, 4000, 700, 2500, 1500} : QList<int>{1500};
        {
            const LongStreamRun run = slowDictate(s.stream, std::nullopt, sandbox.path(u"minute-"_s + language + QString::number(gaps.size())), gaps,
                                                  language);
            const QString text = run.text();
            const double w = TranscriptMetrics::compute(reference, text).wer;
            std::printf("[figures] %s sentences (%.1f s), %s ticks: WER=%.3f (one by one %.3f) text=\"%s\"\n",
                        language.toUtf8().constData(), double(s.stream.size()) / 16000,
                        gaps.size() > 1 ? "uneven" : "1.5 s", w, base, text.toUtf8().constData());
            EXPECT_EQ(test::droppedSentences(s.said, text), QStringList()) << text.toStdString();
            EXPECT_EQ(test::transcriptSeamFaults(reference, text), QStringList())
                << text.toStdString() << "\n" << run.debugLog.toStdString();
            EXPECT_LE(w, base + 0.03) << language.toStdString() << ": " << text.toStdString();
        }
    }
}

}  // namespace
