// The batch whisper engine on the real libheron with the converted base
// model: espeak-ng sentences and jfk.wav in 30 ms chunks ending with a final
// chunk, in the process and through the engine worker, and a file that is
// not a model. No language is configured: the main side's interface
// language fills it in, as it does for every engine it configures.
#include "HeronTestAudio.h"
#include "audio/AudioChunk.h"
#include "benchmark/TranscriptMetrics.h"
#include "core/Async.h"
#include "core/Errors.h"
#include "platform/linux/LinuxNativeLoader.h"
#include "runtime/FfiLoader.h"
#include "runtime/WhisperBindings.h"
#include "stt/EngineConfig.h"
#include "stt/IsolateSttEngine.h"
#include "stt/RealtimeWhisper.h"
#include "stt/SttEngineFactory.h"
#include "stt/WhisperAdapter.h"
#include "support/TestSupport.h"

#include <QRegularExpression>
#include <gtest/gtest.h>
#include <map>

using namespace varnel;

namespace {

// The same text is spoken by the synthesiser and used as the reference for the error rate, so a
// change here moves both together.
const char* const kEnglishSentence = "The weather is warm and sunny today, so we will walk to the park after lunch.";

// The utterance arrives as one VAD segment; the thresholds are lifted so
// that it is decoded once, as a whole, when its final chunk comes.
QVariantMap wholeUtterance() {
    // At 16 kHz, 480000 samples last 30 s, the same span as max_aggregation_s. The tests expect
    // exactly one final, so clips should stay below it.
    return {{QStringLiteral("medium_threshold"), 480000},
            {QStringLiteral("long_threshold"), 480000},
            {QStringLiteral("max_aggregation_s"), 30},
            {QStringLiteral("n_threads"), 4}};
}

// The language is left unset in c and comes only from the interface language, so the returned
// configuration has to be used and not c itself.
EngineConfig baseConfig(const QString& interfaceLanguage) {
    EngineConfig c;
    c.modelPath = QString::fromStdString(heron::test::modelPath("ggml-base.bin"));
    c.tuning = wholeUtterance();
    return EngineConfig::withInterfaceLanguage(c, interfaceLanguage);
}

// Cuts the clip into pieces of 480 samples, the last one shorter if need be: 1000 samples give
// 480, 480 and 40. Only the last piece is final. An empty clip gives no chunks at all, and so no
// final one either.
QList<AudioChunk> chunks(const std::vector<float>& pcm) {
    QList<AudioChunk> out;
    for (std::size_t i = 0; i < pcm.size(); i += 480) {
        AudioChunk c;
        const std::size_t n = std::min<std::size_t>(480, pcm.size() - i);
        c.samples = QList<float>(pcm.begin() + std::ptrdiff_t(i), pcm.begin() + std::ptrdiff_t(i + n));
        // Counts whole 10 ms frames: 3 for a full chunk, 0 for a remainder of 40 samples.
        c.frameCount = int(n / 160);
        // The sample index becomes microseconds, 480 giving 30000. The product is formed in 64
        // bits because 32 would overflow after 2147 samples, well within the first second.
        c.timestamp = std::chrono::microseconds(qint64(i) * 1000000 / 16000);
        c.isFinal = i + n >= pcm.size();
        out << c;
    }
    return out;
}

// The bindings and the clips are made once for the suite and shared by its tests, while each
// transcription builds and disposes its own engine. Tests therefore must not change the shared
// objects.
class WhisperSpeech : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The sandbox comes first because the runtime path and the synthesised files lie in it,
        // and the loader comes before the bindings built on it.
        sandbox_ = new test::UserDirsSandbox();
        assets_ = new QString(test::buildDir() + QStringLiteral("/assets/"));
        loader_ = new FfiLoader(std::make_shared<LinuxNativeLoader>(),
                                RuntimePathResolver(sandbox_->path(QStringLiteral("runtime")), *assets_));
        bindings_ = new std::shared_ptr<WhisperBindings>(std::make_shared<WhisperBindings>(*loader_));
        clips_ = new std::map<std::string, std::vector<float>>;
        (*clips_)["jfk"] = heron::test::readWav16k(heron::test::jfkWavPath());
        const std::string en = sandbox_->path(QStringLiteral("en.wav")).toStdString();
        const std::string ru = sandbox_->path(QStringLiteral("ru.wav")).toStdString();
        // A failed synthesis only leaves its clip out of the map. The tests that ask for that clip
        // then fail in clip(), and the others still run.
        if (heron::test::synthesize(kEnglishSentence, "en-us", en)) (*clips_)["en"] = heron::test::readWav16k(en);
        if (heron::test::synthesize(heron::test::kRussianSentence, "ru", ru)) (*clips_)["ru"] = heron::test::readWav16k(ru);
    }
    static void TearDownTestSuite() {
        // Deletes in the reverse order of creation, so that the bindings go before their loader
        // and the sandbox directory goes last.
        delete clips_;
        delete bindings_;
        delete loader_;
        delete assets_;
        delete sandbox_;
    }
    // Uses EXPECT because a fatal assertion can't stand in a function that returns a value. After
    // a missing clip the test goes on with a static empty one, which keeps the returned reference
    // valid.
    static const std::vector<float>& clip(const std::string& id) {
        static const std::vector<float> none;
        auto it = clips_->find(id);
        EXPECT_TRUE(it != clips_->end() && !it->second.empty()) << "no audio for " << id;
        return it == clips_->end() ? none : it->second;
    }

    // The finals of one stream in the process.
    QList<FinalResult> transcribe(const std::vector<float>& pcm, const QString& interfaceLanguage) {
        WhisperAdapter engine(*bindings_, nullptr, SttEngineType::whisper);
        QList<FinalResult> finals;
        // Connected before init so that no final can be missed. The calls then follow the engine's
        // life cycle: init must finish before the stream starts, and the end of the stream is
        // awaited before dispose so that the last decode can still deliver its text.
        QObject::connect(&engine, &SttEngine::finalResults, [&](const FinalResult& r) { finals << r; });
        awaitFuture(engine.init(baseConfig(interfaceLanguage)), 600000);
        engine.startStream();
        for (const AudioChunk& c : chunks(pcm)) engine.pushAudio(c);
        awaitFuture(engine.endStream());
        awaitFuture(engine.dispose());
        return finals;
    }

    static double wer(const char* reference, const QString& hypothesis) {
        return TranscriptMetrics::compute(QString::fromUtf8(reference), hypothesis).wer;
    }

    static test::UserDirsSandbox* sandbox_;
    static QString* assets_;
    static FfiLoader* loader_;
    static std::shared_ptr<WhisperBindings>* bindings_;
    static std::map<std::string, std::vector<float>>* clips_;
};

