// The canary adapter over the scriptable stub libplover: what it hands the
// library, what it makes of the library's answers, its segment times and its
// stream life cycle.
#include "CanaryTestSupport.h"

#include "core/AppPaths.h"
#include "core/Async.h"
#include "core/Errors.h"
#include "platform/linux/LinuxNativeLoader.h"
#include "runtime/CanaryBindings.h"
#include "runtime/RuntimePathResolver.h"
#include "stt/CanaryAdapter.h"
#include "stt/EngineConfig.h"
#include "support/LogCapture.h"

#include <QDir>
#include <QFile>
#include <dlfcn.h>
#include <gtest/gtest.h>

using namespace varnel;
using namespace varnel::test;
using namespace std::chrono_literals;

namespace {

// The stub's own controls, found in the already opened file.
struct CanaryStubControls {
    // A non-zero initNull makes init return a null handle; processRc is the return code of the
    // process call, and a zero processText makes that call give no text.
    void (*script)(int initNull, int processRc, int processText, const char* text) = nullptr;
    const char* (*initArgs)() = nullptr;
    int32_t (*processCount)() = nullptr;
    int32_t (*processRate)() = nullptr;
    float (*processFirst)() = nullptr;
    int (*processCalls)() = nullptr;
    // This and liveTexts count what the library has handed out and not got back; zero means that
    // the adapter released everything.
    int (*liveHandles)() = nullptr;
    int (*liveTexts)() = nullptr;
};

// Lays out a temporary bundle with the stub libraries in the folders the loader searches, opens
// them through the real loader and bindings, and then finds the stub's controls in that same
// loaded library.
class CanaryStubTest : public ::testing::Test {
protected:
    void SetUp() override {
        const QString stubs = buildPath(VARNEL_RUNTIME_STUB_DIR);
        // QFile::copy does not create missing folders.
        QDir().mkpath(bundle.filePath("libs-stt"));
        QDir().mkpath(bundle.filePath("libs-canary"));
        ASSERT_TRUE(QFile::copy(stubs + "/libonnxruntime.so", bundle.filePath("libs-stt/libonnxruntime.so")));
        ASSERT_TRUE(QFile::copy(stubs + "/libplover.so", bundle.filePath("libs-canary/libplover.so")));
        loader = std::make_shared<FfiLoader>(std::make_shared<LinuxNativeLoader>(),
                                             RuntimePathResolver(AppPaths::runtimeDir(), bundle.path() + "/"));
        // Must come before the dlopen below, which finds the library only once the bindings have
        // loaded it.
        bindings = std::make_shared<CanaryBindings>(*loader);
        // RTLD_NOLOAD opens nothing new: it returns the copy already in the process, so the
        // controls see the same state as the adapter, and null if the bindings loaded another
        // file.
        void* self = dlopen(QFile::encodeName(bundle.filePath("libs-canary/libplover.so")).constData(),
                            RTLD_NOW | RTLD_NOLOAD);
        ASSERT_NE(self, nullptr);
        auto bind = [self](auto& fn, const char* name) {
            // fn is a reference to the pointer member, so the reference is stripped from its type
            // before the cast.
            fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(dlsym(self, name));
            ASSERT_NE(fn, nullptr) << name;
        };
        bind(stub.script, "stub_canary_script");
        bind(stub.initArgs, "stub_canary_init_args");
        bind(stub.processCount, "stub_canary_process_count");
        bind(stub.processRate, "stub_canary_process_rate");
        bind(stub.processFirst, "stub_canary_process_first");
        bind(stub.processCalls, "stub_canary_process_calls");
        bind(stub.liveHandles, "stub_canary_live_handles");
        bind(stub.liveTexts, "stub_canary_live_texts");
        // Gives back only the reference taken by the dlopen above; the loader's own keeps the
        // library, and with it these pointers, alive.
        dlclose(self);
        // The default for each test: init succeeds and process returns code 0 with a text.
        stub.script(0, 0, 1, "canary");
    }

