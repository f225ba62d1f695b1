// The audio worker on its own thread, against a stand-in capture library.
#include "AudioTestSupport.h"
#include "audio/AudioEngineConfig.h"
#include "audio/AudioWorker.h"
#include "core/WorkerPort.h"
#include "support/TestSupport.h"

#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>
#include <chrono>
#include <gtest/gtest.h>

using namespace varnel;
using namespace varnel::test;

namespace {

// One worker with everything it sent, in order.
struct Session {
    // With the defaults no library or model path is set, so the worker runs without voice activity
    // detection. withDetector sets both paths, and the tests that expect vad_event messages or
    // segments depend on it.
    explicit Session(AudioEngineConfig config = {}, std::optional<QString> debugLog = std::nullopt,
                     bool withDetector = false) {
        AudioWorkerArgs args;
        args.config = config.toMap();
        args.debugLogPath = debugLog;
        if (withDetector) {
            // The energy stand-in: every block of the stand-in's tone is speech (0.9).
            args.sttLibraryPath = buildPath(VARNEL_STUB_KESTREL_DIR) + QStringLiteral("/libs-stt/libkestrel.so");
            // Dereferences the path assigned just above, so the two assignments must stay in this
            // order.
            args.vadModelPath = *args.sttLibraryPath;  // any file: the stand-in reads no model
        }
        // The lambda holds its own copy of args, because it runs on the worker's thread and may
        // outlive this constructor's local.
        port = WorkerPort::spawn("AudioEngineV3", [args](WorkerContext& ctx) { audioWorkerMain(ctx, args); });
        // Connected after the spawn, yet the worker's handshake still lands in messages:
        // BadRequestsAreIgnoredOrAnsweredWithTheFailure counts it.
        QObject::connect(port.get(), &WorkerPort::message, [this](const QVariantMap& m) { messages << m; });
    }
    // Closing comes first because it is what makes a worker end that was never sent "stop"; the
    // join then waits up to 2 s for it. Tests that read the log after a Session's scope rely on
    // this.
    ~Session() {
        port->close();
        port->join(2000);
    }
    void send(const QVariantMap& m) { port->send(m); }
    // An empty status matches messages of the type whatever their status, including types that
    // carry none, such as "chunk".
    int count(const QString& type, const QString& status = {}) const {
        int n = 0;
        for (const auto& m : messages)
            if (m["type"] == type && (status.isEmpty() || m["status"] == status)) ++n;
        return n;
    }
    // Counts from the start of the session, not from the call. To wait for a repeated message,
    // atLeast must include the earlier ones: the second "started" needs 2.
    bool waitFor(const QString& type, const QString& status = {}, int atLeast = 1, int ms = 3000) {
        return waitUntil([&] { return count(type, status) >= atLeast; }, ms);
    }
    QString firstError() const {
        for (const auto& m : messages)
            if (m["type"] == "error") return m["error"].toString();
        return {};
    }
    std::unique_ptr<WorkerPort> port;
    QList<QVariantMap> messages;
};

// GoogleTest builds a new fixture for each test, so the directories and environment settings are
// not shared through it. StubAssets is made in the test bodies instead, since one test needs the
// "legacy" variant.
struct AudioWorkerTest : ::testing::Test {
    UserDirsSandbox sandbox;
    EnvGuard env;
};

}  // namespace

