// The whole capture road on a private PulseAudio server: libosprey captures
// the default source while an espeak-ng sentence plays into it, the worker
// filters and frames it, the Silero detector (ONNX Runtime through the built
// libkestrel) scores it, and the engine client delivers the chunks and events.
#include "AudioTestSupport.h"
#include "PulseTestSupport.h"
#include "StallRun.h"
#include "audio/AudioEngineV3.h"
#include "core/AppPaths.h"
#include "core/Async.h"
#include "core/FileLogger.h"
#include "runtime/RuntimePathResolver.h"
#include "support/LogCapture.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTest>
#include <cstdio>
#include <gtest/gtest.h>

using namespace varnel;
using namespace varnel::test;

namespace {

struct Recorded {
    std::vector<AudioChunk> chunks;
    std::vector<VadEvent> events;
    QStringList errors;
};

class AudioPipelineTest : public ::testing::Test {
protected:
    void SetUp() override {
        micSink_ = requiredEnv("VARNEL_PULSE_MIC_SINK");
        requiredEnv("PULSE_SERVER");
        ASSERT_FALSE(micSink_.isEmpty());
        // The VAD model where the support directory keeps it (setup fetched it into .deps).
        ASSERT_TRUE(stageSileroVad());
        ASSERT_TRUE(QFileInfo::exists(AppPaths::assetBaseDir() + "libs-audio/libosprey.so"))
            << "libosprey.so is not staged in " << AppPaths::assetBaseDir().toStdString();
    }

    UserDirsSandbox sandbox_;
    QString micSink_;
};

}  // namespace

TEST_F(AudioPipelineTest, ASentenceThenSilenceGivesOneUtterance) {
    for (const char* lib : {"libs-stt/libkestrel.so", "libs-stt/libonnxruntime.so"}) {
        ASSERT_TRUE(QFileInfo::exists(AppPaths::assetBaseDir() + lib))
            << lib << " is not staged in " << AppPaths::assetBaseDir().toStdString();
    }
    const QString wav = sandbox_.path("sentence.wav");
    ASSERT_TRUE(runTool("espeak-ng", {"-w", wav, "The quick brown fox jumps over the lazy dog near the river bank."}));

    LogCapture printed;
    // The worker's debug log (on with a logger that has a file).
    auto logger = FileLogger::openPath(sandbox_.path("stt.log"));
    ASSERT_TRUE(logger->hasSink());
    AudioEngineV3 engine(logger, RuntimePathResolver::forAppPaths(AppPaths::assetBaseDir()));
    Recorded r;
    engine.chunks().listen([&](const AudioChunk& c) { r.chunks.push_back(c); });
    engine.vadEvents().listen([&](const VadEvent& e) { r.events.push_back(e); });
    engine.errors().listen([&](const QString& t) { r.errors << t; });
    awaitFuture(engine.start(), 10000);
    QTest::qWait(700);  // silence before the speech: the pre-roll fills
    ASSERT_TRUE(r.events.empty()) << "speech detected in silence";

    ASSERT_TRUE(runTool("paplay", {"--device=" + micSink_, wav}));
    // 2 s of silence follow (the hard pause is 1.5 s).
    waitUntil([&] { return !r.events.empty() && r.events.back().type == VadEventType::speechEnd; }, 4000);
    QTest::qWait(500);
    awaitFuture(engine.dispose(), 5000);

    EXPECT_TRUE(r.errors.isEmpty()) << r.errors.join("; ").toStdString();
    const QStringList logs = QDir(AppPaths::logsDir()).entryList({"debug_*_isolate.log"});
    ASSERT_EQ(logs.size(), 1);
    const QString workerLog = readTextFile(AppPaths::logsDir() + "/" + logs[0]);
    EXPECT_TRUE(workerLog.contains("libonnxruntime.so preloaded: " + AppPaths::assetBaseDir() + "libs-stt/libonnxruntime.so"))
        << workerLog.toStdString();
    EXPECT_TRUE(workerLog.contains("VAD loaded: " + AppPaths::dataDir() + "/models/stt/silero-vad-v5.onnx"));
    ASSERT_EQ(r.events.size(), 2u) << "events: " << r.events.size();
    EXPECT_EQ(r.events[0].type, VadEventType::speechStart);
    EXPECT_EQ(r.events[1].type, VadEventType::speechEnd);
    ASSERT_FALSE(r.chunks.empty());
    int finals = 0;
    for (size_t i = 0; i < r.chunks.size(); ++i) {
        const AudioChunk& c = r.chunks[i];
        EXPECT_EQ(c.samples.size() % 160, 0) << "chunk " << i;
        EXPECT_EQ(c.frameCount, c.samples.size() / 160);
        if (c.isFinal) ++finals;
        if (i > 0) {
            // Timestamps rise, each chunk starting where the one before ended.
            const AudioChunk& p = r.chunks[i - 1];
            EXPECT_GT(c.timestamp, p.timestamp);
            EXPECT_EQ(c.timestamp, p.timestamp + std::chrono::microseconds(p.samples.size() * 1000000LL / 16000));
        }
    }
    EXPECT_EQ(finals, 1);
    EXPECT_TRUE(r.chunks.back().isFinal);
    EXPECT_EQ(r.chunks.front().timestamp, r.events[0].timestamp);
    EXPECT_GT(r.events[1].timestamp, r.chunks.back().timestamp);
    EXPECT_TRUE(printed.has("[chunk_emitter] Pre-roll: prepended 4800 samples (300ms)"));
    // The utterance is about as long as the sentence (3.7 s) plus the pause.
    qint64 total = 0;
    for (const auto& c : r.chunks) total += c.samples.size();
    EXPECT_GT(total, 16000 * 3);
    EXPECT_LT(total, 16000 * 7);
}

// A worker that stalls for 200 ms after every 10 s of audio loses nothing: it
// drains the backlog instead of falling behind for ever. Counted in stream
// samples between two tone bursts played 60 s apart, not by the clock.
TEST(AudioStallTest, StallsOf200MsEvery10SecondsLoseNoSamples) {
    UserDirsSandbox sandbox;
    const QString micSink = requiredEnv("VARNEL_PULSE_MIC_SINK");
    ASSERT_FALSE(micSink.isEmpty());
    ASSERT_TRUE(QFileInfo::exists(AppPaths::assetBaseDir() + "libs-audio/libosprey.so"));
    const StallRunResult r = runStalledCapture(micSink, 60, 10, 200);
    ASSERT_TRUE(r.problem.isEmpty()) << r.problem.toStdString();
    std::printf("samples between the bursts: %lld captured, %lld played; %d stalls; standing backlog %d\n",
                static_cast<long long>(r.measured), static_cast<long long>(r.expected), r.stalls, r.finalBacklog);
    EXPECT_GE(r.stalls, 5);
    ASSERT_GE(r.measured, 0) << "the bursts were not found in " << r.delivered << " samples";
    EXPECT_NEAR(static_cast<double>(r.measured), static_cast<double>(r.expected), 480.0);
    EXPECT_GE(r.finalBacklog, 0);
    EXPECT_LE(r.finalBacklog, 480);
}
