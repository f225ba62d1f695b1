// One dictation's streaming side on the private PulseAudio server: libosprey
// captures what is played into the fixture's microphone, Silero (ONNX Runtime
// through libkestrel) frames it in the audio worker, and the stream controller
// hands the chunks to a scripted recogniser in a real engine worker.
#include "audio/AudioEngineV3.h"
#include "audio/AudioTestSupport.h"  // tests/audio
#include "audio/PulseTestSupport.h"  // tests/audio
#include "core/AppPaths.h"
#include "core/Async.h"
#include "core/FileLogger.h"
#include "dictation/AdaptiveVadThreshold.h"
#include "dictation/AudioQualityWindow.h"
#include "dictation/AudioSession.h"
#include "dictation/RecordingStreamController.h"
#include "dictation/VadStateTracker.h"
#include "platform/linux/LinuxAudioDevice.h"
#include "runtime/RuntimePathResolver.h"
#include "standins/StandinAudioRecorderService.h"
#include "stt/IsolateSttEngine.h"
#include "support/LogCapture.h"
#include "support/ScriptedSttEngine.h"
#include "support/TestSupport.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTest>
#include <gtest/gtest.h>

#include <mutex>

using namespace varnel;
using namespace varnel::test;

namespace {

TEST(StreamControllerPipelineTest, ASentenceAndSilenceGiveOneSegmentAndTheChunksInOrder) {
    UserDirsSandbox sandbox;
    LogCapture log;
    const QString micSink = requiredEnv("VARNEL_PULSE_MIC_SINK");
    requiredEnv("PULSE_SERVER");
    ASSERT_FALSE(micSink.isEmpty());
    ASSERT_TRUE(stageSileroVad());
    for (const char* lib : {"libs-audio/libosprey.so", "libs-stt/libkestrel.so", "libs-stt/libonnxruntime.so"}) {
        ASSERT_TRUE(QFileInfo::exists(AppPaths::assetBaseDir() + lib))
            << lib << " is not staged in " << AppPaths::assetBaseDir().toStdString();
    }
    // The sentence, then 2 s of silence (the hard pause is 1.5 s).
    const QString played = sandbox.path("played.wav");
    ASSERT_TRUE(writeSpokenWav(played, "The quick brown fox jumps over the lazy dog near the river bank.", 2.0));

    // The recogniser notes every chunk it is given, on its own thread.
    std::mutex mutex;
    QList<qint64> received;
    auto script = std::make_shared<ScriptedSttEngineScript>();
    script->onChunk = [&](ScriptedSttEngine&, const AudioChunk& c) {
        std::lock_guard<std::mutex> lock(mutex);
        received << c.timestamp.count();
    };
    auto recogniser = std::make_shared<IsolateSttEngine>(SttEngineType::gigaamRnnt, sandbox.path("assets"), std::nullopt,
                                                         ScriptedSttEngine::creator(script));
    awaitFuture(recogniser->init({}), 30000);

    auto engine = std::make_shared<AudioEngineV3>(nullptr, RuntimePathResolver::forAppPaths(AppPaths::assetBaseDir()));
    auto session = std::make_shared<AudioSession>(engine, std::make_shared<LinuxAudioDevice>());
    auto vad = std::make_shared<VadStateTracker>();
    auto debugLog = FileLogger::openPath(sandbox.path("debug.log"));
    RecordingStreamController controller(engine, session, vad, std::make_shared<AudioQualityWindow>(),
                                         std::make_shared<AdaptiveVadThreshold>(),
                                         std::make_shared<StandinAudioRecorderService>(), debugLog);
    controller.setEngine(recogniser);

    QList<VadState> states;
    vad->states().listen([&](VadState s) { states << s; });
    QList<qint64> captured;
    QList<VadEventType> events;
    QStringList errors;
    engine->chunks().listen([&](const AudioChunk& c) { captured << c.timestamp.count(); });
    engine->vadEvents().listen([&](const VadEvent& e) { events << e.type; });
    engine->errors().listen([&](const QString& e) { errors << e; });

    ASSERT_TRUE(awaitFuture(controller.startRecording(), 20000)) << log.text().toStdString();
    QTest::qWait(700);  // silence first: the pre-roll fills
    ASSERT_TRUE(runTool("paplay", {"--device=" + micSink, played}));
    waitUntil([&] { return !events.isEmpty() && events.last() == VadEventType::speechEnd; }, 4000);
    QTest::qWait(300);
    awaitFuture(controller.stopRecording(), 20000);

    EXPECT_TRUE(errors.isEmpty()) << errors.join("; ").toStdString();
    EXPECT_EQ(events, (QList<VadEventType>{VadEventType::speechStart, VadEventType::speechEnd}));
    EXPECT_EQ(states, (QList<VadState>{VadState::listening, VadState::speaking, VadState::listening,
                                       VadState::finalizing}));
    EXPECT_EQ(vad->state(), VadState::finalizing);
    EXPECT_EQ(script->journal->count("endSegment"), events.count(VadEventType::speechEnd));
    EXPECT_EQ(script->journal->count("endStream"), 1);
    ASSERT_FALSE(captured.isEmpty());
    {
        std::lock_guard<std::mutex> lock(mutex);
        EXPECT_EQ(received, captured) << "every chunk, in arrival order";
    }
    for (qsizetype i = 1; i < captured.size(); ++i) EXPECT_GT(captured[i], captured[i - 1]) << "chunk " << i;
    EXPECT_EQ(controller.chunkCount(), captured.size());

    awaitFuture(recogniser->dispose(), 30000);
    awaitFuture(session->release(), 30000);
}

}  // namespace