TEST_F(AudioWorkerTest, WithoutAVadModelEveryBlockSendsMetricsRawPcmAndAChunk) {
    StubAssets assets;
    const QString logPath = sandbox.path("debug_isolate.log");
    // Text from before the session, so the check at the end can tell appending from overwriting.
    writeFile(logPath, "[earlier run]\n");
    Session s({}, logPath);
    s.send({{"cmd", "init"}});
    ASSERT_TRUE(s.waitFor("status", "inited")) << s.firstError().toStdString();
    s.send({{"cmd", "start"}});
    ASSERT_TRUE(s.waitFor("chunk", {}, 8));
    // Ends the reading before the messages are examined, so the list holds a settled run of
    // blocks.
    s.send({{"cmd", "pause"}});
    ASSERT_TRUE(s.waitFor("status", "paused"));

    // Per block, in order: metrics, raw_pcm, chunk.
    QStringList order;
    // Starting at -1 lets a first timestamp of 0 pass the strictly-greater checks.
    qint64 lastChunkTs = -1, lastRawTs = -1;
    QVariantMap lastMetrics;
    for (const auto& m : s.messages) {
        const QString type = m["type"].toString();
        // Only status messages and the handshake are left out. Anything else unexpected, an error
        // for instance, enters the order and breaks the groups of three below.
        if (type == "status" || type == "requestPort") continue;
        order << type;
        if (type == "chunk") {
            EXPECT_EQ(m["vadConfidence"].toDouble(), 0.5);
            EXPECT_EQ(m["isFinal"], false);
            EXPECT_EQ(m["hasGap"], false);
            // 480 samples at 16 kHz are 30 ms, one block; at 160 samples to a frame that makes the
            // 3 frames checked next.
            EXPECT_EQ(m["pcmData"].value<QList<float>>().size(), 480);
            EXPECT_EQ(m["frameCount"].toInt(), 3);
            EXPECT_GT(m["timestampUs"].toLongLong(), lastChunkTs);
            lastChunkTs = m["timestampUs"].toLongLong();
            // The chunk must repeat the metrics message of its own block, apart from the "type"
            // key. This works because metrics come before the chunk; in another order the
            // comparison would use the previous block's values.
            QVariantMap blockMetrics = lastMetrics;
            blockMetrics.remove("type");
            EXPECT_EQ(m["metrics"].toMap(), blockMetrics);
        } else if (type == "raw_pcm") {
            EXPECT_GT(m["timestampUs"].toLongLong(), lastRawTs);
            lastRawTs = m["timestampUs"].toLongLong();
        } else if (type == "metrics") {
            lastMetrics = m;
            // The level of a sine with peak 0.3: 0.3 / √2 ≈ 0.212, which is about -13.5 dB. The
            // debug log check for "rms=0.21" rests on the same tone.
            EXPECT_NEAR(m["rms"].toDouble(), 0.3 / std::sqrt(2.0), 0.01);
            EXPECT_NEAR(m["db"].toDouble(), 20 * std::log10(0.3 / std::sqrt(2.0)), 0.1);
            EXPECT_EQ(m["isSilent"], false);
            EXPECT_EQ(m["speechRate"].toDouble(), 0.0);
        }
    }
    // The bound skips an incomplete group at the end: with 25 entries the last group checked
    // starts at 21, and entry 24 is left alone.
    for (int i = 0; i + 2 < order.size(); i += 3) {
        EXPECT_EQ(order.mid(i, 3), (QStringList{"metrics", "raw_pcm", "chunk"})) << "block " << i / 3;
    }
    // The status "started" came with the first samples, before the first block's messages.
    int started = -1, firstMetrics = -1;
    // Keeps the first position of each kind; later matches don't move it.
    for (int i = 0; i < s.messages.size(); ++i) {
        if (started < 0 && s.messages[i]["status"] == "started") started = i;
        if (firstMetrics < 0 && s.messages[i]["type"] == "metrics") firstMetrics = i;
    }
    EXPECT_LT(started, firstMetrics);

    // Arming and setting up both filters come before the device is opened, so these four calls are
    // compared as one ordered list.
    EXPECT_EQ(assets.calls().mid(0, 4),
              (QStringList{"arm rate=16000 denoise=1 device=(null)", "hpf_init 100.0 0.707", "agc_init -18.0 400.0", "open"}));
    const QString log = readTextFile(logPath);
    EXPECT_TRUE(log.startsWith("[earlier run]\n")) << "the debug log is appended to";
    // Each fragment is looked for on its own, so neither the order of the log lines nor the text
    // around them is checked. The literals hold Cyrillic and must be decoded as UTF-8.
    for (const char* line : {"] [audio-isolate ] Isolate started", "loading: ", "mic split доступен (arm/open/release_stream) — least-privilege ON",
                             "wrapper_audio_arm(16000, denoise=1, deviceId=(null))", "DSP pipeline activated: HPF 100Hz + AGC -18dB",
                             "PortAudio inited (denoise=true)", "VAD model not found — running without VAD", "start reading (vad=false)",
                             "start confirmed: first samples=480", "open: capture-поток открыт (микрофон захвачен)",
                             "release_stream: микрофон отпущен (ctx armed)", "[FIX:mic-noise] rms=0.21"}) {
        EXPECT_TRUE(log.contains(QString::fromUtf8(line))) << line;
    }
}