    // Only the folder and the vocabulary are given; the adapter works out the encoder and decoder
    // file names itself.
    EngineConfig config(std::optional<QString> language = std::nullopt) {
        EngineConfig c;
        c.modelPath = models.path();
        c.vocabPath = models.filePath("tokens.txt");
        c.language = language;
        return c;
    }
    // The stub joins the init arguments with bars. The language appears twice because it is passed
    // in two arguments, and both must carry the value chosen after the fallback.
    QString expectedArgs(const QString& language) {
        return models.path() + "/encoder.int8.onnx|" + models.path() + "/decoder.int8.onnx|" +
               models.filePath("tokens.txt") + "|2|" + language + "|" + language + "|1|-1|-1|-1|NULL";
    }
    std::unique_ptr<CanaryAdapter> ready(std::optional<QString> language = std::nullopt) {
        auto a = std::make_unique<CanaryAdapter>(bindings);
        awaitFuture(a->init(config(language)));
        return a;
    }
    // start is the time of the first chunk. The default of 1600 samples is 100 ms at 16,000
    // samples a second.
    static void feed(SttEngine& e, const QList<float>& samples, std::chrono::microseconds start, int chunk = 1600) {
        for (const AudioChunk& c : canaryChunks(samples, start, chunk)) e.pushAudio(c);
    }

    UserDirsSandbox users;
    // Declared before the loader and the bindings, so it is destroyed after them and the library
    // files outlive their users.
    QTemporaryDir bundle;
    QTemporaryDir models;
    std::shared_ptr<FfiLoader> loader;
    std::shared_ptr<CanaryBindings> bindings;
    CanaryStubControls stub;
    LogCapture console;
};

TEST_F(CanaryStubTest, InitPassesThePathsTheLanguageAndTheFixedIntegers) {
    // A missing or null language becomes en silently; a language the model lacks also becomes en,
    // but with one console line.
    struct Row {
        std::optional<QString> configured;
        QString passed;
        bool line;
    } rows[] = {{std::nullopt, "en", false}, {QString(), "en", false}, {"de", "de", false},
                {"fr", "fr", false},          {"ru", "en", true},       {"xx", "en", true}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.configured.value_or("<none>").toStdString());
        // A capture for each row, so that the count of language lines starts from zero.
        LogCapture lines;
        auto a = ready(r.configured);
        EXPECT_EQ(QString::fromUtf8(stub.initArgs()), expectedArgs(r.passed));
        EXPECT_TRUE(lines.hasLine("[canary] Инициализирован (" + models.path() + ")")) << lines.text().toStdString();
        EXPECT_EQ(lines.count("[canary] язык "), r.line ? 1 : 0) << lines.text().toStdString();
        if (r.line) {
            EXPECT_TRUE(lines.hasLine("[canary] язык " + *r.configured +
                                      " не поддерживается моделью (en, de, es, fr) — распознаём как en"));
        }
        awaitFuture(a->dispose());
    }
    EXPECT_EQ(stub.liveHandles(), 0);
}

// The main side fills in the interface language; Russian is none of this
// model's languages.
TEST_F(CanaryStubTest, TheRussianInterfaceLanguageIsRecognisedAsEnglish) {
    auto a = std::make_unique<CanaryAdapter>(bindings);
    // config() sets no language, so the interface language fills the gap and then goes through the
    // same fallback as a configured one.
    awaitFuture(a->init(EngineConfig::withInterfaceLanguage(config(), "ru")));
    EXPECT_EQ(QString::fromUtf8(stub.initArgs()), expectedArgs("en"));
    EXPECT_TRUE(console.hasLine("[canary] язык ru не поддерживается моделью (en, de, es, fr) — распознаём как en"));
    awaitFuture(a->dispose());
}

