/*
 * Drives AudioSession through idle, warming, ready, capturing and released, with a real
 * AudioEngineV3 on top of a scripted worker. A test calls make() with the worker's answers, awaits
 * the session's futures, and then checks the state, the commands and spawns the worker counted,
 * the routed devices and the log. AudioWarmupGate is tested on the same session, with a
 * permissions fake that answers a fixed status. Several tests depend on the number of spawns,
 * because a new worker shows that the engine was opened again.
 */
#include "dictation/AudioSession.h"
#include "dictation/AudioWarmupGate.h"

#include "audio/AudioEngineV3.h"
#include "audio/AudioTestSupport.h"  // tests/audio
#include "core/Async.h"
#include "platform/AudioDevicePort.h"
#include "platform/PermissionsPort.h"
#include "support/LogCapture.h"
#include "support/TestSupport.h"

#include <QSignalSpy>
#include <gtest/gtest.h>

using namespace varnel;
using namespace varnel::test;

namespace {

// Records where capture was routed.
class RecordingDevices : public AudioDevicePort {
public:
    QFuture<QList<AudioDeviceInfo>> listInputDevices() override { return readyFuture(QList<AudioDeviceInfo>()); }
    AudioCapabilities capabilities() override { return {}; }
    QFuture<bool> selectDevice(const QString&) override { return readyFuture(false); }
    // Repeated ids are kept, so a test sees how often capture was routed as well as where.
    void routeActiveCaptureTo(const QString& deviceId) override { routed << deviceId; }
    QStringList routed;
};

// Answers checkMicrophone with a fixed status and records every call.
class FixedPermissions : public PermissionsPort {
public:
    explicit FixedPermissions(PermissionStatus mic) : mic_(mic) {}
    QFuture<PermissionStatus> checkMicrophone() override { return record("checkMicrophone", mic_); }
    // Accessibility gets the same status as the microphone; a test tells the two apart by the
    // recorded name.
    QFuture<PermissionStatus> checkAccessibility() override { return record("checkAccessibility", mic_); }
    QFuture<PermissionStatus> requestMicrophone() override { return record("requestMicrophone", mic_); }
    QFuture<PermissionStatus> requestAccessibility() override { return record("requestAccessibility", mic_); }
    // The two explain methods answer without adding to calls.
    QFuture<PermissionGap> explainMicrophone() override { return readyFuture(PermissionGap::none); }
    QFuture<PermissionGap> explainAccessibility() override { return readyFuture(PermissionGap::none); }
    QFuture<bool> openSettingsMicrophone() override {
        calls << "openSettingsMicrophone";
        return readyFuture(false);
    }
    QFuture<bool> openSettingsAccessibility() override {
        calls << "openSettingsAccessibility";
        return readyFuture(false);
    }
    QStringList calls;

private:
    // Notes the name before the future is returned, so a call shows up even if its result is not
    // awaited.
    QFuture<PermissionStatus> record(const QString& call, PermissionStatus s) {
        calls << call;
        return readyFuture(s);
    }
    PermissionStatus mic_;
};

// Each test must call make() before it touches worker, engine or session, which are null until
// then. The awaits carry long limits, but these only matter when something hangs.
class AudioSessionTest : public ::testing::Test {
protected:
    // The engine takes its entry point from the worker and the session takes the engine, which
    // fixes the order. A second call replaces the worker while the old engine and session still
    // exist, so the old session has to be released beforehand.
    void make(ScriptedWorker::Script script) {
        worker = std::make_unique<ScriptedWorker>(script);
        engine = std::make_shared<AudioEngineV3>(nullptr, std::nullopt, worker->entry());
        session = std::make_unique<AudioSession>(engine, devices);
    }
    void TearDown() override {
        // Releases the session while engine and worker are still there. It may be the second
        // release, as the looping test ends with one of its own.
        if (session) awaitFuture(session->release(), 20000);
    }
    int count(const QString& cmd) const { return static_cast<int>(worker->commands().count(cmd)); }

