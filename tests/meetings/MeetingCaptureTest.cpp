// The meeting capture over scripted audio workers, the real recorder and
// the snapshot decoder over scripted engines on a manual clock.
#include "MeetingRigs.h"
#include "audio/AudioEngineV3.h"
#include "audio/AudioRecorderService.h"
#include "audio/StereoWav.h"
#include "audio/WavReader.h"
#include "core/Async.h"
#include "meetings/MeetingCaptureController.h"
#include "meetings/SystemSnapshotDecoder.h"
#include "platform/AudioDevicePort.h"
#include "support/ManualEngineClock.h"
#include "support/ScriptedSttEngine.h"
#include "support/TestSupport.h"
#include "../audio/AudioTestSupport.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace varnel;
using namespace varnel::test;

namespace {

// The sandbox belongs to the fixture, so gtest builds a new one for each test and destroys it only
// after the test body, when the rig declared inside that body is already gone.
struct MeetingCaptureTest : ::testing::Test {
    UserDirsSandbox sandbox;
};

}  // namespace

// Calls the two profile functions directly, with no rig. The profiles share the soft pause, the
// greedy threshold and disabled denoising. They differ in the hard pause (1500 ms against 600 ms),
// the capture source and the device id, which the microphone profile leaves unset.
TEST_F(MeetingCaptureTest, TheProfilesAreTheMeetingsOwn) {
    const AudioEngineConfig mic = meetingMicProfile();
    EXPECT_FALSE(mic.denoiseEnabled);
    EXPECT_EQ(mic.softPauseMs, 384);
    EXPECT_EQ(mic.hardPauseMs, 1500);
    EXPECT_EQ(mic.greedyThresholdMs, 800);
    EXPECT_EQ(mic.deviceId, std::nullopt);
    EXPECT_EQ(mic.captureSource, CaptureSource::mic);
    const AudioEngineConfig system = meetingSystemProfile(QStringLiteral("out.monitor"));
    EXPECT_FALSE(system.denoiseEnabled);
    EXPECT_EQ(system.softPauseMs, 384);
    EXPECT_EQ(system.hardPauseMs, 600);
    EXPECT_EQ(system.greedyThresholdMs, 800);
    EXPECT_EQ(system.deviceId, QStringLiteral("out.monitor"));
    EXPECT_EQ(system.captureSource, CaptureSource::systemAudio);
}