TEST_F(CanaryStubTest, WithoutAVocabularyPathTheFolderTokensFileIsUsed) {
    EngineConfig c = config();
    // The expected arguments still name tokens.txt in the model folder: the adapter builds that
    // path from modelPath.
    c.vocabPath.reset();
    CanaryAdapter a(bindings);
    awaitFuture(a.init(c));
    EXPECT_EQ(QString::fromUtf8(stub.initArgs()), expectedArgs("en"));
}

TEST_F(CanaryStubTest, ANullHandleIsTheStateErrorAndASecondInitIsRefused) {
    stub.script(1, 0, 1, nullptr);
    CanaryAdapter a(bindings);
    try {
        awaitFuture(a.init(config()));
        FAIL() << "init succeeded";
    } catch (const StateError& e) {
        EXPECT_EQ(e.message(), "[canary] Ошибка инициализации: wrapper_canary_init вернул nullptr (encoder=encoder.int8.onnx, "
                               "decoder=decoder.int8.onnx, dir=" + models.path() + ")");
    }
    EXPECT_FALSE(a.isInitialized());
    // Nothing is decoded by an adapter that never came up.
    CanaryFinals r(a);
    // The calls on an adapter without a handle must still complete, and must give neither a final
    // nor a call into the library.
    a.startStream();
    feed(a, canaryTone(kHelloHz, 16000), 0us);
    awaitFuture(a.endSegment());
    EXPECT_TRUE(r.finals.isEmpty());
    EXPECT_EQ(stub.processCalls(), 0);

    stub.script(0, 0, 1, nullptr);
    auto up = ready();
    EXPECT_THROW(awaitFuture(up->init(config())), StateError);
    // One handle, not two: the refused init created none and left the first in place.
    EXPECT_EQ(stub.liveHandles(), 1);
    awaitFuture(up->dispose());
    EXPECT_EQ(stub.liveHandles(), 0);
}

TEST_F(CanaryStubTest, TheSegmentGoesToTheLibraryInOneCallAndComesBackAsOneGreedyFinal) {
    stub.script(0, 0, 1, "Grüße aus Köln");
    auto a = ready();
    CanaryFinals r(*a);
    a->startStream();
    // 19,752 samples make twelve chunks of 1600 and a last one of 552, so the count checked below
    // shows that the chunks are joined and the short one is kept.
    QList<float> samples = canaryTone(kHelloHz, 19752);
    // 0.125 has an exact float form, so it can be compared for equality; it shows that the buffer
    // begins with the first sample.
    samples[0] = 0.125f;
    feed(*a, samples, 2500ms);
    EXPECT_EQ(stub.processCalls(), 0);  // nothing before the segment ends
    awaitFuture(a->endSegment());
    EXPECT_EQ(stub.processCalls(), 1);
    EXPECT_EQ(stub.processCount(), 19752);
    EXPECT_EQ(stub.processRate(), 16000);
    EXPECT_EQ(stub.processFirst(), 0.125f);
    ASSERT_EQ(r.finals.size(), 1);
    const FinalResult& f = r.finals[0];
    EXPECT_EQ(f.text, QStringLiteral("Grüße aus Köln"));
    EXPECT_EQ(f.confidence, 0);
    EXPECT_EQ(f.decodeType, SttDecodeType::greedy);
    EXPECT_EQ(f.start, 2500ms);
    EXPECT_EQ(f.end, 2500ms + 1234ms);  // 19,752 × 1000 / 16,000 = 1,234.5, cut to whole ms
    EXPECT_GE(f.processingTime, 0us);
    // The text belongs to the library and must be given back once it has been copied into the
    // final.
    EXPECT_EQ(stub.liveTexts(), 0);
    EXPECT_EQ(a->bufferedSamples(), 0);
    EXPECT_EQ(r.partials, 0);

    // The next segment starts at its own first chunk.
    feed(*a, canaryTone(kHelloHz, 800), 9000ms);
    awaitFuture(a->endSegment());
    ASSERT_EQ(r.finals.size(), 2);
    EXPECT_EQ(r.finals[1].start, 9000ms);
    // 800 samples are 50 ms, counted from the 9000 ms of this segment's first chunk and not from
    // the previous segment's end.
    EXPECT_EQ(r.finals[1].end, 9050ms);
}

