// The meeting screen's controller on a manual clock, over the capture on
// scripted audio workers with the real recorder, and the transcription
// runner over scripted jobs with the real history database.
#include "MeetingRigs.h"
#include "core/AppPaths.h"
#include "meetings/MeetingPipelineBusy.h"
#include "meetings/MeetingScreenController.h"
#include "meetings/MeetingSummary.h"
#include "meetings/MeetingTranscriptionRunner.h"
#include "platform/linux/LinuxPaths.h"
#include "core/settings/EncryptedPreferences.h"
#include "core/settings/PreferencesStore.h"
#include "core/settings/SettingsService.h"
#include "platform/linux/FileKeyring.h"
#include "storage/HistoryService.h"
#include "storage/security/EncryptionService.h"
#include "support/TestSupport.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSignalSpy>
#include <gtest/gtest.h>

using namespace varnel;
using namespace varnel::test;
using namespace std::chrono_literals;

namespace {

// Each test gets a new rig, history and controller from SetUp(). The controller and the pipeline
// runner are the real ones, and the lists at the end collect what happens while they work.
struct MeetingScreenControllerTest : ::testing::Test {
    // The recorder seals with the machine key.
    virtual bool sealed() const { return false; }
    void SetUp() override {
        AppPaths::ensureDir(AppPaths::dataDir());
        // A virtual call is fine in SetUp(), as the derived fixture is complete by then. This has
        // to come before the rig, whose recorder receives the encryption and the settings on
        // construction; without sealing both stay null.
        if (sealed()) {
            encryption = std::make_shared<EncryptionService>(std::make_shared<FileKeyring>(), nullptr);
            awaitFuture(encryption->init());
            // A fatal failure in SetUp() makes gtest skip the test body, so no sealed test runs
            // without a key.
            ASSERT_TRUE(encryption->hasKey());
            prefs = PreferencesStore::openDefault();
            settings = std::make_shared<SettingsService>(prefs, std::make_shared<EncryptedPreferences>(prefs, encryption));
        }
        rig = std::make_unique<CaptureRig>(ScriptedWorker::Script{}, false, encryption, settings);
        history = std::make_shared<HistoryService>(std::make_shared<HistoryRepo>(std::make_shared<LinuxPaths>()));
        // Its text source answers with an empty optional, so no meeting in these tests gets a
        // summary and no model is needed.
        auto summary = std::make_shared<MeetingSummary>(
            [](const QString&, ProcessingMode, int) { return readyFuture(std::optional<QString>()); }, [] { return 2048; },
            [](const QString&) {});
        runner = std::make_shared<MeetingTranscriptionRunner>(jobs, history, std::make_shared<ScriptedDiarization>(),
                                                              std::make_shared<ScriptedEcho>(), summary,
                                                              [](const QString&) {});
        // A meeting takes two whole-file jobs, answered in this order: the first returns one line
        // starting at 0 ms, the second finds no speech.
        jobs->wholeResults = {resultOf({"реплика"}, {0}), resultOf({}, {})};
        // Reads the flag from inside each job, which shows that the pipeline is marked busy during
        // the work and not merely before or after it.
        jobs->onJob = [this] { busyDuringJobs << busy->value(); };
        QObject::connect(busy.get(), &MeetingPipelineBusy::changed, [this] { busyChanges << busy->value(); });
        MeetingScreenController::Parts parts;
        parts.capture = rig->controller;
        parts.runner = runner;
        parts.busy = busy;
        parts.encryption = encryption;
        parts.transcriptionMode = [] { return QStringLiteral("streaming"); };
        // The same clock as the decoder's, so one advance() moves the seconds counter, the hint
        // timers and the decoder's wait together.
        parts.clock = rig->clock;
        parts.log = [this](const QString& line) { lines << line; };
        controller = std::make_unique<MeetingScreenController>(parts);
    }
    // Leaves a recording running for the caller to finish or cancel. The audio is 3200 samples per
    // channel whatever the length, so the length counts only through the clock. A failed assertion
    // here leaves just this helper, not the test that called it.
    void record(std::chrono::milliseconds length) {
        ASSERT_TRUE(awaitFuture(controller->start(), 15000));
        const qint64 at = CaptureRig::nowUs();
        rig->mic->timestampedRawPcm().add(TimestampedPcm{QList<float>(3200, 0.25f), at});
        rig->system->timestampedRawPcm().add(TimestampedPcm{QList<float>(3200, 0.1f), at});
        rig->clock->advance(length);
    }
    QList<TranscriptionRecord> saved() { return awaitFuture(history->all(), 5000); }