// The early start is refused with an error but leaves the worker usable: the init after it
// succeeds.
TEST_F(AudioWorkerTest, SecondInitIsIgnoredAndStartNeedsInit) {
    StubAssets assets;
    Session s;
    s.send({{"cmd", "start"}});
    ASSERT_TRUE(s.waitFor("error"));
    EXPECT_EQ(s.firstError(), "start без init — вызовите init сначала");
    s.send({{"cmd", "init"}});
    ASSERT_TRUE(s.waitFor("status", "inited"));
    s.send({{"cmd", "init"}});
    s.send({{"cmd", "pause"}});  // answered, so the second init was handled before it
    ASSERT_TRUE(s.waitFor("status", "paused"));
    EXPECT_EQ(s.count("status", "inited"), 1);
    // One arm call for two inits shows that the second did not reach the capture library, beyond
    // sending no second status.
    EXPECT_EQ(assets.calls().filter("arm ").size(), 1);
}

TEST_F(AudioWorkerTest, BadRequestsAreIgnoredOrAnsweredWithTheFailure) {
    StubAssets assets;
    Session s;
    // A map without "cmd" and an unknown command both go unanswered. Commands are handled in
    // order, so once the error for the third arrives, the message count below proves the silence
    // of the first two.
    s.send({{"nocmd", 1}});
    s.send({{"cmd", "dance"}});
    // A string where the threshold should be a number makes reading the config fail, and the reply
    // names the command that failed.
    s.send({{"cmd", "config"}, {"config", QVariantMap{{"vadThreshold", "high"}}}});
    ASSERT_TRUE(s.waitFor("error"));
    EXPECT_TRUE(s.firstError().startsWith("Audio isolate cmd=config failure: ")) << s.firstError().toStdString();
    EXPECT_EQ(s.messages.size(), 2);  // the handshake and that error
    s.send({{"cmd", "init"}});
    EXPECT_TRUE(s.waitFor("status", "inited"));  // the worker lives on
}

TEST_F(AudioWorkerTest, PauseReleasesTheDeviceAndStartReopensIt) {
    StubAssets assets;
    Session s;
    s.send({{"cmd", "init"}});
    s.send({{"cmd", "start"}});
    ASSERT_TRUE(s.waitFor("chunk", {}, 2));
    s.send({{"cmd", "pause"}});
    ASSERT_TRUE(s.waitFor("status", "paused"));
    s.send({{"cmd", "start"}});
    // Two, because the first start's status is still in the list.
    ASSERT_TRUE(s.waitFor("status", "started", 2));
    s.send({{"cmd", "stop"}});
    // The test takes the end of the thread, not a status message, as the sign that "stop" is done;
    // only then is the list of calls complete.
    ASSERT_TRUE(waitUntil([&] { return s.port->isFinished(); }, 2000));
    const QStringList calls = assets.calls();
    // The anchored pattern keeps the device's life cycle and leaves out reads and filter calls
    // such as "hpf_free". One arm and two opens show that a pause gives the device back without
    // undoing init, so the second start just opens it again.
    EXPECT_EQ(calls.filter(QRegularExpression("^(arm|open|release_stream|stop|free)")),
              (QStringList{"arm rate=16000 denoise=1 device=(null)", "open", "release_stream", "open", "stop", "free"}));
    EXPECT_TRUE(calls.contains("hpf_free"));
    EXPECT_TRUE(calls.contains("agc_free"));
}