// A failed call or a call without a text gives an empty final (no guard is
// applied to it either) and says so on the console.
TEST_F(CanaryStubTest, AFailedProcessGivesAnEmptyFinalWithTheCodeLine) {
    // The three ways to end without a usable text: an error code although a text is there, success
    // without a text, and an error without one.
    struct Row {
        int rc, text;
        const char* line;
    } rows[] = {{3, 1, "[canary] wrapper_canary_process вернул rc=3, пустой результат"},
                {0, 0, "[canary] wrapper_canary_process вернул rc=0, пустой результат"},
                {-7, 0, "[canary] wrapper_canary_process вернул rc=-7, пустой результат"}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.line);
        stub.script(0, row.rc, row.text, nullptr);
        auto a = ready();
        CanaryFinals r(*a);
        LogCapture lines;
        a->startStream();
        feed(*a, canaryTone(kHelloHz, 16000), 100ms);
        awaitFuture(a->endSegment());
        ASSERT_EQ(r.finals.size(), 1);
        EXPECT_EQ(r.finals[0].text, QString());
        EXPECT_EQ(r.finals[0].start, 100ms);
        // The end still follows from the audio: 16,000 samples are 1000 ms after the start at 100
        // ms, whether or not the call worked.
        EXPECT_EQ(r.finals[0].end, 1100ms);
        EXPECT_TRUE(lines.hasLine(row.line)) << lines.text().toStdString();
        // Matters most in the first row, where a text comes with the error code and has to be
        // released although it is not used.
        EXPECT_EQ(stub.liveTexts(), 0);
        awaitFuture(a->dispose());
    }
    // Silence-like text is not filtered either: what the library says is the final.
    stub.script(0, 0, 1, "   ");
    // The final must be the three spaces as they are, neither trimmed nor dropped.
    auto a = ready();
    CanaryFinals r(*a);
    a->startStream();
    feed(*a, QList<float>(3200, 0.0f), 0us);
    awaitFuture(a->endSegment());
    ASSERT_EQ(r.finals.size(), 1);
    EXPECT_EQ(r.finals[0].text, "   ");
}

TEST_F(CanaryStubTest, AnEmptySegmentGivesAnEmptyFinalAtTheSegmentStart) {
    auto a = ready();
    CanaryFinals r(*a);
    a->startStream();
    awaitFuture(a->endSegment());
    ASSERT_EQ(r.finals.size(), 1);
    // The whole value is compared: with no audio yet the times are zero, and so is the processing
    // time because no call was made.
    EXPECT_EQ(r.finals[0], (FinalResult{QString(), 0, 0us, 0us, 0us, SttDecodeType::greedy, {}, {}}));
    // After a segment the empty one sits at that segment's start.
    feed(*a, canaryTone(kHelloHz, 1600), 4000ms);
    awaitFuture(a->endSegment());
    // The segment before ran from 4000 to 4100 ms. This empty one has start and end at 4000 ms,
    // since the start moves only when a new first chunk arrives.
    awaitFuture(a->endSegment());
    ASSERT_EQ(r.finals.size(), 3);
    EXPECT_EQ(r.finals[2].text, QString());
    EXPECT_EQ(r.finals[2].start, 4000ms);
    EXPECT_EQ(r.finals[2].end, 4000ms);
    EXPECT_EQ(r.finals[2].processingTime, 0us);
    EXPECT_EQ(stub.processCalls(), 1);  // the empty ones never reach the library
}

