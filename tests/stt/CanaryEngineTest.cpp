// The canary engine over the real libplover and ONNX Runtime with the
// generated test model: the adapter on its own, in the engine worker behind
// IsolateSttEngine, and through the engine registry and factory.
#include "CanaryTestSupport.h"
#include "RnntTestModels.h"

#include "core/AppPaths.h"
#include "core/Async.h"
#include "core/Errors.h"
#include "core/enums/EnumSupport.h"
#include "runtime/CanaryBindings.h"
#include "stt/CanaryAdapter.h"
#include "stt/EngineConfig.h"
#include "stt/IsolateSttEngine.h"
#include "stt/SttEngineFactory.h"
#include "stt/SttEngineRegistry.h"
#include "support/LogCapture.h"

#include <QTest>
#include <gtest/gtest.h>

using namespace varnel;
using namespace varnel::test;
using namespace std::chrono_literals;
using T = SttEngineType;

namespace {

// Five minutes, an upper limit and not a delay: the waits end as soon as the result is there.
constexpr int kCanaryWaitMs = 300000;

// Looks up the installed model, so a CanaryModelSandbox must exist before the call. A missing
// model is recorded as a failure and an empty configuration returned, because gtest's fatal
// assertions cannot be used in a function that returns a value.
EngineConfig canaryConfig() {
    auto c = EngineConfig::forType(T::canary180mFlash, QString());
    if (!c) ADD_FAILURE() << "no canary configuration: the model is not installed";
    return c.value_or(EngineConfig{});
}

void canaryFeed(SttEngine& e, const QList<float>& samples, std::chrono::microseconds start) {
    for (const AudioChunk& c : canaryChunks(samples, start)) e.pushAudio(c);
}

TEST(CanaryLibrary, TheAdapterRecognisesTheToneOfTheTable) {
    // Comes first: canaryConfig() below finds its model only while this sandbox exists.
    CanaryModelSandbox box;
    auto loader = CanaryModelSandbox::assetLoader();
    LogCapture console;
    auto bindings = std::make_shared<CanaryBindings>(*loader);
    // The test model's answer depends on tone and language. The same 1150 Hz gives a German or a
    // Spanish sentence, which shows that the language reaches the library; ru gives an English one
    // through the adapter's fallback.
    struct Row {
        std::optional<QString> language;
        double hz;
        QString text;
    } rows[] = {{std::nullopt, kHelloHz, kHelloText}, {"de", 1150, "Guten Morgen, alle."},
                {"es", 1150, QStringLiteral("Buenos días, a todos.")}, {"ru", 2480, "Thank you very much!"}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.text.toStdString());
        CanaryAdapter a(bindings);
        EngineConfig c = canaryConfig();
        c.language = r.language;
        awaitFuture(a.init(c));
        CanaryFinals f(a);
        a.startStream();
        // 24,000 samples are 1.5 seconds of tone.
        canaryFeed(a, canaryTone(r.hz, 24000), 0us);
        awaitFuture(a.endSegment());
        // The adapter runs in this process without a worker, so its final is there once
        // endSegment() has completed and no further wait is needed.
        ASSERT_EQ(f.finals.size(), 1);
        EXPECT_EQ(f.finals[0].text, r.text);
        awaitFuture(a.dispose());
    }
    EXPECT_TRUE(console.hasLine("[CanaryBindings] загружены"));
    EXPECT_TRUE(console.hasLine("[canary] Инициализирован (" + box.modelDir() + ")"));
}

TEST(CanaryLibrary, AMissingFolderIsTheStateError) {
    CanaryModelSandbox box;
    auto loader = CanaryModelSandbox::assetLoader();
    CanaryAdapter a(std::make_shared<CanaryBindings>(*loader));
    EngineConfig c = canaryConfig();
    // Nothing checks the folder beforehand: the real library fails to open the model files,
    // returns a null handle, and the adapter turns that into the error below.
    c.modelPath = box.users.path("nowhere/canary");
    c.vocabPath.reset();
    try {
        awaitFuture(a.init(c));
        FAIL() << "init succeeded";
    } catch (const StateError& e) {
        EXPECT_EQ(e.message(), "[canary] Ошибка инициализации: wrapper_canary_init вернул nullptr (encoder=encoder.int8.onnx, "
                               "decoder=decoder.int8.onnx, dir=" + c.modelPath + ")");
    }
}