// Static members need these definitions outside the class. Starting at null keeps the deletes in
// the teardown harmless if the setup stops early.
test::UserDirsSandbox* WhisperSpeech::sandbox_ = nullptr;
QString* WhisperSpeech::assets_ = nullptr;
FfiLoader* WhisperSpeech::loader_ = nullptr;
std::shared_ptr<WhisperBindings>* WhisperSpeech::bindings_ = nullptr;
std::map<std::string, std::vector<float>>* WhisperSpeech::clips_ = nullptr;

TEST_F(WhisperSpeech, EnglishSpeechUnderAnEnglishInterfaceGivesOneAccurateFinal) {
    const auto& pcm = clip("en");
    const QList<FinalResult> finals = transcribe(pcm, QStringLiteral("en"));
    ASSERT_EQ(finals.size(), 1);
    const double w = wer(kEnglishSentence, finals[0].text);
    std::printf("[figures] espeak-ng en: WER=%.3f text=\"%s\" proc=%lld ms\n", w, finals[0].text.toUtf8().constData(),
                (long long)(finals[0].processingTime.count() / 1000));
    // The sentence has 16 words, so two wrong words pass (2 / 16 = 0.125) and three fail (0.1875).
    EXPECT_LE(w, 0.15) << finals[0].text.toStdString();
    EXPECT_EQ(finals[0].start, std::chrono::microseconds(0));
    // The end must match the full clip length, a short last chunk included. The same integer
    // division as in chunks() avoids a rounding difference.
    EXPECT_EQ(finals[0].end, std::chrono::microseconds(qint64(pcm.size()) * 1000000 / 16000));
    EXPECT_EQ(finals[0].decodeType, SttDecodeType::whisper);
}