TEST_F(CanaryStubTest, StreamsEndAndCancelAsTheRestOfTheSystemExpects) {
    auto a = ready();
    CanaryFinals r(*a);
    // Outside a stream audio is ignored.
    feed(*a, canaryTone(kHelloHz, 1600), 0us);
    EXPECT_EQ(a->bufferedSamples(), 0);

    a->startStream();
    feed(*a, canaryTone(kHelloHz, 8000), 0us);
    // Ending the stream decodes what is still buffered, so these 8000 samples give a final without
    // endSegment().
    awaitFuture(a->endStream());
    EXPECT_EQ(r.finals.size(), 1);
    EXPECT_FALSE(a->isStreaming());
    awaitFuture(a->endStream());  // nothing buffered: no final
    EXPECT_EQ(r.finals.size(), 1);

    a->startStream();
    feed(*a, canaryTone(kHelloHz, 8000), 0us);
    // Unlike endStream(), this drops the buffered audio: no final, and the library's call count
    // stays at the one made before.
    awaitFuture(a->cancelStream());
    EXPECT_EQ(a->bufferedSamples(), 0);
    EXPECT_EQ(r.finals.size(), 1);
    EXPECT_EQ(stub.processCalls(), 1);
    feed(*a, canaryTone(kHelloHz, 1600), 0us);  // the cancelled stream takes nothing more
    EXPECT_EQ(a->bufferedSamples(), 0);

    a->startStream();
    feed(*a, canaryTone(kHelloHz, 4800), 700ms);
    awaitFuture(a->endSegment());
    ASSERT_EQ(r.finals.size(), 2);
    EXPECT_EQ(r.finals[1].start, 700ms);
    EXPECT_EQ(r.finals[1].end, 1000ms);
    // Only the new stream's 4800 samples arrive, 300 ms from 700 to 1000 ms; nothing of the
    // cancelled 8000 is left in front of them.
    EXPECT_EQ(stub.processCount(), 4800);
}

TEST_F(CanaryStubTest, LongSegmentsGrowTheBuffersAndDisposeReleasesEverything) {
    auto a = ready();
    // The starting size holds 30 seconds at 16,000 samples a second.
    EXPECT_EQ(a->nativeCapacity(), 480000);
    CanaryFinals r(*a);
    bool closed = false;
    QObject::connect(a.get(), &SttEngine::resultsClosed, [&] { closed = true; });
    a->startStream();
    feed(*a, canaryTone(kHelloHz, 600000), 0us, 16000);
    awaitFuture(a->endSegment());
    EXPECT_EQ(stub.processCount(), 600000);
    // 600,000 samples do not fit into 480,000, and one doubling to 960,000 is enough. The buffer
    // keeps the larger size after the segment.
    EXPECT_EQ(a->nativeCapacity(), 960000);
    ASSERT_EQ(r.finals.size(), 1);
    // 600,000 / 16,000 = 37.5 seconds.
    EXPECT_EQ(r.finals[0].end, 37500ms);
    awaitFuture(a->dispose());
    EXPECT_TRUE(closed);
    EXPECT_FALSE(a->isInitialized());
    EXPECT_EQ(stub.liveHandles(), 0);
    EXPECT_EQ(stub.liveTexts(), 0);
    // A disposed adapter stays down: no second init, nothing published.
    EXPECT_THROW(awaitFuture(a->init(config())), StateError);
    EXPECT_EQ(stub.liveHandles(), 0);
    // After dispose() the stream calls must stay harmless; the count of finals remains at the one
    // from before.
    a->startStream();
    feed(*a, canaryTone(kHelloHz, 1600), 0us);
    awaitFuture(a->endSegment());
    EXPECT_EQ(r.finals.size(), 1);
}

TEST_F(CanaryStubTest, AnAdapterDroppedWithoutDisposeFreesItsHandle) {
    { auto a = ready(); }
    // The adapter was destroyed at the closing brace above, so its destructor alone has to release
    // the handle.
    EXPECT_EQ(stub.liveHandles(), 0);
}

}  // namespace