TEST_F(AudioWorkerTest, SystemAudioStartsAtOnceWithoutAgcAndToleratesSilence) {
    StubAssets assets;
    // The same mode makes a microphone session fail after 50 ticks without samples, as
    // AfterTheNoSamplesFailureTheEmitterIsGone checks. Here the system audio source must get past
    // that limit.
    env.set("VARNEL_STUB_OSPREY", "zero");
    AudioEngineConfig cfg = AudioEngineConfig{}.copyWith(kSystemAudioTapDeviceId, CaptureSource::systemAudio, false);
    const QString logPath = sandbox.path("sys.log");
    Session s(cfg, logPath);
    s.send({{"cmd", "init"}});
    s.send({{"cmd", "start"}});
    ASSERT_TRUE(s.waitFor("status", "started"));
    // 1,800 ms / 30 ms per block = 60 blocks, clear of the limit of 50.
    QTest::qWait(1800);  // more than 50 empty blocks
    EXPECT_EQ(s.count("error"), 0);
    // No samples means no block to measure, although the session counts as started.
    EXPECT_EQ(s.count("metrics"), 0);
    EXPECT_EQ(assets.calls().mid(0, 2),
              (QStringList{"arm rate=16000 denoise=0 device=__macos_system_audio_tap__", "hpf_init 100.0 0.707"}));
    EXPECT_TRUE(assets.calls().filter("agc_init").isEmpty());
    EXPECT_TRUE(readTextFile(logPath).contains("DSP pipeline activated: HPF 100Hz (AGC off: system channel)"));
}

TEST_F(AudioWorkerTest, LegacyLibraryKeepsTheDeviceOpenUntilStop) {
    StubAssets assets("legacy");
    const QString logPath = sandbox.path("legacy.log");
    Session s({}, logPath);
    s.send({{"cmd", "init"}});
    s.send({{"cmd", "start"}});
    ASSERT_TRUE(s.waitFor("chunk"));
    s.send({{"cmd", "pause"}});
    ASSERT_TRUE(s.waitFor("status", "paused"));
    s.send({{"cmd", "stop"}});
    ASSERT_TRUE(waitUntil([&] { return s.port->isFinished(); }, 2000));
    // Despite the pause there is no release between init and stop: this library has no separate
    // open and release, so init takes the device and stop gives it up. The anchor also keeps
    // "hpf_init" and "agc_init" out.
    EXPECT_EQ(assets.calls().filter(QRegularExpression("^(init|arm|open|release_stream|stop|free)")),
              (QStringList{"init rate=16000 denoise=1 device=(null)", "stop", "free"}));
    const QString log = readTextFile(logPath);
    EXPECT_TRUE(log.contains("mic split недоступен (старая .so) — legacy init/stop/free: "));
    EXPECT_TRUE(log.contains("wrapper_audio_init(16000, denoise=1, deviceId=(null))"));
}

// No "stop" is sent: closing the port must by itself end the read loop and run the full cleanup.
TEST_F(AudioWorkerTest, ClosingThePortStopsAReadingWorker) {
    StubAssets assets;
    Session s;
    s.send({{"cmd", "init"}});
    s.send({{"cmd", "start"}});
    ASSERT_TRUE(s.waitFor("chunk", {}, 3));
    s.port->close();
    EXPECT_TRUE(s.port->join(500));
    // The order matters: the capture stream is stopped and freed before the filters are.
    EXPECT_EQ(assets.calls().mid(assets.calls().size() - 4), (QStringList{"stop", "free", "hpf_free", "agc_free"}));
}

