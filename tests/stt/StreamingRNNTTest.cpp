// The streaming transducer engine over the real libkestrel and ONNX Runtime
// with the generated RNNT set, on a manual clock; the scriptable MLX library
// for the MLX paths; and once in an engine worker on the system clock.
//
// The generated set's decoder depends on the previous token: decoded from a
// fresh stream state any segment long enough reads "a abcd ea", while the
// same frames pushed again on the state a decode left read "abcd ea".
#include "RnntTestModels.h"

#include "audio/AudioChunk.h"
#include "core/AppPaths.h"
#include "core/Async.h"
#include "core/Errors.h"
#include "core/FileLogger.h"
#include "runtime/MlxEngineBindings.h"
#include "runtime/SttEngineBindings.h"
#include "stt/EngineConfig.h"
#include "stt/IsolateSttEngine.h"
#include "stt/StreamingRNNT.h"
#include "stt/WhisperTextFilter.h"
#include "support/LogCapture.h"
#include "support/ManualEngineClock.h"

#include <QDir>
#include <QElapsedTimer>
#include <QTest>
#include <gtest/gtest.h>
#include <limits>

using namespace varnel;
using namespace varnel::test;
using namespace std::chrono_literals;
using std::chrono::milliseconds;

namespace {

const QString kCarriedText = QStringLiteral("abcd ea");

AudioChunk chunk(const QList<float>& samples, std::chrono::microseconds at, bool final = false) {
    AudioChunk c;
    c.samples = samples;
    c.frameCount = static_cast<int>(samples.size() / 160);
    c.timestamp = at;
    c.isFinal = final;
    return c;
}

struct Results {
    explicit Results(SttEngine& e) {
        QObject::connect(&e, &SttEngine::finalResults, &e, [this](const FinalResult& r) {
            finals << r;
            order << QStringLiteral("final");
        });
        QObject::connect(&e, &SttEngine::partialResults, &e, [this](const PartialResult& r) {
            partials << r;
            order << QStringLiteral("partial");
        });
    }
    QList<FinalResult> finals;
    QList<PartialResult> partials;
    QStringList order;
};

class StreamingTest : public ::testing::Test {
protected:
    void SetUp() override {
        bindings = std::make_shared<SttEngineBindings>(*loader);
        logger = FileLogger::openPath(QDir(box.users.root()).filePath("debug.log"));
    }
    std::unique_ptr<StreamingRNNT> engine(std::shared_ptr<MlxEngineBindings> mlx = nullptr) {
        return std::make_unique<StreamingRNNT>(bindings, logger, std::move(mlx), SttEngineType::gigaamRealtime, clock);
    }
    EngineConfig config(const QVariantMap& tuning = {}) const {
        auto c = *EngineConfig::forType(SttEngineType::gigaamRealtime, QString());
        c.tuning = tuning;
        return c;
    }
    std::unique_ptr<StreamingRNNT> started(const EngineConfig& c) {
        auto e = engine();
        awaitFuture(e->init(c));
        e->startStream();
        return e;
    }
    // Chunks of chunkMs at capture speed: each is pushed at its time, then
    // the clock moves on by its length.
    void feed(StreamingRNNT& e, int chunks, int chunkMs = 100, float amplitude = 0.3f) {
        for (int i = 0; i < chunks; ++i) {
            e.pushAudio(chunk(tone(16 * chunkMs, amplitude), clock->now()));
            clock->advance(milliseconds(chunkMs));
        }
    }
    QString debugLog() {
        logger->flush();
        return readTextFile(logger->path());
    }
    // The decode of samples on a context of its own: greedy from scratch,
    // or pushed through the streaming entry once per prefix length.
    QString greedy(const QList<float>& samples) {
        void* ctx = ownContext();
        QList<float> copy = samples;
        const char* raw = bindings->decodeGreedy(ctx, copy.data(), static_cast<int32_t>(copy.size()));
        const QString text = cleanTransducerText(QString::fromUtf8(raw)).value_or(QString());
        bindings->freeText(raw);
        bindings->free(ctx);
        return text;
    }
    QString pushedInTurn(const QList<float>& samples, const QList<int>& prefixes) {
        void* ctx = ownContext();
        QList<float> copy = samples;
        QString text;
        for (int n : prefixes) {
            const char* raw = bindings->pushAudio(ctx, copy.data(), n);
            text = cleanTransducerText(QString::fromUtf8(raw)).value_or(QString());
            bindings->freeText(raw);
        }
        bindings->free(ctx);
        return text;
    }
    void* ownContext() {
        const EngineConfig c = config();
        const QByteArray model = QFile::encodeName(c.modelPath);
        const QByteArray vocab = QFile::encodeName(*c.vocabPath);
        void* ctx = nullptr;
        const QByteArray vad = QFile::encodeName(*c.vadModelPath);
        EXPECT_EQ(bindings->init(&ctx, vad.constData(), model.constData(), "", vocab.constData(), 1), 0);
        return ctx;
    }
    std::shared_ptr<MlxEngineBindings> mlxStub() { return std::make_shared<MlxEngineBindings>(*box.mlxStubLoader()); }
    EngineConfig mlxConfig() const {
        EngineConfig c = config();
        c.mlxWeightsPath = "w.safetensors";
        c.mlxVocabPath = "v.json";
        return c;
    }

