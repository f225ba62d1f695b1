// The orchestrator over the real stream controller (scripted audio worker)
// with scripted recognisers in real engine workers, a real history database
// and term dictionary, and the preview controller feeding a keeping sink.
#include "OrchestratorRig.h"

#include "core/AppPaths.h"
#include "core/Async.h"
#include "core/Errors.h"
#include "core/settings/EncryptedPreferences.h"
#include "core/settings/SettingsService.h"
#include "dictation/DictationSpill.h"
#include "dictation/DictationSpillRecovery.h"
#include "dictation/DualStreamMerger.h"
#include "dictation/OrchestratorSettingsFollower.h"
#include "dictation/TokenStabilizer.h"
#include "platform/NotificationPort.h"
#include "storage/LocalDateTime.h"
#include "support/LogCapture.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QPromise>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <gtest/gtest.h>
#include <atomic>

using namespace varnel;
using namespace varnel::test;

namespace {

using Script = ScriptedSttEngineScript;

// The script is shared, not copied, so a test that keeps the pointer can add actions before
// attaching it and can read its journal after the dictation, as the cancel test does when it
// counts the "endStream" calls.
std::shared_ptr<Script> scriptWith(std::map<QString, Script::Action> actions = {}) {
    auto s = std::make_shared<Script>();
    s->actions = std::move(actions);
    return s;
}

// endStream publishes these finals, in order.
Script::Action finalsAtEnd(QStringList texts) {
    // The texts are captured by value because the action runs later, when the engine's stream is
    // ended, long after the caller's list is gone. The finals are emitted before the future is
    // returned, so they are out by the time the end of stream counts as done.
    return [texts](ScriptedSttEngine* engine) {
        for (const QString& t : texts) engine->emitFinal(ScriptedSttEngine::finalResult(t));
        return readyFuture();
    };
}

// Builds a preview result. By default it is unstable and has no confidence, which is what most
// steps need; a stable one stands for words the recogniser will not change any more.
PartialResult partial(const QString& text, bool stable = false, double confidence = 0) {
    PartialResult p;
    p.text = text;
    p.isStable = stable;
    p.confidence = confidence;
    return p;
}

// Builds a final with a good confidence unless told otherwise. Passing 0 stands for an engine that
// reports no confidence at all, which the quality window treats as a case of its own.
FinalResult final(const QString& text, double confidence = 0.9) {
    FinalResult f;
    f.text = text;
    f.confidence = confidence;
    return f;
}

// A future finished by the test (or by a timer) with a value.
template <typename T>
struct Pending {
    // QPromise can be moved but not copied. Holding it through a shared pointer makes Pending
    // copyable, so a timer's lambda or a callback can keep its own copy and still finish the one
    // future the orchestrator waits on.
    std::shared_ptr<QPromise<T>> promise = std::make_shared<QPromise<T>>();
    Pending() { promise->start(); }
    QFuture<T> future() const { return promise->future(); }
    // Const because it changes only the shared promise, not this object, so a lambda that captured
    // a copy can call it without being mutable. The value goes in before finish(), since a
    // finished promise takes no more results. Call it once per Pending.
    void finish(T value) const {
        promise->addResult(std::move(value));
        promise->finish();
    }
};

// Common ground of the orchestrator tests. make() builds a rig, a test scripts and attaches a
// recogniser, start() and stop() run the real calls to their end, and the results are read from
// the orchestrator, the log and the history. Table tests call make() once for each case, so no
// state of the orchestrator passes from one row to the next.
class OrchestratorTest : public ::testing::Test {
public:
    // The rig goes first, because its workers own the threads being counted. The count is then
    // polled for up to 30 s, as threads may need a moment to end. A test that leaves a worker
    // running fails here, even when its own checks passed.
    void TearDown() override {
        rig.reset();
        EXPECT_TRUE(QTest::qWaitFor([&] { return threadCount() <= threadsBefore; }, 30000))
            << "threads before: " << threadsBefore << ", now: " << threadCount();
    }
    // Replaces the rig with a new one in its own folder: rig1 for the first call, rig2 for the
    // second. The old rig is destroyed before the new one is built, so the two never run side by
    // side. Pass freshHistory as false when the history database must not be touched before the
    // test has prepared its place on disk.
    OrchestratorRig& make(ScriptedWorker::Script audio = {}, bool freshHistory = true,
                          RecordingStreamController::Timing timing = {}) {
        rig.reset();
        const QString folder = sandbox.path(QStringLiteral("rig%1").arg(++rigs));
        EXPECT_TRUE(QDir().mkpath(folder));
        rig = std::make_unique<OrchestratorRig>(folder, std::move(audio), timing);
        // Every case of a table starts with an empty history.
        if (freshHistory) awaitFuture(rig->history->deleteAll(), 10000);
        return *rig;
    }
    TranscriptionOrchestrator& orch() { return *rig->orchestrator; }
    // The assertion sits in a helper, so a failed start ends only this helper and marks the test
    // as failed; the calling test goes on with its next statement.
    void start() { ASSERT_TRUE(awaitFuture(orch().startRecording(), 30000)); }
    void stop() { awaitFuture(orch().stopRecording(), 30000); }
    // One dictation whose recogniser gives these finals at the end.
    void dictate(const QStringList& finals) {
        // Attaches a new recogniser for every dictation, so a second call in the same test does
        // not hear the finals of the first. The one chunk posted is the audio of the dictation.
        // The stop is awaited, but a corrector phase 2 may still be open when this returns.
        rig->attach(scriptWith({{"endStream", finalsAtEnd(finals)}}));
        start();
        rig->streams.post(chunkMessage(1));
        stop();
    }
    // Results as the stream controller relays them.
    void partialIn(const PartialResult& p) { rig->streams.controller->primaryPartials().add(p); }
    // Puts the result straight into the controller's stream, with no recogniser or recording
    // needed. Tests read the orchestrator's texts in the next statement without waiting, so they
    // rely on listeners being called inside add().
    void finalIn(const FinalResult& f) { rig->streams.controller->primaryFinals().add(f); }

