// The GigaAM transducer adapter over the real libkestrel and ONNX Runtime with
// the generated RNNT set, whose text for any audio long enough is known.
#include "RnntTestModels.h"

#include "audio/AudioChunk.h"
#include "core/Async.h"
#include "core/Errors.h"
#include "core/FileLogger.h"
#include "runtime/MlxEngineBindings.h"
#include "runtime/SttEngineBindings.h"
#include "stt/EngineConfig.h"
#include "stt/GigaAmRnntAdapter.h"
#include "stt/SharedRnntContext.h"
#include "support/LogCapture.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

using namespace varnel;
using namespace varnel::test;
using namespace std::chrono_literals;

namespace {

// The tests push chunks of a tone into the adapter and read the collected finals straight after
// the push, so they depend on decoding and delivery happening before pushAudio returns. A decode
// is set off by enough buffered samples, by a chunk marked final or by endSegment; a segment whose
// audio gave no text still owes one empty final. Further tests follow the choice between MLX and
// ONNX, and several adapters sharing one native context, which lives until its last user is
// disposed of.
AudioChunk chunk(const QList<float>& samples, std::chrono::microseconds at, bool final = false) {
    AudioChunk c;
    c.samples = samples;
    c.frameCount = static_cast<int>(samples.size() / 160);
    c.timestamp = at;
    c.isFinal = final;
    return c;
}

// Sees only finals emitted after it is built. The connection holds a pointer to this object, so it
// must stay in place, uncopied, for as long as the engine can still emit.
struct Finals {
    explicit Finals(SttEngine& e) {
        QObject::connect(&e, &SttEngine::finalResults, &e, [this](const FinalResult& r) { list << r; });
    }
    QList<FinalResult> list;
};

class GigaAmTest : public ::testing::Test {
protected:
    // bindings is made here from loader, which the member initialisers have already taken from
    // box; box must therefore stay declared before loader.
    void SetUp() override {
        bindings = std::make_shared<SttEngineBindings>(*loader);
        logger = FileLogger::openPath(QDir(box.users.root()).filePath("debug.log"));
    }
    // Returns an adapter that is not yet initialised. Without arguments it uses the fixture's
    // bindings and no MLX; a test passes its own bindings to take functions away.
    std::unique_ptr<GigaAmRnntAdapter> adapter(std::shared_ptr<MlxEngineBindings> mlx = nullptr,
                                               std::shared_ptr<SttEngineBindings> b = nullptr) {
        return std::make_unique<GigaAmRnntAdapter>(b ? b : bindings, logger, std::move(mlx));
    }
    // Built afresh on each call, so it picks up model files that a test has put into the sandbox
    // just before.
    EngineConfig config() const { return *EngineConfig::forType(SttEngineType::gigaamRnnt, QString()); }
    // awaitFuture rethrows a failed init, so startStream is reached only with a working engine.
    std::unique_ptr<GigaAmRnntAdapter> started(const EngineConfig& c) {
        auto a = adapter();
        awaitFuture(a->init(c));
        a->startStream();
        return a;
    }
    QString debugLog() {
        logger->flush();
        return readTextFile(logger->path());
    }

