// The engine factory and the engine switch over the real libkestrel with the
// generated GigaAM set, and over bundles without native libraries.
#include "RnntTestModels.h"

#include "core/Async.h"
#include "core/Errors.h"
#include "core/FileLogger.h"
#include "core/enums/EnumSupport.h"
#include "core/settings/EncryptedPreferences.h"
#include "core/settings/PreferencesStore.h"
#include "core/settings/SettingsService.h"
#include "audio/AudioEngineV3.h"
#include "dictation/AdaptiveVadThreshold.h"
#include "dictation/AudioQualityWindow.h"
#include "dictation/AudioSession.h"
#include "dictation/RecordingStreamController.h"
#include "dictation/TranscriptionOrchestrator.h"
#include "dictation/VadStateTracker.h"
#include "platform/linux/LinuxAudioDevice.h"
#include "audio/AudioRecorderService.h"
#include "stt/ExperimentalGate.h"
#include "audio/AudioChunk.h"
#include "core/AppPaths.h"
#include "stt/GigaAmRnntAdapter.h"
#include "stt/IsolateSttEngine.h"
#include "stt/SttEngine.h"
#include "stt/SttEngineFactory.h"
#include "stt/SttEngineRegistry.h"
#include "stt/SttEngineSwitcher.h"
#include "stt/StreamingRNNT.h"
#include "support/IdleOrchestrator.h"
#include "support/LogCapture.h"

#include <QDir>
#include <QFile>
#include <QTest>
#include <gtest/gtest.h>

using namespace varnel;
using namespace varnel::test;
using T = SttEngineType;

