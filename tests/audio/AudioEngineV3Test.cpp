// The engine client: its protocol on scripted workers, and its failure paths
// on the real worker with a stand-in capture library.
#include "AudioTestSupport.h"
#include "audio/AudioEngineV3.h"
#include "audio/AudioMessageTypeError.h"
#include "audio/AudioTimeoutError.h"
#include "core/AppPaths.h"
#include "core/Async.h"
#include "core/FileLogger.h"
#include "runtime/FileDigest.h"
#include "support/LogCapture.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>
#include <gtest/gtest.h>

using namespace varnel;
using namespace varnel::test;

namespace {

// Everything an engine's five streams delivered.
struct Streams {
    explicit Streams(AudioEngineV3& e) {
        e.chunks().listen([this](const AudioChunk& c) { chunks.push_back(c); }, [this] { ++closed; });
        e.vadEvents().listen([this](const VadEvent& v) { events.push_back(v); }, [this] { ++closed; });
        e.metrics().listen([this](const AudioMetricsV3&) { ++metrics; }, [this] { ++closed; });
        e.errors().listen([this](const QString& t) { errors << t; }, [this] { ++closed; });
        e.timestampedRawPcm().listen([this](const TimestampedPcm&) { ++raw; }, [this] { ++closed; });
    }
    std::vector<AudioChunk> chunks;
    std::vector<VadEvent> events;
    QStringList errors;
    int metrics = 0;
    int raw = 0;
    int closed = 0;
};

// The message of the exception inside a failed future.
template <typename E = VarnelError>
QString failureOf(QFuture<void> f, int ms = 10000) {
    try {
        awaitFuture(f, ms);
    } catch (const E& e) {
        return e.message();
    } catch (const std::exception& e) {
        return QStringLiteral("unexpected exception type: ") + QString::fromUtf8(e.what());
    }
    return QStringLiteral("no failure");
}

struct AudioEngineV3Test : ::testing::Test {
    UserDirsSandbox sandbox;
    EnvGuard env;
    LogCapture printed;
};

QVariantMap chunkMessage() {
    return {{"type", "chunk"},
            {"pcmData", QVariant::fromValue(QList<float>(320, 0.1f))},
            {"frameCount", 2},
            {"timestampUs", qint64(1000)},
            {"vadConfidence", 0.9},
            {"metrics", QVariantMap{{"rms", 0.25}, {"snr", 12}}},
            {"isFinal", false}};
}

}  // namespace

TEST_F(AudioEngineV3Test, WarmStartPauseAndDisposeOnTheRealWorker) {
    StubAssets assets;
    AudioEngineV3 engine;
    Streams s(engine);
    AudioEngineConfig cfg;
    cfg.captureSource = CaptureSource::file;  // the receiver stamps its own source
    awaitFuture(engine.start(cfg), 8000);
    EXPECT_TRUE(engine.isWarm());
    EXPECT_TRUE(engine.isCapturing());
    ASSERT_TRUE(waitUntil([&] { return s.chunks.size() >= 5; }, 3000));
    for (const auto& c : s.chunks) {
        EXPECT_EQ(c.source, CaptureSource::file);
        EXPECT_EQ(c.samples.size(), 480);
    }
    EXPECT_GE(s.metrics, 2 * 5);  // block metrics and chunk metrics
    EXPECT_GE(s.raw, 5);
    EXPECT_TRUE(printed.has("[AudioEngineV3] timestampedRawPcm: первый чанк timestampUs="));
    EXPECT_TRUE(printed.has("[AudioEngineV3] start(): подтверждено status=started"));

    engine.stopCapture();
    EXPECT_FALSE(engine.isCapturing());
    ASSERT_TRUE(waitUntil([&] { return assets.calls().contains("release_stream"); }, 2000));
    awaitFuture(engine.start(), 8000);  // warm: no new worker, the device reopens
    EXPECT_EQ(assets.calls().filter("arm ").size(), 1);
    EXPECT_EQ(assets.calls().filter("open").size(), 2);

    awaitFuture(engine.dispose(), 5000);
    EXPECT_EQ(s.closed, 5);
    EXPECT_FALSE(engine.hasWorker());
    // pause, then stop
    const QStringList tail = assets.calls().filter(QRegularExpression("^(release_stream|stop|free)$"));
    EXPECT_EQ(tail.mid(tail.size() - 3), (QStringList{"release_stream", "stop", "free"}));
    EXPECT_TRUE(s.errors.isEmpty()) << s.errors.join("; ").toStdString();
}