TEST_F(AudioWorkerTest, VoiceActivityCommandsActOnTheRunningEmitterOnly) {
    StubAssets assets;
    const QString logPath = sandbox.path("vad.log");
    {
        // An override of 0.99 is clamped to 0.95: the tone's 0.9 is no speech.
        Session s({}, logPath, true);
        s.send({{"cmd", "init"}});
        s.send({{"cmd", "start"}});
        // Sent after "start", because an override acts on a running emitter and is dropped without
        // one.
        s.send({{"cmd", "set_vad_threshold"}, {"value", 0.99}});
        // 20 blocks are 9,600 samples, or 600 ms of tone. Raw audio keeps flowing while nothing
        // counts as speech, so it serves as the clock for the two zero counts below.
        ASSERT_TRUE(s.waitFor("raw_pcm", {}, 20));
        EXPECT_EQ(s.count("vad_event"), 0);
        EXPECT_EQ(s.count("chunk"), 0);
        // A new config clears the override: speech starts.
        s.send({{"cmd", "config"}, {"config", AudioEngineConfig{}.toMap()}});
        ASSERT_TRUE(s.waitFor("vad_event"));
        for (const auto& m : s.messages) {
            if (m["type"] != "vad_event") continue;
            EXPECT_EQ(m["eventType"].toInt(), 0);  // speechStart
            break;
        }
        s.send({{"cmd", "pause"}});
        ASSERT_TRUE(s.waitFor("status", "paused"));
        // The pause sent the running segment as a padded final chunk.
        ASSERT_GE(s.count("chunk"), 1);
        // Chunks may also have gone out while speech ran, so the last one is taken: that is the
        // one the pause sent.
        QVariantMap last;
        for (const auto& m : s.messages)
            if (m["type"] == "chunk") last = m;
        EXPECT_EQ(last["isFinal"], true);
        EXPECT_EQ(last["pcmData"].value<QList<float>>().size() % 160, 0);

        // Sent while paused, an override is dropped: the next start detects speech.
        const int events = s.count("vad_event");
        s.send({{"cmd", "set_vad_threshold"}, {"value", 0.99}});
        s.send({{"cmd", "start"}});
        // The total includes the events already counted. Had the dropped override survived, 0.9
        // would stay under the clamped 0.95 and no new event would come.
        ASSERT_TRUE(s.waitFor("vad_event", {}, events + 1));
    }
    // Read after the inner scope, when the session's destructor has closed the worker and waited
    // for it.
    const QString log = readTextFile(logPath);
    EXPECT_TRUE(log.contains("VAD loaded: ")) << log.toStdString();
    EXPECT_TRUE(log.contains("start reading (vad=true)"));
    // The log shows the value as requested, 0.990, not the clamped 0.95.
    EXPECT_TRUE(log.contains("VAD threshold → 0.990 (AdaptiveVad)"));
    EXPECT_TRUE(log.contains("cfg-swap: vad=0.5 soft=384ms hard=1500ms greedy=800ms"));
    // Two overrides were sent but one was logged: the one sent while paused found no emitter.
    EXPECT_EQ(log.count("VAD threshold →"), 1);
}

TEST_F(AudioWorkerTest, DiagnosticModeCutsFixedWindows) {
    StubAssets assets;
    Session s({}, std::nullopt, true);
    s.send({{"cmd", "init"}});
    s.send({{"cmd", "start"}});
    s.send({{"cmd", "set_diagnostic_mode"}, {"enabled", true}, {"windowMs", 256}});  // 4,096 samples
    ASSERT_TRUE(s.waitFor("chunk", {}, 3));
    for (const auto& m : s.messages) {
        if (m["type"] != "chunk") continue;
        EXPECT_EQ(m["isFinal"], true);
        // 256 ms × 16 samples = 4,096, exactly 8 detector frames of 512. 4,096 / 160 = 25.6, so
        // the chunk is padded to 26 × 160 = 4,160.
        EXPECT_EQ(m["pcmData"].value<QList<float>>().size(), 4160);  // 8 frames, padded to 160
    }
    // The tone counts as speech at 0.9, yet fixed windows replace the speech events altogether.
    EXPECT_EQ(s.count("vad_event"), 0);
}

TEST_F(AudioWorkerTest, ABacklogAfterAStallIsDrainedWithinTwoReads) {
    StubAssets assets;
    env.set("VARNEL_STUB_OSPREY", "clock");
    Session s;
    s.send({{"cmd", "init"}});
    s.send({{"cmd", "start"}});
    // Waits well past the stall at the 20th read, so the reads that catch up are recorded too.
    ASSERT_TRUE(waitUntil([&] { return assets.calls().filter("read ms=").size() >= 40; }, 5000));
    s.send({{"cmd", "pause"}});
    ASSERT_TRUE(s.waitFor("status", "paused"));

    // "read ms=<duration> got=<samples> left=<backlog>", one per read.
    static const QRegularExpression line("^read ms=(\\d+) got=(\\d+) left=(-?\\d+)$");
    QList<int> left;
    qint64 read = 0;
    for (const QString& c : assets.calls()) {
        const auto m = line.match(c);
        if (!m.hasMatch()) continue;
        left << m.captured(3).toInt();
        read += m.captured(2).toLongLong();
    }
    // Guards the fixed indexes used below, up to 21.
    ASSERT_GE(left.size(), 24);
    // The 20th read waited 150 ms: 2,400 samples arrived meanwhile, less its own 480.
    EXPECT_GE(left[19], 1800);
    // Index 21 is the 22nd read. From a backlog of about 1,920, two reads of one 480-sample block
    // would leave at least 960, so falling under one block takes larger reads.
    EXPECT_LT(left[21], AudioWorker::kBlockSamples) << "backlog after two more reads: " << left[21];
    // Every sample read reached the main side.
    qint64 delivered = 0;
    for (const auto& m : s.messages)
        if (m["type"] == "raw_pcm") delivered += m["pcmData"].value<QList<float>>().size();
    // Exact equality shows the backlog was passed on, not thrown away to catch up. It needs the
    // finished pause, since a read still under way could appear on one side only.
    EXPECT_EQ(delivered, read);
}