    UserDirsSandbox sandbox;
    std::shared_ptr<EncryptionService> encryption;
    std::shared_ptr<PreferencesStore> prefs;
    std::shared_ptr<SettingsService> settings;
    std::unique_ptr<CaptureRig> rig;
    std::shared_ptr<ScriptedJobs> jobs = std::make_shared<ScriptedJobs>();
    std::shared_ptr<HistoryService> history;
    std::shared_ptr<MeetingTranscriptionRunner> runner;
    std::shared_ptr<MeetingPipelineBusy> busy = std::make_shared<MeetingPipelineBusy>();
    // Declared after the rig and the runner, so it is destroyed before them.
    std::unique_ptr<MeetingScreenController> controller;
    QStringList lines;
    QList<bool> busyDuringJobs;
    QList<bool> busyChanges;
};

// Runs the same SetUp() with its sealing branch switched on.
struct SealedMeetingTest : MeetingScreenControllerTest {
    bool sealed() const override { return true; }
};

// What read_recording.py, with the machine key, makes of a recording.
QJsonObject openedWithTheMachineKey(const QString& file) {
    // Reading the file in a separate Python process checks the format with a second reader, not
    // with the code that wrote it. The script is given the path of the key item. Output that is
    // not JSON yields an empty object, on which the callers' checks fail.
    QProcess p;
    p.start(QStringLiteral("/usr/bin/python3"),
            {sourceDir() + QStringLiteral("/tests/audio/read_recording.py"), file, QStringLiteral("--key"),
             FileKeyring().itemPath(EncryptionService::keyringAccount())});
    p.waitForFinished(30000);
    return QJsonDocument::fromJson(p.readAllStandardOutput()).object();
}

}  // namespace

TEST_F(MeetingScreenControllerTest, ARecordingOfTwoTicksIsSavedWhileThePipelineIsBusy) {
    QSignalSpy changed(controller.get(), &MeetingScreenController::changed);
    record(1000ms);
    EXPECT_EQ(controller->elapsedSeconds(), 1);
    // The second tick brings the count to 2, the shortest length that is kept.
    rig->clock->advance(1000ms);
    EXPECT_EQ(controller->elapsedSeconds(), 2);
    EXPECT_EQ(controller->state(), MeetingScreenState::recording);
    EXPECT_TRUE(lines.contains("[MeetingScreen] режим=batch (gate=false, transcriptionMode=streaming)"));
    // A start while recording changes nothing.
    const int notified = changed.count();
    EXPECT_TRUE(awaitFuture(controller->start(), 1000));
    // No further notification since the count was taken: the repeated start answered true without
    // touching the state.
    EXPECT_EQ(changed.count(), notified);

    QList<std::optional<MeetingPipelineStage>> stages;
    QObject::connect(controller.get(), &MeetingScreenController::changed, [&] {
        // The signal also fires for changes other than the stage, so a stage is added only when it
        // differs from the last one noted.
        if (controller->stage() && (stages.isEmpty() || stages.last() != controller->stage())) stages << controller->stage();
    });
    awaitFuture(controller->finalize(), 20000);
    EXPECT_EQ(controller->state(), MeetingScreenState::done);
    EXPECT_EQ(controller->error(), std::nullopt);
    EXPECT_EQ(controller->stage(), std::nullopt);
    EXPECT_EQ(controller->elapsedSeconds(), 0);
    ASSERT_TRUE(controller->result());
    EXPECT_EQ(controller->result()->mode, "meeting");
    EXPECT_TRUE(lines.contains("[MeetingScreen] finalize: путь=batch"));
    // One entry for each of the two whole-file jobs, both taken while the flag was set.
    EXPECT_EQ(busyDuringJobs, (QList<bool>{true, true}));
    // The flag rose once and fell once for the entire run, without dropping between the jobs.
    EXPECT_EQ(busyChanges, (QList<bool>{true, false}));
    EXPECT_FALSE(busy->value());
    EXPECT_EQ(stages.size(), 5);
    const QList<TranscriptionRecord> rows = saved();
    ASSERT_EQ(rows.size(), 1);
    // The saved row and the result on the screen are the same record, matched by id.
    EXPECT_EQ(rows[0].id, controller->result()->id);
    ASSERT_TRUE(rows[0].audioPath);
    EXPECT_TRUE(QFileInfo::exists(*rows[0].audioPath));
    EXPECT_EQ(rig->clock->activeTimers(), 0) << "no ticker after the recording";

    // Opening the screen again shows idle.
    controller->resetIfDone();
    EXPECT_EQ(controller->state(), MeetingScreenState::idle);
    EXPECT_FALSE(controller->result());
    // Repeated from idle, where there is nothing to reset, to show that the call is harmless then.
    controller->resetIfDone();
    EXPECT_EQ(controller->state(), MeetingScreenState::idle);
}