TEST_F(MeetingCaptureTest, ARecordingHoldsBothChannelsAndARepeatedStartStartsNothing) {
    CaptureRig rig;
    // Two presses while the engines come up make one start.
    QFuture<bool> first = rig.controller->start();
    // Called before the first future is awaited, so it meets a start still under way. Both futures
    // must give true, while the counts below must show a single start.
    QFuture<bool> second = rig.controller->start();
    EXPECT_TRUE(awaitFuture(first, 15000));
    EXPECT_TRUE(awaitFuture(second, 15000));
    EXPECT_EQ(rig.micWorker.spawnCount(), 1);
    // filter() keeps the lines that contain the text, so a size of 1 checks how often it was
    // logged, not just that it was.
    EXPECT_EQ(rig.lines.filter(QStringLiteral("зафиксирован до старта движков")).size(), 1);
    EXPECT_TRUE(rig.logged(QStringLiteral("[MeetingCapture] start: mic+system захват активен")));
    EXPECT_TRUE(rig.logged(QStringLiteral(" зафиксирован до старта движков")));
    // The id comes from FakeDevices::source. Comparing the whole list also proves that two calls
    // to start() routed the capture only once.
    EXPECT_EQ(rig.devices->routed, QStringList{QStringLiteral("null_out.monitor")});
    EXPECT_EQ(rig.system->config().deviceId, QStringLiteral("null_out.monitor"));
    // 600 is the hard pause of the system profile; the microphone's is 1500, so a mix-up of the
    // two would show here.
    EXPECT_EQ(rig.system->config().hardPauseMs, 600);
    // Start while capturing: true, and no engine is asked again.
    const int micStarts = rig.micWorker.commands().count(QStringLiteral("start"));
    // The count is compared with the one taken just before, so the check does not depend on how
    // many start commands the first start sent.
    EXPECT_TRUE(rig.start());
    EXPECT_EQ(rig.micWorker.commands().count(QStringLiteral("start")), micStarts);
    EXPECT_EQ(rig.systemWorker.spawnCount(), 1);

    // Both chunks get one timestamp, so they cover the same stretch of the recording. The levels
    // differ in sign and size, so swapped or mixed channels could not pass the checks at the end.
    const qint64 at = CaptureRig::nowUs();
    rig.mic->timestampedRawPcm().add(TimestampedPcm{QList<float>(1600, 0.25f), at});
    rig.system->timestampedRawPcm().add(TimestampedPcm{QList<float>(1600, -0.5f), at});
    const std::optional<QString> path = awaitFuture(rig.controller->stop(), 15000);
    ASSERT_TRUE(path);
    EXPECT_TRUE(QFileInfo(*path).fileName().startsWith(QStringLiteral("rec_")));
    EXPECT_TRUE(rig.logged(QStringLiteral("[MeetingCapture] stop: WAV=") + *path));
    EXPECT_FALSE(rig.controller->isCapturing());
    EXPECT_FALSE(rig.mic->isCapturing());
    EXPECT_FALSE(rig.system->isCapturing());
    QFile file(*path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const StereoWav::Channels channels = StereoWav::parse(file.readAll());
    // Fatal on failure, because last() below must not be called on an empty list. The file may be
    // longer than the chunk, so the length is a lower bound and the samples are read from the end.
    ASSERT_GE(channels.microphone.size(), 1600);
    EXPECT_EQ(channels.microphone.size(), channels.system.size());
    EXPECT_NEAR(channels.microphone.last(), 0.25f, 1e-3);
    EXPECT_NEAR(channels.system.last(), -0.5f, 1e-3);
}

// Each row breaks the start at another point. A new rig is built for each row, so commands, spawn
// counts and log lines begin empty.
TEST_F(MeetingCaptureTest, AFailedStartStopsWhatHadStartedAndKeepsNothing) {
    struct Case {
        const char* name;
        bool systemFails;
        bool recorderFails;
        bool noSource;
        const char* line;
        // Whether the microphone worker must have received "pause", which is the trace that a
        // rollback leaves in its command list.
        bool micWasStarted;
    } cases[] = {
        {"system fails after the microphone", true, false, false,
         "[MeetingCapture] start fail (mic=true, system=false): монитор недоступен — rollback", true},
        {"recorder fails", false, true, false, "[MeetingCapture] start fail (mic=true, system=true): диск полон — rollback",
         true},
        {"no system-audio source", false, false, true,
         "[MeetingCapture] start fail (mic=false, system=false): нет источника системного звука — rollback", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedWorker::Script systemScript;
        // The scripted answer starts with "error:", and the text after it is the reason that the
        // expected log line repeats.
        if (c.systemFails) systemScript.startAnswer = QStringLiteral("error:монитор недоступен");
        CaptureRig rig(systemScript, c.recorderFails);
        // The lookup future still succeeds but now holds nullopt, so the start has to treat a
        // missing id as a failure by itself.
        if (c.noSource) rig.devices->source.reset();
        EXPECT_FALSE(rig.start());
        // QStringList::contains compares whole lines, unlike rig.logged(), which accepts a part.
        // The mic and system flags in the line must therefore match the stage that the start had
        // reached.
        EXPECT_TRUE(rig.lines.contains(QString::fromUtf8(c.line))) << rig.lines.join('\n').toStdString();
        EXPECT_FALSE(rig.controller->isCapturing());
        EXPECT_FALSE(rig.mic->isCapturing());
        EXPECT_FALSE(rig.system->isCapturing());
        // Checked in both directions: a microphone that had started must be paused, and one that
        // never started must not be sent a pause.
        EXPECT_EQ(rig.micWorker.commands().contains(QStringLiteral("pause")), c.micWasStarted);
        // When the recorder fails both engines are already running, so the rollback has to reach
        // the system worker too.
        if (c.recorderFails) EXPECT_TRUE(rig.systemWorker.commands().contains(QStringLiteral("pause")));
        // The default input never stands in for the system audio.
        if (c.noSource) EXPECT_EQ(rig.micWorker.spawnCount() + rig.systemWorker.spawnCount(), 0);
        EXPECT_FALSE(rig.recorder->isRecording());
        EXPECT_TRUE(rig.recordings().isEmpty()) << rig.recordings().join(' ').toStdString();
        // After a rollback the controller must behave as if idle: stop() gives no path and does
        // not hang.
        EXPECT_EQ(awaitFuture(rig.controller->stop(), 1000), std::nullopt);
    }
}

TEST_F(MeetingCaptureTest, StopAndCancelWhileIdleReturnAtOnce) {
    CaptureRig rig;
    QFuture<std::optional<QString>> stopped = rig.controller->stop();
    // Looked at right after the call, with no wait in between, so the future must already be
    // finished when it is returned. That also makes result() below return without blocking.
    EXPECT_TRUE(stopped.isFinished());
    EXPECT_EQ(stopped.result(), std::nullopt);
    EXPECT_TRUE(rig.controller->cancel().isFinished());
    EXPECT_EQ(rig.micWorker.spawnCount(), 0);
}

TEST_F(MeetingCaptureTest, CancelEndsCaptureWithoutAFile) {
    CaptureRig rig;
    ASSERT_TRUE(rig.start());
    // Some audio is passed in first, so that the empty folder at the end shows a recording thrown
    // away and not one that never had samples.
    rig.mic->timestampedRawPcm().add(TimestampedPcm{QList<float>(1600, 0.25f), CaptureRig::nowUs()});
    awaitFuture(rig.controller->cancel(), 15000);
    EXPECT_FALSE(rig.controller->isCapturing());
    EXPECT_FALSE(rig.mic->isCapturing());
    EXPECT_FALSE(rig.system->isCapturing());
    EXPECT_TRUE(rig.recordings().isEmpty()) << rig.recordings().join(' ').toStdString();
}

TEST_F(MeetingCaptureTest, SystemBurstsBecomeHints) {
    struct Case {
        const char* name;
        // An empty list makes burst() send speechStart and speechEnd with no audio between them.
        QList<float> samples;
        ScriptedSttEngineScript::Action endSegment;
        // Copied to the rig, whose configFor answers nullopt when this is false. The decode must
        // then be skipped before an engine is created.
        bool hasConfig;
        // The text expected after trimming: "  добрый день " must arrive as "добрый день", and a
        // final of blanks only must give no hint.
        std::optional<QString> hint;
        const char* line;  // a line of the decoder's
        // How many engines the burst may create, and so how many must be disposed. Zero also means
        // there is no dispose to wait for.
        int engines;
    } cases[] = {
        {"a burst with speech", QList<float>(8000, 0.1f), ScriptedSttEngine::emittingFinal(QStringLiteral("  добрый день ")),
         true, QStringLiteral("добрый день"), "channel=system event=triggered duration=0.5s", 1},
        {"speechEnd with nothing collected", {}, ScriptedSttEngine::emittingFinal(QStringLiteral("x")), true, std::nullopt,
         nullptr, 0},
        {"a blank final", QList<float>(1600, 0.1f), ScriptedSttEngine::emittingFinal(QStringLiteral("   ")), true,
         std::nullopt, "channel=system event=decoded chars=0", 1},
        {"no configuration", QList<float>(1600, 0.1f), ScriptedSttEngine::emittingFinal(QStringLiteral("x")), false,
         std::nullopt, "channel=system event=skipped (нет конфига для whisper)", 0},
        {"a failing decode", QList<float>(1600, 0.1f), ScriptedSttEngine::failing(QStringLiteral("сбой")), true,
         std::nullopt, "channel=system event=skipped (ошибка decode: сбой)", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CaptureRig rig;
        rig.hasConfig = c.hasConfig;
        // Set before the burst, since the engine created for the decode works from this shared
        // script.
        rig.script->actions["endSegment"] = c.endSegment;
        ASSERT_TRUE(rig.start());
        rig.burst(c.samples);
        if (c.engines) {
            // A dispose in the journal shows that the decode has run to its end, including the row
            // where it fails.
            ASSERT_TRUE(waitUntil([&] { return rig.script->journal->count(QStringLiteral("dispose")) == 1; }, 5000));
        }
        ASSERT_TRUE(waitUntil([&] { return !rig.decoder->isBusy(QStringLiteral("system")); }, 5000));
        // Handles what is still queued on this thread before the hints are compared, so a late
        // hint cannot slip past the rows that expect none.
        QCoreApplication::processEvents();
        // Joining with '|' also catches duplicates: two hints would read "добрый день|добрый день"
        // and fail the comparison.
        EXPECT_EQ(rig.hints.isEmpty() ? std::nullopt : std::optional<QString>(rig.hints.join('|')), c.hint);
        EXPECT_EQ(rig.script->journal->count(QStringLiteral("create")), c.engines);
        if (c.line) {
            EXPECT_TRUE(rig.logged(QStringLiteral("[MeetingCaptureController.liveHint] ") + QString::fromUtf8(c.line)))
                << rig.lines.join('\n').toStdString();
        }
        // Whatever the decode gave, its engine is gone.
        EXPECT_EQ(rig.script->journal->count(QStringLiteral("dispose")), c.engines);
        awaitFuture(rig.controller->cancel(), 15000);
    }
}

TEST_F(MeetingCaptureTest, ABurstEndingDuringADecodeIsDropped) {
    CaptureRig rig;
    // Keeps the first decode open for as long as the test needs. QPromise can only be moved, so it
    // is shared in order to be captured by a copyable lambda.
    auto held = std::make_shared<QPromise<void>>();
    held->start();
    int segments = 0;
    rig.script->actions["endSegment"] = [held, &segments](ScriptedSttEngine* engine) -> QFuture<void> {
        ++segments;
        // The final is given while the segment's future is still pending, so the phrase is there
        // but the decode is not over.
        engine->emitFinal(ScriptedSttEngine::finalResult(QStringLiteral("первая фраза")));
        return held->future();
    };
    ASSERT_TRUE(rig.start());
    rig.burst(QList<float>(3200, 0.1f));
    // Fatal, because the second burst proves something only if it ends while the decoder is busy.
    ASSERT_TRUE(rig.decoder->isBusy(QStringLiteral("system")));
    rig.burst(QList<float>(3200, 0.1f));
    EXPECT_TRUE(rig.logged(
        QStringLiteral("[MeetingCaptureController.liveHint] channel=system event=skipped (предыдущий снэпшот ещё декодируется)")));
    held->finish();
    ASSERT_TRUE(waitUntil([&] { return rig.script->journal->count(QStringLiteral("dispose")) == 1; }, 5000));
    QCoreApplication::processEvents();
    EXPECT_EQ(rig.hints, QStringList{QStringLiteral("первая фраза")});
    // One engine and one segment in total: the second burst was not put aside and decoded after
    // the first.
    EXPECT_EQ(rig.script->journal->count(QStringLiteral("create")), 1);
    EXPECT_EQ(segments, 1);
    awaitFuture(rig.controller->cancel(), 15000);
}

TEST_F(MeetingCaptureTest, NoFinalWithinFifteenSecondsGivesNoHintAndTheEngineIsDisposed) {
    CaptureRig rig;
    ASSERT_TRUE(rig.start());
    rig.burst(QList<float>(3200, 0.1f));
    // The manual clock is moved only once endSegment is in the journal, so the time does not run
    // out before the engine was asked for its final.
    ASSERT_TRUE(waitUntil([&] { return rig.script->journal->count(QStringLiteral("endSegment")) == 1; }, 5000));
    // Stops one millisecond short of the limit, where the decoder must still be waiting. The last
    // millisecond below then ends the wait, so the limit is checked from both sides.
    rig.clock->advance(std::chrono::milliseconds(SystemSnapshotDecoder::kFinalWaitMs - 1));
    QCoreApplication::processEvents();
    EXPECT_TRUE(rig.decoder->isBusy(QStringLiteral("system")));
    EXPECT_EQ(rig.script->journal->count(QStringLiteral("dispose")), 0);
    rig.clock->advance(std::chrono::milliseconds(1));
    ASSERT_TRUE(waitUntil([&] { return rig.script->journal->count(QStringLiteral("dispose")) == 1; }, 5000));
    EXPECT_FALSE(rig.decoder->isBusy(QStringLiteral("system")));
    EXPECT_TRUE(rig.hints.isEmpty());
    // A wait that runs out is logged like a blank final, with zero characters, and not as a
    // skipped burst.
    EXPECT_TRUE(rig.logged(QStringLiteral("channel=system event=decoded chars=0")));
    EXPECT_EQ(rig.script->journal->count(QStringLiteral("endStream")), 1);
    awaitFuture(rig.controller->cancel(), 15000);
}