TEST_F(AudioWorkerTest, ALostDeviceFinalisesTheSegmentAndStopsReading) {
    StubAssets assets;
    env.set("VARNEL_STUB_OSPREY", "lose");
    const QString logPath = sandbox.path("lost.log");
    Session s({}, logPath, true);
    s.send({{"cmd", "init"}});
    s.send({{"cmd", "start"}});
    // The error comes after a run of failed reads, 10 by the log line checked below, hence the
    // longer limit.
    ASSERT_TRUE(s.waitFor("error", {}, 1, 4000));
    EXPECT_EQ(s.firstError(),
              "Микрофон не отвечает — данные не поступают. Проверьте подключение устройства и разрешения.");
    // The speech segment open at the loss went out as a final chunk, before the error.
    int finalAt = -1, errorAt = -1;
    // finalAt keeps the last final chunk and errorAt the first error, so the comparison below
    // covers all final chunks.
    for (int i = 0; i < s.messages.size(); ++i) {
        if (s.messages[i]["type"] == "chunk" && s.messages[i]["isFinal"] == true) finalAt = i;
        if (errorAt < 0 && s.messages[i]["type"] == "error") errorAt = i;
    }
    // Without this check a missing chunk would leave finalAt at -1 and pass the comparison.
    ASSERT_GE(finalAt, 0) << "no final chunk";
    EXPECT_LT(finalAt, errorAt);
    // Reading stopped: no further reads, and the emitter is gone ("config" finds none).
    const int reads = s.count("raw_pcm");
    s.send({{"cmd", "config"}, {"config", AudioEngineConfig{}.toMap()}});
    // Answered after "config" has been handled, so the missing "cfg-swap" line means it found no
    // emitter, not that it was still waiting.
    s.send({{"cmd", "pause"}});
    ASSERT_TRUE(s.waitFor("status", "paused"));
    EXPECT_EQ(s.count("raw_pcm"), reads);
    EXPECT_EQ(s.count("error"), 1);
    const QString log = readTextFile(logPath);
    EXPECT_TRUE(log.contains("device lost: 10 failed reads after samples — capture stream потерян")) << log.toStdString();
    EXPECT_FALSE(log.contains("cfg-swap")) << log.toStdString();
}

// Unlike a lost device, this microphone never delivers a sample, so the start itself fails. The
// detector is on so that leftover emitter state would show in the log.
TEST_F(AudioWorkerTest, AfterTheNoSamplesFailureTheEmitterIsGone) {
    StubAssets assets;
    env.set("VARNEL_STUB_OSPREY", "zero");
    const QString logPath = sandbox.path("nosamples.log");
    Session s({}, logPath, true);
    s.send({{"cmd", "init"}});
    s.send({{"cmd", "start"}});
    ASSERT_TRUE(s.waitFor("error", {}, 1, 4000));
    s.send({{"cmd", "config"}, {"config", AudioEngineConfig{}.toMap()}});
    s.send({{"cmd", "set_vad_threshold"}, {"value", 0.7}});
    // Still answered after the failed start, which marks both commands before it as handled.
    s.send({{"cmd", "pause"}});
    ASSERT_TRUE(s.waitFor("status", "paused"));
    const QString log = readTextFile(logPath);
    EXPECT_TRUE(log.contains("start failed: no samples for 50 ticks")) << log.toStdString();
    EXPECT_FALSE(log.contains("cfg-swap")) << log.toStdString();
    EXPECT_FALSE(log.contains("VAD threshold →")) << log.toStdString();
}