    // Declared before the rig, and so set before any worker of this test exists; members are
    // initialised in the order they are declared. Moving it below the rig would not change today's
    // value, but it must stay ahead of any member that starts a thread.
    const int threadsBefore = threadCount();
    UserDirsSandbox sandbox;
    LogCapture log;
    int rigs = 0;
    std::unique_ptr<OrchestratorRig> rig;
};

// ---- start guards -------------------------------------------------------

TEST_F(OrchestratorTest, ASecondStartDuringASlowEngineLoadIsRefusedAtOnceWithoutACue) {
    make();
    // The load stays open until the test finishes it, which holds the first start in the middle.
    // That is the window in which the second start has to be refused.
    Pending<int> load;
    int runs = 0;
    orch().setEngineLoadTrigger([&] {
        ++runs;
        // The continuation turns the QFuture<int> into the QFuture<void> the trigger has to
        // return, and it finishes when the load does.
        return QFuture<void>(load.future().then([](int) {}));
    });
    QFuture<bool> first = orch().startRecording();
    ASSERT_FALSE(first.isFinished());
    EXPECT_TRUE(orch().startInFlight());

    QFuture<bool> second = orch().startRecording();
    ASSERT_TRUE(second.isFinished()) << "refused without waiting for the load";
    EXPECT_FALSE(second.result());
    EXPECT_TRUE(rig->logged("startRecording отклонён: уже в полёте"));
    EXPECT_TRUE(log.hasLine("[orchestrator] startRecording отклонён: уже в полёте"));
    EXPECT_TRUE(rig->lines().filter("notification cue").isEmpty());

    // The trigger in this test attaches nothing itself, so the recogniser has to be in place
    // before the load ends. Otherwise the first start would go on without an engine and fail as
    // not ready.
    rig->attach(scriptWith());
    load.finish(1);
    EXPECT_TRUE(awaitFuture(first, 30000));
    EXPECT_FALSE(orch().startInFlight());
    // The refused start did not ask for a second load. A count of 2 would mean the guard was
    // checked only after the load had been triggered.
    EXPECT_EQ(runs, 1);
    // Ends the recording the first start opened, so the rig is not torn down in the middle of a
    // dictation.
    awaitFuture(orch().cancelRecording(), 30000);
}

TEST_F(OrchestratorTest, BusyStartsAreRefusedWithTheirCueAndLine) {
    struct Case {
        const char* name;
        // busy brings the orchestrator into the state that must refuse a start, and release undoes
        // what would otherwise stay pending. Both get the fixture, because the rig is made anew
        // for each case and does not exist yet when the table is built.
        std::function<void(OrchestratorTest&)> busy;
        std::function<void(OrchestratorTest&)> release;
        QString cue;
        QString line;
    };
    // Processing: a note-mode stop waits for the language model.
    auto modelAnswer = std::make_shared<Pending<std::optional<QString>>>();
    // Shared between two lambdas: busy stores the stop's future here and release waits for it.
    // Both run at different times, so neither could hold it alone.
    auto stopping = std::make_shared<QFuture<void>>();
    const Case cases[] = {
        {"processing",
         [modelAnswer, stopping](OrchestratorTest& t) {
             t.orch().setProcessingMode(ProcessingMode::note);
             t.orch().llmCallback = [modelAnswer](const QString&, ProcessingMode) { return modelAnswer->future(); };
             t.rig->attach(scriptWith({{"endStream", finalsAtEnd({"some words"})}}));
             t.start();
             *stopping = t.orch().stopRecording();
             // Waiting for this line makes sure the stop has reached the model call, and is
             // therefore held by the unanswered future, before the new start is tried. The 10
             // characters are "some words" (4 + 1 + 5): note mode adds no capital letter and no
             // full stop.
             ASSERT_TRUE(waitUntil([&] { return t.rig->logged("LLM start: mode=note, text=10chars"); }, 30000));
         },
         [modelAnswer, stopping](OrchestratorTest&) {
             // An answer without text lets the held stop run to its end. Without it the processing
             // case would leave a stop open when the rig is replaced.
             modelAnswer->finish(std::nullopt);
             awaitFuture(*stopping, 30000);
         },
         "busy(recording=false,processing=true,meetingPipeline=false)",
         "[orchestrator] startRecording отклонён: recording=false, processing=true, meetingPipeline=false"},
        {"meeting", [](OrchestratorTest& t) { t.rig->meetingBusy = true; }, [](OrchestratorTest&) {},
         "busy(recording=false,processing=false,meetingPipeline=true)",
         "[orchestrator] startRecording отклонён: recording=false, processing=false, meetingPipeline=true"},
        {"file transcription", [](OrchestratorTest& t) { t.orch().setTranscribing(true); }, [](OrchestratorTest&) {},
         "busy(transcribing=true)", "[orchestrator] startRecording отклонён: идёт транскрипция файла"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The meeting and file cases need no release, because the flags they set belong to the rig
        // or its orchestrator and go with it here.
        make();
        QList<TranscriptionOrchestrator::Notice> notices;
        orch().noticeHandler = [&notices](TranscriptionOrchestrator::Notice n) { notices << n; };
        c.busy(*this);
        // Cleared after the busy state is set up, so the line checked below can come only from the
        // refused start and not from the preparation.
        log.clear();
        EXPECT_FALSE(awaitFuture(orch().startRecording(), 30000));
        EXPECT_TRUE(rig->logged("notification cue requested: recordingUnavailable reason=" + c.cue));
        // A press refused while the last dictation is processed is seen too,
        // not only heard.
        EXPECT_EQ(notices, QString(c.name) == "processing"
                               ? QList<TranscriptionOrchestrator::Notice>{TranscriptionOrchestrator::Notice::refusedWhileProcessing}
                               : QList<TranscriptionOrchestrator::Notice>{});
        EXPECT_TRUE(log.hasLine(c.line));
        // The processing case has one such line from its own earlier dictation and the other two
        // have none. A second one would mean the refused start had gone past its guards.
        EXPECT_TRUE(rig->lines().filter("=== startRecording ===").size() <= 1) << "the refused start ran no body";
        EXPECT_FALSE(orch().startInFlight());
        c.release(*this);
    }
}

TEST_F(OrchestratorTest, AProbeThatRefusesItsSessionClearsTheGuardAndReachesTheCaller) {
    make();
    rig->attach(scriptWith());
    // The session left open here makes the probe throw when the start wants to begin its own,
    // which is a failure in the middle of a start and not one of its normal refusals.
    rig->probe->beginSession("rec-left-open");
    QFuture<bool> started = orch().startRecording();
    ASSERT_TRUE(waitUntil([&] { return started.isFinished(); }, 30000));
    try {
        // The future is polled to its end first, so this call does not block; it only rethrows the
        // stored exception. FAIL() is reached when the start ended without one.
        started.waitForFinished();
        FAIL() << "the start did not fail";
    } catch (const StateError& e) {
        EXPECT_EQ(e.message(), QStringLiteral("StreamingQualityProbe: предыдущая сессия \"rec-left-open\" не завершена. "
                                              "Вызовите endSession() или reset() перед beginSession()."));
    }
    // A guard left set after the exception would have every later start refused as already in
    // flight.
    EXPECT_FALSE(orch().startInFlight());
    // The controller is cancelled directly, because the orchestrator's own cancel does nothing
    // when it is not recording. Whatever the failed start had opened in the stream is closed
    // before the rig goes.
    awaitFuture(rig->streams.controller->cancelStream(), 30000);
}

TEST_F(OrchestratorTest, TheEngineLoadRunsOnceAndAFailedLoadIsGivenAgain) {
    make();
    int runs = 0;
    Pending<int> load;
    orch().setEngineLoadTrigger([&] {
        ++runs;
        return QFuture<void>(load.future().then([](int) {}));
    });
    QFuture<void> a = orch().ensureEngineLoaded();
    // The second call comes while the load is still open. It must wait on that same load, so the
    // trigger has run once, and one finish() completes both futures.
    QFuture<void> b = orch().ensureEngineLoaded();
    EXPECT_EQ(runs, 1);
    load.finish(1);
    awaitFuture(a, 5000);
    awaitFuture(b, 5000);

    // A new rig brings an orchestrator that has not loaded anything yet. The counter lives in the
    // test and is set back by hand.
    make();
    runs = 0;
    orch().setEngineLoadTrigger([&]() -> QFuture<void> {
        ++runs;
        // The trigger throws instead of returning a failed future. ensureEngineLoaded() has to
        // turn that into a future that carries the exception, so callers have one way to learn of
        // a failure.
        throw VarnelError("no runtime");
    });
    for (int i = 0; i < 2; ++i) {
        QFuture<void> failed = orch().ensureEngineLoaded();
        EXPECT_THROW(failed.waitForFinished(), VarnelError);
    }
    // Both calls got the error but the trigger ran once: the failed load is remembered and given
    // again, not repeated.
    EXPECT_EQ(runs, 1);
}

TEST_F(OrchestratorTest, AnEngineAttachedBeforeTheFirstLoadIsKeptAndTheTriggerNeverRuns) {
    // The engine switch after the onboarding attaches the chosen engine; the
    // first press must use it, not load a second one over it.
    make();
    int runs = 0;
    orch().setEngineLoadTrigger([&] {
        ++runs;
        return readyFuture();
    });
    rig->attach(scriptWith());
    QFuture<void> loaded = orch().ensureEngineLoaded();
    // Checked with no wait in between: with an engine attached there is nothing to load, so the
    // future has to be finished when it is returned.
    ASSERT_TRUE(loaded.isFinished());
    EXPECT_NO_THROW(loaded.waitForFinished());
    EXPECT_EQ(runs, 0);
    QFuture<bool> started = orch().startRecording();
    EXPECT_TRUE(awaitFuture(started, 30000));
    EXPECT_EQ(runs, 0);
    EXPECT_TRUE(rig->logged("recording cue requested: start"));
    awaitFuture(orch().cancelRecording(), 30000);
}

// ---- start failures -----------------------------------------------------

TEST_F(OrchestratorTest, EachStartFailureHasItsMessage) {
    // The last row has no reason at all and gets the same text as an audio device error, so a
    // start that failed for an unknown cause still tells the user something.
    const std::pair<std::optional<StartFailureReason>, QString> rows[] = {
        {StartFailureReason::sttEngineNotReady,
         "STT движок не загружен. Откройте онбординг и завершите установку runtime, или установите полную версию приложения."},
        {StartFailureReason::alreadyRunning, "Запись уже идёт."},
        {StartFailureReason::audioDeviceError, "Не удалось запустить запись. Проверьте аудиоустройство."},
        {std::nullopt, "Не удалось запустить запись. Проверьте аудиоустройство."},
    };
    for (const auto& [reason, message] : rows) {
        EXPECT_EQ(TranscriptionOrchestrator::startFailureMessage(reason), message);
    }
}

TEST_F(OrchestratorTest, AFailedStartSetsItsMessagePlaysItsCueAndResetsThePreview) {
    struct Case {
        const char* name;
        ScriptedWorker::Script audio;
        bool withRecogniser;
        QString reason;
    };
    ScriptedWorker::Script noDevice;
    // Two failing answers are scripted, so a second attempt to open the device during the same
    // start would fail too and the start could not succeed by trying again.
    noDevice.startAnswers = {"error:no device", "error:still no device"};
    const Case cases[] = {
        {"no recogniser", {}, false, "sttEngineNotReady"},
        {"no audio device", noDevice, true, "audioDeviceError"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        make(c.audio);
        // Without this the orchestrator has no recogniser and the start ends as not ready. With it
        // the start gets as far as the scripted audio device, which is where the second case has
        // to fail.
        if (c.withRecogniser) rig->attach(scriptWith());
        const int before = rig->notifications();
        EXPECT_FALSE(awaitFuture(orch().startRecording(), 30000));
        // The reason is kept as a name because the cue line contains it as text; it is turned back
        // into the enum here to look up the message.
        const auto reason = enumFromName<StartFailureReason>(c.reason);
        EXPECT_EQ(orch().errorMessage(), TranscriptionOrchestrator::startFailureMessage(reason));
        EXPECT_TRUE(rig->logged("startRecording FAILED"));
        EXPECT_TRUE(rig->logged("overlay preview reset: reason=start_recording_failed"));
        EXPECT_TRUE(rig->logged("notification cue requested: recordingUnavailable reason=startFailure(" + c.reason + ")"));
        EXPECT_FALSE(rig->logged("recording cue requested: start")) << "the start cue sounds only with the microphone open";
        EXPECT_GT(rig->notifications(), before);
        // A session left open by a failed start would make the probe refuse the next one, as the
        // test of the refused session shows.
        EXPECT_FALSE(rig->probe->hasOpenSession());
        EXPECT_FALSE(orch().startInFlight());
    }
}

TEST_F(OrchestratorTest, TheCaptureConfigurationFollowsSourceDeviceAndEngine) {
    struct Case {
        const char* name;
        CaptureSource source;
        std::optional<QString> systemSource;
        std::optional<QString> inputDevice;
        SttEngineType engine;
        bool noiseSuppression;  // the user's "denoise_enabled"
        std::optional<QString> device;
        bool denoise;
        double vad;
        QString line;
    };
    // Two rules run through the rows. Denoising needs both the microphone as source and the user's
    // switch, so system audio gets none even with the switch on. The voice threshold follows the
    // engine: 0.5 for gigaamRnnt, 0.45 for whisper. In the first row the system source is missing,
    // and the capture falls back to the default input, not to the chosen "usb-mic".
    const Case cases[] = {
        {"system audio without a source", CaptureSource::systemAudio, std::nullopt, "usb-mic", SttEngineType::gigaamRnnt, true,
         std::nullopt, false, 0.5, "systemAudio: источник не резолвится → захват дефолтного входа (mic)"},
        {"system audio", CaptureSource::systemAudio, "__macos_system_audio_tap__", std::nullopt, SttEngineType::whisper, true,
         "__macos_system_audio_tap__", false, 0.45, "startRecording source=system denoise=false device=__macos_system_audio_tap__"},
        {"microphone", CaptureSource::mic, std::nullopt, "usb-mic", SttEngineType::gigaamRnnt, true, "usb-mic", true, 0.5,
         "startRecording source=mic denoise=true device=usb-mic"},
        // Noise suppression switched off by the user: the capture runs without it.
        {"microphone without noise suppression", CaptureSource::mic, std::nullopt, std::nullopt, SttEngineType::whisper, false,
         std::nullopt, false, 0.45, "startRecording source=mic denoise=false device=(default)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        make();
        // Set before the start, as the start looks the system source up. An empty value plays a
        // system that has no such source.
        rig->devices->systemSource = c.systemSource;
        orch().setCaptureSource(c.source);
        orch().setAudioInputDevice(c.inputDevice);
        orch().setDenoiseEnabled(c.noiseSuppression);
        rig->attach(scriptWith(), c.engine);
        start();
        // Read from the audio engine after the start, so the checks see what the capture was
        // really given and not what the orchestrator meant to give.
        const AudioEngineConfig& used = rig->streams.engine->config();
        EXPECT_EQ(used.deviceId, c.device);
        EXPECT_EQ(used.denoiseEnabled, c.denoise);
        EXPECT_EQ(used.captureSource, c.source);
        EXPECT_DOUBLE_EQ(used.vadThreshold, c.vad);
        EXPECT_TRUE(rig->logged(c.line));
        awaitFuture(orch().cancelRecording(), 30000);
    }
}

// The user turns noise suppression off (and the input device over) while
// the program runs: the next dictation's capture goes without it, on the
// new device; turned on again, the one after that denoises again. A
// dictation already recording keeps what it started with.
TEST_F(OrchestratorTest, ANoiseSuppressionSwitchCountsFromTheNextDictation) {
    make();
    auto prefs = std::make_shared<PreferencesStore>(sandbox.path(QStringLiteral("settings.json")));
    auto settings = std::make_shared<SettingsService>(prefs, std::make_shared<EncryptedPreferences>(prefs, nullptr));
    // The follower links the settings to the orchestrator. From here on the test changes only the
    // settings, so every effect on a capture has to come through that link.
    OrchestratorSettingsFollower::follow(settings, rig->orchestrator);
    rig->attach(scriptWith(), SttEngineType::whisper);
    // Asks for the engine's configuration at each call and returns a copy, so the same lambda
    // shows the old values during the first recording and the new ones after the next start.
    auto used = [&] { return rig->streams.engine->config(); };

    start();
    EXPECT_TRUE(used().denoiseEnabled) << "on by default";
    // The setters are awaited, so the new value is stored before the running capture is looked at.
    // The check after them then proves that the recording ignored the change, not that the change
    // was still on its way.
    ASSERT_TRUE(awaitFuture(settings->setDenoiseEnabled(false), 10000));
    ASSERT_TRUE(awaitFuture(settings->setAudioInputDevice(QStringLiteral("PulseAudio:usb-mic")), 10000));
    EXPECT_TRUE(used().denoiseEnabled) << "the running recording is left alone";
    awaitFuture(orch().cancelRecording(), 30000);

    start();
    EXPECT_FALSE(used().denoiseEnabled);
    EXPECT_EQ(used().deviceId, std::optional<QString>(QStringLiteral("PulseAudio:usb-mic")));
    EXPECT_TRUE(rig->logged("startRecording source=mic denoise=false device=PulseAudio:usb-mic"));
    awaitFuture(orch().cancelRecording(), 30000);

    ASSERT_TRUE(awaitFuture(settings->setDenoiseEnabled(true), 10000));
    start();
    EXPECT_TRUE(used().denoiseEnabled);
    awaitFuture(orch().cancelRecording(), 30000);
}

TEST_F(OrchestratorTest, AStoredBatchModeRecordsInRealtime) {
    make();
    orch().setTranscriptionMode(TranscriptionMode::batch);
    rig->attach(scriptWith());
    start();
    EXPECT_TRUE(log.hasLine("[orchestrator] WARN batch-режим ещё не поддержан — запись в realtime"));
    // Both the controller and the orchestrator must be recording: the stored mode is answered with
    // a warning, and neither refuses the start nor leaves the two in different states.
    EXPECT_TRUE(rig->streams.controller->isRecording());
    EXPECT_TRUE(orch().isRecording());
    // The tray hears of the start exactly once.
    EXPECT_EQ(rig->trayStates, QList<bool>{true});
    awaitFuture(orch().cancelRecording(), 30000);
}

TEST_F(OrchestratorTest, AnEngineAttachedWhileRecordingBringsItsSegmentationPolicy) {
    make();
    rig->attach(scriptWith());
    start();
    // The start may have sent configurations of its own, so the test looks for growth over this
    // count and not for a fixed number of messages.
    const int before = static_cast<int>(rig->streams.sent("config").size());
    const int notified = rig->notifications();
    rig->attach(scriptWith(), SttEngineType::whisper);
    EXPECT_EQ(orch().engineType(), SttEngineType::whisper);
    EXPECT_TRUE(rig->logged("mid-recording engine switch → policy updated for whisper"));
    // The new policy goes to the audio worker as a message, so its arrival has to be waited for.
    // The threshold of 0.45 is the one a recording started with whisper gets.
    ASSERT_TRUE(waitUntil([&] { return rig->streams.sent("config").size() > before; }, 10000));
    const QVariantMap sent = rig->streams.sent("config").last().value("config").toMap();
    EXPECT_DOUBLE_EQ(sent.value("vadThreshold").toDouble(), 0.45);
    EXPECT_EQ(sent.value("hardPauseMs").toInt(), 3200);
    EXPECT_GT(rig->notifications(), notified);
    awaitFuture(orch().cancelRecording(), 30000);
}

// ---- cancel and processing modes ---------------------------------------

TEST_F(OrchestratorTest, CancelWhileIdleDoesNothing) {
    make();
    // Taken after make(), because building the rig may notify as well. The cancel itself must not
    // add to it.
    const int before = rig->notifications();
    awaitFuture(orch().cancelRecording(), 30000);
    EXPECT_EQ(rig->notifications(), before);
    EXPECT_TRUE(rig->lines().filter("cancelRecording").isEmpty());
    EXPECT_FALSE(log.has("Запись отменена"));
}

TEST_F(OrchestratorTest, CancelWhileRecordingClearsTheTextsAndTheStabiliser) {
    make();
    // The script has a final ready for the end of the stream, so a cancel that wrongly ended the
    // stream normally would bring this text in and show up in the journal.
    auto script = scriptWith({{"endStream", finalsAtEnd({"never decoded"})}});
    rig->attach(script);
    start();
    // Text is brought in at both levels, an accepted final and an open preview, so the cancel has
    // something to clear in each. The two assertions below prove that it was there.
    finalIn(final("first words"));
    partialIn(partial("more to come"));
    ASSERT_EQ(orch().finalText(), "first words");
    ASSERT_EQ(orch().tokenStabilizer().lastFinal(), "first words");

    awaitFuture(orch().cancelRecording(), 30000);
    EXPECT_FALSE(orch().isRecording());
    EXPECT_EQ(orch().finalText(), "");
    EXPECT_EQ(orch().currentText(), "");
    EXPECT_EQ(orch().processedText(), std::nullopt);
    // A last final that survived the cancel would make the stabiliser drop the first final of the
    // next dictation as a repeat if the user said the same words again.
    EXPECT_EQ(orch().tokenStabilizer().lastFinal(), "");
    EXPECT_TRUE(log.hasLine("[orchestrator] Запись отменена, текст очищен"));
    EXPECT_TRUE(rig->logged("overlay preview reset: reason=cancel_recording"));
    EXPECT_TRUE(rig->lines("overlay-preview").filter("recording_cancelled").size() > 0);
    EXPECT_FALSE(rig->probe->hasOpenSession());
    // One switch on and one off. The tray must not stay in its recording state after a cancel, nor
    // be told twice.
    EXPECT_EQ(rig->trayStates, (QList<bool>{true, false}));
    EXPECT_EQ(script->journal->count("endStream"), 0) << "a cancelled dictation is not decoded";
    EXPECT_TRUE(rig->records().isEmpty());
}

TEST_F(OrchestratorTest, SwitchingTheModeReprocessesTheLastTextAndKeepsOnlyTheLastModesResult) {
    make();
    // Strict mode formats the text without a model: "the meeting is at noon" gets its capital
    // letter and full stop. That fixed text is what the model must be given later.
    orch().setDictationProcessingMode(DictationProcessingMode::strict);
    dictate({"the meeting is at noon"});
    ASSERT_EQ(orch().finalText(), "The meeting is at noon.");

    std::map<ProcessingMode, Pending<std::optional<QString>>> answers;
    // The two entries are created here, before any call, so the callback and the test use the same
    // promises. Each mode has its own, which lets the test choose the order of the answers.
    answers[ProcessingMode::note];
    answers[ProcessingMode::planning];
    QList<ProcessingMode> asked;
    orch().llmCallback = [&](const QString& text, ProcessingMode mode) {
        EXPECT_EQ(text, "The meeting is at noon.");
        asked << mode;
        return answers[mode].future();
    };
    orch().setProcessingMode(ProcessingMode::note);
    // The second switch comes while the first answer is still open. Both requests are made at
    // once, as the list below shows; the newer one does not wait for the older.
    orch().setProcessingMode(ProcessingMode::planning);
    EXPECT_EQ(asked, (QList<ProcessingMode>{ProcessingMode::note, ProcessingMode::planning}));
    // The answers are given in reverse order. The result for note arrives last, for a mode that is
    // no longer chosen, and must not replace "plan".
    answers[ProcessingMode::planning].finish(QString("plan"));
    answers[ProcessingMode::note].finish(QString("note"));
    // Gives the continuations of both answers time to run, so a late overwrite would be seen by
    // the check that follows.
    QTest::qWait(50);
    EXPECT_EQ(orch().processedText(), "plan");

    // Plain dictation has no processed text, so the switch has to clear the old result instead of
    // leaving "plan" in place.
    orch().setProcessingMode(ProcessingMode::dictation);
    EXPECT_EQ(orch().processedText(), std::nullopt);
}

// ---- live result assembly ----------------------------------------------

TEST_F(OrchestratorTest, FinalsAreJoinedAndRepeatsDropped) {
    struct Case {
        const char* name;
        bool stabilizer;
        QStringList finals;
        QString finalText;
    };
    // Repeats are compared without case and punctuation, so "hello, world." and "HELLO WORLD!?"
    // both count as "Hello world" and the first spelling stays. With the stabiliser bypassed a
    // repeat is kept ("words words"), but blank finals are still skipped and leave no extra
    // spaces.
    const Case cases[] = {
        {"repeat in other case and punctuation", true, {"Hello world", "hello, world.", "HELLO WORLD!?"}, "Hello world"},
        {"a new text after a repeat", true, {"one", "One.", "two"}, "one two"},
        {"empty finals with the stabiliser", true, {"", "  ", "words"}, "words"},
        {"empty finals without the stabiliser", false, {"", "words", " ", "words"}, "words words"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        make();
        if (!c.stabilizer) {
            // The bypass is a diagnostic option, so the configuration has to be enabled as well as
            // the flag set. It is awaited before the first final is fed.
            awaitFuture(orch().setDiagnosticConfig(DiagnosticConfig{.enabled = true, .bypassStabilizer = true}, false));
        }
        for (const QString& f : c.finals) finalIn(final(f));
        EXPECT_EQ(orch().finalText(), c.finalText);
        EXPECT_EQ(orch().currentText(), "");
    }
}

TEST_F(OrchestratorTest, AFinalWithoutConfidenceFeedsThreeQuartersToTheQualityWindow) {
    make();
    QList<QualitySnapshot> snapshots;
    // The listener is added before the final, because the snapshot it is after is the one the
    // final causes.
    rig->streams.quality->snapshots().listen([&](const QualitySnapshot& s) { snapshots << s; });
    finalIn(final("words", 0));
    ASSERT_FALSE(snapshots.isEmpty());
    ASSERT_TRUE(snapshots.last().conf.has_value());
    // A confidence of 0 is taken as "not given" and 0.75 is counted in its place, so an engine
    // that reports none does not pull the quality down to zero.
    EXPECT_DOUBLE_EQ(*snapshots.last().conf, 0.75);
}

TEST_F(OrchestratorTest, PartialsBecomeTheTextsOfTheirEngineKind) {
    // The steps of a case build on each other: each one is fed into the state the earlier ones
    // left, so their order is part of the test.
    struct Step {
        bool secondary;
        PartialResult partial;
        QString current, confirmed, hypothesis;
    };
    struct Case {
        const char* name;
        SttEngineType engine;
        QList<Step> steps;
    };
    // The hypothesis is what a preview adds to the confirmed words: "hello world again" over
    // "hello world" leaves "again". If the preview does not begin with them, all of it is the
    // hypothesis. With two streams the comparison ignores case and punctuation, and a preview
    // shorter than the confirmed text leaves nothing. The transducer fills only the current text
    // and joins words with single spaces.
    const Case cases[] = {
        {"realtime: stable then a longer unstable",
         SttEngineType::realtimeWhisper,
         {{false, partial("hello world", true), "hello world", "hello world", ""},
          {false, partial("hello world again"), "hello world again", "hello world", "again"},
          {false, partial("other words"), "other words", "hello world", "other words"}}},
        {"dual stream: confirmed words in other case and punctuation",
         SttEngineType::dualStream,
         {{true, partial("Hello world", true), "", "Hello world", ""},
          {false, partial("hello, World how are"), "hello, World how are", "Hello world", "how are"},
          {false, partial("hello"), "hello", "Hello world", ""},
          {true, partial("ignored, not stable"), "hello", "Hello world", ""}}},
        {"transducer: stabilised words",
         SttEngineType::gigaamRnnt,
         {{false, partial("a  b"), "a b", "", ""}, {false, partial("a b c"), "a b c", "", ""}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        make();
        // Setting the type is enough to choose how previews are read. No recogniser is attached,
        // as the results are put into the controller's streams by hand.
        orch().setEngineType(c.engine);
        for (const Step& s : c.steps) {
            SCOPED_TRACE(s.partial.text.toStdString());
            if (s.secondary) {
                // The second stream carries the confirmed words. Only its stable results count:
                // the last dual-stream step sends an unstable one and expects all three texts to
                // stay as they were.
                rig->streams.controller->secondaryPartials().add(s.partial);
            } else {
                partialIn(s.partial);
            }
            EXPECT_EQ(orch().currentText(), s.current);
            EXPECT_EQ(orch().confirmedText(), s.confirmed);
            EXPECT_EQ(orch().hypothesisText(), s.hypothesis);
        }
    }
}

TEST_F(OrchestratorTest, DualStreamSecondaryFinalsJoinTheTextAndResetTheMerger) {
    make();
    orch().setEngineType(SttEngineType::dualStream);
    rig->streams.controller->secondaryPartials().add(partial("Hello world", true));
    // An empty final from the second stream must add neither text nor a space.
    rig->streams.controller->secondaryFinals().add(final(""));
    EXPECT_EQ(orch().finalText(), "");
    rig->streams.controller->secondaryFinals().add(final("Hello world."));
    // A final of each stream: both end up in the same text in the order they came, joined by one
    // space, which gives "Hello world. and more".
    finalIn(final("and more"));
    EXPECT_EQ(orch().finalText(), "Hello world. and more");
    // The words confirmed by the earlier preview are now part of the final text. Left in the
    // merger, they would be cut from the next segment's previews.
    EXPECT_EQ(orch().dualStreamMerger()->confirmed(), "");
    EXPECT_TRUE(rig->logged("dual-stream whisper final: \"Hello world.\""));
}

TEST_F(OrchestratorTest, TheStablePrefixComesWithTheFourthPartialAndTheHistoryKeepsTen) {
    make();
    // Each preview shares "a b" and differs in its last word. The first three give no stable
    // prefix; from the fourth on it is "a b", because the third word never agrees. Ten previews
    // are kept, so the eleventh pushes out "a b w1" and the oldest one left ends in "w2".
    for (int i = 1; i <= 11; ++i) {
        SCOPED_TRACE(i);
        partialIn(partial(QStringLiteral("a b w%1").arg(i)));
        EXPECT_EQ(orch().currentText(), QStringLiteral("a b w%1").arg(i));
        EXPECT_EQ(orch().tokenStabilizer().stablePrefix(), i < 4 ? "" : "a b");
        EXPECT_EQ(orch().tokenStabilizer().history().size(), std::min(i, 10));
    }
    EXPECT_EQ(orch().tokenStabilizer().history().first(), (QStringList{"a", "b", "w2"}));
    finalIn(final("a b w11"));
    EXPECT_EQ(orch().tokenStabilizer().stablePrefix(), "") << "an accepted final starts the next segment afresh";
}

TEST_F(OrchestratorTest, TheStoredDiagnosticConfigurationIsReadOrLeftAtItsDefaults) {
    // An empty object is a valid configuration in which every value has its default. A string
    // where a boolean belongs makes the whole load fail. Both leave the same defaults, so only the
    // log line tells them apart.
    const std::pair<QString, QString> rows[] = {
        {"{}", "[diagnostic] Config loaded: "},
        {R"({"enabled": "yes"})", "[diagnostic] Failed to load config: "},
    };
    for (const auto& [stored, line] : rows) {
        SCOPED_TRACE(stored.toStdString());
        make();
        ASSERT_TRUE(awaitFuture(rig->prefs->setString("diagnostic_config", stored)));
        // make() may have loaded a configuration itself, so the log is emptied to count only the
        // line of the load below.
        log.clear();
        awaitFuture(orch().loadDiagnosticConfig());
        EXPECT_EQ(orch().diagnosticConfig(), DiagnosticConfig());
        EXPECT_EQ(orch().diagnosticConfig().fixedWindowMs, 5000);
        EXPECT_EQ(log.count(line), 1);
    }
}

TEST_F(OrchestratorTest, TheEngineSelectorRunsOnlyWithAutoSwitch) {
    make();
    QualitySnapshot noisy;
    noisy.snr = 4;
    noisy.conf = 0.9;
    // The snapshot is put into the stream directly, with no audio behind it. The selector is off
    // at this point, so even a poor signal must not make it speak.
    rig->streams.quality->snapshots().add(noisy);
    EXPECT_FALSE(log.has("EngineSelector:"));

    orch().setEngineAutoSwitch(true);
    // The switch is written to the preferences as well, so it is still set when the program is
    // started again.
    EXPECT_EQ(rig->prefs->getBool("engineAutoSwitch"), true);
    QualitySnapshot clean;
    clean.snr = 25;
    clean.clip = 0;
    clean.conf = 0.95;
    // The selector recommends gigaamRnnt for a good signal, so another engine has to be active for
    // the recommendation to mean a change. The snapshot passes both limits named in the line: 25
    // dB over 10 dB and 0.95 over 0.8.
    orch().setEngineType(SttEngineType::whisper);
    rig->streams.quality->snapshots().add(clean);
    EXPECT_TRUE(log.has("[orchestrator] EngineSelector: snr=25.0 conf=0.95 → gigaamRnnt (SNR 25.0dB > 10.0dB, confidence 0.95 > 0.8) confidence="));
    EXPECT_TRUE(log.hasLine("[orchestrator] EngineSelector: auto-switching whisper → gigaamRnnt"));
    EXPECT_TRUE(log.hasLine("[orchestrator] EngineSelector: не удалось создать gigaamRnnt"));
    // The new engine could not be created, so the type must stay as it was. Changing it before the
    // engine exists would leave the settings of one engine with the recogniser of another.
    EXPECT_EQ(orch().engineType(), SttEngineType::whisper);
}

// ---- stop ----------------------------------------------------------------

TEST_F(OrchestratorTest, StopWhileIdleDoesNothing) {
    make();
    const int before = rig->notifications();
    stop();
    EXPECT_EQ(rig->notifications(), before);
    // Not even the opening line of a stop is logged: the call returns before it does anything.
    EXPECT_TRUE(rig->lines().isEmpty());
}

// What the callbacks of one case were asked, kept so that the number of calls can be checked as
// well as their effect. The number beside a re-pasted text is the corrector generation it belongs
// to.
struct Calls {
    QList<QPair<QString, ProcessingMode>> model;
    QStringList rescored;
    QList<QPair<QString, int>> rePasted;
};

TEST_F(OrchestratorTest, StopProcessesTheTextByModeAndSavesIt) {
    struct Case {
        const char* name;
        ProcessingMode mode = ProcessingMode::dictation;
        DictationProcessingMode dictationMode = DictationProcessingMode::corrector;
        bool rescoringEnabled = false;
        QStringList finals;
        // A row without a model or a rescoring sets no callback at all, so the table also covers
        // an orchestrator that has none to call.
        std::function<QFuture<std::optional<QString>>(const QString&, ProcessingMode)> model;
        std::function<QFuture<std::optional<RescoreCallbackResult>>(const QString&)> rescore;
        // Expected.
        QString finalText;
        std::optional<QString> processedText;
        std::optional<QString> rawBeforeRescore;
        bool hadSelfCorrection = false;
        int modelCalls = 0;
        int rescoreCalls = 0;
        QStringList lines;
        // Compared with the whole error message, not only with its beginning. No value means that
        // the stop must end without an error.
        std::optional<QString> errorPrefix;
    };
    // Gives a model whose answer is ready at once. Without text it plays a model that has nothing
    // to say.
    auto answer = [](std::optional<QString> text) {
        return [text](const QString&, ProcessingMode) { return readyFuture(text); };
    };
    auto accepted = [](const QString& text) {
        return [text](const QString&) {
            return readyFuture(std::optional<RescoreCallbackResult>(RescoreCallbackResult{text, true, "accepted", 42}));
        };
    };
    // The lengths in the lines can be counted from the texts. "hello world" and "how are you"
    // joined by a space are 11 + 1 + 11 = 23 characters, and the full stop makes 24. Only plain
    // dictation adds the capital letter and full stop; the other modes leave the final text as it
    // was spoken and put the model's answer into processedText.
    const Case cases[] = {
        {.name = "strict: the floor, no model, no rescoring",
         .dictationMode = DictationProcessingMode::strict,
         .rescoringEnabled = true,
         .finals = {"hello world", "how are you"},
         .model = answer(QString("unused")),
         .rescore = accepted("unused"),
         .finalText = "Hello world how are you.",
         .lines = {"dictation phase1 (floor) ready: mode=strict, rawLen=23, len=24", "dictation floor-only: mode=strict",
                   "rescoring skipped", "LLM skipped"}},
        {.name = "corrector with two words: no phase 2",
         .finals = {"two words"},
         .rescore = accepted("unused"),
         .finalText = "Two words.",
         .lines = {"dictation floor-only: mode=corrector"}},
        {.name = "full with an empty model answer",
         .dictationMode = DictationProcessingMode::full,
         .finals = {"so um the plan"},
         .model = answer(QString("")),
         .finalText = "So um the plan.",
         .rawBeforeRescore = "so um the plan",
         .modelCalls = 1,
         .lines = {"dictation done (full): rawLen=14, finalLen=15, hadSelfCorrection=false"}},
        {.name = "full with a self-correction marker",
         .dictationMode = DictationProcessingMode::full,
         .finals = {"at five no at six"},
         .model = answer(QString("[SELF_CORRECTED] at six")),
         .finalText = "At six.",
         .rawBeforeRescore = "at five no at six",
         .hadSelfCorrection = true,
         .modelCalls = 1,
         .lines = {"dictation self-correction marker parsed (full mode)", "self-correction cue requested (playSuccess)"}},
        {.name = "mode rescore: no rescoring, the model with rescore",
         .mode = ProcessingMode::rescore,
         .rescoringEnabled = true,
         .finals = {"one two three four"},
         .model = answer(QString("model text")),
         .rescore = accepted("unused"),
         .finalText = "one two three four",
         .processedText = "model text",
         .modelCalls = 1,
         .lines = {"rescoring skipped", "LLM start: mode=rescore, text=18chars", "LLM done: 10chars"}},
        {.name = "fewer than three words skip rescoring",
         .mode = ProcessingMode::note,
         .rescoringEnabled = true,
         .finals = {"two words"},
         .rescore = accepted("unused"),
         .finalText = "two words",
         .lines = {"rescoring skipped", "LLM skipped"}},
        {.name = "accepted rescoring keeps the text before it",
         .mode = ProcessingMode::note,
         .rescoringEnabled = true,
         .finals = {"the gpt model works"},
         .model = answer(std::nullopt),
         .rescore = accepted("the GPT model works"),
         .finalText = "the GPT model works",
         .rawBeforeRescore = "the gpt model works",
         .modelCalls = 1,
         .rescoreCalls = 1,
         .lines = {"rescoring start: textLen=19, termEntities=0", "rescoring accepted: latency=42ms, rawLen=19, finalLen=19",
                   "LLM returned null/empty"}},
        {.name = "a model error in note mode",
         .mode = ProcessingMode::note,
         .finals = {"note this down"},
         .model = [](const QString&, ProcessingMode) {
             return failedFuture<std::optional<QString>>(std::make_exception_ptr(VarnelError("model crashed")));
         },
         .finalText = "note this down",
         .modelCalls = 1,
         .lines = {"LLM error: model crashed"},
         .errorPrefix = "Ошибка обработки текста: model crashed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        make();
        // New for each case, so the counts below belong to this dictation alone.
        Calls calls;
        orch().setProcessingMode(c.mode);
        orch().setDictationProcessingMode(c.dictationMode);
        orch().setRescoringEnabled(c.rescoringEnabled);
        if (c.model) {
            orch().llmCallback = [&calls, m = c.model](const QString& t, ProcessingMode mode) {
                calls.model << qMakePair(t, mode);
                return m(t, mode);
            };
        }
        if (c.rescore) {
            orch().rescoringCallback = [&calls, r = c.rescore](const QString& t, const QSet<QString>&) {
                calls.rescored << t;
                return r(t);
            };
        }
        // Set in every case, because none of these rows may paste a second time: a text that was
        // finished before the stop ended has nothing to correct afterwards.
        orch().rePasteCallback = [&calls](const QString& t, int g) { calls.rePasted << qMakePair(t, g); };
        dictate(c.finals);
        QTest::qWait(20);  // a phase 2 would have run by now

        EXPECT_FALSE(orch().isProcessing());
        EXPECT_EQ(orch().finalText(), c.finalText);
        EXPECT_EQ(orch().processedText(), c.processedText);
        EXPECT_EQ(orch().rawBeforeRescore(), c.rawBeforeRescore);
        EXPECT_EQ(orch().hadSelfCorrection(), c.hadSelfCorrection);
        EXPECT_EQ(calls.model.size(), c.modelCalls);
        EXPECT_EQ(calls.rescored.size(), c.rescoreCalls);
        EXPECT_TRUE(calls.rePasted.isEmpty());
        for (const QString& line : c.lines) EXPECT_TRUE(rig->logged(line)) << line.toStdString();
        if (c.errorPrefix) {
            EXPECT_EQ(orch().errorMessage(), c.errorPrefix);
        } else {
            EXPECT_EQ(orch().errorMessage(), std::nullopt);
        }
        const QList<TranscriptionRecord> records = rig->records();
        // Fatal, since the checks below read the first record. Exactly one also shows that a model
        // error does not keep the dictation from being saved.
        ASSERT_EQ(records.size(), 1);
        EXPECT_EQ(records[0].text, c.finalText);
        EXPECT_EQ(records[0].processedText, c.processedText);
        EXPECT_EQ(records[0].rawBeforeRescore, c.rawBeforeRescore);
        EXPECT_EQ(records[0].hadSelfCorrection, c.hadSelfCorrection);
        // The record keeps the processing mode, so strict, corrector and full dictations are all
        // stored as "dictation".
        EXPECT_EQ(records[0].mode, enumName(c.mode));
        // The id has to be the saved record's own, as later steps use it to find the row that
        // belongs to this dictation.
        EXPECT_EQ(orch().lastSavedRecordId(), records[0].id);
        EXPECT_EQ(rig->trayStates, (QList<bool>{true, false}));
    }
}

// The probe sees the whole dictation, rescoring included; its snapshot is
// computed once the text was handed over and the record saved.
TEST_F(OrchestratorTest, TheProbeSnapshotFollowsTheSaveAndCountsTheRescoring) {
    make();
    orch().setProcessingMode(ProcessingMode::note);
    orch().setRescoringEnabled(true);
    // The rescoring answers with its input and refuses it. The probe must count this as one
    // rescoring and as one rejected, while the text stays what the recogniser gave.
    orch().rescoringCallback = [](const QString& t, const QSet<QString>&) {
        return readyFuture(std::optional<RescoreCallbackResult>(RescoreCallbackResult{t, false, "rejected", 42}));
    };
    // Connected before the dictation so that no snapshot is missed; the count below must be
    // exactly one.
    QSignalSpy published(rig->probe.get(), &StreamingQualityProbe::snapshotPublished);
    dictate({"the gpt model works"});

    EXPECT_FALSE(rig->probe->hasOpenSession());
    ASSERT_EQ(published.count(), 1);
    const auto snapshot = rig->probe->lastSnapshot();
    ASSERT_TRUE(snapshot);
    EXPECT_TRUE(snapshot->sessionId.startsWith(QStringLiteral("rec-")));
    EXPECT_EQ(snapshot->finalCount, 1);
    EXPECT_EQ(snapshot->llmRescoreCount, 1);
    EXPECT_EQ(snapshot->llmRescoreRejectedCount, 1);
    const QStringList lines = rig->lines();
    // indexOf() gives -1 for a line that is not there. The first index is checked to be at least 0
    // and each later one to be greater than the one before, so the chain proves both that every
    // line exists and that they came in this order.
    const qsizetype started = lines.indexOf(QStringLiteral("probe session started: ") + snapshot->sessionId);
    // A regular expression given to indexOf() has to match the whole entry, so the open end of the
    // line is covered by ".*".
    const qsizetype rescored = lines.indexOf(QRegularExpression(QStringLiteral("rescoring REJECTED.*")));
    const qsizetype saved = lines.indexOf(QRegularExpression(QStringLiteral("saved: id=.*")));
    const qsizetype logged = lines.indexOf(QStringLiteral("probe snapshot: ") + snapshot->toString());
    EXPECT_GE(started, 0);
    EXPECT_GT(rescored, started);
    EXPECT_GT(saved, rescored);
    EXPECT_GT(logged, saved) << lines.join(u'\n').toStdString();
    EXPECT_EQ(rig->lines(QStringLiteral("probe")).filter(QStringLiteral("final sid=") + snapshot->sessionId +
                                                          QStringLiteral(" \"the gpt model works\"")).size(),
              1);
}

TEST_F(OrchestratorTest, TheRecordCarriesTheStartTimeAndTheWholeSecondsToTheSave) {
    make();
    rig->attach(scriptWith({{"endStream", finalsAtEnd({"a timed dictation"})}}));
    start();
    // Read while the recording runs, because this is the moment the record has to carry as its
    // creation time, and not the time of the save.
    const QDateTime startedAt = rig->streams.controller->recordingStartedAt();
    // Longer than one second, so a duration counted in whole seconds is at least 1 and a field
    // left at 0 is noticed.
    QTest::qWait(1100);
    stop();
    const QDateTime savedBy = QDateTime::currentDateTime();
    const QList<TranscriptionRecord> records = rig->records();
    ASSERT_EQ(records.size(), 1);
    EXPECT_EQ(records[0].createdAt, LocalDateTime::fromDateTime(startedAt));
    EXPECT_GE(records[0].durationSeconds, 1);
    // The time up to a moment after the save, cut to whole seconds, is the upper bound. A fixed
    // number would fail on a slow machine.
    EXPECT_LE(records[0].durationSeconds, startedAt.msecsTo(savedBy) / 1000);
    EXPECT_EQ(records[0].sourceKind, TranscriptionSourceKind::live);
    EXPECT_EQ(records[0].mode, "dictation");
    EXPECT_EQ(records[0].audioPath, rig->streams.controller->lastRecordingPath());
    // The 18 characters are "a timed dictation" (17) and the full stop added by the formatting.
    EXPECT_TRUE(rig->logged(QStringLiteral("saved: id=%1, dur=%2s, text=18chars, rescored=false, rescoreLatency=0ms, "
                                           "audioPath=true, hadSelfCorrection=false")
                                .arg(*records[0].id)
                                .arg(records[0].durationSeconds)));
}

TEST_F(OrchestratorTest, ATextEmptyAfterTheTermsSavesNothing) {
    make();
    awaitFuture(rig->terms->init());
    // An entry with an empty replacement removes the word. The recogniser does give a final here,
    // and the text becomes empty only when the terms are applied, which is later than the usual
    // check for silence.
    awaitFuture(rig->terms->add("umm", ""));
    dictate({"umm"});
    EXPECT_FALSE(orch().isProcessing());
    EXPECT_TRUE(rig->logged("TermDictionary applied"));
    EXPECT_TRUE(rig->logged("[FIX:ptt-empty-fastpath] finalText пуст — ранний выход"));
    EXPECT_TRUE(rig->records().isEmpty());
    EXPECT_EQ(rig->trayStates, (QList<bool>{true, false}));
}

TEST_F(OrchestratorTest, AFailingInsertSetsTheSaveErrorAndTheStopCompletes) {
    // The history must not be used before the folder stands where the database file belongs, so
    // the usual emptying of the history is left out.
    make({}, false);
    // The database's file is a folder: nothing can be written.
    ASSERT_TRUE(QDir().mkpath(AppPaths::dataDir() + "/transcriptions.db"));
    orch().setDictationProcessingMode(DictationProcessingMode::strict);
    dictate({"lost words"});
    EXPECT_FALSE(orch().isProcessing());
    ASSERT_TRUE(orch().errorMessage().has_value());
    EXPECT_TRUE(orch().errorMessage()->startsWith("Ошибка сохранения: ")) << orch().errorMessage()->toStdString();
    // The words are still there for the caller to paste although they could not be stored. Only
    // the record id is missing.
    EXPECT_EQ(orch().finalText(), "Lost words.");
    EXPECT_EQ(orch().lastSavedRecordId(), std::nullopt);
}

// A recorder that cannot finish its file has not lost the words: the
// recognisers were still ended, and their text is processed, saved and handed
// to the caller (which pastes it), with the failure in errorMessage.
TEST_F(OrchestratorTest, AFailingStreamStopKeepsTheTextAndSaysWhatFailed) {
    make();
    rig->streams.recorder->stopError = "disk full";
    orch().setDictationProcessingMode(DictationProcessingMode::strict);
    rig->attach(scriptWith({{"endStream", finalsAtEnd({"the kept words"})}}));
    start();
    rig->streams.post(chunkMessage(1));
    QFuture<void> stopped = orch().stopRecording();
    // Polled to the end, and only then asked for an exception: the failure of the recorder must be
    // reported in the error message, not thrown at the caller.
    ASSERT_TRUE(waitUntil([&] { return stopped.isFinished(); }, 30000));
    EXPECT_NO_THROW(stopped.waitForFinished());
    EXPECT_FALSE(orch().isProcessing());
    EXPECT_EQ(orch().finalText(), "The kept words.");
    ASSERT_TRUE(orch().errorMessage().has_value());
    EXPECT_TRUE(orch().errorMessage()->startsWith("Ошибка остановки записи: ")) << orch().errorMessage()->toStdString();
    EXPECT_TRUE(orch().errorMessage()->contains("disk full"));
    EXPECT_TRUE(rig->lines().filter("stream stop error: ").size() == 1);
    const QList<TranscriptionRecord> records = rig->records();
    ASSERT_EQ(records.size(), 1);
    EXPECT_EQ(records[0].text, "The kept words.");
    // The recorder did not finish its file, so the record must not point to one.
    EXPECT_EQ(records[0].audioPath, std::nullopt);
    // The stream controller ended every part: the next dictation runs.
    EXPECT_FALSE(rig->streams.controller->isStopping());
    // The recorder works again from here. The same recogniser is still attached, so the second
    // dictation also shows that its worker survived the failed stop.
    rig->streams.recorder->stopError.reset();
    start();
    stop();
    EXPECT_FALSE(orch().isProcessing());
}

// A recogniser that fails at the end of the stream is not an empty or a
// complete dictation: the user is told, whatever text came before stays.
TEST_F(OrchestratorTest, ARecogniserErrorAtTheStopSetsTheErrorMessage) {
    struct Case {
        const char* name;
        bool finalBefore;
    };
    for (const Case c : {Case{"nothing recognised before", false}, Case{"a segment recognised before", true}}) {
        SCOPED_TRACE(c.name);
        make();
        orch().setDictationProcessingMode(DictationProcessingMode::strict);
        rig->attach(scriptWith({{"endStream", ScriptedSttEngine::failing("decoder crashed")}}));
        start();
        // This final is fed through the controller before the stop. It gives the dictation some
        // text that does not depend on the recogniser that is about to fail.
        if (c.finalBefore) finalIn(final("earlier words"));
        rig->streams.post(chunkMessage(1));
        stop();
        EXPECT_FALSE(orch().isProcessing());
        ASSERT_TRUE(orch().errorMessage().has_value());
        EXPECT_TRUE(orch().errorMessage()->startsWith("Ошибка stt.primary.final: ")) << orch().errorMessage()->toStdString();
        EXPECT_TRUE(orch().errorMessage()->contains("decoder crashed"));
        EXPECT_EQ(orch().finalText(), c.finalBefore ? QString("Earlier words.") : QString());
        // Text recognised before the failure is saved like any other. With none there is nothing
        // to save, and the error message is the only result.
        EXPECT_EQ(rig->records().size(), c.finalBefore ? 1 : 0);
        // No final follows a failed end of stream: the drain does not wait for
        // the watchdog.
        EXPECT_EQ(rig->streams.loggedCount("[FIX:stopRecording-order] WARN drain watchdog"), 0);
    }
}

// A recogniser whose worker ended with a failed engine load stays attached;
// the next dictation must not stream into it: a fresh worker is started
// before the recording, and when that fails too the start is refused with
// the not-ready message instead of an empty dictation.
TEST_F(OrchestratorTest, ADeadRecogniserWorkerIsReplacedBeforeTheNextDictation) {
    struct Case {
        const char* name;
        int failingLoads;
        bool starts;
    };
    for (const Case c : {Case{"the fresh load works", 1, true}, Case{"the fresh load fails too", 2, false}}) {
        SCOPED_TRACE(c.name);
        make();
        orch().setDictationProcessingMode(DictationProcessingMode::strict);
        // Atomic, because the loads are counted in the engine's worker while the test reads the
        // number in its own thread.
        auto loads = std::make_shared<std::atomic<int>>(0);
        auto script = scriptWith({{"endStream", finalsAtEnd({"fresh words"})}});
        script->actions["create"] = [loads, c](ScriptedSttEngine*) -> QFuture<void> {
            // fetch_add() returns the count before this load. With one failing load, load 0 throws
            // and load 1 works; with two, both throw.
            if (loads->fetch_add(1) < c.failingLoads) throw StateError("модель не загрузилась");
            return readyFuture();
        };
        // Built by hand and not through the rig, because its first load has to fail before it is
        // attached.
        auto r = std::make_shared<IsolateSttEngine>(SttEngineType::gigaamRnnt, rig->streams.folder + "/assets",
                                                    std::nullopt, ScriptedSttEngine::creator(script));
        EXPECT_THROW(awaitFuture(r->init({}), 30000), StateError);
        orch().attachEngine(r);
        // The worker ends a moment after the failed load is reported. Starting earlier could meet
        // a worker that still looks alive, and the replacement would not be tested.
        ASSERT_TRUE(waitUntil([&] { return r->hasEnded(); }, 10000));

        EXPECT_EQ(awaitFuture(orch().startRecording(), 30000), c.starts);
        EXPECT_TRUE(rig->logged("recogniser worker has ended — starting a fresh one"));
        // Two loads in both cases: the one that failed at first and a single one for the
        // replacement. A start does not go on trying when the replacement fails too.
        EXPECT_EQ(loads->load(), 2);
        if (c.starts) {
            rig->streams.post(chunkMessage(1));
            stop();
            EXPECT_EQ(orch().finalText(), "Fresh words.");
            EXPECT_EQ(orch().errorMessage(), std::nullopt);
        } else {
            EXPECT_EQ(orch().errorMessage(), TranscriptionOrchestrator::startFailureMessage(StartFailureReason::sttEngineNotReady));
            EXPECT_EQ(rig->lines().filter("fresh recogniser failed: ").size(), 1);
            EXPECT_FALSE(orch().isRecording());
        }
        // The test made this engine itself, so it also ends it and waits until that is done before
        // the rig is replaced.
        awaitFuture(r->dispose(), 20000);
    }
}

// An unplugged microphone: the audio worker says so, and the dictation stops
// by itself with that message, decoding and keeping what came before the loss
// (the pill does not go on showing a recording over silence).
TEST_F(OrchestratorTest, ALostMicrophoneStopsTheDictationAndKeepsWhatCameBefore) {
    const QString lost = "Микрофон не отвечает — данные не поступают. Проверьте подключение устройства и разрешения.";
    make();
    orch().setDictationProcessingMode(DictationProcessingMode::strict);
    auto script = scriptWith({{"endStream", finalsAtEnd({"words before the loss"})}});
    rig->attach(script);
    start();
    rig->streams.post(chunkMessage(1));
    rig->streams.post({{"type", "error"}, {"error", lost}});
    // All three conditions are needed. No one calls stop here, so the end can be seen only from
    // the state, and the saved record is the last sign that the dictation was processed and not
    // merely ended.
    ASSERT_TRUE(waitUntil([&] { return !orch().isRecording() && !orch().isProcessing() && !rig->records().isEmpty(); },
                          30000));
    EXPECT_EQ(orch().errorMessage(), lost);
    EXPECT_EQ(orch().finalText(), "Words before the loss.");
    EXPECT_EQ(rig->records().size(), 1);
    // The loss of the device leads to one normal stop, so the recogniser is asked once for its
    // last words.
    EXPECT_EQ(script->journal->count("endStream"), 1);
    EXPECT_TRUE(rig->logged("capture lost — stopping the dictation with what was captured"));
    EXPECT_EQ(rig->streams.loggedCount("capture lost while recording: " + lost), 1)
        << rig->streams.debugLines().join('\n').toStdString();
    // An error of the audio worker while no dictation runs stops nothing.
    rig->streams.post({{"type", "error"}, {"error", "late"}});
    EXPECT_EQ(orch().errorMessage(), lost);
}

// The key's release and the pill's stop button close together: one stop runs,
// the second caller waits for it, one record is saved and one cue played.
TEST_F(OrchestratorTest, ASecondStopWhileOneRunsJoinsIt) {
    make();
    orch().setDictationProcessingMode(DictationProcessingMode::strict);
    rig->attach(scriptWith({{"endStream", [](ScriptedSttEngine* e) {
                                 // Keeps the recogniser's worker busy for 300 ms, so the first
                                 // stop is certainly still running when the second is called. The
                                 // test's own thread is not held up.
                                 QThread::msleep(300);
                                 e->emitFinal(ScriptedSttEngine::finalResult("only once"));
                                 return readyFuture();
                             }}}));
    start();
    rig->streams.post(chunkMessage(1));
    QFuture<void> first = orch().stopRecording();
    QFuture<void> second = orch().stopRecording();
    ASSERT_TRUE(waitUntil([&] { return first.isFinished() && second.isFinished(); }, 30000));
    // The caller that joined must get a normal end, not an error for coming second.
    EXPECT_NO_THROW(second.waitForFinished());
    EXPECT_EQ(orch().finalText(), "Only once.");
    EXPECT_EQ(rig->records().size(), 1);
    // count() compares whole lines, so this is the number of stops that really ran. The joined
    // call writes a line of its own instead.
    EXPECT_EQ(rig->lines().count("=== stopRecording ==="), 1) << rig->lines().join('\n').toStdString();
    EXPECT_TRUE(rig->logged("stopRecording: a stop is already running — joining it"));
    EXPECT_FALSE(orch().isProcessing());
}

// ---- corrector phase 2 ---------------------------------------------------

TEST_F(OrchestratorTest, PhaseTwoReplacesTheFloorOnlyWhenItStillApplies) {
    struct Case {
        const char* name;
        // The rescoring's answer: ready (before the save), after delayMs, or never.
        std::optional<RescoreCallbackResult> answer;
        // Decides on which side of the save the answer arrives, and so whether the record is
        // written with the corrected text or has to be updated later.
        int delayMs = -1;  // -1: ready at once; -2: never
        QString finalText;
        QString savedText;
        bool updated = false;
        bool rePasted = false;
        QString line;
    };
    // The text after phase 1: the 16 spoken characters with a capital letter and a full stop, 17
    // in all. The cases differ only in whether phase 2 may replace it.
    const QString floor = "Meet at the cafe.";
    // An answer that is ready at once is already in the saved record, so no update follows, yet
    // the text is pasted again. After 100 ms the record exists and has to be updated. An answer
    // that formats to the same text as the floor changes nothing and causes no paste. Rejected and
    // unanswered calls leave the floor standing.
    const Case cases[] = {
        {"before the save", RescoreCallbackResult{"meet at the café", true, "accepted", 5}, -1, "Meet at the café.",
         "Meet at the café.", false, true, "dictation phase2 (corrector) ready: len=17"},
        {"after the save", RescoreCallbackResult{"meet at the café", true, "accepted", 5}, 100, "Meet at the café.",
         "Meet at the café.", true, true, "dictation phase2 (corrector) ready: len=17"},
        {"formats to the floor", RescoreCallbackResult{"meet at the cafe", true, "accepted", 5}, -1, floor, floor, false,
         false, "dictation phase1 (floor) ready: mode=corrector, rawLen=16, len=17"},
        {"rejected", RescoreCallbackResult{"x", false, "numeric_lost", 5}, -1, floor, floor, false, false,
         "dictation phase2 rejected: numeric_lost"},
        {"no answer in time", std::nullopt, -2, floor, floor, false, false, "dictation phase2 timeout (1500ms) — floor стоит"},
    };
    // Answers that never come stay pending (a dropped promise would cancel them).
    QList<Pending<std::optional<RescoreCallbackResult>>> unanswered;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        make();
        log.clear();
        QList<QPair<QString, int>> rePasted;
        orch().rePasteCallback = [&](const QString& t, int g) { rePasted << qMakePair(t, g); };
        int abandoned = 0;
        orch().rescoringAbandoned = [&abandoned] { ++abandoned; };
        orch().rescoringCallback = [&c, &unanswered](const QString& raw, const QSet<QString>&) {
            EXPECT_EQ(raw, "meet at the cafe");
            if (c.delayMs == -1) return readyFuture(c.answer);
            Pending<std::optional<RescoreCallbackResult>> later;
            if (c.delayMs >= 0) {
                // The timer holds its own copy of the Pending, which shares the promise with the
                // future returned below, so the answer arrives even though this function has long
                // returned.
                QTimer::singleShot(c.delayMs, [later, a = c.answer] { later.finish(a); });
            } else {
                unanswered << later;
            }
            return later.future();
        };
        dictate({"meet at the cafe"});
        // Read after the stop. A re-paste must carry this number, which lets its receiver tell
        // whether the text still belongs to the latest dictation.
        const int generation = orch().correctorGeneration();
        // Five seconds is well over the 1500 ms after which an unanswered phase 2 is given up, so
        // the same wait serves every row.
        ASSERT_TRUE(waitUntil([&] { return rig->logged(c.line); }, 5000)) << c.line.toStdString();
        if (c.updated) {
            ASSERT_TRUE(waitUntil([&] { return log.has("(Phase 2)"); }, 10000));
        }
        if (c.rePasted) {
            ASSERT_TRUE(waitUntil([&] { return !rePasted.isEmpty(); }, 10000));
        }
        // Leaves room for an update or a paste that should not happen, so the checks for "none"
        // are not made too early.
        QTest::qWait(50);
        EXPECT_EQ(orch().finalText(), c.finalText);
        // Only the call given up on is told to stop.
        EXPECT_EQ(abandoned, c.delayMs == -2 ? 1 : 0);
        const QList<TranscriptionRecord> records = rig->records();
        ASSERT_EQ(records.size(), 1);
        EXPECT_EQ(records[0].text, c.savedText);
        // Counts the updates of the record made by phase 2. A text that was corrected before the
        // save must not be written twice.
        EXPECT_EQ(log.count("(Phase 2)"), c.updated ? 1 : 0);
        if (c.rePasted) {
            EXPECT_EQ(rePasted, (QList<QPair<QString, int>>{{c.finalText, generation}}));
        } else {
            EXPECT_TRUE(rePasted.isEmpty());
        }
    }
}

TEST_F(OrchestratorTest, APhaseTwoOfTheLastDictationIsDroppedOnceTheNextStarts) {
    make();
    // Held open across the stop. dictate() returns all the same, because a stop gives out the
    // floor and does not wait for phase 2.
    Pending<std::optional<RescoreCallbackResult>> late;
    orch().rescoringCallback = [&](const QString&, const QSet<QString>&) { return late.future(); };
    QList<QPair<QString, int>> rePasted;
    orch().rePasteCallback = [&](const QString& t, int g) { rePasted << qMakePair(t, g); };
    dictate({"first dictation here"});
    const int first = orch().correctorGeneration();

    // One word is too short for a phase 2, so the only one in this test is that of the first
    // dictation and the line about the stale result can mean no other.
    rig->attach(scriptWith({{"endStream", finalsAtEnd({"second"})}}));
    start();
    EXPECT_GT(orch().correctorGeneration(), first) << "a new recording makes the old result stale";
    // The first dictation's correction arrives in the middle of the second recording. If it were
    // applied, it would appear as text of a dictation that has not said anything yet.
    late.finish(RescoreCallbackResult{"first dictation corrected", true, "accepted", 5});
    ASSERT_TRUE(waitUntil([&] {
        return rig->logged(QStringLiteral("dictation phase2 stale (gen %1 != %2) — dropped").arg(first).arg(first + 1));
    }, 5000));
    EXPECT_EQ(orch().finalText(), "");
    EXPECT_TRUE(rePasted.isEmpty());
    stop();
    EXPECT_EQ(orch().finalText(), "Second.");
    const QList<TranscriptionRecord> records = rig->records();
    ASSERT_EQ(records.size(), 2);
    // The history gives the newest record first. The older one keeps its floor text, as the late
    // correction must not reach the database either.
    EXPECT_EQ(records[0].text, "Second.");
    EXPECT_EQ(records[1].text, "First dictation here.");
}

}  // namespace

// ---- the dictation's audio on disk ------------------------------------------

namespace {

// Takes the place of the desktop notifications and keeps the messages for checking. The returned
// future is already finished, so a caller that waits for the notice goes on at once.
struct KeptNotices : NotificationPort {
    QStringList messages;
    QFuture<void> show(const QString& message, const QString&) override {
        messages << message;
        return readyFuture();
    }
};

// endStream says how much audio it was given, so a test sees that the
// recogniser heard the spilled samples.
std::shared_ptr<Script> countingScript(std::shared_ptr<std::atomic<qint64>> heard) {
    // The counter is shared by the script, whose callbacks run in the engine's worker, and by the
    // test that created it. It is atomic for that reason and is never set back, so a second stream
    // of the same script would add to the first.
    auto script = scriptWith();
    // Audio that reads as silence would give no words: only spoken chunks count.
    script->onChunk = [heard](ScriptedSttEngine&, const AudioChunk& chunk) {
        if (!chunk.metrics.isSilent) *heard += chunk.samples.size();
    };
    script->actions["endStream"] = [heard](ScriptedSttEngine* engine) {
        // The number is read when the stream ends, after the chunks were counted. It becomes the
        // recognised text, so the saved record itself shows how much audio was decoded.
        engine->emitFinal(ScriptedSttEngine::finalResult(QStringLiteral("heard %1 samples").arg(heard->load())));
        return readyFuture();
    };
    return script;
}

// The same fixture with the dictation's audio also written to disk. The folder belongs to the
// sandbox and not to a rig, so files left by one rig are still there for the next, as they are
// after a restart of the program.
class SpillTest : public OrchestratorTest {
public:
    QString folder() { return sandbox.path(QStringLiteral("sessions")); }
    std::shared_ptr<DictationSpill> spill;
    std::shared_ptr<KeptNotices> notices = std::make_shared<KeptNotices>();
    // Strict mode keeps a model and a phase 2 out of these tests. The spill is given to the
    // controller before any start, so the first recording already writes its audio.
    void makeWithSpill(RecordingStreamController::Timing timing = {}) {
        make({}, true, timing);
        orch().setDictationProcessingMode(DictationProcessingMode::strict);
        spill = std::make_shared<DictationSpill>(nullptr, folder());
        rig->streams.controller->setSpill(spill);
    }
    QStringList files() { return DictationSpill::leftOvers(folder()); }
    // With a recorder when recordings is given (the audio of a file kept
    // as a recording goes there).
    DictationSpillRecoveryParts recoveryParts(const QString& recordings = QString()) {
        DictationSpillRecoveryParts parts;
        parts.orchestrator = rig->orchestrator;
        parts.history = rig->history;
        parts.spill = spill;
        parts.notifications = notices;
        // A recovery that finds the recogniser busy tries again after 10 ms, which keeps the tests
        // short.
        parts.busyRetryMs = 10;
        if (!recordings.isEmpty()) parts.recorder = std::make_shared<AudioRecorderService>(nullptr, nullptr, recordings);
        return parts;
    }
    // Runs one whole recovery, as a program start would, and returns how many files it brought
    // into the history. The temporary object lives to the end of the full expression and therefore
    // outlasts the wait.
    int recover() { return awaitFuture(DictationSpillRecovery(recoveryParts()).run(), 30000); }
    // What the audio worker hands over for `frames` × 10 ms of speech: the
    // captured block (the spill's), then the chunk cut from it.
    void speak(int frames) {
        // 160 samples are 10 ms at 16 kHz, so speak(10) hands over 1600 samples or 100 ms. The
        // level is constant and not zero, which lets a test recognise the samples when it reads
        // the file.
        rig->streams.post(rawPcmMessage(QList<float>(frames * 160, 0.05f)));
        rig->streams.post(chunkMessage(frames));
    }
};

}  // namespace

// A recogniser that fails at the stop has the user's words in its audio: the
// audio stays on disk, the user is told, and once a working recogniser is
// attached the recovery decodes it into a record marked as recovered.
TEST_F(SpillTest, AFailingRecogniserKeepsTheAudioAndTheRecoverySavesItsWords) {
    makeWithSpill();
    rig->attach(scriptWith({{"endStream", ScriptedSttEngine::failing("decoder crashed")}}));
    start();
    for (int i = 1; i <= 3; ++i) speak(10);
    stop();
    ASSERT_TRUE(orch().errorMessage().has_value());
    EXPECT_TRUE(orch().errorMessage()->startsWith("Ошибка stt.primary.final: ")) << orch().errorMessage()->toStdString();
    EXPECT_TRUE(orch().errorMessage()->endsWith(TranscriptionOrchestrator::kAudioKeptNote));
    EXPECT_TRUE(rig->records().isEmpty());
    // The path is kept now, because the record is later compared with the file's name when the
    // file itself is gone.
    const QStringList kept = files();
    ASSERT_EQ(kept.size(), 1);
    // Only the owner may read and write the recorded speech. Qt reports the owner's rights a
    // second time as those of the current user, so both pairs appear.
    EXPECT_EQ(QFileInfo(kept[0]).permissions(),
              QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser);
    const DictationSpill::Contents contents = DictationSpill::read(kept[0], nullptr);
    ASSERT_EQ(contents.samples.size(), 3 * 1600);
    // Compared with a small tolerance, so the test does not depend on the samples coming back from
    // the file bit for bit.
    EXPECT_NEAR(contents.samples.front(), 0.05f, 1e-4);
    EXPECT_FALSE(contents.truncated);

    auto heard = std::make_shared<std::atomic<qint64>>(0);
    // Takes the place of the failing recogniser. The count starts at zero, so the 4800 samples in
    // the record (three times 1600) can come only from the file.
    rig->attach(countingScript(heard));
    EXPECT_EQ(recover(), 1);
    const QList<TranscriptionRecord> records = rig->records();
    ASSERT_EQ(records.size(), 1);
    EXPECT_EQ(records[0].text, "Heard 4800 samples.");
    EXPECT_EQ(records[0].sourceFileName, QFileInfo(kept[0]).fileName());
    EXPECT_EQ(records[0].sourceKind, TranscriptionSourceKind::live);
    // The file is deleted once its words are saved. Otherwise the next start would recover the
    // same dictation again.
    EXPECT_TRUE(files().isEmpty());
    ASSERT_EQ(notices->messages.size(), 1);
    EXPECT_EQ(notices->messages[0], DictationSpillRecovery::recoveredNotice("Heard 4800 samples.", false));
    // The recogniser is free again for the user's next dictation.
    EXPECT_FALSE(orch().isTranscribing());
    dictate({"next words"});
    EXPECT_EQ(orch().finalText(), "Next words.");
}

// Once the words are in the history, or nothing was said, or the user
// cancelled, no audio stays behind.
TEST_F(SpillTest, NoAudioStaysOnceTheWordsAreSavedNothingWasSaidOrTheUserCancelled) {
    struct Case {
        const char* name;
        QStringList finals;
        bool cancel;
    };
    for (const Case& c : {Case{"saved", {"kept words"}, false}, Case{"nothing said", {}, false},
                          Case{"cancelled", {"dropped words"}, true}}) {
        SCOPED_TRACE(c.name);
        makeWithSpill();
        rig->attach(scriptWith({{"endStream", finalsAtEnd(c.finals)}}));
        start();
        speak(10);
        // Checked during the recording, because an empty folder at the end would also be seen if
        // the audio had never been written.
        ASSERT_EQ(files().size(), 1) << "the audio is on disk while the dictation runs";
        if (c.cancel) {
            awaitFuture(orch().cancelRecording(), 30000);
        } else {
            stop();
        }
        // Waited for, as the file may be removed shortly after the stop or cancel has returned.
        EXPECT_TRUE(QTest::qWaitFor([&] { return files().isEmpty(); }, 10000)) << files().join(' ').toStdString();
        EXPECT_EQ(orch().errorMessage(), std::nullopt);
    }
}

namespace {

// A final the output guard emptied although speech was under it.
FinalResult refusedFinal(const QString& heard, const QString& reason) {
    // The text is empty, so the result adds nothing to the dictation. The words and the reason
    // travel beside it, which is how it differs from a final that heard only silence.
    FinalResult f = ScriptedSttEngine::finalResult(QString());
    f.refusedText = heard;
    f.refusalReason = reason;
    return f;
}

Script::Action refusedAtEnd(QString heard, QString reason) {
    return [heard, reason](ScriptedSttEngine* engine) {
        engine->emitFinal(refusedFinal(heard, reason));
        return readyFuture();
    };
}

// A spill of 0.3 s of audio, one minute old.
QString spillOfSpeech(DictationSpill& spill) {
    // An empty path tells the caller that no file could be made; the tests assert on it before
    // going on. The start time lies in the past, as it would for audio left by an earlier run.
    if (!spill.begin(QDateTime::currentDateTime().addSecs(-60))) return {};
    spill.append(QList<float>(4800, 0.1f));
    return spill.close().value_or(QString());
}

}  // namespace

// Words the output guard refused while speech was under them are not
// pasted, but they are not lost either: a record marked as refused holds
// them, the guard's reason and the recording; no spill is left to decode
// them again. A final that only found silence still ends with nothing.
TEST_F(SpillTest, WordsTheGuardRefusedOverSpeechAreSavedWithTheirRecording) {
    makeWithSpill();
    const QString reason = QStringLiteral("Whisper hallucination: \"корректор\"");
    rig->attach(scriptWith({{"endStream", refusedAtEnd(QStringLiteral("Корректор А. Егорова"), reason)}}));
    start();
    speak(10);
    stop();
    // Nothing may be pasted: the refused words are found only in the record and never in the text
    // of the dictation.
    EXPECT_EQ(orch().finalText(), QString());
    const QList<TranscriptionRecord> records = rig->records();
    ASSERT_EQ(records.size(), 1);
    EXPECT_EQ(records[0].text, QStringLiteral("Корректор А. Егорова"));
    EXPECT_EQ(records[0].guardRefusal(), reason);
    // The refusal is stored in the record's source name, in the form guardRefusedSource() builds,
    // and guardRefusal() gives the plain reason back.
    EXPECT_EQ(records[0].sourceFileName, TranscriptionRecord::guardRefusedSource(reason));
    EXPECT_FALSE(records[0].isUnrecognised());
    ASSERT_TRUE(records[0].audioPath.has_value());
    // The record points to the normal recording of this dictation, the first one of this rig, and
    // not to the spill, which is removed.
    EXPECT_TRUE(records[0].audioPath->endsWith(QStringLiteral("/rec_1.wav")));
    EXPECT_TRUE(QTest::qWaitFor([&] { return files().isEmpty(); }, 10000)) << files().join(' ').toStdString();
    EXPECT_EQ(orch().errorMessage(), std::nullopt);

    // Nothing said: no record.
    rig->attach(scriptWith({{"endStream", finalsAtEnd({})}}));
    start();
    speak(10);
    stop();
    // Still the one record from before. An empty final without refused words must not create one.
    EXPECT_EQ(rig->records().size(), 1);
    EXPECT_TRUE(QTest::qWaitFor([&] { return files().isEmpty(); }, 10000));
}

// The recovery keeps what the guard refused the same way: the spill becomes
// a recording of its own under a refused record.
TEST_F(SpillTest, ARecoveredSpillWhoseWordsTheGuardRefusesIsKeptAsARefusedRecording) {
    makeWithSpill();
    // The file is made directly, with no dictation before it, so the history is empty and the
    // single record found later comes from the recovery.
    const QString path = spillOfSpeech(*spill);
    ASSERT_FALSE(path.isEmpty());
    const QString recordings = sandbox.path(QStringLiteral("recordings"));
    const QString reason = QStringLiteral("Whisper hallucination: подстрока");
    rig->attach(scriptWith({{"endStream", refusedAtEnd(QStringLiteral("Всем привет. Автор субтитров"), reason)}}));
    const DictationSpillRecoveryParts parts = recoveryParts(recordings);
    // A refused text counts as a recovered file: the result is 1 although nothing was accepted,
    // because the audio found its place in the history.
    EXPECT_EQ(awaitFuture(DictationSpillRecovery(parts).run(), 30000), 1);
    const QList<TranscriptionRecord> records = rig->records();
    ASSERT_EQ(records.size(), 1);
    EXPECT_EQ(records[0].text, QStringLiteral("Всем привет. Автор субтитров"));
    EXPECT_EQ(records[0].guardRefusal(), reason);
    ASSERT_TRUE(records[0].audioPath.has_value());
    // The record must point into the recordings folder. A path into the spill folder would name a
    // file that is about to be deleted.
    EXPECT_EQ(QFileInfo(*records[0].audioPath).absolutePath(), recordings);
    QFile wav(*records[0].audioPath);
    ASSERT_TRUE(wav.open(QIODevice::ReadOnly));
    // A WAV header of 44 bytes and 4800 samples of 2 bytes each: 9644 bytes in all.
    EXPECT_EQ(wav.size(), 44 + 4800 * 2) << "the spill's samples, as a WAV";
    EXPECT_TRUE(files().isEmpty());
}

// A spill the recogniser fails on is tried at a bounded number of starts;
// then its audio goes into the history as a recording that could not be
// recognised, and the file is decoded no more.
TEST_F(SpillTest, ASpillThatNeverDecodesBecomesAnUnrecognisedRecording) {
    makeWithSpill();
    const QString path = spillOfSpeech(*spill);
    ASSERT_FALSE(path.isEmpty());
    const QString recordings = sandbox.path(QStringLiteral("recordings"));
    // Counts how often the recogniser was really asked, which shows at the end that the file is
    // not decoded again once it was given up.
    auto calls = std::make_shared<int>(0);
    const Script::Action failing = ScriptedSttEngine::failing("still broken");
    rig->attach(scriptWith({{"endStream", [calls, failing](ScriptedSttEngine* engine) {
                                 ++*calls;
                                 return failing(engine);
                             }}}));
    const DictationSpillRecoveryParts parts = recoveryParts(recordings);
    // Each round stands for one start of the program and builds a new recovery, so the number of
    // failed attempts can be carried over only on disk. The loop ends one attempt before the
    // limit: until then the file stays and no record is made.
    for (int start = 1; start < DictationSpillRecovery::kMaxDecodeAttempts; ++start) {
        SCOPED_TRACE(start);
        EXPECT_EQ(awaitFuture(DictationSpillRecovery(parts).run(), 30000), 0);
        EXPECT_EQ(files(), QStringList{path});
        EXPECT_EQ(DictationSpillRecovery::failedAttempts(path), start);
        EXPECT_TRUE(rig->records().isEmpty());
    }
    // The last allowed attempt fails like the others, but now the file is given up. The result is
    // still 0, as no words were recovered, even though a record is written.
    EXPECT_EQ(awaitFuture(DictationSpillRecovery(parts).run(), 30000), 0);
    EXPECT_EQ(*calls, DictationSpillRecovery::kMaxDecodeAttempts);
    EXPECT_TRUE(files().isEmpty());
    // The count of attempts is kept beside the audio and has to go with it, or it would stay
    // behind with nothing to count for.
    EXPECT_FALSE(QFileInfo::exists(path + QStringLiteral(".tries")));
    const QList<TranscriptionRecord> records = rig->records();
    ASSERT_EQ(records.size(), 1);
    EXPECT_TRUE(records[0].isUnrecognised());
    // There are no words to show, so the text stays empty. The record is told apart by its source
    // name, which holds the name of the file it came from.
    EXPECT_EQ(records[0].text, QString());
    EXPECT_EQ(records[0].sourceFileName, TranscriptionRecord::unrecognisedSource(QFileInfo(path).fileName()));
    ASSERT_TRUE(records[0].audioPath.has_value());
    EXPECT_EQ(QFileInfo(*records[0].audioPath).size(), 44 + 4800 * 2);
    EXPECT_EQ(notices->messages.last(), DictationSpillRecovery::unrecognisedNotice(false));
    // The next start finds nothing to decode.
    EXPECT_EQ(awaitFuture(DictationSpillRecovery(parts).run(), 30000), 0);
    EXPECT_EQ(*calls, DictationSpillRecovery::kMaxDecodeAttempts);
}

// A recogniser that fails on the recovered audio too loses nothing: the file
// stays for the next start and the user is told.
TEST_F(SpillTest, ARecoveryWhoseDecodeFailsKeepsTheFileAndSaysSo) {
    makeWithSpill();
    ASSERT_TRUE(spill->begin(QDateTime::currentDateTime().addSecs(-60)));
    spill->append(QList<float>(1600, 0.1f));
    const std::optional<QString> path = spill->close();
    ASSERT_TRUE(path.has_value());
    rig->attach(scriptWith({{"endStream", ScriptedSttEngine::failing("still broken")}}));
    EXPECT_EQ(recover(), 0);
    EXPECT_EQ(files(), QStringList{*path});
    EXPECT_TRUE(rig->records().isEmpty());
    // Exactly one notice for the failed run, so the user hears of it once.
    EXPECT_EQ(notices->messages, QStringList{DictationSpillRecovery::failedNotice(false)});
    // The recovery has to give the recogniser back after a failure too. Left set, the flag would
    // have every new dictation refused as a file transcription in progress.
    EXPECT_FALSE(orch().isTranscribing());
}

// The final's decode hangs (a busy or stuck recogniser) and the user presses
// the pill's cancel: the wait ends at once, nothing is pasted or saved, the
// audio stays for the next start's recovery and the user is told so. Until
// the recogniser has answered, a new dictation is refused with its own
// message (its late final would land in it); then the next dictation gets
// only its own words.
TEST_F(SpillTest, ACancelWhileTheLastWordsDecodeGivesUpTheWaitAndKeepsTheAudio) {
    makeWithSpill();
    QList<TranscriptionOrchestrator::Notice> notices;
    orch().noticeHandler = [&notices](TranscriptionOrchestrator::Notice n) { notices << n; };
    auto ends = std::make_shared<std::atomic<int>>(0);
    rig->attach(scriptWith({{"endStream", [ends](ScriptedSttEngine* e) {
                                 // The first end of stream hangs and answers late, every later one
                                 // answers at once. The two texts differ, so a late answer that
                                 // lands in the wrong dictation can be recognised.
                                 if (ends->fetch_add(1) == 0) {
                                     QThread::msleep(2500);
                                     e->emitFinal(ScriptedSttEngine::finalResult("late words"));
                                 } else {
                                     e->emitFinal(ScriptedSttEngine::finalResult("new words"));
                                 }
                                 return readyFuture();
                             }}}));
    start();
    for (int i = 1; i <= 3; ++i) speak(10);
    // Not awaited here: the stop has to be still running when the cancel comes.
    QFuture<void> stopping = orch().stopRecording();
    // Until the recogniser has taken up the end of the stream there is no decode to hang, and the
    // cancel would be tested at another point of the stop.
    ASSERT_TRUE(waitUntil([&] { return ends->load() == 1; }, 10000)) << "the end of stream never reached the recogniser";
    ASSERT_TRUE(orch().isProcessing());

    QElapsedTimer waited;
    waited.start();
    awaitFuture(orch().cancelRecording(), 30000);
    // The recogniser sleeps for 2500 ms, so a cancel that returns in under 2000 ms cannot have
    // waited for it.
    EXPECT_LT(waited.elapsed(), 2000) << "the cancel waited for the decode";
    // The cancel also releases the caller of the stop, which would otherwise wait on until the
    // recogniser answers.
    EXPECT_TRUE(stopping.isFinished());
    EXPECT_FALSE(orch().isProcessing());
    EXPECT_TRUE(orch().lastStopCancelled());
    EXPECT_EQ(orch().errorMessage(), TranscriptionOrchestrator::kProcessingCancelledMessage);
    EXPECT_TRUE(orch().finalText().isEmpty());
    EXPECT_TRUE(rig->records().isEmpty());
    ASSERT_EQ(files().size(), 1) << "the audio is kept for the recovery";
    // The whole dictation is in the file, three times 1600 samples, and not only a part that had
    // been decoded.
    EXPECT_EQ(DictationSpill::read(files()[0], nullptr).samples.size(), 3 * 1600);
    EXPECT_EQ(notices, QList<TranscriptionOrchestrator::Notice>{TranscriptionOrchestrator::Notice::processingCancelled});
    EXPECT_TRUE(rig->streams.logged("stop given up by the user — the recogniser's answer is no longer awaited"));

    EXPECT_FALSE(awaitFuture(orch().startRecording(), 30000));
    EXPECT_EQ(orch().errorMessage(), TranscriptionOrchestrator::kRecogniserBusyMessage);
    // value(1) gives a default when there is no second notice, so a missing one fails the check
    // instead of reading past the end of the list.
    EXPECT_EQ(notices.value(1), TranscriptionOrchestrator::Notice::recogniserBusy);

    // The start is tried again and again until one is accepted. The refusals end when the late
    // answer has arrived, which the test cannot see in any other way.
    ASSERT_TRUE(waitUntil([&] { return awaitFuture(orch().startRecording(), 30000); }, 20000))
        << "no start once the recogniser answered";
    speak(1);
    stop();
    EXPECT_EQ(orch().finalText(), "New words.");
    EXPECT_FALSE(orch().lastStopCancelled());
    ASSERT_EQ(rig->records().size(), 1);
    EXPECT_EQ(rig->records()[0].text, "New words.");
    // The cancelled dictation's audio is still there for the next start.
    EXPECT_EQ(files().size(), 1);
}

// An engine that can abort its final: the cancel raises the flag at once,
// and the next dictation starts while the pass is still held (the test lets
// it go only afterwards; it sees the flag then and ends without a final).
// The next dictation gets only its own words.
TEST_F(SpillTest, ACancelAbortsTheFinalsDecodeAndTheNextDictationStartsWhileThePassIsHeld) {
    makeWithSpill();
    auto abort = std::make_shared<DecodeInterrupt>();
    auto release = std::make_shared<Latch>();
    auto ends = std::make_shared<std::atomic<int>>(0);
    auto abortSeen = std::make_shared<std::atomic<bool>>(false);
    auto script = scriptWith({{"startStream",
                               [abort](ScriptedSttEngine*) {
                                   // Every new stream lowers the flag. If the one raised by the
                                   // cancel stayed up, the next dictation's final would be aborted
                                   // too.
                                   abort->clear();
                                   return readyFuture();
                               }},
                              {"endStream", [=](ScriptedSttEngine* e) {
                                   // Only the first end of stream waits for the latch. The second
                                   // belongs to the next dictation and answers straight away.
                                   if (ends->fetch_add(1) == 0) {
                                       release->wait();
                                       *abortSeen = abort->raised();
                                       // An aborted pass ends without a final. If the cancel had
                                       // not raised the flag, "late words" would be sent and could
                                       // turn up in the next dictation.
                                       if (!abort->raised()) e->emitFinal(ScriptedSttEngine::finalResult("late words"));
                                   } else {
                                       e->emitFinal(ScriptedSttEngine::finalResult("new words"));
                                   }
                                   return readyFuture();
                               }}});
    // Hands the flag to the scripted engine, which makes it one that can be aborted. This is what
    // lets the next start go ahead here, where an engine without it is refused as busy.
    script->finalAbort = abort;
    rig->attach(script);
    start();
    for (int i = 1; i <= 3; ++i) speak(10);
    QFuture<void> stopping = orch().stopRecording();
    ASSERT_TRUE(waitUntil([&] { return ends->load() == 1; }, 10000)) << "the end of stream never reached the recogniser";
    EXPECT_FALSE(abort->raised());

    awaitFuture(orch().cancelRecording(), 30000);
    EXPECT_TRUE(abort->raised()) << "the cancel aborts the decode in flight";
    EXPECT_TRUE(stopping.isFinished());
    EXPECT_TRUE(orch().lastStopCancelled());
    EXPECT_TRUE(rig->records().isEmpty());
    ASSERT_EQ(files().size(), 1) << "the audio is kept for the recovery";
    EXPECT_TRUE(rig->streams.logged("the recogniser's final decode is aborted"));

    // The pass is still held: the next dictation starts all the same.
    ASSERT_TRUE(awaitFuture(orch().startRecording(), 30000)) << orch().errorMessage().value_or(QString()).toStdString();
    // The latch is still closed, so the start above cannot have waited for the first pass to end.
    EXPECT_FALSE(release->isOpen());
    speak(1);
    // Opened before the stop, because the second end of stream runs in the same worker that the
    // first pass is holding. With the two in the other order, the stop would wait for a worker
    // that no one releases.
    release->open();
    stop();
    // The value the first pass saw when it was let go. It was still up although the next dictation
    // had been started, so the new stream lowered it only after the old pass had ended.
    EXPECT_TRUE(abortSeen->load());
    EXPECT_EQ(orch().finalText(), "New words.");
    ASSERT_EQ(rig->records().size(), 1);
    EXPECT_EQ(rig->records()[0].text, "New words.");
    EXPECT_FALSE(abort->raised()) << "the next stream lowered the flag";
}

// No final came back within the hang guard: the newest preview is what the
// user saw, and it is the text (saved, the audio kept all the same for a
// complete decode at the next start); a recogniser that answered with an
// empty final has said there was nothing, and no preview stands in for it.
TEST_F(SpillTest, WithoutAFinalTheNewestPreviewIsTheTextAndTheAudioStays) {
    struct Case {
        const char* name;
        bool hangs;
    };
    for (const Case c : {Case{"hung past the guard", true}, Case{"an empty final", false}}) {
        SCOPED_TRACE(c.name);
        RecordingStreamController::Timing timing;
        // The times are shortened so that the hang is noticed quickly. The guard of 1000 ms is
        // well under the 2500 ms the recogniser sleeps, so it runs out first, and it is the "1 s"
        // named in the error message.
        timing.endStreamTimeoutMs = 200;
        timing.endStreamHangGuardMs = 1000;
        timing.drainWatchdogMs = 200;
        makeWithSpill(timing);
        // The hung case leaves its file behind, so the second case starts with one already there.
        // The checks compare with this number and not with zero.
        const qsizetype keptBefore = files().size();  // the cases share the folder
        rig->attach(scriptWith({{"endStream", [c](ScriptedSttEngine* e) {
                                     if (c.hangs) QThread::msleep(2500);
                                     e->emitFinal(ScriptedSttEngine::finalResult(c.hangs ? "too late" : ""));
                                     return readyFuture();
                                 }}}),
                    SttEngineType::realtimeWhisper);
        start();
        speak(10);
        // Two previews, so the test can tell that the newest one is taken and not the first or
        // both joined.
        partialIn(partial("the older preview"));
        partialIn(partial("the newest preview words"));
        stop();
        EXPECT_FALSE(orch().isProcessing());
        if (c.hangs) {
            // The preview goes through the same formatting as a final and gets its capital letter
            // and full stop.
            EXPECT_EQ(orch().finalText(), "The newest preview words.");
            ASSERT_EQ(rig->records().size(), 1);
            EXPECT_EQ(rig->records()[0].text, "The newest preview words.");
            EXPECT_TRUE(rig->logged("no final came back — the newest preview is the text"));
            ASSERT_TRUE(orch().errorMessage().has_value());
            EXPECT_TRUE(orch().errorMessage()->startsWith("Ошибка stt.primary.final: the recogniser gave no answer within 1 s"))
                << orch().errorMessage()->toStdString();
            EXPECT_TRUE(orch().errorMessage()->endsWith(TranscriptionOrchestrator::kAudioKeptNote));
            // One file more than before, although a record was saved: the preview may be
            // incomplete, so the audio is kept.
            EXPECT_EQ(files().size(), keptBefore + 1);
        } else {
            // The recogniser did answer here, so the previews are dropped. The dictation counts as
            // silence: no record, no error, and its audio is removed.
            EXPECT_TRUE(orch().finalText().isEmpty());
            EXPECT_TRUE(rig->records().isEmpty());
            EXPECT_EQ(orch().errorMessage(), std::nullopt);
            EXPECT_TRUE(QTest::qWaitFor([&] { return files().size() == keptBefore; }, 10000)) << files().join(' ').toStdString();
        }
    }
}