    // Members are destroyed in reverse order: the session goes before the engine and the worker,
    // and the log and the sandbox folders go last.
    UserDirsSandbox sandbox;
    LogCapture log;
    std::shared_ptr<RecordingDevices> devices = std::make_shared<RecordingDevices>();
    std::unique_ptr<ScriptedWorker> worker;
    std::shared_ptr<AudioEngineV3> engine;
    std::unique_ptr<AudioSession> session;
};

// A second start succeeds without another "start" command to the worker, but it still routes, so
// the same device is recorded twice.
TEST_F(AudioSessionTest, AStartWhileCapturingOnlyRoutes) {
    make({});
    AudioEngineConfig config;
    config.deviceId = "ALSA:USB Mic";
    EXPECT_TRUE(awaitFuture(session->startCapture(config), 20000));
    EXPECT_EQ(session->state(), AudioSessionState::capturing);
    EXPECT_TRUE(awaitFuture(session->startCapture(config), 20000));
    EXPECT_EQ(count("start"), 1) << "capture is not restarted";
    EXPECT_EQ(devices->routed, QStringList({"ALSA:USB Mic", "ALSA:USB Mic"}));
    EXPECT_TRUE(log.hasLine("[audio-session] route capture → ALSA:USB Mic"));
    EXPECT_TRUE(log.hasLine("[audio-session] AudioSessionState.idle → AudioSessionState.capturing"));
}

TEST_F(AudioSessionTest, AFailedStartIsRetriedOnceAfterReinit) {
    ScriptedWorker::Script script;
    // One scripted failure for the first attempt; the list is then used up and the retry succeeds.
    script.startAnswers = {"error:device unplugged"};
    make(script);
    QSignalSpy changed(session.get(), &AudioSession::changed);
    EXPECT_TRUE(awaitFuture(session->startCapture(), 30000));
    EXPECT_EQ(session->state(), AudioSessionState::capturing);
    EXPECT_EQ(changed.count(), 1) << "no state between the failure and the retry";
    EXPECT_EQ(log.count("[audio-session] start fail: "), 1);
    EXPECT_TRUE(log.has(" — reinit + retry (hot-plug)"));
    EXPECT_TRUE(log.hasLine("[audio-session] capture ok после reinit"));
    // Started without a config, so there is no device id and the log prints "(default)".
    EXPECT_TRUE(log.hasLine("[audio-session] route capture → (default)"));
    // One spawn for the failed attempt and one for the reinit.
    EXPECT_EQ(worker->spawnCount(), 2);
}

TEST_F(AudioSessionTest, TwoFailedStartsEndIdleAndTheNextStartTriesAfresh) {
    ScriptedWorker::Script script;
    // Each startCapture may use up two answers, its attempt and one retry. The first call takes
    // both "no device" errors and fails; the second takes "error:gone" and then "started". Two
    // spawns per call give the four checked at the end.
    script.startAnswers = {"error:no device", "error:still no device", "error:gone", "started"};
    make(script);
    EXPECT_FALSE(awaitFuture(session->startCapture(), 30000));
    EXPECT_EQ(session->state(), AudioSessionState::idle);
    EXPECT_EQ(log.count("[audio-session] reinit/start снова fail: "), 1);
    // Routing follows a successful start, so two failures leave no entry.
    EXPECT_TRUE(devices->routed.isEmpty());
    EXPECT_TRUE(awaitFuture(session->startCapture(), 30000)) << "again with one retry";
    EXPECT_EQ(session->state(), AudioSessionState::capturing);
    EXPECT_EQ(worker->spawnCount(), 4);
}

TEST_F(AudioSessionTest, StopAndWarmUpOnlyActWhereTheyMayAct) {
    make({});
    awaitFuture(session->stopCapture());  // idle: nothing
    EXPECT_EQ(session->state(), AudioSessionState::idle);
    // Neither building the session nor an idle stop spawns a worker; the first warm-up or start
    // does.
    EXPECT_EQ(worker->spawnCount(), 0);

    awaitFuture(session->warmUp(), 20000);
    EXPECT_EQ(session->state(), AudioSessionState::ready);
    awaitFuture(session->warmUp(), 20000);  // ready: nothing
    EXPECT_EQ(count("init"), 1);
    awaitFuture(session->stopCapture());  // ready: nothing
    EXPECT_EQ(count("pause"), 0);

    EXPECT_TRUE(awaitFuture(session->startCapture(), 20000));
    awaitFuture(session->stopCapture());
    EXPECT_EQ(session->state(), AudioSessionState::ready);
    // Polled, so the check holds even if the worker gets to the pause after stopCapture's future
    // has finished.
    EXPECT_TRUE(waitUntil([&] { return count("pause") == 1; }, 10000));

    awaitFuture(session->release(), 20000);
    EXPECT_EQ(session->state(), AudioSessionState::released);
    awaitFuture(session->warmUp(), 20000);  // released: warms again
    EXPECT_EQ(session->state(), AudioSessionState::ready);
    // The start after the first warm-up used the worker already running; only the warm-up after
    // the release needed a second one.
    EXPECT_EQ(worker->spawnCount(), 2);
}

// The future of a failed warm-up finishes normally, so a caller learns of the failure from the
// state, which is idle instead of ready.
TEST_F(AudioSessionTest, AFailedWarmUpEndsIdleWithoutFailingTheCaller) {
    ScriptedWorker::Script script;
    script.initAnswer = "error:no audio library";
    make(script);
    awaitFuture(session->warmUp(), 20000);
    EXPECT_EQ(session->state(), AudioSessionState::idle);
    EXPECT_TRUE(log.has("[audio-session] arm/warmup fail: ")) << log.text().toStdString();
    EXPECT_TRUE(log.hasLine("[audio-session] AudioSessionState.warming → AudioSessionState.idle"));
}

TEST_F(AudioSessionTest, TheGateWarmsUpOnlyWithTheMicrophoneGranted) {
    make({});
    FixedPermissions undecided(PermissionStatus::notDetermined);
    EXPECT_FALSE(awaitFuture(AudioWarmupGate::armIfMicrophoneGranted(undecided, *session)));
    // Comparing the whole list shows that the gate asked for the status once and did not go on to
    // request permission.
    EXPECT_EQ(undecided.calls, QStringList({"checkMicrophone"})) << "nothing is requested";
    EXPECT_EQ(session->state(), AudioSessionState::idle);
    EXPECT_TRUE(log.hasLine(
        "[audio-warmup-gate] skip arm: mic permission PermissionStatus.notDetermined (ожидаем granted)"));

    FixedPermissions granted(PermissionStatus::granted);
    EXPECT_TRUE(awaitFuture(AudioWarmupGate::armIfMicrophoneGranted(granted, *session)));
    EXPECT_TRUE(log.hasLine("[audio-warmup-gate] mic granted → arm"));
    // The gate's true means that the warm-up has begun. A caller that needs a ready session must
    // wait for the state, as the next line does.
    EXPECT_EQ(session->state(), AudioSessionState::warming) << "started, not awaited";
    EXPECT_TRUE(waitUntil([&] { return session->state() == AudioSessionState::ready; }, 20000));
}

// The warm-up arms the microphone the next dictation records from: its
// press starts the capture at once, without opening a device again.
TEST_F(AudioSessionTest, AWarmUpOnTheChosenMicrophoneLeavesThePressNothingToReopen) {
    AudioEngineConfig chosen;
    chosen.deviceId = QStringLiteral("PulseAudio:desk_mic");
    struct Case {
        const char* name;
        // An empty value makes the gate warm the default device.
        std::optional<AudioEngineConfig> warm;
        // One spawn when the press finds its own microphone already open, two when the engine has
        // to be opened again for another device.
        int spawns;
    };
    for (const Case& c : {Case{"warmed on the chosen microphone", chosen, 1}, Case{"warmed on the default", std::nullopt, 2}}) {
        SCOPED_TRACE(c.name);
        make({});
        FixedPermissions granted(PermissionStatus::granted);
        EXPECT_TRUE(awaitFuture(AudioWarmupGate::armIfMicrophoneGranted(granted, *session, c.warm)));
        EXPECT_TRUE(waitUntil([&] { return session->state() == AudioSessionState::ready; }, 20000));
        // Both passes and the warm-up write to the same log, so only text added after this mark is
        // searched for the "deviceId changed" line.
        const qsizetype from = log.text().size();
        EXPECT_TRUE(awaitFuture(session->startCapture(chosen), 20000));
        EXPECT_EQ(worker->spawnCount(), c.spawns);
        EXPECT_EQ(log.text().mid(from).contains(QStringLiteral("deviceId изменился")), c.spawns == 2);
        // Ends this pass's session before make() replaces the worker under it.
        awaitFuture(session->release(), 20000);
    }
}

}  // namespace