    GigaAmModelSandbox box;
    std::shared_ptr<FfiLoader> loader = box.kestrelLoader();
    std::shared_ptr<SttEngineBindings> bindings;
    std::shared_ptr<FileLogger> logger;
    std::shared_ptr<ManualEngineClock> clock = std::make_shared<ManualEngineClock>();
    LogCapture console;
};

TEST_F(StreamingTest, FirstPartialComesAfterTheInitialDelayThenOneEveryInterval) {
    auto e = started(config());
    Results r(*e);
    e->pushAudio(chunk(tone(4800), 0us));
    clock->advance(249ms);
    EXPECT_TRUE(r.partials.isEmpty());
    clock->advance(1ms);
    ASSERT_EQ(r.partials.size(), 1);
    EXPECT_EQ(r.partials[0].text, kModelText);
    EXPECT_EQ(r.partials[0].confidence, 0.7);
    EXPECT_FALSE(r.partials[0].isStable);
    EXPECT_FALSE(r.partials[0].confirmedWordCount.has_value());
    EXPECT_FALSE(r.partials[0].committedText.has_value());
    clock->advance(499ms);
    EXPECT_EQ(r.partials.size(), 1);
    clock->advance(1ms);
    ASSERT_EQ(r.partials.size(), 2);
    // Every partial is the segment so far from a fresh state, so the second
    // reads what the first did and does not continue on the carried state.
    EXPECT_EQ(r.partials[1].text, kModelText);
    EXPECT_NE(r.partials[1].text, kCarriedText);
    clock->advance(500ms);
    EXPECT_EQ(r.partials.size(), 3);
    EXPECT_TRUE(r.finals.isEmpty());
    const QString log = debugLog();
    EXPECT_TRUE(log.contains("Инициализирован: partial=500мс, finalize=2000мс\n")) << log.toStdString();
    EXPECT_TRUE(log.contains("startStream (stream state reset)"));
    EXPECT_EQ(log.count("streaming timer запущен (delay=250мс, step=500мс)"), 1);
    EXPECT_TRUE(log.contains("partial #1: 300ms audio, 0ms proc, text=\"a abcd ea\""));
    EXPECT_TRUE(log.contains("partial #2: 300ms audio, 0ms proc, text=\"a abcd ea\""));
    awaitFuture(e->dispose());
    EXPECT_EQ(clock->activeTimers(), 0);
}

// A segment closed while its first decode still waits for the delay takes
// that wait with it: the next segment's first partial comes its own 250 ms
// after its first chunk, and one periodic timer runs.
TEST_F(StreamingTest, AStartAfterAFinalisationWaitsItsOwnDelay) {
    auto e = started(config());
    Results r(*e);
    e->pushAudio(chunk(tone(1600), 0us));
    clock->advance(100ms);
    e->pushAudio(chunk(tone(1600), 100ms, true));
    ASSERT_EQ(r.finals.size(), 1);
    clock->advance(100ms);
    e->pushAudio(chunk(tone(4800), 200ms));
    clock->advance(249ms);
    EXPECT_TRUE(r.partials.isEmpty());
    clock->advance(1ms);
    EXPECT_EQ(r.partials.size(), 1);
    clock->advance(1000ms);
    EXPECT_EQ(r.partials.size(), 3);
    EXPECT_EQ(clock->activeTimers(), 1);
    awaitFuture(e->dispose());
}

TEST_F(StreamingTest, AShortUtteranceGetsNoPartialButAFinalAtEndSegment) {
    auto e = started(config());
    Results r(*e);
    e->pushAudio(chunk(tone(2400), 1s));
    clock->advance(3s);
    EXPECT_TRUE(r.partials.isEmpty());
    EXPECT_EQ(e->partialCount(), 0);
    awaitFuture(e->endSegment());
    ASSERT_EQ(r.finals.size(), 1);
    EXPECT_EQ(r.finals[0].start, 1s);
    EXPECT_EQ(r.finals[0].end, 1150ms);
    EXPECT_TRUE(debugLog().contains("final decode: 150ms audio, ")) << debugLog().toStdString();
    awaitFuture(e->dispose());
}

TEST_F(StreamingTest, NoPartialAboveTheMaximumOrOnAQuietBuffer) {
    const struct {
        const char* what;
        int samples;
        float amplitude;
    } cases[] = {
        {"5 s of speech", 80000, 0.3f},
        {"1 s at RMS 0.0028", 16000, 0.004f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto e = started(config());
        Results r(*e);
        e->pushAudio(chunk(tone(c.samples, c.amplitude), clock->now()));
        clock->advance(3s);
        EXPECT_TRUE(r.partials.isEmpty());
        EXPECT_EQ(e->partialCount(), 0);
        EXPECT_TRUE(r.finals.isEmpty());
        awaitFuture(e->dispose());
    }
}

// A buffer whose RMS is not a number is decoded, for its partials and its
// final alike (the generated encoder does not read the audio).
TEST_F(StreamingTest, ABufferWithoutANumericRmsIsStillDecoded) {
    auto e = started(config());
    Results r(*e);
    QList<float> samples = tone(4800);
    samples[100] = std::numeric_limits<float>::quiet_NaN();
    e->pushAudio(chunk(samples, 0us));
    clock->advance(250ms);
    EXPECT_EQ(e->partialCount(), 1);
    ASSERT_EQ(r.partials.size(), 1);
    e->pushAudio(chunk(tone(1600), 300ms, true));
    ASSERT_EQ(r.finals.size(), 1);
    EXPECT_EQ(r.finals[0].text, kModelText);
    EXPECT_FALSE(debugLog().contains("silence skip"));
    awaitFuture(e->dispose());
}

TEST_F(StreamingTest, ATickWhileADecodeRunsDoesNothing) {
    auto e = started(config());
    Results r(*e);
    bool reentered = false;
    // The second partial's listener runs inside its decode's tick: moving the
    // clock on there fires the next tick while that decode is in flight.
    QObject::connect(e.get(), &SttEngine::partialResults, e.get(), [&](const PartialResult&) {
        if (r.partials.size() == 2 && !reentered) {
            reentered = true;
            clock->advance(500ms);
        }
    });
    e->pushAudio(chunk(tone(4800), 0us));
    clock->advance(750ms);
    ASSERT_TRUE(reentered);
    EXPECT_EQ(e->partialCount(), 2);
    EXPECT_EQ(r.partials.size(), 2);
    clock->advance(500ms);  // the flag was released: the next tick decodes
    EXPECT_EQ(e->partialCount(), 3);
    awaitFuture(e->dispose());
}

TEST_F(StreamingTest, AFourSecondSegmentGetsAtMostEightPartialDecodes) {
    auto e = started(config());
    Results r(*e);
    feed(*e, 40);
    EXPECT_LE(e->partialCount(), 8);
    EXPECT_EQ(e->partialCount(), 8);  // at 250 ms, then every 500 ms up to 3,750 ms
    EXPECT_EQ(r.partials.size(), 8);
    EXPECT_TRUE(r.finals.isEmpty());
    awaitFuture(e->endSegment());
    ASSERT_EQ(r.finals.size(), 1);
    EXPECT_EQ(r.finals[0].text, kModelText);
    EXPECT_EQ(r.finals[0].end, 4s);
    EXPECT_TRUE(debugLog().contains("FINAL: \"a abcd ea\" dur=4000ms proc=0ms"));
    awaitFuture(e->dispose());
}

TEST_F(StreamingTest, TunedThresholdsCloseTheSegmentWithoutEndOfSpeech) {
    auto e = started(config({{"short_threshold", 16000}, {"medium_threshold", 32000}, {"long_threshold", 64000}}));
    Results r(*e);
    e->pushAudio(chunk(tone(19200), 0us));
    EXPECT_TRUE(r.finals.isEmpty());
    EXPECT_EQ(clock->activeTimers(), 1);  // the partial timer's start is armed
    e->pushAudio(chunk(tone(12800), 1200ms));
    ASSERT_EQ(r.finals.size(), 1);
    EXPECT_EQ(r.finals[0].text, kModelText);
    EXPECT_EQ(r.finals[0].start, 0us);
    EXPECT_EQ(r.finals[0].end, 2s);
    EXPECT_EQ(clock->activeTimers(), 0);
    EXPECT_TRUE(debugLog().contains("threshold: finalize, buf=32000smp"));
    clock->advance(2s);
    EXPECT_TRUE(r.partials.isEmpty());  // the timer went with the segment
    awaitFuture(e->dispose());
}

TEST_F(StreamingTest, WithTheDefaultsASegmentEndsAtEndOfSpeechOrAt144000Samples) {
    auto e = started(config());
    EXPECT_EQ(e->thresholds().shortThreshold, 144000);
    EXPECT_EQ(e->thresholds().mediumThreshold, 144000);
    EXPECT_EQ(e->thresholds().longThreshold, 144000);
    Results r(*e);
    for (int i = 0; i < 8; ++i) e->pushAudio(chunk(tone(16000), std::chrono::seconds(i)));
    EXPECT_TRUE(r.finals.isEmpty());
    e->pushAudio(chunk(tone(16000), 8s));
    ASSERT_EQ(r.finals.size(), 1);
    EXPECT_EQ(r.finals[0].end, 9s);
    EXPECT_TRUE(debugLog().contains("threshold: finalize, buf=144000smp"));
    e->pushAudio(chunk(tone(16000), 9s));
    e->pushAudio(chunk(tone(1600), 10s, true));
    ASSERT_EQ(r.finals.size(), 2);
    EXPECT_EQ(r.finals[1].start, 9s);
    EXPECT_EQ(r.finals[1].end, 10100ms);
    EXPECT_TRUE(debugLog().contains("speechEnd: finalize, buf=17600smp"));
    awaitFuture(e->dispose());
}

TEST_F(StreamingTest, ASilentFinalChunkGivesAnEmptyFinalWithoutADecode) {
    auto e = started(config());
    Results r(*e);
    e->pushAudio(chunk(tone(8000, 0.004f), 0us));
    e->pushAudio(chunk(tone(8000, 0.004f), 500ms, true));
    ASSERT_EQ(r.finals.size(), 1);
    EXPECT_EQ(r.finals[0].text, QString());
    EXPECT_EQ(r.finals[0].end, 1s);
    const QString log = debugLog();
    EXPECT_TRUE(log.contains("silence skip: 16000smp, RMS=0.0028")) << log.toStdString();
    EXPECT_TRUE(log.contains("WARN empty emit (mustEmit=true): rms-silence")) << log.toStdString();
    EXPECT_FALSE(log.contains("final decode: "));
    EXPECT_TRUE(log.contains("FINAL: \"\" dur=1000ms proc=0ms"));
    awaitFuture(e->dispose());
}

TEST_F(StreamingTest, TheSecondRepeatOfAFinalIsSuppressed) {
    auto e = started(config({{"short_threshold", 16000}, {"medium_threshold", 32000}, {"long_threshold", 64000}}));
    Results r(*e);
    for (int i = 0; i < 3; ++i) e->pushAudio(chunk(tone(32000), std::chrono::seconds(2 * i)));
    ASSERT_EQ(r.finals.size(), 2);
    EXPECT_EQ(r.finals[0].text, kModelText);
    EXPECT_EQ(r.finals[1].text, kModelText);
    EXPECT_TRUE(debugLog().contains("repeat suppressed #2: \"a abcd ea\""));
    awaitFuture(e->dispose());
}

TEST_F(StreamingTest, EmptyEndSegmentAndCancelEmitNothingAndCancelStopsTheTicks) {
    auto e = started(config());
    Results r(*e);
    awaitFuture(e->endSegment());
    e->pushAudio(chunk(tone(16000), 0us));
    clock->advance(250ms);
    EXPECT_EQ(r.partials.size(), 1);
    awaitFuture(e->cancelStream());
    EXPECT_EQ(clock->activeTimers(), 0);
    clock->advance(2s);
    awaitFuture(e->endSegment());
    EXPECT_EQ(r.partials.size(), 1);
    EXPECT_TRUE(r.finals.isEmpty());
    e->pushAudio(chunk(tone(16000), 3s, true));  // no longer streaming
    EXPECT_TRUE(r.finals.isEmpty());

    // A cancel while the first decode is still waiting for its delay.
    e->startStream();
    e->pushAudio(chunk(tone(16000), 0us));
    awaitFuture(e->cancelStream());
    clock->advance(2s);
    EXPECT_EQ(r.partials.size(), 1);
    awaitFuture(e->endStream());
    EXPECT_TRUE(r.finals.isEmpty());
    EXPECT_TRUE(debugLog().contains("endStream: partials=0"));
    awaitFuture(e->dispose());
    EXPECT_TRUE(debugLog().endsWith("dispose\n"));
}

TEST_F(StreamingTest, EveryFinalisationLeavesAResetStreamForTheNextPartials) {
    auto e = started(config());
    Results r(*e);
    for (int segment = 0; segment < 3; ++segment) {
        SCOPED_TRACE(segment);
        r.partials.clear();
        e->pushAudio(chunk(tone(4800), clock->now()));
        clock->advance(750ms);
        ASSERT_EQ(r.partials.size(), 2);
        EXPECT_EQ(r.partials[0].text, kModelText);
        EXPECT_EQ(r.partials[1].text, kModelText);
        if (segment == 1) {
            awaitFuture(e->endStream());  // a new stream starts from a reset state as well
            e->startStream();
        } else {
            e->pushAudio(chunk(tone(1600), clock->now(), true));
        }
    }
    awaitFuture(e->dispose());
}

TEST_F(StreamingTest, TheFinalIsTheSegmentsOwnDecodeAfterPartials) {
    auto e = started(config());
    Results r(*e);
    QList<float> segment;
    for (int i = 0; i < 3; ++i) {
        const QList<float> piece = tone(4800);
        segment += piece;
        e->pushAudio(chunk(piece, clock->now()));
        clock->advance(500ms);
    }
    ASSERT_EQ(e->partialCount(), 3);  // at 4,800, 9,600 and 14,400 samples
    // Each partial is the greedy decode of the segment so far, so a later one
    // extends an earlier one instead of losing and repeating words.
    ASSERT_EQ(r.partials.size(), 3);
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(r.partials[i].text, greedy(segment.mid(0, 4800 * (i + 1))));
        if (i > 0) {
            EXPECT_TRUE(r.partials[i].text.startsWith(r.partials[i - 1].text));
        }
    }
    awaitFuture(e->endSegment());
    ASSERT_EQ(r.finals.size(), 1);
    EXPECT_EQ(r.finals[0].text, greedy(segment));
    EXPECT_EQ(r.finals[0].text, kModelText);
    // The same pushes on one stream state without the reset read differently.
    EXPECT_EQ(pushedInTurn(segment, {4800, 9600, 14400, 14400}), kCarriedText);
    EXPECT_NE(pushedInTurn(segment, {4800, 9600, 14400, 14400}), greedy(segment));
    awaitFuture(e->dispose());
}

TEST_F(StreamingTest, LongTextsAreCutInTheLog) {
    EnvGuard env;
    const QString text61 = QStringLiteral("the quick brown fox jumps over a lazy dog and keep on running");
    ASSERT_EQ(text61.size(), 61);
    env.set("STUB_MLX_PUSH", text61);
    auto e = engine(mlxStub());
    awaitFuture(e->init(mlxConfig()));
    e->startStream();
    Results r(*e);
    e->pushAudio(chunk(tone(4800), 0us));
    clock->advance(250ms);
    ASSERT_EQ(r.partials.size(), 1);
    EXPECT_EQ(r.partials[0].text, text61);
    e->pushAudio(chunk(tone(11200), 300ms, true));
    ASSERT_EQ(r.finals.size(), 1);
    EXPECT_EQ(r.finals[0].text, text61);
    const QString log = debugLog();
    EXPECT_TRUE(log.contains("text=\"" + text61.left(50) + "...\"\n")) << log.toStdString();
    EXPECT_TRUE(log.contains("final decode: 1000ms audio, 0ms proc, text=\"" + text61.left(60) + "...\"\n"));
    awaitFuture(e->dispose());
}

TEST_F(StreamingTest, MlxStreamDecodesAndTheFinalStartsFromAResetStream) {
    EnvGuard env;
    const QString calls = QDir(box.users.root()).filePath("mlx-calls");
    env.set("STUB_MLX_COUNTS", calls);
    env.set("STUB_MLX_PUSH", "mlx▁text");
    auto e = engine(mlxStub());
    awaitFuture(e->init(mlxConfig()));
    EXPECT_TRUE(e->usingMlx());
    EXPECT_TRUE(debugLog().contains("Инициализирован: partial=500мс, finalize=2000мс (MLX, Apple Silicon)"));
    e->startStream();
    Results r(*e);
    e->pushAudio(chunk(tone(4800), 0us));
    clock->advance(250ms);
    e->pushAudio(chunk(tone(4800), 300ms, true));
    ASSERT_EQ(r.partials.size(), 1);
    EXPECT_EQ(r.partials[0].text, "mlx text");
    ASSERT_EQ(r.finals.size(), 1);
    EXPECT_EQ(r.finals[0].text, "mlx text");
    awaitFuture(e->cancelStream());
    awaitFuture(e->dispose());
    // The partial's push comes from a reset stream too (startStream's reset,
    // then the partial's own).
    EXPECT_EQ(readTextFile(calls).split('\n', Qt::SkipEmptyParts),
              QStringList({"init", "init_stream", "reset_stream", "reset_stream", "push", "reset_stream", "push",
                           "reset_stream", "reset_stream", "free_stream", "free"}));
}

TEST_F(StreamingTest, TheRealMlxLibraryGivesPartialsAndTheFinalThroughItsStream) {
    installMlxModel(box, QStringLiteral("model.safetensors"));
    const EngineConfig c = config();
    ASSERT_TRUE(c.mlxWeightsPath.has_value());
    auto e = engine(std::make_shared<MlxEngineBindings>(*loader));
    awaitFuture(e->init(c));
    EXPECT_TRUE(e->usingMlx());
    e->startStream();
    Results r(*e);
    e->pushAudio(chunk(tone(4800), 0us));
    clock->advance(250ms);
    e->pushAudio(chunk(tone(4800), 300ms, true));
    ASSERT_EQ(r.partials.size(), 1);
    EXPECT_EQ(r.partials[0].text, kMlxModelText);
    ASSERT_EQ(r.finals.size(), 1);
    EXPECT_EQ(r.finals[0].text, kMlxModelText);
    EXPECT_TRUE(e->usingMlx());
    awaitFuture(e->dispose());
}

TEST_F(StreamingTest, MlxThatIsNotImplementedMovesToOnnxWithinTheSameDecodeForGood) {
    EnvGuard env;
    const QString calls = QDir(box.users.root()).filePath("mlx-calls");
    env.set("STUB_MLX_COUNTS", calls);
    env.set("STUB_MLX_PUSH", "[mlx_wrapper: decode not implemented yet]");
    auto e = engine(mlxStub());
    awaitFuture(e->init(mlxConfig()));
    e->startStream();
    Results r(*e);
    e->pushAudio(chunk(tone(4800), 0us));
    clock->advance(250ms);
    ASSERT_EQ(r.partials.size(), 1);
    EXPECT_EQ(r.partials[0].text, kModelText);  // the same buffer, by libkestrel
    EXPECT_FALSE(e->usingMlx());
    clock->advance(500ms);
    e->pushAudio(chunk(tone(4800), 750ms, true));
    ASSERT_EQ(r.finals.size(), 1);
    EXPECT_EQ(r.finals[0].text, kModelText);
    EXPECT_EQ(debugLog().count("MLX decode провалился структурно — permanent fallback на ONNX"), 1);
    EXPECT_EQ(readTextFile(calls).count("push"), 1);
    awaitFuture(e->dispose());
}

TEST_F(StreamingTest, ANullMlxStreamLeavesTheEngineOnOnnx) {
    EnvGuard env;
    env.set("STUB_MLX_NULL_STREAM", "1");
    auto e = engine(mlxStub());
    awaitFuture(e->init(mlxConfig()));
    EXPECT_FALSE(e->usingMlx());
    const QString log = debugLog();
    EXPECT_TRUE(log.contains("MLX initStream вернул null — откат на ONNX"));
    EXPECT_TRUE(log.contains("Инициализирован: partial=500мс, finalize=2000мс\n"));
    e->startStream();
    Results r(*e);
    e->pushAudio(chunk(tone(16000), 0us, true));
    ASSERT_EQ(r.finals.size(), 1);
    EXPECT_EQ(r.finals[0].text, kModelText);
    awaitFuture(e->dispose());
}

TEST_F(StreamingTest, InitFailuresCarryTheirTextsAndAudioBeforeInitIsIgnored) {
    auto e = engine();
    e->startStream();
    Results early(*e);
    e->pushAudio(chunk(tone(16000), 0us, true));
    EXPECT_TRUE(early.finals.isEmpty());
    awaitFuture(e->init(config()));
    try {
        awaitFuture(e->init(config()));
        FAIL() << "second init succeeded";
    } catch (const StateError& err) {
        EXPECT_EQ(err.message(), "[StreamingRNNT] Уже инициализирован. Вызовите dispose() перед повторным init().");
    }
    awaitFuture(e->dispose());

    EngineConfig missing = config();
    missing.modelPath = box.speechDir() + "/absent";
    auto b = engine();
    try {
        awaitFuture(b->init(missing));
        FAIL() << "init of a missing model succeeded";
    } catch (const StateError& err) {
        EXPECT_EQ(err.message(), "[StreamingRNNT] Ошибка инициализации: код -1");
    }
    EXPECT_FALSE(b->isInitialized());
    b->startStream();
    Results r(*b);
    b->pushAudio(chunk(tone(16000), 0us, true));
    EXPECT_TRUE(r.finals.isEmpty());
    EXPECT_EQ(clock->activeTimers(), 0);
}

TEST_F(StreamingTest, TuningKeysReplaceTheDefaults) {
    auto e = started(config({{"partial_interval_ms", 300.9},
                             {"min_buffer_ms", 100},
                             {"initial_delay_ms", 50},
                             {"partial_max_buffer_ms", 1000.5},
                             {"silence_rms", 0.01},
                             {"medium_threshold", 20000}}));
    EXPECT_EQ(e->partialConfig().intervalMs, 300);
    EXPECT_EQ(e->partialConfig().minSamples, 1600);
    EXPECT_EQ(e->partialConfig().initialDelayMs, 50);
    EXPECT_EQ(e->partialConfig().maxSamples, 16000);
    EXPECT_EQ(e->silenceRms(), 0.01);
    EXPECT_EQ(e->thresholds().shortThreshold, 144000);
    EXPECT_EQ(e->thresholds().mediumThreshold, 20000);
    Results r(*e);
    e->pushAudio(chunk(tone(1600), 0us));
    clock->advance(50ms);
    EXPECT_EQ(r.partials.size(), 1);
    clock->advance(300ms);
    EXPECT_EQ(r.partials.size(), 2);
    EXPECT_TRUE(debugLog().contains("streaming timer запущен (delay=50мс, step=300мс)"));
    awaitFuture(e->dispose());
}

int threadCount() {
    return static_cast<int>(QDir("/proc/self/task").entryList(QDir::Dirs | QDir::NoDotAndDotDot).size());
}

QString threadNames() {
    QStringList names;
    for (const QString& task : QDir("/proc/self/task").entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        names << readTextFile("/proc/self/task/" + task + "/comm").trimmed() + " in " +
                     readTextFile("/proc/self/task/" + task + "/wchan").trimmed();
    }
    return names.join(", ");
}

// The worker segment's length in 100-ms chunks: 30 (3 s), or
// VARNEL_WORKER_SEGMENT_CHUNKS (10 or more) for the valgrind run, where each
// decode runs tens of times slower; a 1-s segment still has partials at
// 250 and 750 ms, then its final, through the same calls.
int workerSegmentChunks() {
    const int n = qEnvironmentVariableIntValue("VARNEL_WORKER_SEGMENT_CHUNKS");
    return n >= 10 ? n : 30;
}

// One segment (3 s unless the run shortens it) through a gigaamRealtime
// engine worker on the system clock, chunks at capture speed: partials while
// they arrive, then the segment's final, in order; then dispose.
// With partialText, every partial has that text.
void runWorkerSegment(const QString& expected = kModelText, const QString& partialText = {}) {
    IsolateSttEngine proxy(SttEngineType::gigaamRealtime, AppPaths::assetBaseDir());
    Results r(proxy);
    EngineConfig c = *EngineConfig::forType(SttEngineType::gigaamRealtime, QString());
    c.vadModelPath.reset();  // not used by this engine
    awaitFuture(proxy.init(c), 300000);
    proxy.startStream();
    const int chunks = workerSegmentChunks();
    for (int i = 0; i < chunks - 1; ++i) {
        AudioChunk a;
        a.samples = tone(1600);
        a.timestamp = std::chrono::milliseconds(100 * i);
        proxy.pushAudio(a);
        QTest::qWait(100);
    }
    // The worker may lag behind on a loaded machine: the last chunk waits
    // for the first partial so that the segment cannot close before it.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !r.partials.isEmpty(); }, 300000));
    AudioChunk last;
    last.samples = tone(1600);
    last.timestamp = std::chrono::milliseconds(100 * (chunks - 1));
    last.isFinal = true;
    proxy.pushAudio(last);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !r.finals.isEmpty(); }, 300000));
    for (const PartialResult& p : r.partials) {
        EXPECT_EQ(p.confidence, 0.7);
        EXPECT_FALSE(p.isStable);
    }
    EXPECT_EQ(r.order.last(), "final");
    EXPECT_EQ(r.order.count("final"), 1);
    EXPECT_EQ(r.finals[0].text, expected);
    if (!partialText.isEmpty()) {
        for (const PartialResult& p : r.partials) EXPECT_EQ(p.text, partialText);
    }
    EXPECT_EQ(r.finals[0].start, 0us);
    EXPECT_EQ(r.finals[0].end, std::chrono::milliseconds(100 * chunks));
    awaitFuture(proxy.dispose(), 300000);
    EXPECT_TRUE(proxy.resultsAreClosed());
}

bool settlesAt(int threads) {
    QElapsedTimer waited;
    waited.start();
    while (threadCount() > threads && waited.elapsed() < 120000) QTest::qWait(50);
    return threadCount() <= threads;
}

// The first engine in a process leaves ONNX Runtime's process-wide state
// behind (one idle thread); from then on every worker and its engine's
// threads go with dispose.
TEST(StreamingWorker, GigaamRealtimeGivesPartialsThenTheFinalInOrder) {
    GigaAmModelSandbox box;
    const int atStart = threadCount();
    runWorkerSegment();
    settlesAt(atStart + 1);
    const int before = threadCount();
    EXPECT_LE(before, atStart + 1) << threadNames().toStdString();
    runWorkerSegment();
    EXPECT_TRUE(settlesAt(before)) << threadNames().toStdString();
}

// The MLX model beside the set: the worker's engine decodes on libmerlin.
TEST(StreamingWorker, AnMlxModelBesideTheSetGivesItsPartialsAndFinalInTheWorker) {
    GigaAmModelSandbox box;
    installMlxModel(box, QStringLiteral("model.safetensors"));
    runWorkerSegment(kMlxModelText, kMlxModelText);
}

}  // namespace