    GigaAmModelSandbox box;
    std::shared_ptr<FfiLoader> loader = box.kestrelLoader();
    std::shared_ptr<SttEngineBindings> bindings;
    std::shared_ptr<FileLogger> logger;
    LogCapture console;
};

TEST_F(GigaAmTest, TwoSecondsDecodeAtOnceAndTheNextEndSegmentEmitsNothing) {
    auto a = started(config());
    Finals finals(*a);
    a->pushAudio(chunk(tone(16000), 1s));
    EXPECT_TRUE(finals.list.isEmpty());  // 16,000 samples: below the medium threshold
    // This brings the buffer to 32,000 samples, 2 s at 16 kHz, and the decode runs inside the
    // push. The final starts at the first chunk's stamp, 1 s, and ends at 1 s + 2 s = 3 s.
    a->pushAudio(chunk(tone(16000), 2s));
    ASSERT_EQ(finals.list.size(), 1);
    EXPECT_EQ(finals.list[0].text, kModelText);
    EXPECT_EQ(finals.list[0].start, 1s);
    EXPECT_EQ(finals.list[0].end, 3s);
    // The segment's text has already gone out, so ending it owes nothing more.
    awaitFuture(a->endSegment());
    EXPECT_EQ(finals.list.size(), 1);
    EXPECT_TRUE(debugLog().contains("decode: 2000ms audio, ")) << debugLog().toStdString();
    EXPECT_TRUE(debugLog().contains("text=\"a abcd ea\""));
    EXPECT_TRUE(debugLog().contains("final: \"a abcd ea\" dur=2000ms"));
    EXPECT_TRUE(console.has("[gigaam-rnnt] Инициализирован"));
    EXPECT_TRUE(a->usesNativeStream());
    awaitFuture(a->dispose());
}

TEST_F(GigaAmTest, AnAutomaticDecodeWithoutTextOwesTheEmptyFinal) {
    EngineConfig c = config();
    c.vocabPath = box.speechDir() + "/missing_vocab.json";  // every decode gives ""
    auto a = started(c);
    Finals finals(*a);
    a->pushAudio(chunk(tone(32000), 0us));
    // Enough audio still decodes, but without text no final is sent yet; the debt is settled by
    // endSegment.
    EXPECT_TRUE(finals.list.isEmpty());
    EXPECT_TRUE(debugLog().contains("text=null"));
    awaitFuture(a->endSegment());
    ASSERT_EQ(finals.list.size(), 1);
    EXPECT_EQ(finals.list[0].text, QString());
    // The owed final has no length: it starts and ends where the audio ended, 32000 / 16000 = 2 s.
    EXPECT_EQ(finals.list[0].start, 2s);
    EXPECT_EQ(finals.list[0].end, 2s);
    awaitFuture(a->endSegment());  // owed once
    EXPECT_EQ(finals.list.size(), 1);
    awaitFuture(a->dispose());
}

TEST_F(GigaAmTest, QuietSegmentIsNeverDecodedAndEndsWithAnEmptyFinal) {
    auto a = started(config());
    Finals finals(*a);
    a->pushAudio(chunk(tone(8000, 0.004f), 0us));
    // The final flag alone closes the segment, without endSegment. A tone of amplitude 0.004 has
    // an RMS of 0.004 / √2 = 0.0028, the value in the log, and the end is 500 ms + 500 ms = 1 s.
    a->pushAudio(chunk(tone(8000, 0.004f), 500ms, true));
    ASSERT_EQ(finals.list.size(), 1);
    EXPECT_EQ(finals.list[0].text, QString());
    EXPECT_EQ(finals.list[0].end, 1s);
    const QString log = debugLog();
    EXPECT_TRUE(log.contains("silence skip: 16000smp, RMS=0.0028")) << log.toStdString();
    EXPECT_FALSE(log.contains("decode: "));
    awaitFuture(a->dispose());
}

TEST_F(GigaAmTest, TheThirdIdenticalTextIsSuppressed) {
    auto a = started(config());
    Finals finals(*a);
    // Each push holds 32,000 samples and decodes by itself, at 0, 2 and 4 s. The first two finals
    // pass; the third is the second repeat, hence "#2" in the log.
    for (int i = 0; i < 3; ++i) a->pushAudio(chunk(tone(32000), std::chrono::seconds(2 * i)));
    ASSERT_EQ(finals.list.size(), 2);
    EXPECT_EQ(finals.list[1].text, kModelText);
    EXPECT_TRUE(debugLog().contains("repeat suppressed #2: \"a abcd ea\""));
    awaitFuture(a->endSegment());  // the suppressed decode owes the segment's empty final
    ASSERT_EQ(finals.list.size(), 3);
    EXPECT_EQ(finals.list[2].text, QString());
    awaitFuture(a->dispose());
}

TEST_F(GigaAmTest, EndSegmentOnAFreshStreamEmitsNothing) {
    auto a = started(config());
    Finals finals(*a);
    // No audio was pushed, so neither ending owes an empty final. Contrast the quiet segment,
    // which had audio and does.
    awaitFuture(a->endSegment());
    awaitFuture(a->endStream());
    EXPECT_TRUE(finals.list.isEmpty());
    awaitFuture(a->dispose());
    EXPECT_TRUE(a->resultsAreClosed());
}

TEST_F(GigaAmTest, InitFailuresCarryTheirTexts) {
    auto a = adapter();
    awaitFuture(a->init(config()));
    try {
        // The refusal must leave the first initialisation intact, and the adapter can still be
        // disposed of below.
        awaitFuture(a->init(config()));
        FAIL() << "second init succeeded";
    } catch (const StateError& e) {
        EXPECT_EQ(e.message(), "[GigaAM RNNT] Уже инициализирован. Вызовите dispose() перед повторным init().");
    }
    awaitFuture(a->dispose());

    EngineConfig missing = config();
    missing.modelPath = box.speechDir() + "/absent";
    auto b = adapter();
    try {
        awaitFuture(b->init(missing));
        FAIL() << "init of a missing model succeeded";
    } catch (const StateError& e) {
        EXPECT_EQ(e.message(), "[GigaAM RNNT] Ошибка инициализации: код -1");
    }
    // A failed init does not make these calls throw: the stream can be started, and even a full
    // buffer marked final is dropped without an empty final.
    b->startStream();
    Finals finals(*b);
    b->pushAudio(chunk(tone(32000), 0us, true));  // not initialised: ignored
    EXPECT_TRUE(finals.list.isEmpty());
}

TEST_F(GigaAmTest, TuningOverridesAreTruncatedAndPrinted) {
    EngineConfig c = config();
    // The threshold is a sample count and loses its fraction, 20000.9 becoming 20000, while
    // silence_rms keeps its own. The console shows the values as they were given.
    c.tuning = {{"medium_threshold", 20000.9}, {"silence_rms", 0.5}};
    auto a = started(c);
    EXPECT_EQ(a->thresholdFor(16000), 20000);
    EXPECT_EQ(a->silenceRms(), 0.5);
    EXPECT_TRUE(console.has("[gigaam-rnnt] tuning override: medium_threshold=20000.9, silence_rms=0.5"));
    Finals finals(*a);
    a->pushAudio(chunk(tone(20000), 0us));  // RMS 0.21 < 0.5: skipped as silence, no final owed to a threshold decode
    EXPECT_TRUE(finals.list.isEmpty());
    awaitFuture(a->dispose());
}

TEST_F(GigaAmTest, MlxThatIsNotImplementedFallsBackToOnnxForGood) {
    EnvGuard env;
    // Makes the stub library's decode return this marker text in place of a transcript; the
    // adapter must recognise it and not pass it on as speech.
    env.set("STUB_MLX_DECODE", "[mlx_wrapper: decode not implemented yet]");
    const QString calls = QDir(box.users.root()).filePath("mlx-calls");
    env.set("STUB_MLX_COUNTS", calls);
    auto mlx = std::make_shared<MlxEngineBindings>(*box.mlxStubLoader());
    EngineConfig c = config();
    // The test creates neither file. The stub accepts the names, which is enough for init to
    // choose MLX.
    c.mlxWeightsPath = "w.safetensors";
    c.mlxVocabPath = "v.json";
    auto a = adapter(mlx);
    awaitFuture(a->init(c));
    EXPECT_TRUE(a->usingMlx());
    EXPECT_TRUE(console.has("[gigaam-rnnt] Инициализирован (MLX, Apple Silicon)"));
    a->startStream();
    Finals finals(*a);
    // The first buffer goes to MLX, gets the marker and is decoded again by ONNX, so no audio is
    // lost in the switch.
    a->pushAudio(chunk(tone(32000), 0us));
    a->pushAudio(chunk(tone(16000), 2s, true));
    ASSERT_EQ(finals.list.size(), 2);
    EXPECT_EQ(finals.list[0].text, kModelText);  // the same buffer, decoded by ONNX
    EXPECT_FALSE(a->usingMlx());
    EXPECT_EQ(debugLog().count("permanent fallback на ONNX"), 1);
    // Two buffers were decoded but MLX was asked only once: after the fallback it is not tried
    // again.
    EXPECT_EQ(readTextFile(calls).count("decode"), 1);
    // Checked before dispose, so the MLX context is released at the fallback itself and not kept
    // until the end.
    EXPECT_EQ(readTextFile(calls).count("free"), 1);
    awaitFuture(a->dispose());
}

TEST_F(GigaAmTest, TheRealMlxLibraryDecodesWhenItsModelFileIsPresent) {
    // Must come before config(), whose MLX paths are filled in from what is installed.
    installMlxModel(box, QStringLiteral("model.safetensors"));
    const EngineConfig c = config();
    ASSERT_TRUE(c.mlxWeightsPath.has_value());
    auto mlx = std::make_shared<MlxEngineBindings>(*loader);
    ASSERT_TRUE(mlx->available);
    auto a = adapter(mlx);
    awaitFuture(a->init(c));
    EXPECT_TRUE(a->usingMlx());
    a->startStream();
    Finals finals(*a);
    a->pushAudio(chunk(tone(32000), 0us, true));
    ASSERT_EQ(finals.list.size(), 1);
    EXPECT_EQ(finals.list[0].text, kMlxModelText);  // MLX's text, not the ONNX set's
    EXPECT_TRUE(a->usingMlx());
    awaitFuture(a->dispose());
}

TEST_F(GigaAmTest, AnMlxModelWithoutATensorFallsBackToOnnx) {
    installMlxModel(box, QStringLiteral("nobias.safetensors"));
    auto mlx = std::make_shared<MlxEngineBindings>(*loader);
    auto a = adapter(mlx);
    // The MLX failure is logged but does not fail init, which goes on with ONNX.
    awaitFuture(a->init(config()));
    EXPECT_FALSE(a->usingMlx());
    EXPECT_EQ(debugLog().count("MLX init не удался (код -1) — откат на ONNX"), 1);
    a->startStream();
    Finals finals(*a);
    a->pushAudio(chunk(tone(32000), 0us, true));
    ASSERT_EQ(finals.list.size(), 1);
    EXPECT_EQ(finals.list[0].text, kModelText);
    awaitFuture(a->dispose());
}

TEST_F(GigaAmTest, OneSharedChannelPerContextAndNoneWithoutTheStreamGroup) {
    auto owner = started(config());
    // The channel comes back already attached to the owner's context, so it needs no init of its
    // own.
    auto second = owner->createSharedCtxChannel();
    ASSERT_NE(second, nullptr);
    EXPECT_FALSE(second->ownsContext());
    EXPECT_TRUE(console.has(QStringLiteral("[gigaam-rnnt] Подключён к shared ctx (streamId=%1)").arg(second->streamId())));
    try {
        // The null context is never reached: the check for an adapter already in use comes first
        // and throws.
        second->attachSharedCtx(nullptr, {});
        FAIL() << "second attach succeeded";
    } catch (const StateError& e) {
        EXPECT_EQ(e.message(), "[GigaAM RNNT] Уже инициализирован. Вызовите dispose() перед повторным attach.");
    }

    // A copy, so that clearing the three stream functions leaves the fixture's bindings, used by
    // owner and second, as they were.
    auto noStreams = std::make_shared<SttEngineBindings>(*bindings);
    noStreams->initStream = nullptr;
    noStreams->freeStream = nullptr;
    noStreams->decodeGreedyWithStream = nullptr;
    auto solo = adapter(nullptr, noStreams);
    EXPECT_EQ(solo->createSharedCtxChannel(), nullptr);  // not initialised
    awaitFuture(solo->init(config()));
    // Initialised this time, yet still refused, for want of the stream functions. The log must
    // tell the two refusals apart, and the adapter itself carries on in sequential mode.
    EXPECT_EQ(solo->createSharedCtxChannel(), nullptr);
    const QString log = debugLog();
    EXPECT_TRUE(log.contains("createSharedCtxChannel: адаптер не готов — деградация"));
    EXPECT_TRUE(log.contains("createSharedCtxChannel: stream API недоступен в текущей .so — деградация"));
    EXPECT_TRUE(log.contains(QStringLiteral("backend=ctx mode=sequential streamId=%1 (stream API недоступен в текущей .so)")
                                 .arg(solo->streamId())));
    awaitFuture(solo->dispose());
    awaitFuture(second->dispose());
    awaitFuture(owner->dispose());
}

TEST_F(GigaAmTest, TwoAdaptersOnOneContextEachGiveTheirText) {
    auto owner = started(config());
    auto second = owner->createSharedCtxChannel();
    ASSERT_NE(second, nullptr);
    // Being attached does not start a stream; only the owner was started, by started().
    second->startStream();
    Finals a(*owner), b(*second);
    // 16,000 samples are below the threshold, so it is the final flag that makes each adapter
    // decode its own buffer.
    owner->pushAudio(chunk(tone(16000), 0us, true));
    second->pushAudio(chunk(tone(16000), 0us, true));
    ASSERT_EQ(a.list.size(), 1);
    ASSERT_EQ(b.list.size(), 1);
    EXPECT_EQ(a.list[0].text, kModelText);
    EXPECT_EQ(b.list[0].text, kModelText);
    awaitFuture(second->dispose());
    awaitFuture(owner->dispose());
}

TEST_F(GigaAmTest, AnAttachedAdapterOutlivesItsDisposedOwner) {
    auto owner = started(config());
    auto second = owner->createSharedCtxChannel();
    ASSERT_NE(second, nullptr);
    second->startStream();
    // The counter is shared by all contexts in the process, so the test compares differences and
    // not absolute values.
    const int freedBefore = SharedRnntContext::freedCount();
    awaitFuture(owner->dispose());
    EXPECT_EQ(SharedRnntContext::freedCount(), freedBefore);  // still in use
    Finals finals(*second);
    // Decodes on the context after the adapter that created it has gone, which works only because
    // the attached one keeps it alive.
    second->pushAudio(chunk(tone(16000), 0us, true));
    ASSERT_EQ(finals.list.size(), 1);
    EXPECT_EQ(finals.list[0].text, kModelText);
    awaitFuture(second->dispose());
    // The last user's dispose frees the context, exactly once.
    EXPECT_EQ(SharedRnntContext::freedCount(), freedBefore + 1);
    EXPECT_TRUE(debugLog().contains(QStringLiteral("освобождён streamId=%1").arg(second->streamId())));
}

}  // namespace