TEST_F(AudioEngineV3Test, InitAndStartFailuresCarryTheWorkersText) {
    struct Case {
        const char* name;
        const char* variant;
        bool library;
        const char* mode;
        bool failsAtWarmup;
        const char* text;  // the start of the failure's text
    } cases[] = {
        {"library missing", "split", false, "tone", true, "Ошибка инициализации аудио: "},
        {"null context (split)", "split", true, "nullctx", true, "wrapper_audio_arm вернул null — микрофон недоступен"},
        {"null context (legacy)", "legacy", true, "nullctx", true, "wrapper_audio_init вернул null — микрофон недоступен"},
        {"open fails", "split", true, "openfail", false, "wrapper_audio_open вернул -1 — не удалось открыть микрофон"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StubAssets assets(c.variant, c.library);
        env.set("VARNEL_STUB_OSPREY", c.mode);
        AudioEngineV3 engine;
        Streams s(engine);
        QString failure;
        if (c.failsAtWarmup) {
            failure = failureOf<StateError>(engine.warmup());
        } else {
            awaitFuture(engine.warmup(), 8000);
            failure = failureOf<StateError>(engine.start());
        }
        EXPECT_TRUE(failure.startsWith(QString::fromUtf8(c.text))) << failure.toStdString();
        ASSERT_FALSE(s.errors.isEmpty());
        EXPECT_EQ(s.errors.first(), "Audio isolate error: " + failure);
        if (c.failsAtWarmup) {
            EXPECT_EQ(s.errors.last(), "Warmup failed: " + failure);
            EXPECT_TRUE(printed.has("[AudioEngineV3] Warmup fail: " + failure));
        } else {
            EXPECT_TRUE(printed.has("[AudioEngineV3] start fail: " + failure));
        }
        EXPECT_FALSE(engine.hasWorker());
        EXPECT_FALSE(engine.isWarm());
    }
}

TEST_F(AudioEngineV3Test, ARefusedLibraryIsNotOpened) {
    StubAssets assets;
    assets.writeBundleManifest(QString(64, u'0'));
    AudioEngineV3 engine;
    const QString failure = failureOf<StateError>(engine.warmup());
    EXPECT_TRUE(failure.startsWith("Ошибка инициализации аудио: ")) << failure.toStdString();
    EXPECT_TRUE(failure.contains("libosprey.so")) << failure.toStdString();
    EXPECT_TRUE(assets.calls().isEmpty());

    // The right digest lets it through.
    assets.writeBundleManifest(FileDigest::sha256OfFile(assets.libraryPath()));
    awaitFuture(engine.warmup(), 8000);
    EXPECT_TRUE(engine.isWarm());
}

TEST_F(AudioEngineV3Test, AMicrophoneThatDeliversNothingFailsTheStartAfter50Blocks) {
    for (const char* mode : {"zero", "error"}) {
        SCOPED_TRACE(mode);
        StubAssets assets;
        env.set("VARNEL_STUB_OSPREY", mode);
        AudioEngineV3 engine;
        Streams s(engine);
        awaitFuture(engine.warmup(), 8000);
        QElapsedTimer t;
        t.start();
        const QString failure = failureOf<StateError>(engine.start());
        EXPECT_EQ(failure, "Микрофон не отвечает — данные не поступают. Проверьте подключение устройства и разрешения.");
        EXPECT_GE(t.elapsed(), 1400);
        EXPECT_LT(t.elapsed(), 4000);  // well before the 6 s limit
        EXPECT_FALSE(engine.isCapturing());
    }
}

TEST_F(AudioEngineV3Test, ADeviceChangeReplacesTheWorker) {
    StubAssets assets;
    AudioEngineV3 engine;
    AudioEngineConfig a;
    a.deviceId = QStringLiteral("ALSA:first");
    awaitFuture(engine.start(a), 8000);
    engine.stopCapture();
    awaitFuture(engine.start(a.copyWith(QStringLiteral("ALSA:second"))), 8000);
    EXPECT_TRUE(printed.has("[AudioEngineV3] start(): deviceId изменился (ALSA:first → ALSA:second) — reinit"));
    EXPECT_TRUE(printed.has("[AudioEngineV3] reinit(): teardown + warmup"));
    const QStringList calls = assets.calls().filter(QRegularExpression("^(arm|open|release_stream|stop|free)"));
    // The old worker is gone (stop, free) before the new one arms the new device.
    EXPECT_EQ(calls, (QStringList{"arm rate=16000 denoise=1 device=ALSA:first", "open", "release_stream", "stop", "free",
                                  "arm rate=16000 denoise=1 device=ALSA:second", "open"}));
    awaitFuture(engine.dispose(), 5000);
}

// The capture context is opened with the noise suppression: a start that
// switches it (the user's setting changed) opens the device again with the
// new one; the next start with the same setting keeps the worker.
TEST_F(AudioEngineV3Test, ANoiseSuppressionChangeReplacesTheWorker) {
    StubAssets assets;
    AudioEngineV3 engine;
    AudioEngineConfig on;
    awaitFuture(engine.warmup(on), 8000);
    AudioEngineConfig off = on;
    off.denoiseEnabled = false;
    awaitFuture(engine.start(off), 8000);
    engine.stopCapture();
    awaitFuture(engine.start(off), 8000);
    engine.stopCapture();
    awaitFuture(engine.dispose(), 5000);
    EXPECT_TRUE(printed.has("[AudioEngineV3] start(): denoise изменился (true → false) — reinit"));
    const QStringList calls = assets.calls().filter(QRegularExpression("^(arm|open|release_stream|stop|free)"));
    EXPECT_EQ(calls, (QStringList{"arm rate=16000 denoise=1 device=(null)", "stop", "free",
                                  "arm rate=16000 denoise=0 device=(null)", "open", "release_stream", "open",
                                  "release_stream", "stop", "free"}));
}

TEST_F(AudioEngineV3Test, AStartForAnotherDeviceDuringTheWarmupEndsOnThatDevice) {
    StubAssets assets;
    AudioEngineV3 engine;
    AudioEngineConfig a;
    a.deviceId = QStringLiteral("ALSA:first");
    const AudioEngineConfig b = a.copyWith(QStringLiteral("ALSA:second"));
    auto warming = engine.warmup(a);  // still under way when the start comes
    awaitFuture(engine.start(b), 10000);
    awaitFuture(warming, 1000);
    EXPECT_TRUE(printed.has("[AudioEngineV3] start(): deviceId изменился (ALSA:first → ALSA:second) — reinit"));
    engine.stopCapture();
    awaitFuture(engine.start(b), 8000);  // warm on the second device: no reinit
    engine.stopCapture();
    awaitFuture(engine.dispose(), 5000);
    const QStringList calls = assets.calls().filter(QRegularExpression("^(arm|open|release_stream|stop|free)"));
    EXPECT_EQ(calls, (QStringList{"arm rate=16000 denoise=1 device=ALSA:first", "stop", "free",
                                  "arm rate=16000 denoise=1 device=ALSA:second", "open", "release_stream", "open",
                                  "release_stream", "stop", "free"}));
}

TEST_F(AudioEngineV3Test, AfterTheWorkerExitedTheNextWarmupSpawnsAFreshOne) {
    ScriptedWorker::Script script;
    script.exitingSpawns = 1;
    ScriptedWorker worker(script);
    AudioEngineV3 engine(nullptr, std::nullopt, worker.entry());
    Streams s(engine);
    EXPECT_EQ(failureOf<StateError>(engine.warmup()), "Audio isolate exited before init");
    EXPECT_FALSE(engine.hasWorker());
    // The retry gets a worker that answers, not the dead port's init time-out.
    awaitFuture(engine.warmup(), 3000);
    EXPECT_TRUE(engine.isWarm());
    EXPECT_EQ(worker.spawnCount(), 2);
    EXPECT_EQ(worker.commands(), QStringList{"init"});
    awaitFuture(engine.dispose(), 3000);
}

TEST_F(AudioEngineV3Test, AWorkerThatNeverHandsOverItsPortTimesOut) {
    ScriptedWorker::Script script;
    script.handshake = false;
    ScriptedWorker worker(script);
    AudioEngineV3 engine(nullptr, std::nullopt, worker.entry());
    Streams s(engine);
    QElapsedTimer t;
    t.start();
    EXPECT_EQ(failureOf<AudioTimeoutError>(engine.warmup()), "Audio isolate handshake timeout (5s)");
    EXPECT_GE(t.elapsed(), 5000);
    EXPECT_FALSE(engine.hasWorker());
    EXPECT_TRUE(printed.has("[AudioEngineV3] Handshake timeout 5s — kill isolate"));
    EXPECT_EQ(s.errors, QStringList{"Warmup failed: Audio isolate handshake timeout (5s)"});
}

TEST_F(AudioEngineV3Test, AnUnansweredInitTimesOut) {
    ScriptedWorker::Script script;
    script.initAnswer.clear();
    ScriptedWorker worker(script);
    AudioEngineV3 engine(nullptr, std::nullopt, worker.entry());
    EXPECT_EQ(failureOf<AudioTimeoutError>(engine.warmup()), "Audio isolate init timeout (5s)");
    EXPECT_TRUE(printed.has("[AudioEngineV3] warmup(): init timeout 5s — сброс"));
    EXPECT_EQ(worker.commands(), (QStringList{"init", "stop"}));
    EXPECT_FALSE(engine.hasWorker());
}

TEST_F(AudioEngineV3Test, AnErrorAnswerToInitFailsTheWarmup) {
    ScriptedWorker::Script script;
    script.initAnswer = "error:нет устройства";
    ScriptedWorker worker(script);
    AudioEngineV3 engine(nullptr, std::nullopt, worker.entry());
    Streams s(engine);
    EXPECT_EQ(failureOf<StateError>(engine.warmup()), "нет устройства");
    EXPECT_EQ(s.errors, (QStringList{"Audio isolate error: нет устройства", "Warmup failed: нет устройства"}));
    EXPECT_TRUE(printed.has("[AudioEngineV3] Ошибка в Isolate: нет устройства"));
    EXPECT_TRUE(waitUntil([&] { return worker.commands() == QStringList{"init", "stop"}; }, 1000));
}

// A worker warmed up under one segmentation (the engine not yet known) and
// started under another is handed the new one before the start, so this
// capture is cut by it; a start with the same asks nothing more.
TEST_F(AudioEngineV3Test, AWarmStartHandsTheWorkerTheConfigurationAskedForFirst) {
    ScriptedWorker worker({});
    AudioEngineV3 engine(nullptr, std::nullopt, worker.entry());
    AudioEngineConfig warmedWith;
    awaitFuture(engine.warmup(warmedWith), 3000);
    AudioEngineConfig asked = warmedWith;
    asked.softPauseMs = 600;
    asked.pauseChunkMs = 64;
    asked.wholeUtterance = true;
    awaitFuture(engine.start(asked), 3000);
    awaitFuture(engine.stopCapture(), 3000);
    awaitFuture(engine.start(asked), 3000);
    EXPECT_EQ(worker.commands(), (QStringList{"init", "config", "start", "pause", "start"}));
    const QList<QVariantMap> sent = worker.messages();
    ASSERT_GE(sent.size(), 2);
    EXPECT_EQ(AudioEngineConfig::fromMap(sent[1].value(QStringLiteral("config")).toMap()), asked);
    awaitFuture(engine.dispose(), 3000);
}

TEST_F(AudioEngineV3Test, StartTwiceSendsOneStartAndDisposePausesThenStops) {
    ScriptedWorker worker({});
    AudioEngineV3 engine(nullptr, std::nullopt, worker.entry());
    Streams s(engine);
    auto first = engine.start();
    auto second = engine.start();  // while the first is under way
    awaitFuture(first, 3000);
    awaitFuture(second, 3000);
    awaitFuture(engine.start(), 3000);  // already capturing
    awaitFuture(engine.dispose(), 3000);
    EXPECT_EQ(worker.commands(), (QStringList{"init", "start", "pause", "stop"}));
    EXPECT_EQ(s.closed, 5);
    EXPECT_EQ(worker.spawnCount(), 1);
}

// An engine capturing from a scripted worker.
struct CapturingRig {
    explicit CapturingRig(const ScriptedWorker::Script& script)
        : worker(script), engine(nullptr, std::nullopt, worker.entry()), streams(engine) {
        awaitFuture(engine.start(), 3000);
    }
    ScriptedWorker worker;
    AudioEngineV3 engine;
    Streams streams;
};

// A worker that answers its pause late, past the pause's 3 s, while it is
// alive and at work: the stop waits for it, so the tail it sends meanwhile
// (the user's last words) is in the streams before the stop goes on.
TEST_F(AudioEngineV3Test, AStopWaitsForAWorkerThatAnswersItsPauseLateWhileAtWork) {
    using Pausing = ScriptedWorker::Script::Pausing;
    struct Case {
        const char* name;
        Pausing pausing;
        int chunks;
        int stepMs;
        size_t tail;  // the chunks it posts in all
        // The whole process is held this long right after the pause is sent
        // (a machine that froze it): the stop's check comes late, and finds
        // the worker's answer still on its way.
        double heldSeconds;
    };
    const Case cases[] = {
        {"the tail comes slowly", Pausing::slow_tail, 15, 300, 15, 0},
        {"the worker gets little processor time", Pausing::starved, 14, 250, 1, 0},
        {"the whole process is held", Pausing::slow_tail, 1, 1000, 1, 3.5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        ScriptedWorker::Script script;
        script.pausing = c.pausing;
        script.pauseChunks = c.chunks;
        script.pauseStepMs = c.stepMs;
        CapturingRig rig(script);
        auto& [worker, engine, s] = rig;
        QElapsedTimer clock;
        clock.start();
        QFuture<void> stopped = engine.stopCapture();
        QProcess holder;
        if (c.heldSeconds > 0) {
            holder.start("/bin/sh", {"-c", "kill -STOP $0; sleep $1; kill -CONT $0",
                                     QString::number(QCoreApplication::applicationPid()),
                                     QString::number(c.heldSeconds)});
        }
        awaitFuture(stopped, 30000);
        const qint64 stopMs = clock.elapsed();
        // The worker posts its tail before "paused", in order: all of it is
        // in once the stop completes on that answer.
        EXPECT_TRUE(worker.answeredPause());
        EXPECT_EQ(s.chunks.size(), c.tail);
        EXPECT_GE(stopMs, qint64(c.stepMs) * c.chunks);
        EXPECT_FALSE(log.has("status=paused не пришёл"));
        if (c.heldSeconds > 0) {
            if (holder.state() != QProcess::NotRunning) {
                EXPECT_TRUE(holder.waitForFinished(30000));
            }
            EXPECT_EQ(holder.exitCode(), 0) << "the process was held and let go";
        }
        awaitFuture(engine.dispose(), 5000);
    }
}

// A worker held in a call (no message, no processor time) is given up
// 3 s after its last sign of work: the stop goes on instead of hanging.
TEST_F(AudioEngineV3Test, AStopGivesUpOnAWorkerThatShowsNoSignOfWork) {
    ScriptedWorker::Script script;
    script.pausing = ScriptedWorker::Script::Pausing::held;
    CapturingRig rig(script);
    auto& [worker, engine, s] = rig;
    QElapsedTimer clock;
    clock.start();
    awaitFuture(engine.stopCapture(), 30000);
    EXPECT_GE(clock.elapsed(), AudioEngineV3::kPauseTimeoutMs);
    EXPECT_FALSE(worker.answeredPause());
    EXPECT_TRUE(printed.has("воркер без признаков работы"));
    EXPECT_TRUE(s.chunks.empty());
    worker.releasePause();
    awaitFuture(engine.dispose(), 5000);
}

TEST_F(AudioEngineV3Test, MessagesDecodeIntoTheStreamsAndBadOnesAreSkipped) {
    ScriptedWorker::Script script;
    QVariantMap bad = chunkMessage();
    bad["frameCount"] = "two";
    script.afterStart = {bad,
                         chunkMessage(),
                         {{"type", "vad_event"}, {"eventType", 1}, {"timestampUs", qint64(64000)}, {"probability", 0.2}},
                         {{"type", "metrics"}, {"rms", 0.5}},
                         {{"type", "nonsense"}},
                         {{"type", "raw_pcm"}, {"pcmData", QVariant::fromValue(QList<float>{0.5f})}, {"timestampUs", qint64(7)}}};
    ScriptedWorker worker(script);
    AudioEngineV3 engine(nullptr, std::nullopt, worker.entry());
    Streams s(engine);
    QList<float> rawSamples;
    engine.listenRawPcm([&](const QList<float>& p) { rawSamples = p; });
    AudioEngineConfig cfg;
    cfg.captureSource = CaptureSource::systemAudio;
    awaitFuture(engine.start(cfg), 3000);
    ASSERT_TRUE(waitUntil([&] { return s.raw == 1; }, 2000));
    ASSERT_EQ(s.chunks.size(), 1u);
    EXPECT_FALSE(s.chunks[0].hasGap);
    EXPECT_EQ(s.chunks[0].source, CaptureSource::systemAudio);
    EXPECT_EQ(s.chunks[0].metrics.snr, 12.0);
    EXPECT_EQ(s.metrics, 2);  // the chunk's and the block's
    ASSERT_EQ(s.events.size(), 1u);
    EXPECT_EQ(s.events[0], (VadEvent{VadEventType::speechEnd, std::chrono::microseconds(64000), 0.2}));
    EXPECT_EQ(rawSamples, QList<float>{0.5f});
    EXPECT_TRUE(printed.has("[AudioEngineV3] uncaught error in message listener (type=chunk)"));
    EXPECT_THROW(engine.handleMessage(bad), AudioMessageTypeError);
}

TEST_F(AudioEngineV3Test, TheChunkLogLineFollowsSttDebug) {
    env.set("STT_DEBUG", "1");
    AudioEngineV3 engine;
    AudioEngineConfig cfg;
    cfg.captureSource = CaptureSource::systemAudio;
    engine.applyConfig(cfg);  // no worker: stored only
    QVariantMap m = chunkMessage();
    m["isFinal"] = true;
    engine.handleMessage(m);
    EXPECT_TRUE(printed.has("[AudioEngineV3] chunk source=system final=true frames=2"));
}

TEST_F(AudioEngineV3Test, AWorkerThatExitsIsReportedAndLeavesTheEngineCold) {
    ScriptedWorker::Script script;
    script.exitAfterHandshake = true;
    ScriptedWorker worker(script);
    AudioEngineV3 engine(nullptr, std::nullopt, worker.entry());
    Streams s(engine);
    EXPECT_EQ(failureOf<StateError>(engine.warmup()), "Audio isolate exited before init");
    EXPECT_TRUE(s.errors.contains("Audio isolate exited unexpectedly"));
    EXPECT_TRUE(printed.has("[AudioEngineV3] onExit: isolate exited"));
    EXPECT_FALSE(engine.isWarm());
}

TEST_F(AudioEngineV3Test, AWorkerThatDoesNotStopIsDetached) {
    ScriptedWorker::Script script;
    // Stuck far longer than the join bound: dispose must come back while the
    // worker still sits in its "stop", whatever the machine's load.
    script.stuckMs = 10000;
    ScriptedWorker worker(script);
    auto engine = std::make_unique<AudioEngineV3>(nullptr, std::nullopt, worker.entry());
    awaitFuture(engine->warmup(), 3000);
    QElapsedTimer t;
    t.start();
    awaitFuture(engine->dispose(), 9000);
    EXPECT_GE(t.elapsed(), AudioEngineV3::kJoinBoundMs);
    EXPECT_TRUE(worker.isStuck()) << "dispose waited for the stuck worker";
    EXPECT_TRUE(printed.has("[AudioEngineV3] ERROR: audio worker did not stop within 2000 ms"));
    engine.reset();
    // Let the detached thread end before the process does.
    EXPECT_TRUE(waitUntil([&] { return !worker.isStuck(); }, 15000));
    QTest::qWait(500);
}

TEST_F(AudioEngineV3Test, TheWorkerGetsADebugLogOnlyWhileTheRecognitionLogIsOn) {
    StubAssets assets;
    auto logger = FileLogger::openPath(sandbox.path("stt.log"));
    ASSERT_TRUE(logger->hasSink());
    AudioEngineV3 engine(logger);
    awaitFuture(engine.warmup(), 8000);
    awaitFuture(engine.dispose(), 5000);
    const QStringList logs = QDir(AppPaths::logsDir()).entryList({"debug_*_isolate.log"});
    ASSERT_EQ(logs.size(), 1) << logs.join(",").toStdString();
    EXPECT_TRUE(QRegularExpression("^debug_\\d{4}-\\d\\d-\\d\\d_\\d\\d-\\d\\d-\\d\\d_isolate\\.log$").match(logs[0]).hasMatch());
    const QString text = readTextFile(AppPaths::logsDir() + "/" + logs[0]);
    EXPECT_EQ(fileMode(AppPaths::logsDir() + "/" + logs[0]), 0600);
    EXPECT_TRUE(text.contains("PortAudio inited (denoise=true)"));
    EXPECT_TRUE(text.contains("] [audio-isolate ] stop"));

    AudioEngineV3 quiet(std::make_shared<FileLogger>());  // no sink
    awaitFuture(quiet.warmup(), 8000);
    awaitFuture(quiet.dispose(), 5000);
    EXPECT_EQ(QDir(AppPaths::logsDir()).entryList({"debug_*_isolate.log"}).size(), 1);
    EXPECT_EQ(readTextFile(AppPaths::logsDir() + "/" + logs[0]), text);
}

TEST_F(AudioEngineV3Test, DisposeEndsAPendingStartAtOnce) {
    ScriptedWorker::Script script;
    script.startAnswer.clear();  // the capture never confirms
    ScriptedWorker worker(script);
    AudioEngineV3 engine(nullptr, std::nullopt, worker.entry());
    auto starting = engine.start();
    ASSERT_TRUE(waitUntil([&] { return worker.commands().contains("start"); }, 3000));
    QElapsedTimer t;
    t.start();
    awaitFuture(engine.dispose(), 3000);
    EXPECT_EQ(failureOf<StateError>(starting, 3000), "Audio isolate torn down before start");
    EXPECT_LT(t.elapsed(), 1000);
    EXPECT_FALSE(engine.isCapturing());
    EXPECT_FALSE(engine.hasWorker());
}

TEST_F(AudioEngineV3Test, AnEngineGoneWhileItsWorkerIsSilentLetsGoOfTheCallersFutures) {
    // The worker never answers init or start, and the engine goes before
    // their time-outs. What the engine was waiting on must not outlive it:
    // once its time-out timers have lapsed (they hold the pending step until
    // then), the callers' futures end, cancelled, instead of waiting for ever
    // with the warm-up's and the start's state.
    for (const bool duringStart : {false, true}) {
        SCOPED_TRACE(duringStart ? "start unanswered" : "init unanswered");
        ScriptedWorker::Script script;
        if (duringStart) {
            script.startAnswer.clear();
        } else {
            script.initAnswer.clear();
        }
        ScriptedWorker worker(script);
        QFuture<void> pending;
        {
            AudioEngineV3 engine(nullptr, std::nullopt, worker.entry());
            pending = duringStart ? engine.start() : engine.warmup();
            const QString command = duringStart ? QStringLiteral("start") : QStringLiteral("init");
            ASSERT_TRUE(waitUntil([&] { return worker.commands().contains(command); }, 3000));
            EXPECT_FALSE(pending.isFinished());
        }
        EXPECT_TRUE(waitUntil([&] { return pending.isFinished(); }, 30000));
        EXPECT_TRUE(pending.isCanceled());
    }
}