namespace {

// The samples of every raw_pcm message, in all.
qint64 deliveredSamples(const Session& s) {
    // Adds up samples, not messages, because a read that works off a backlog can carry more than
    // one block.
    qint64 n = 0;
    for (const auto& m : s.messages)
        if (m["type"] == "raw_pcm") n += m["pcmData"].value<QList<float>>().size();
    return n;
}

qint64 steadyNowUs() {
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// When the stand-in's clock device opened ("opened us=…"), or -1.
qint64 openedUs(const StubAssets& assets) {
    static const QRegularExpression line("^opened us=(\\d+)$");
    for (const QString& c : assets.calls())
        if (const auto m = line.match(c); m.hasMatch()) return m.captured(1).toLongLong();
    // The caller asserts a value above 0, so a missing line fails there instead of giving a
    // senseless duration.
    return -1;
}

}  // namespace

// A loaded sound server hands the audio over 400 ms late: at the pause the
// last 400 ms before the stop moment are still on their way. The pause waits
// for them, so the segment holds every sample up to the stop.
TEST_F(AudioWorkerTest, ThePauseTakesTheAudioStillOnItsWayUpToTheStopMoment) {
    StubAssets assets;
    env.set("VARNEL_STUB_OSPREY", "late");
    const QString logPath = sandbox.path("late.log");
    Session s({}, logPath);
    s.send({{"cmd", "init"}});
    s.send({{"cmd", "start"}});
    // Well past the stall at the 20th read: the delivery trails by 400 ms.
    ASSERT_TRUE(waitUntil([&] { return s.count("raw_pcm") >= 40; }, 20000));
    // Taken right before the command is sent. The worker gets this moment in "atUs", so its wait
    // aims at the stop itself and not at the time the command is handled.
    const qint64 stopUs = steadyNowUs();
    s.send({{"cmd", "pause"}, {"atUs", stopUs}});
    ASSERT_TRUE(s.waitFor("status", "paused", 1, 20000));

    const qint64 opened = openedUs(assets);
    ASSERT_GT(opened, 0) << assets.calls().join('\n').toStdString();
    // Samples the device made between opening and the stop: 2 s give 2,000,000 × 16,000 /
    // 1,000,000 = 32,000.
    const qint64 produced = (stopUs - opened) * AudioWorker::kSampleRate / 1000000;
    // Short of it only by the allowance for a slow device clock and one
    // block, and a millisecond for reading the clocks: the worker ends the
    // wait with the read that reaches its allowance, which may land a few
    // samples either side of this one's. Without the wait it would be short
    // by the 400 ms.
    const qint64 clockReads = AudioWorker::kSampleRate / 1000;
    // For 32,000 produced the floor is 32,000 - 64 - 480 - 16 = 31,440. A pause without the wait
    // would lack 6,400 samples and reach about 25,600.
    EXPECT_GE(deliveredSamples(s), produced - produced / 500 - AudioWorker::kBlockSamples - clockReads)
        << "produced by the stop: " << produced << "\n"
        << readTextFile(logPath).toStdString();
    EXPECT_TRUE(assets.calls().contains("release_stream"));
}

// A device that stops delivering before the stop moment (a stalled server,
// a device gone quiet): the pause waits a bounded time, then ends with what
// came and releases the device.
TEST_F(AudioWorkerTest, ThePauseEndsWhenTheAudioDueNeverComes) {
    StubAssets assets;
    env.set("VARNEL_STUB_OSPREY", "hold");
    const QString logPath = sandbox.path("hold.log");
    Session s({}, logPath);
    s.send({{"cmd", "init"}});
    s.send({{"cmd", "start"}});
    ASSERT_TRUE(waitUntil([&] { return s.count("raw_pcm") >= 20; }, 20000));
    // Three block lengths put the stop moment about 90 ms past the last audio, so some is surely
    // still due when the pause begins.
    QTest::qWait(3 * AudioWorker::kBlockMs);  // nothing more arrives meanwhile
    s.send({{"cmd", "pause"}, {"atUs", steadyNowUs()}});
    ASSERT_TRUE(s.waitFor("status", "paused", 1, 20000)) << "the pause hangs";
    const QString log = readTextFile(logPath);
    // The pattern asks for a shortfall that doesn't start with 0, so it matches a wait that gave
    // up and not one that got all its samples.
    static const QRegularExpression waited("pause: tail waited \\d+ ms for late samples, [1-9]\\d* short");
    EXPECT_TRUE(log.contains(waited)) << log.toStdString();
    // The device must be given back on this path as well, not just when the audio due arrives.
    EXPECT_TRUE(assets.calls().contains("release_stream"));
}