TEST_F(MeetingScreenControllerTest, ARecordingOfOneTickIsDroppedWithItsFile) {
    // One tick leaves elapsedSeconds() at 1, below the two-second minimum.
    record(1000ms);
    awaitFuture(controller->finalize(), 20000);
    EXPECT_EQ(controller->state(), MeetingScreenState::idle);
    EXPECT_TRUE(lines.contains("[MeetingScreen] запись короче 2 секунд — отменяю без сохранения в историю"));
    EXPECT_TRUE(rig->recordings().isEmpty()) << rig->recordings().join(' ').toStdString();
    EXPECT_TRUE(jobs->seen.isEmpty());
    // The recording is dropped before the pipeline starts, so the busy flag never moves and no job
    // sees a file.
    EXPECT_TRUE(busyChanges.isEmpty());
    EXPECT_TRUE(saved().isEmpty());
}

TEST_F(MeetingScreenControllerTest, AFailedRunEndsInDecodeFailedWithThePipelineFree) {
    // Makes the first whole-file job fail. The recording is two seconds long, as a shorter one
    // would be dropped before any job ran.
    jobs->failWhole = 0;
    record(2000ms);
    awaitFuture(controller->finalize(), 20000);
    EXPECT_EQ(controller->state(), MeetingScreenState::error);
    EXPECT_EQ(controller->error(), MeetingError::decodeFailed);
    EXPECT_EQ(controller->stage(), std::nullopt);
    EXPECT_TRUE(lines.contains("[MeetingScreen] decode/merge error: job failed"));
    // The flag has to fall on the failure path as well, or the pipeline would look busy after the
    // run had ended.
    EXPECT_EQ(busyChanges, (QList<bool>{true, false}));
    EXPECT_EQ(rig->recordings().size(), 1) << "the meeting's WAV stays";
    EXPECT_TRUE(saved().isEmpty());
    // Cancel keeps the error.
    awaitFuture(controller->cancel(), 5000);
    EXPECT_EQ(controller->state(), MeetingScreenState::idle);
    // Leaving the error state does not wipe the reason, so the state and the error have to be read
    // separately.
    EXPECT_EQ(controller->error(), MeetingError::decodeFailed);
}

TEST_F(MeetingScreenControllerTest, AFailedStartIsStartFailed) {
    // SetUp() has already built the rig, but the source is looked up only during the start, so
    // clearing it here is early enough.
    rig->devices->source.reset();
    EXPECT_FALSE(awaitFuture(controller->start(), 5000));
    EXPECT_EQ(controller->state(), MeetingScreenState::error);
    EXPECT_EQ(controller->error(), MeetingError::startFailed);
    // The seconds ticker must not be left running when the capture never began.
    EXPECT_EQ(rig->clock->activeTimers(), 0);
}