// The proxy with its worker, as the live recogniser runs.
class CanaryWorkerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Starts the worker and loads the model there, hence the long limit. The stream is opened
        // here, so the tests can push audio at once.
        awaitFuture(proxy.init(canaryConfig()), kCanaryWaitMs);
        proxy.startStream();
    }
    void TearDown() override {
        awaitFuture(proxy.dispose(), kCanaryWaitMs);
        // Checked after every test, whatever state the test left the stream in: disposing the
        // proxy must close its results.
        EXPECT_TRUE(proxy.resultsAreClosed());
    }
    // Finals come from the worker through the event loop, so the wait keeps it running instead of
    // looking once. It is satisfied by n or more; a test that needs an exact number checks the
    // size itself.
    bool finalsReach(int n) {
        return QTest::qWaitFor([&] { return r.finals.size() >= n; }, kCanaryWaitMs);
    }
    // The order of these members matters: the sandbox is ready before the proxy exists, and the
    // collector, which listens to the proxy, is destroyed before it.
    CanaryModelSandbox box;
    IsolateSttEngine proxy{T::canary180mFlash, AppPaths::assetBaseDir()};
    CanaryFinals r{proxy};
};

TEST_F(CanaryWorkerTest, TheTableTextArrivesAsAGreedyFinal) {
    canaryFeed(proxy, canaryTone(kHelloHz, 24000), 300ms);
    awaitFuture(proxy.endSegment(), kCanaryWaitMs);
    ASSERT_TRUE(finalsReach(1));
    EXPECT_EQ(r.finals[0].text, kHelloText);
    EXPECT_EQ(r.finals[0].confidence, 0);
    EXPECT_EQ(r.finals[0].decodeType, SttDecodeType::greedy);
    EXPECT_EQ(r.finals[0].start, 300ms);
    // 300 ms plus 24,000 samples at 16,000 a second, which are 1500 ms.
    EXPECT_EQ(r.finals[0].end, 1800ms);
    EXPECT_GT(r.finals[0].processingTime, 0us);
    EXPECT_EQ(r.partials, 0);
}

TEST_F(CanaryWorkerTest, ASegmentOf19752SamplesEnds1234MsAfterItsStart) {
    canaryFeed(proxy, canaryTone(kHelloHz, 19752), 5000ms);
    awaitFuture(proxy.endSegment(), kCanaryWaitMs);
    ASSERT_TRUE(finalsReach(1));
    EXPECT_EQ(r.finals[0].start, 5000ms);
    // 19,752 samples are 1234.5 ms, cut to 1234; the time must survive the way through the worker
    // unchanged.
    EXPECT_EQ(r.finals[0].end, 6234ms);
    EXPECT_EQ(r.finals[0].text, kHelloText);
}

TEST_F(CanaryWorkerTest, EndSegmentWithoutAudioGivesAnEmptyFinalAtZero) {
    awaitFuture(proxy.endSegment(), kCanaryWaitMs);
    ASSERT_TRUE(finalsReach(1));
    // The same value as from the adapter on its own, so the proxy neither swallows an empty final
    // nor fills in a time.
    EXPECT_EQ(r.finals[0], (FinalResult{QString(), 0, 0us, 0us, 0us, SttDecodeType::greedy, {}, {}}));
}

TEST_F(CanaryWorkerTest, EndStreamGivesOneFinalAndCancelNoneAndTheNextStreamWorks) {
    canaryFeed(proxy, canaryTone(2480, 16000), 0us);
    awaitFuture(proxy.endStream(), kCanaryWaitMs);
    ASSERT_TRUE(finalsReach(1));
    EXPECT_EQ(r.finals[0].text, "Thank you very much!");

    proxy.startStream();
    canaryFeed(proxy, canaryTone(kHelloHz, 16000), 0us);
    awaitFuture(proxy.cancelStream(), kCanaryWaitMs);
    // A cancelled stream sends nothing that could be waited for, so a stray final gets 200 ms to
    // show up.
    QTest::qWait(200);
    EXPECT_EQ(r.finals.size(), 1);

    proxy.startStream();
    canaryFeed(proxy, canaryTone(5390, 16000), 2000ms);
    awaitFuture(proxy.endStream(), kCanaryWaitMs);
    ASSERT_TRUE(finalsReach(2));
    // finalsReach(2) would also accept more; the exact count rules out a late final from the
    // cancelled stream.
    EXPECT_EQ(r.finals.size(), 2);
    EXPECT_EQ(r.finals[1].text, "See you tomorrow?");
    EXPECT_EQ(r.finals[1].start, 2000ms);
    EXPECT_EQ(r.finals[1].end, 3000ms);
}