TEST_F(WhisperSpeech, JfkSample) {
    const QList<FinalResult> finals = transcribe(clip("jfk"), QStringLiteral("en"));
    ASSERT_EQ(finals.size(), 1);
    const double w = wer(heron::test::kJfkText, finals[0].text);
    std::printf("[figures] jfk.wav: WER=%.3f text=\"%s\"\n", w, finals[0].text.toUtf8().constData());
    EXPECT_LE(w, 0.10) << finals[0].text.toStdString();
}

TEST_F(WhisperSpeech, RussianSpeechUnderARussianInterfaceGivesCyrillicText) {
    const QList<FinalResult> finals = transcribe(clip("ru"), QStringLiteral("ru"));
    ASSERT_EQ(finals.size(), 1);
    const QString text = finals[0].text;
    std::printf("[figures] espeak-ng ru: WER=%.3f text=\"%s\"\n", wer(heron::test::kRussianSentence, text), text.toUtf8().constData());
    // Only letters are counted, so digits and punctuation don't weigh on the share. Ё and ё are
    // named separately because they lie outside the ranges А-Я and а-я.
    const auto letters = text.count(QRegularExpression(QStringLiteral("[A-Za-zА-Яа-яЁё]")));
    const auto cyrillic = text.count(QRegularExpression(QStringLiteral("[А-Яа-яЁё]")));
    // Rules out a division by zero, and a share taken from too few letters to mean anything. The
    // error rate of this clip is only printed, not bounded.
    ASSERT_GT(letters, 10) << text.toStdString();
    EXPECT_GE(double(cyrillic) / double(letters), 0.9) << text.toStdString();
}

TEST_F(WhisperSpeech, EnglishSpeechThroughTheEngineWorker) {
    // The engine is built on the loader that is handed in, not on the suite's bindings. The
    // continuation holds the shared pointer, which keeps the engine alive until its init has
    // finished, and then passes it on as the base type.
    SttIsolate::EngineCreator create = [](const SttWorkerArgs& args,
                                          FfiLoader& loader) -> QFuture<std::shared_ptr<SttEngine>> {
        auto engine = std::make_shared<WhisperAdapter>(std::make_shared<WhisperBindings>(loader), nullptr, args.type);
        return engine->init(args.config).then([engine] { return std::shared_ptr<SttEngine>(engine); });
    };
    IsolateSttEngine proxy(SttEngineType::whisper, *assets_, std::nullopt, create);
    QList<FinalResult> finals;
    QObject::connect(&proxy, &SttEngine::finalResults, [&](const FinalResult& r) { finals << r; });
    awaitFuture(proxy.init(baseConfig(QStringLiteral("en"))), 600000);
    proxy.startStream();
    for (const AudioChunk& c : chunks(clip("en"))) proxy.pushAudio(c);
    awaitFuture(proxy.endStream(), 600000);
    awaitFuture(proxy.dispose(), 600000);
    // Counted only after dispose has finished, so a surplus final sent late in the stream would
    // show up too.
    ASSERT_EQ(finals.size(), 1);
    EXPECT_LE(wer(kEnglishSentence, finals[0].text), 0.15) << finals[0].text.toStdString();
}