TEST_F(MeetingScreenControllerTest, ANewHintReplacesTheShownOneForAFullSixSeconds) {
    // With no time passed the recording is active but has no tick yet, so the hint times below
    // count from zero.
    record(0ms);
    // Goes straight into the capture's hint stream, so no burst or decode is needed.
    rig->controller->hints().add(MeetingLiveHint{"первая"});
    EXPECT_EQ(controller->hint(), "первая");
    rig->clock->advance(4000ms);
    rig->controller->hints().add(MeetingLiveHint{"вторая"});
    EXPECT_EQ(controller->hint(), "вторая");
    // The first hint came at 0 ms and the second at 4000 ms. The first timer would have fired at
    // 6000 ms, yet at 9999 ms the second hint is still shown. One more millisecond makes 10000,
    // exactly six seconds after it appeared.
    rig->clock->advance(5999ms);
    EXPECT_EQ(controller->hint(), "вторая") << "the first hint's timer is gone";
    rig->clock->advance(1ms);
    EXPECT_EQ(controller->hint(), std::nullopt);
    // Cancel drops the recording and keeps the result it had (none).
    awaitFuture(controller->cancel(), 15000);
    EXPECT_EQ(controller->state(), MeetingScreenState::idle);
    EXPECT_EQ(controller->hint(), std::nullopt);
    EXPECT_EQ(controller->elapsedSeconds(), 0);
    // Covers the seconds ticker and the hint timers together: cancel must leave neither behind.
    EXPECT_EQ(rig->clock->activeTimers(), 0);
    EXPECT_TRUE(rig->recordings().isEmpty());
}

TEST_F(MeetingScreenControllerTest, CancelAfterADoneMeetingKeepsItsResult) {
    record(2000ms);
    awaitFuture(controller->finalize(), 20000);
    ASSERT_EQ(controller->state(), MeetingScreenState::done);
    // Cancelling from the done state goes back to idle but keeps the result, whereas resetIfDone()
    // clears both.
    awaitFuture(controller->cancel(), 5000);
    EXPECT_EQ(controller->state(), MeetingScreenState::idle);
    EXPECT_TRUE(controller->result());
    // The next start clears it.
    ASSERT_TRUE(awaitFuture(controller->start(), 15000));
    EXPECT_FALSE(controller->result());
    // Ends the capture just started, so the test does not finish with a recording still running.
    awaitFuture(controller->cancel(), 15000);
}

TEST_F(SealedMeetingTest, TheSealedWavOpensWithTheMachineKeyAndIsTranscribed) {
    record(2000ms);
    awaitFuture(controller->finalize(), 20000);
    ASSERT_EQ(controller->state(), MeetingScreenState::done);
    const QStringList files = rig->recordings();
    // Fatal, because files[0] is used next.
    ASSERT_EQ(files.size(), 1);
    const QString wav = rig->dir.filePath(files[0]);
    // A plain WAV file begins with "RIFF", so other first bytes show that the content was changed
    // before it was written.
    EXPECT_NE(readAll(wav).left(4), "RIFF") << "sealed on disk";
    const QJsonObject back = openedWithTheMachineKey(wav);
    EXPECT_TRUE(back.value("sealed").toBool()) << QJsonDocument(back).toJson().toStdString();
    EXPECT_EQ(back.value("channels").toInt(), 2);
    EXPECT_EQ(back.value("rate").toInt(), 16000);
    // The runner was given the plain bytes: its microphone file holds the samples.
    ASSERT_FALSE(jobs->seen.isEmpty());
    // record() fed 3200 samples to each channel, so the first job's file must hold at least that
    // many.
    EXPECT_GE(jobs->seen[0].samples, 3200);
    // The record points to the sealed file in the recorder's folder, not to the plain file that
    // was handed to the job.
    EXPECT_EQ(controller->result()->audioPath, wav);
}

TEST_F(SealedMeetingTest, AFailingSealingEndsInDecodeFailedWithNoFile) {
    // Set after SetUp(), so the key is already loaded and only sealing is affected, not the start
    // of the recording.
    encryption->setNonceSourceForTesting([] { return QByteArray(); });  // every seal fails
    record(2000ms);
    awaitFuture(controller->finalize(), 20000);
    EXPECT_EQ(controller->state(), MeetingScreenState::error);
    // The error is the same as for a failed transcription, although here no job was reached. The
    // empty seen and busyChanges lists below tell the two cases apart.
    EXPECT_EQ(controller->error(), MeetingError::decodeFailed);
    EXPECT_TRUE(rig->recordings().isEmpty()) << rig->recordings().join(' ').toStdString();
    EXPECT_TRUE(jobs->seen.isEmpty());
    EXPECT_TRUE(busyChanges.isEmpty()) << "nothing was transcribed";
    EXPECT_TRUE(saved().isEmpty());
}