// ctest runs every test in a process of its own, so each one below loads
// libplover (or fails to) afresh.
TEST(CanaryFactory, WithLibploverStagedTheTypeIsVisibleAndBuilt) {
    CanaryModelSandbox box;
    LogCapture console;
    // Only the loader is given. The factory makes the canary bindings itself at the first request,
    // which is what the re-init line below reports.
    SttEngineFactory factory(CanaryModelSandbox::assetLoader());
    auto engine = factory.instanceFor(T::canary180mFlash);
    // The cast checks two things at once: an engine was built, and it is the canary adapter and
    // not a fallback.
    ASSERT_NE(dynamic_cast<CanaryAdapter*>(engine.get()), nullptr);
    EXPECT_EQ(engine->name(), "Canary 180M Flash");
    EXPECT_TRUE(console.has("[stt-factory] lazy re-init: CanaryBindings готовы после runtime download"));
    EXPECT_TRUE(factory.visibleTypes().contains(T::canary180mFlash));
    auto created = awaitFuture(factory.create(T::canary180mFlash, canaryConfig(), QString()));
    ASSERT_NE(dynamic_cast<CanaryAdapter*>(created.get()), nullptr);
    EXPECT_TRUE(console.hasLine("[stt-factory] Создан Canary 180M Flash"));
    awaitFuture(created->dispose());
}

// A factory over a bundle with only these asset folders: canary180mFlash
// is hidden with its reason and yields no engine, the reason logged.
void canaryExpectHidden(SttEngineFactory& factory, LogCapture& console, const QString& why) {
    EXPECT_EQ(factory.instanceFor(T::canary180mFlash), nullptr);
    EXPECT_TRUE(console.has(why)) << console.text().toStdString();
    EXPECT_FALSE(factory.visibleTypes().contains(T::canary180mFlash));
    EXPECT_TRUE(console.has("[SttEngineRegistry]   SKIP canary180mFlash: требует Canary bindings (недоступны)"))
        << console.text().toStdString();
}

TEST(CanaryFactory, WithoutLibploverTheTypeIsHiddenAndACanaryRequestFallsBackAlongTheChain) {
    GigaAmModelSandbox gigaam;
    QTemporaryDir bundle;
    LogCapture console;
    // ONNX Runtime is staged but libplover is not, so loading the canary bindings is what fails.
    SttEngineFactory factory(canaryBundleLoader(bundle, {"libs-stt"}));
    canaryExpectHidden(factory, console, "[stt-factory] lazy re-init CanaryBindings провалился: ");
    EngineConfig requested;
    requested.modelPath = gigaam.users.path("models/canary-180m-flash");
    // The chain goes on to the GigaAM engine, whose library is there.
    auto engine = awaitFuture(factory.create(T::canary180mFlash, requested, QString()), kCanaryWaitMs);
    ASSERT_NE(engine, nullptr);
    // create() does not throw for the missing library; it returns the next engine that works, so a
    // caller must ask the engine for its type.
    EXPECT_EQ(engine->engineType(), T::gigaamRnnt);
    // Once from canaryExpectHidden() and again from create(): a failed attempt is not remembered,
    // so a library that arrives later can still be picked up.
    EXPECT_GE(console.count("[stt-factory] lazy re-init CanaryBindings провалился: "), 2);
    EXPECT_TRUE(console.hasLine("[stt-factory] Создан " + engine->name()));
    awaitFuture(engine->dispose());
}

TEST(CanaryFactory, WithoutOnnxRuntimeTheTypeIsHiddenAndNeverOpened) {
    CanaryModelSandbox box;
    QTemporaryDir bundle;
    LogCapture console;
    // The reverse bundle: libplover is there, but the ONNX Runtime it depends on is not. The
    // loader skips it before opening and names the dependency in the reason.
    SttEngineFactory factory(canaryBundleLoader(bundle, {"libs-canary"}));
    canaryExpectHidden(factory, console,
                       "[stt-factory] lazy re-init CanaryBindings провалился: [FfiLoader] libplover пропущена: "
                       "onnxruntime-зависимость ещё не докачана");
    // Nothing else is in this bundle either: the whole chain fails.
    EXPECT_THROW(awaitFuture(factory.create(T::canary180mFlash, canaryConfig(), QString())), StateError);
    EXPECT_TRUE(console.has("[stt-factory] lazy re-init CanaryBindings провалился: [FfiLoader] libplover пропущена"));
}

}  // namespace