// The product path: the worker builds the engine with its own factory.
TEST_F(WhisperSpeech, TheWorkersFactoryBuildsTheWhisperEngine) {
    IsolateSttEngine proxy(SttEngineType::whisper, *assets_);
    QList<FinalResult> finals;
    QObject::connect(&proxy, &SttEngine::finalResults, [&](const FinalResult& r) { finals << r; });
    awaitFuture(proxy.init(baseConfig(QStringLiteral("en"))), 600000);
    proxy.startStream();
    for (const AudioChunk& c : chunks(clip("jfk"))) proxy.pushAudio(c);
    awaitFuture(proxy.endStream(), 600000);
    awaitFuture(proxy.dispose(), 600000);
    ASSERT_EQ(finals.size(), 1);
    EXPECT_LE(wer(heron::test::kJfkText, finals[0].text), 0.10) << finals[0].text.toStdString();
}

// Both whisper engines and the dual-stream secondary come from the factory's
// whisper rows; none is initialised.
TEST_F(WhisperSpeech, TheFactoryHasARowForEachWhisperEngine) {
    // The factory takes a shared loader, while the suite's own is a plain pointer deleted in the
    // teardown, so the test makes a separate one.
    auto loader = std::make_shared<FfiLoader>(std::make_shared<LinuxNativeLoader>(),
                                              RuntimePathResolver(sandbox_->path(QStringLiteral("runtime")), *assets_));
    SttEngineFactory factory(loader);
    // The list is empty before any engine has been asked for, and the last check finds whisper in
    // it after the calls between.
    EXPECT_TRUE(factory.visibleTypes().isEmpty());
    for (SttEngineType t : {SttEngineType::whisper, SttEngineType::whisperZedoravuLarge}) {
        auto engine = factory.instanceFor(t);
        // The class and the type are checked separately: two types share each class, so a row that
        // passed on the wrong type would get through the cast alone.
        ASSERT_NE(dynamic_cast<WhisperAdapter*>(engine.get()), nullptr) << int(t);
        EXPECT_EQ(engine->engineType(), t);
    }
    for (SttEngineType t : {SttEngineType::realtimeWhisper, SttEngineType::realtimeZedoravu}) {
        auto engine = factory.instanceFor(t);
        ASSERT_NE(dynamic_cast<RealtimeWhisper*>(engine.get()), nullptr) << int(t);
        EXPECT_EQ(engine->engineType(), t);
    }
    auto secondary = factory.createDualStreamSecondary();
    ASSERT_NE(dynamic_cast<RealtimeWhisper*>(secondary.get()), nullptr);
    EXPECT_EQ(secondary->engineType(), SttEngineType::realtimeWhisper);
    EXPECT_TRUE(factory.visibleTypes().contains(SttEngineType::whisper));
}

TEST_F(WhisperSpeech, AFileThatIsNotAModelFailsInitAndTheProcessGoesOn) {
    const QString notAModel = sandbox_->path(QStringLiteral("notes.bin"));
    // Repeating the line gives 3700 bytes, so the load fails on the content and not on an empty or
    // missing file.
    ASSERT_TRUE(test::writeFile(notAModel, QByteArray("these are notes, not a whisper model\n").repeated(100)));
    WhisperAdapter engine(*bindings_, nullptr, SttEngineType::whisper);
    EngineConfig c = baseConfig(QStringLiteral("en"));
    c.modelPath = notAModel;
    try {
        awaitFuture(engine.init(c));
        FAIL() << "init succeeded";
    } catch (const StateError& e) {
        // The failure comes out of the awaited future as a StateError that names the path, so the
        // caller can tell which file was refused.
        EXPECT_EQ(e.message(), QStringLiteral("[Whisper] Не удалось загрузить модель: ") + notAModel);
    }
    EXPECT_FALSE(engine.isInitialized());
    // The same process still recognises speech.
    const QList<FinalResult> finals = transcribe(clip("en"), QStringLiteral("en"));
    // This run uses a new engine on the same bindings, which shows that the failed load left them
    // usable.
    ASSERT_EQ(finals.size(), 1);
    EXPECT_FALSE(finals[0].text.isEmpty());
}

}  // namespace