namespace {

// The separator is a comma and a space, so literals compared with this result need both. Order is
// part of the comparison, which is what the fallback chain checks rely on.
QString names(const QList<T>& types) {
    QStringList out;
    for (T t : types) out << enumName(t);
    return out.join(", ");
}

// Each test gets its own model sandbox, console capture and debug log. Two channels are checked
// apart: console holds the readable [stt-factory] lines, while the debug log file holds the chain,
// the gate decisions and the engine= lines. The logger is declared after the box because its path
// is built from the sandbox root, and it is released before the box for the same reason.
class FactoryTest : public ::testing::Test {
protected:
    // Flushes before reading, since lines still buffered in the logger would be absent from the
    // file. The whole file is returned on every call, so contains and count cover everything
    // logged since the test began and not only the last step.
    QString debugLog() {
        logger->flush();
        return readTextFile(logger->path());
    }
    GigaAmModelSandbox box;
    LogCapture console;
    std::shared_ptr<FileLogger> logger = FileLogger::openPath(QDir(box.users.root()).filePath("debug.log"));
};

// The rule under test is that the requested type comes first, followed by a fixed tail from which
// the requested type is left out, so no type is tried twice.
TEST_F(FactoryTest, FallbackChainOfEveryType) {
    SttEngineFactory factory(box.emptyLoader(), {.logger = logger});
    const QString tail = "gigaamRnnt, gigaamRealtime, whisper, realtimeWhisper, dualStream, canary180mFlash";
    for (const SttEngineSpec& spec : SttEngineRegistry::all()) {
        QStringList expected{enumName(spec.type)};
        // A type inside the tail gives six entries, as whisper does: itself plus the five others.
        // A type outside it, such as parakeetTdtV3, gives seven: itself plus the whole tail.
        for (const QString& t : tail.split(", ")) {
            if (t != enumName(spec.type)) expected << t;
        }
        EXPECT_EQ(names(factory.fallbackChain(spec.type)), expected.join(", ")) << enumName(spec.type).toStdString();
    }
    // One chain is written out in full, so the result is also checked without the loop's own way
    // of computing the expectation.
    EXPECT_EQ(names(factory.fallbackChain(T::whisper)),
              "whisper, gigaamRnnt, gigaamRealtime, realtimeWhisper, dualStream, canary180mFlash");
    EXPECT_TRUE(debugLog().contains(
        "fallback chain: whisper → gigaamRnnt → gigaamRealtime → realtimeWhisper → dualStream → canary180mFlash"));
}

// ctest runs every test in a process of its own: a libkestrel loaded earlier
// in the same process would be found again by its bare name.
TEST_F(FactoryTest, WithoutNativeLibrariesEveryTypeIsSkippedAndCreateFails) {
    SttEngineFactory factory(box.emptyLoader(), {.logger = logger});
    EXPECT_TRUE(factory.visibleTypes().isEmpty());
    // The call stands outside the try block, so the error has to arrive through the future. A
    // StateError thrown by create itself would escape the catch below and fail the test.
    auto created = factory.create(T::gigaamRnnt, *EngineConfig::forType(T::gigaamRnnt, QString()), QString());
    try {
        awaitFuture(created);
        FAIL() << "an engine was created";
    } catch (const StateError& e) {
        EXPECT_EQ(e.message(),
                  "[stt-factory] Ни один STT-движок недоступен. Проверьте наличие моделей и нативных библиотек.");
    }
    // A lower bound and not an exact count, because dualStream is also in the chain and prepares
    // the same ONNX bindings.
    EXPECT_GE(console.count("[stt-factory] lazy re-init SttEngineBindings провалился: "), 2);  // gigaamRnnt, gigaamRealtime
    EXPECT_TRUE(console.has("[stt-factory] lazy re-init WhisperBindings провалился: "));
    EXPECT_TRUE(console.has("[stt-factory] lazy re-init CanaryBindings провалился: "));
    EXPECT_FALSE(debugLog().contains("engine="));  // no type got an instance
    // Asked again after the failed create, to show that trying the whole chain leaves no type
    // marked as usable.
    EXPECT_TRUE(factory.visibleTypes().isEmpty());
}

TEST_F(FactoryTest, CreatesTheGigaAmEngineOnTheRealLibrary) {
    SttEngineFactory factory(box.kestrelLoader(), {.logger = logger});
    // The configuration is an optional that is dereferenced unchecked, so the test depends on the
    // fixture yielding one for gigaamRnnt. The third argument is left out here, which the debug
    // log records as callsiteContext=null.
    auto engine = awaitFuture(factory.create(T::gigaamRnnt, *EngineConfig::forType(T::gigaamRnnt, QString())));
    ASSERT_NE(engine, nullptr);
    EXPECT_EQ(engine->engineType(), T::gigaamRnnt);
    // engineType only reports a label, so the cast is what proves which class was built.
    EXPECT_NE(dynamic_cast<GigaAmRnntAdapter*>(engine.get()), nullptr);
    EXPECT_TRUE(console.has("[stt-factory] lazy re-init: SttEngineBindings готовы после runtime download"));
    EXPECT_TRUE(console.has("[stt-factory] Создан " + engine->name()));
    EXPECT_TRUE(debugLog().contains("[stt-factory] engine=gigaamRnnt callsiteContext=null"));
    EXPECT_TRUE(factory.visibleTypes().contains(T::gigaamRnnt)) << names(factory.visibleTypes()).toStdString();
    // Disposal is awaited while the factory and the sandbox with the model files still exist; both
    // go away when the test returns.
    awaitFuture(engine->dispose());
}

// The streaming types get the streaming transducer engine; each prepares
// the ONNX, whisper and MLX bindings on its new factory.
TEST_F(FactoryTest, TheStreamingTypesBuildTheStreamingTransducerEngine) {
    for (T type : {T::gigaamRealtime, T::dualStream}) {
        SCOPED_TRACE(enumName(type).toStdString());
        // A fresh capture for each round, so that the count of exactly one below belongs to this
        // round's factory and not to both rounds together.
        LogCapture lines;
        SttEngineFactory factory(box.kestrelLoader(), {.logger = logger});
        // instanceFor returns the engine directly instead of through a future, and the loop never
        // initialises it. The path with initialisation is covered by the create call after the
        // loop.
        auto engine = factory.instanceFor(type);
        ASSERT_NE(dynamic_cast<StreamingRNNT*>(engine.get()), nullptr);
        EXPECT_EQ(engine->engineType(), type);
        EXPECT_TRUE(lines.has("[stt-factory] lazy re-init: SttEngineBindings готовы после runtime download"));
        for (const QString& bindings : {QStringLiteral("WhisperBindings"), QStringLiteral("MlxEngineBindings")}) {
            // Whether these libraries load depends on the machine, so either outcome is accepted.
            // The sum must be 1: one ready line and no failure, or no ready line and one failure.
            // A sum of 0 would mean the bindings were not tried, and 2 that they were tried twice.
            EXPECT_EQ(lines.count("[stt-factory] lazy re-init: " + bindings + " ") +
                          lines.count("[stt-factory] lazy re-init " + bindings + " провалился: "),
                      1)
                << bindings.toStdString();
        }
    }
    SttEngineFactory factory(box.kestrelLoader(), {.logger = logger});
    auto created = awaitFuture(factory.create(T::gigaamRealtime, *EngineConfig::forType(T::gigaamRealtime, QString())));
    ASSERT_NE(dynamic_cast<StreamingRNNT*>(created.get()), nullptr);
    EXPECT_TRUE(debugLog().contains("[stt-factory] engine=gigaamRealtime callsiteContext=null"));
    awaitFuture(created->dispose());
}

TEST_F(FactoryTest, AFailingInitIsDroppedAndTheNextTypeIsTried) {
    // parakeetTdtV3 first: its files are a corrupt set, so its init fails.
    for (const char* part : {"_encoder.onnx", "_decoder_joint.onnx", "_frontend.onnx"}) {
        // The files have to exist before the configuration is requested below, and ASSERT stops
        // the test if one cannot be written.
        ASSERT_TRUE(writeFile(box.speechDir() + "/parakeet_tdt_v3" + part, "not a model"));
    }
    auto broken = EngineConfig::forType(T::parakeetTdtV3, QString());
    // A value is expected although the files hold plain text: the bad content does not show when
    // the configuration is made, only when the engine is initialised.
    ASSERT_TRUE(broken.has_value());
    SttEngineFactory factory(box.kestrelLoader(), {.logger = logger});
    auto engine = awaitFuture(factory.create(T::parakeetTdtV3, *broken, QString()));
    // gigaamRnnt is the first entry of the tail and so the next one after parakeetTdtV3. It comes
    // up although the configuration passed to create was made for the failed type.
    EXPECT_EQ(engine->engineType(), T::gigaamRnnt);
    EXPECT_TRUE(console.has("[stt-factory] parakeetTdtV3 недоступен: [GigaAM RNNT] Ошибка инициализации: код "));
    awaitFuture(engine->dispose());
}

TEST_F(FactoryTest, TheGateRefusesTheExperimentalTypeAndTheChainGoesOn) {
    SttEngineFactory factory(box.kestrelLoader(), {.logger = logger});
    // The configuration belongs to gigaamRnnt, which does not matter to the requested type: the
    // gate refuses it before an instance exists, as the missing engine= line below confirms.
    auto engine = awaitFuture(factory.create(T::experimentalFasterWhisper,
                                             *EngineConfig::forType(T::gigaamRnnt, QString()), QString()));
    EXPECT_EQ(engine->engineType(), T::gigaamRnnt);
    EXPECT_TRUE(debugLog().contains("type=experimentalFasterWhisper allowed=false (flag=false)"));
    EXPECT_FALSE(debugLog().contains("engine=experimentalFasterWhisper"));
    awaitFuture(engine->dispose());

    // A second gate with the flag on, writing to the same log file. Its lines are therefore added
    // to those of the factory's gate, and the two decisions are told apart by allowed=false and
    // allowed=true.
    ExperimentalGate open(logger, true);
    EXPECT_TRUE(open.allows(T::experimentalFasterWhisper));
    EXPECT_TRUE(open.allows(T::whisper));
    EXPECT_TRUE(debugLog().contains("type=experimentalFasterWhisper allowed=true (flag=true)"));
    // The search text includes the prefix type=, so the Whisper at the end of
    // experimentalFasterWhisper cannot match it.
    EXPECT_EQ(debugLog().count("type=whisper"), 0);  // non-experimental types pass silently
}

TEST_F(FactoryTest, ConfigForFillsTheInterfaceLanguageOnlyWhenNoneIsConfigured) {
    for (const QString& code : {QStringLiteral("en"), QStringLiteral("ru")}) {
        // The language is supplied as a callback. The lambda copies the code, so it does not
        // depend on the lifetime of the loop variable.
        SttEngineFactory factory(box.emptyLoader(), {.interfaceLanguage = [code] { return code; }});
        auto c = factory.configFor(T::gigaamRnnt, QString());
        ASSERT_TRUE(c.has_value());
        EXPECT_EQ(c->language, code);
    }
    SttEngineFactory workerSide(box.emptyLoader());
    // Without the callback the language stays unset instead of getting a default value.
    EXPECT_FALSE(workerSide.configFor(T::gigaamRnnt, QString())->language.has_value());
    EXPECT_FALSE(workerSide.configFor(T::whisper, QString()).has_value());  // no whisper model installed
}

// The lists are compared in order. The two types differ in the leading two entries and share the
// last three.
TEST_F(FactoryTest, PipelineComponents) {
    EXPECT_EQ(SttEngineFactory::pipelineComponents(T::gigaamRealtime),
              (QStringList{"gigaam_rnnt", "streaming_rnnt", "audio_engine", "hallucination_guard", "token_stabilizer"}));
    EXPECT_EQ(SttEngineFactory::pipelineComponents(T::realtimeZedoravu),
              (QStringList{"realtime_whisper", "whisper", "audio_engine", "hallucination_guard", "token_stabilizer"}));
}

// Adds what an engine switch touches: preferences, settings, an idle orchestrator and a working
// directory inside the sandbox. Tests build a switcher over a loader, await the switch, then
// compare its result with the orchestrator's current engine and the stored preference.
class SwitcherTest : public FactoryTest {
protected:
    void SetUp() override {
        // The same store object goes to the settings and the orchestrator, so a test can read
        // through prefs what a switch has saved.
        prefs = PreferencesStore::openDefault();
        settings = std::make_shared<SettingsService>(prefs, std::make_shared<EncryptedPreferences>(prefs, nullptr));
        // The switch only hands the orchestrator the new recogniser.
        orchestrator = idleOrchestrator(prefs, logger);
        QDir().mkpath(box.users.path("work/configs"));
        // The old directory must be saved before it is changed, and the new one must exist before
        // it is entered.
        previousDir = QDir::currentPath();
        QDir::setCurrent(box.users.path("work"));
    }
    // The working directory belongs to the whole process. TearDown runs before the fixture's
    // members are destroyed, so the process has left the sandbox by the time the box goes away.
    void TearDown() override { QDir::setCurrent(previousDir); }
    SttEngineSwitcher switcher(std::shared_ptr<FfiLoader> loader) {
        // The factory and the switcher get the same loader, and the fixture keeps the factory
        // alive next to the switcher. A second call replaces the stored factory.
        factory = std::make_shared<SttEngineFactory>(loader, SttEngineFactory::Options{.logger = logger});
        return SttEngineSwitcher(factory, orchestrator, loader, settings);
    }
    std::shared_ptr<PreferencesStore> prefs;
    std::shared_ptr<SettingsService> settings;
    std::shared_ptr<TranscriptionOrchestrator> orchestrator;
    std::shared_ptr<SttEngineFactory> factory;
    QString previousDir;
};

// The native library is there but the sandbox has no nemotronV35 model, so the switch ends at the
// configuration step and the orchestrator stays without an engine.
TEST_F(SwitcherTest, NoConfigWithoutModels) {
    auto s = switcher(box.kestrelLoader());
    EXPECT_EQ(awaitFuture(s.switchEngine(T::nemotronV35)).kind, EngineSwitchResult::Kind::SwitchNoConfig);
    EXPECT_EQ(orchestrator->currentEngine(), nullptr);
}

TEST_F(SwitcherTest, SucceedsWithTheTunedOverridesOfTheRequestedType) {
    // The program's own tuning file; one in the working directory is never read.
    ASSERT_TRUE(writeFile(AppPaths::dataDir() + "/configs/tuned_gigaamRnnt.json",
                          R"({"gigaam_rnnt": {"medium_threshold": 20000}, "other": {"x": 1}})"));
    // A decoy with another value: a threshold of 5000 below would reveal that the working
    // directory had been searched.
    ASSERT_TRUE(writeFile("configs/tuned_gigaamRnnt.json", R"({"gigaam_rnnt": {"medium_threshold": 5000}})"));
    auto s = switcher(box.kestrelLoader());
    const EngineSwitchResult r = awaitFuture(s.switchEngine(T::gigaamRnnt, false));
    EXPECT_EQ(r.kind, EngineSwitchResult::Kind::SwitchSucceeded);
    ASSERT_NE(orchestrator->currentEngine(), nullptr);
    EXPECT_EQ(orchestrator->engineType(), T::gigaamRnnt);
    EXPECT_EQ(prefs->getString("stt_engine_type"), "gigaamRnnt");
    auto* adapter = dynamic_cast<GigaAmRnntAdapter*>(orchestrator->currentEngine().get());
    ASSERT_NE(adapter, nullptr);
    // 20000 can only come from the file in the data directory. The decoy would give 5000, and an
    // untuned configuration gives 32000, as the fallback test shows.
    EXPECT_EQ(adapter->thresholdFor(16000), 20000);
    EXPECT_TRUE(console.has("[TuningConfig] Загружен tuned config: "));
    // Only the section for gigaam_rnnt counts, so the unrelated "other" section adds nothing. The
    // override line names two settings because domain_prompt_enabled appears there beside the one
    // from the file.
    EXPECT_TRUE(console.has("(1 параметров для gigaamRnnt)"));
    EXPECT_TRUE(console.has("tuning override: domain_prompt_enabled=false, medium_threshold=20000"));
    awaitFuture(orchestrator->currentEngine()->dispose());
}

TEST_F(SwitcherTest, FallsBackFromACorruptSetAndStoresTheActualType) {
    for (const char* part : {"_encoder.onnx", "_decoder_joint.onnx", "_frontend.onnx"}) {
        ASSERT_TRUE(writeFile(box.speechDir() + "/parakeet_tdt_v3" + part, "not a model"));
    }
    // This tuning is meant for the type that fails. If it leaked into the fallback engine, the
    // threshold checked at the end would be 20000.
    ASSERT_TRUE(writeFile(AppPaths::dataDir() + "/configs/tuned_parakeetTdtV3.json",
                          R"({"parakeet_tdt_v3": {"medium_threshold": 20000}})"));
    auto s = switcher(box.kestrelLoader());
    const EngineSwitchResult r = awaitFuture(s.switchEngine(T::parakeetTdtV3));
    ASSERT_EQ(r.kind, EngineSwitchResult::Kind::SwitchFellBack);
    EXPECT_EQ(r.requested, T::parakeetTdtV3);
    EXPECT_EQ(r.actual, T::gigaamRnnt);
    // The type that actually runs is stored, not the one that was asked for.
    EXPECT_EQ(prefs->getString("stt_engine_type"), "gigaamRnnt");
    auto* adapter = dynamic_cast<GigaAmRnntAdapter*>(orchestrator->currentEngine().get());
    ASSERT_NE(adapter, nullptr);
    EXPECT_EQ(adapter->thresholdFor(16000), 32000);  // the fallback runs with its own, untuned configuration
    awaitFuture(orchestrator->currentEngine()->dispose());
}

TEST_F(SwitcherTest, FailsWhenNoTypeComesUp) {
    auto s = switcher(box.emptyLoader());
    // The failure comes back as a result with an error text and not as an exception, and nothing
    // is written to the preference.
    const EngineSwitchResult r = awaitFuture(s.switchEngine(T::gigaamRnnt));
    EXPECT_EQ(r.kind, EngineSwitchResult::Kind::SwitchFailed);
    EXPECT_TRUE(r.error.contains("Ни один STT-движок недоступен")) << r.error.toStdString();
    EXPECT_FALSE(prefs->getString("stt_engine_type").has_value());
}

TEST_F(FactoryTest, AnEngineWorkerBuildsTheGigaAmEngineThroughItsOwnFactory) {
    IsolateSttEngine proxy(T::gigaamRnnt, AppPaths::assetBaseDir());
    QList<FinalResult> finals;
    // The proxy is also the context object, so the connection ends with it.
    QObject::connect(&proxy, &SttEngine::finalResults, &proxy, [&finals](const FinalResult& r) { finals << r; });
    awaitFuture(proxy.init(*EngineConfig::forType(T::gigaamRnnt, QString())), 60000);
    proxy.startStream();
    for (int i = 0; i < 10; ++i) {  // 3 s in chunks of 300 ms, then the final chunk
        AudioChunk c;
        c.samples = tone(4800);
        c.timestamp = std::chrono::milliseconds(300 * i);
        // Only the tenth chunk is marked final. The chunks start at 0, 300, and so on up to 2700
        // ms, which puts the end of the audio at 3 s.
        c.isFinal = i == 9;
        proxy.pushAudio(c);
    }
    // Waiting this way keeps the event loop running, so results can be delivered meanwhile. It is
    // an ASSERT because the next lines index two elements, which would be out of range after a
    // timeout.
    ASSERT_TRUE(QTest::qWaitFor([&] { return finals.size() >= 2; }, 60000)) << finals.size();
    EXPECT_EQ(finals[0].text, kModelText);  // the 2-s threshold decode
    EXPECT_EQ(finals[1].text, kModelText);  // the rest at the final chunk
    // Ten chunks of 300 ms make 3 s. The 2-s mark is passed with the seventh chunk, at 2.1 s, so
    // the second final has to come from what follows and reach the end of the audio.
    EXPECT_EQ(finals[1].end, std::chrono::seconds(3));
    awaitFuture(proxy.dispose(), 60000);
    EXPECT_TRUE(proxy.resultsAreClosed());
    EXPECT_FALSE(console.has("isolateError"));
}

}  // namespace
