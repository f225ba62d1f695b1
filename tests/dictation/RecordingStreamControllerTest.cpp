// The stream controller over a scripted audio worker, with scripted
// recognisers running in real engine workers.
#include <atomic>
#include "StreamControllerTestSupport.h"

#include "core/Async.h"
#include "core/startup/AppLifecycle.h"
#include "dictation/DictationSpill.h"
#include "dictation/SegmentationPolicy.h"
#include "support/LogCapture.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QRegularExpression>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <gtest/gtest.h>

using namespace varnel;
using namespace varnel::test;

namespace {

using Script = ScriptedSttEngineScript;

// Builds a script that the test and the recogniser share, so the journal can be read while the
// recogniser runs. Actions are keyed by the call they answer, such as "endStream"; with none given
// the recogniser hands over no final, which the watchdog tests build on.
std::shared_ptr<Script> scriptWith(std::map<QString, Script::Action> actions = {}) {
    auto s = std::make_shared<Script>();
    s->actions = std::move(actions);
    return s;
}

// Every command sent to the recogniser before this one has reached its
// journal once this returns (the worker handles commands in order).
void barrier(IsolateSttEngine& r) { awaitFuture(r.endSegment(), 30000); }

// Keeps the chunk numbers in journal order, so one comparison with a list finds a lost, doubled or
// swapped chunk. The journal is filled from the recogniser's worker: run barrier or a full stop
// first, or the last chunks may still be on their way.
QList<int> pushedChunks(const ScriptedJournal& journal) {
    QList<int> out;
    for (const auto& e : journal.entries()) {
        if (e.call == "pushAudio") out << e.chunk;
    }
    return out;
}

// Holds one rig at a time plus what outlives it: the sandbox, the captured log and the relayed
// texts. A test calls make first, as the other helpers dereference rig, then recordWith, then
// posts worker messages by hand and ends with stop.
class StreamControllerTest : public ::testing::Test {
protected:
    void TearDown() override {
        // The rig has to go before the count is taken, because its workers are the threads the
        // wait below is for.
        rig.reset();
        // Engine and audio workers end on their own; none may outlive the test.
        EXPECT_TRUE(QTest::qWaitFor([&] { return threadCount() <= threadsBefore; }, 30000))
            << "threads before: " << threadsBefore << ", now: " << threadCount();
    }
    // Replaces the current rig, so a test can call it once per case. The new rig is built before
    // the old one is destroyed, which is one more reason for separate folders. log and relayed
    // belong to the fixture and carry over; tests that loop clear them themselves.
    ControllerRig& make(ScriptedWorker::Script audio = {}, RecordingStreamController::Timing timing = {}) {
        // A folder of its own (debug log, recording) for every rig.
        const QString folder = sandbox.path(QStringLiteral("rig%1").arg(++rigs));
        EXPECT_TRUE(QDir().mkpath(folder));
        rig = std::make_unique<ControllerRig>(folder, std::move(audio), std::move(timing));
        return *rig;
    }
    RecordingStreamController& controller() { return *rig->controller; }
    // Attaches a recogniser of this script and starts a recording with it.
    std::shared_ptr<IsolateSttEngine> recordWith(std::shared_ptr<Script> script) {
        auto r = rig->recogniser(std::move(script));
        controller().setEngine(r);
        // Returns as soon as the controller reports the start, which can be before the recogniser
        // has handled its startStream. Tests that look for that call use barrier or the journal's
        // waitFor.
        EXPECT_TRUE(awaitFuture(controller().startRecording(), 30000));
        return r;
    }
    // Waits for the whole stop, including the drain and the recorder. A stop that fails throws
    // here, so the test with the failing recorder calls stopRecording itself.
    void stop() { awaitFuture(controller().stopRecording(), 30000); }
    // Collects the texts relayed on primaryFinals into `relayed`.
    void collectFinals() {
        // Subscribes to the current rig's controller and sees finals from now on; it has to be
        // called again after each make.
        controller().primaryFinals().listen([this](const FinalResult& f) { relayed << f.text; });
    }

    // The first member, so the count is taken before the sandbox, the log or a rig exists.
    const int threadsBefore = threadCount();
    UserDirsSandbox sandbox;
    LogCapture log;
    QStringList relayed;
    int rigs = 0;
    std::unique_ptr<ControllerRig> rig;
};

// A refused start must leave no trace in any of the parts a start touches: the audio worker, the
// session, the recorder and the recogniser.
TEST_F(StreamControllerTest, RefusedStartsTouchNoCapture) {
    struct Case {
        const char* name;
        bool withRecogniser;
        bool recordingAlready;
        StartFailureReason reason;
    };
    const Case cases[] = {
        {"no recogniser", false, false, StartFailureReason::sttEngineNotReady},
        {"already recording", true, true, StartFailureReason::alreadyRunning},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        make();
        auto script = scriptWith();
        // Stays null in the first case, which is how the controller comes to have no recogniser at
        // all.
        std::shared_ptr<IsolateSttEngine> r;
        if (c.withRecogniser) {
            r = rig->recogniser(script);
            controller().setEngine(r);
        }
        if (c.recordingAlready) {
            ASSERT_TRUE(awaitFuture(controller().startRecording(), 30000));
        }
        // Taken after the permitted start, if there is one, so the comparisons below show only
        // what the refused start did.
        const QStringList commands = rig->worker.commands();
        const int spawns = rig->worker.spawnCount();
        const AudioSessionState state = rig->session->state();

        EXPECT_FALSE(awaitFuture(controller().startRecording(), 30000));
        EXPECT_EQ(controller().lastStartFailure(), c.reason);
        EXPECT_TRUE(log.hasLine("[stream-ctrl] startRecording отклонён: " + enumTextForm(c.reason)));
        EXPECT_EQ(rig->worker.commands(), commands);
        EXPECT_EQ(rig->worker.spawnCount(), spawns);
        EXPECT_EQ(rig->session->state(), state);
        EXPECT_EQ(rig->recorder->starts, c.recordingAlready ? 1 : 0);
        if (r) {
            // Without the barrier a wrongly sent second startStream could still be on its way and
            // the count would pass too early. The barrier itself journals an endSegment, which
            // does not matter here.
            barrier(*r);
            EXPECT_EQ(script->journal->count("startStream"), c.recordingAlready ? 1 : 0);
        }
        log.clear();
    }
    // Runs on the rig of the last case, so the "already recording" case has to stay last in the
    // table.
    EXPECT_EQ(controller().isRecording(), true) << "the refused start left the running recording alone";
}

TEST_F(StreamControllerTest, ADeviceThatFailsTwiceRefusesTheStartAndTheNextStartTriesAfresh) {
    ScriptedWorker::Script audio;
    audio.startAnswers = {"error:no device", "error:still no device"};  // the third worker starts
    make(audio);
    auto script = scriptWith();
    auto r = rig->recogniser(script);
    controller().setEngine(r);

    EXPECT_FALSE(awaitFuture(controller().startRecording(), 30000));
    EXPECT_EQ(controller().lastStartFailure(), StartFailureReason::audioDeviceError);
    EXPECT_TRUE(log.hasLine("[stream-ctrl] audio capture недоступен (device error)"));
    // The same failure goes to two places: log is the captured application log, whose lines carry
    // the [stream-ctrl] tag, while rig->logged looks in the debug log of this rig.
    EXPECT_TRUE(rig->logged("audio capture недоступен (device error)"));
    EXPECT_EQ(rig->session->state(), AudioSessionState::idle);
    EXPECT_FALSE(controller().isRecording());
    // Compared with each other and not with a fixed number: what matters is that every recording
    // begun during the failed start was cancelled again.
    EXPECT_EQ(rig->recorder->cancels, rig->recorder->starts) << "the failed start keeps no recording";
    barrier(*r);
    EXPECT_EQ(script->journal->count("startStream"), 0);

    EXPECT_TRUE(awaitFuture(controller().startRecording(), 30000));
    EXPECT_EQ(controller().lastStartFailure(), std::nullopt);
    EXPECT_EQ(rig->session->state(), AudioSessionState::capturing);
    // One start tries two workers before it gives up. The first start used up both error answers,
    // the second start needed just the third worker.
    EXPECT_EQ(rig->worker.spawnCount(), 3);
    // The start's future may end before the recogniser's worker has run startStream, so the call
    // is waited for.
    EXPECT_TRUE(script->journal->waitFor("startStream"));
}

// How the VAD events of a recording choose the way it stops.
TEST_F(StreamControllerTest, TheVadEventsChooseBetweenTheFastPathAndTheDrain) {
    struct Case {
        const char* name;
        QList<QVariantMap> events;
        bool drained;
        int endSegments;
    };
    // The fast path needs proof that the VAD was working and heard nothing. Events without a
    // speechStart are that proof, so the stream is cancelled; no events at all prove nothing, so
    // the stop still decodes and "tail" is relayed.
    const Case cases[] = {
        {"events but no speechStart",
         {vadMessage(VadEventType::silence, 300), vadMessage(VadEventType::discontinuity, 600)},
         false,
         0},
        {"no VAD events at all", {}, true, 0},
        {"speech", {vadMessage(VadEventType::speechStart, 300), vadMessage(VadEventType::speechEnd, 1900)}, true, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        make();
        relayed.clear();
        auto script = scriptWith({{"endStream", ScriptedSttEngine::emittingFinal("tail")}});
        recordWith(script);
        collectFinals();
        // Every case gets audio, so it is the VAD events alone that decide between the two ways to
        // stop.
        rig->post(chunkMessage(1));
        for (const QVariantMap& e : c.events) rig->post(e);
        stop();

        EXPECT_EQ(script->journal->count("endStream"), c.drained ? 1 : 0);
        EXPECT_EQ(script->journal->count("cancelStream"), c.drained ? 0 : 1);
        // A speechEnd closes the segment while the recording runs, so the speech case has one
        // endSegment besides its endStream.
        EXPECT_EQ(script->journal->count("endSegment"), c.endSegments);
        EXPECT_EQ(relayed, c.drained ? QStringList{"tail"} : QStringList{});
        EXPECT_EQ(log.hasLine("[FIX:ptt-empty-fastpath] VAD не увидел речи за всю запись — пропускаем batch-decode"),
                  !c.drained);
        EXPECT_EQ(rig->logged("[FIX:ptt-empty-fastpath] no speech detected — skip endStream decode"), !c.drained);
        EXPECT_EQ(rig->logged("[FIX:stopRecording-order] drain complete — cleanup subscriptions"), c.drained);
        EXPECT_TRUE(log.hasLine("[stream-ctrl] stopRecording done"));
        log.clear();
    }
}

TEST_F(StreamControllerTest, TheSpeechStateFollowsTheEventsAndEndsFinalizing) {
    make();
    QList<VadState> states;
    // Subscribed before the start, as the first listening state comes from the start itself.
    rig->vad->states().listen([&](VadState s) { states << s; });
    auto script = scriptWith();
    recordWith(script);
    for (const auto& e : {vadMessage(VadEventType::speechStart, 100), vadMessage(VadEventType::speechStart, 200),
                          vadMessage(VadEventType::silence, 900), vadMessage(VadEventType::speechEnd, 1500)}) {
        rig->post(e);
    }
    stop();
    // The start gives listening, the first speechStart speaking; the second changes nothing and
    // adds no entry. silence gives ending, speechEnd goes back to listening, and the stop adds
    // finalizing.
    EXPECT_EQ(states, (QList<VadState>{VadState::listening, VadState::speaking, VadState::ending, VadState::listening,
                                       VadState::finalizing}));
    EXPECT_TRUE(rig->logged("VAD: speechStart, t=100ms, prob=0.900"));
    EXPECT_TRUE(rig->logged("VAD: speechEnd, t=1500ms, prob=0.900"));
    EXPECT_EQ(script->journal->count("endSegment"), 1);
}

TEST_F(StreamControllerTest, WithTheBypassASpeechEndEndsNoSegment) {
    make();
    // The bypass holds back the endSegment command and nothing else: the speechStart below is
    // still noted, so the stop drains and does not take the fast path.
    controller().setBypassVadEndSegment(true);
    EXPECT_TRUE(rig->logged("bypassVadEndSegment: true"));
    auto script = scriptWith();
    recordWith(script);
    rig->post(vadMessage(VadEventType::speechStart, 100));
    rig->post(vadMessage(VadEventType::speechEnd, 900));
    stop();
    EXPECT_EQ(script->journal->count("endSegment"), 0);
    EXPECT_EQ(script->journal->count("endStream"), 1) << "a recording with speech drains";
    EXPECT_TRUE(rig->logged("VAD endSegment BYPASSED (diag=true, vadEnabled=true)"));
}

TEST_F(StreamControllerTest, TheFixedWindowSwitchReachesTheAudioWorker) {
    make();
    recordWith(scriptWith());
    controller().setFixedWindowMode(true, 5000);
    // The command reaches the audio worker asynchronously. ASSERT is needed because first() on an
    // empty list is not allowed.
    ASSERT_TRUE(waitUntil([&] { return rig->sent("set_diagnostic_mode").size() == 1; }, 10000));
    const QVariantMap m = rig->sent("set_diagnostic_mode").first();
    EXPECT_EQ(m.value("enabled").toBool(), true);
    EXPECT_EQ(m.value("windowMs").toInt(), 5000);
    stop();
}

// A handler that fails is reported on streamErrors; the recording goes on.
TEST_F(StreamControllerTest, AFailingHandlerIsPublishedAndTheRecordingGoesOn) {
    make();
    auto script = scriptWith({{"pushAudio", ScriptedSttEngine::throwing("engine rejected the chunk")}});
    // On the main loop itself, so that its pushAudio throws into the controller.
    auto engine = std::make_shared<ScriptedSttEngine>(SttEngineType::gigaamRnnt, script);
    controller().setEngine(engine);
    // Started by hand, since recordWith would attach a recogniser in a worker of its own, where
    // the throw could not reach the controller's handler directly.
    ASSERT_TRUE(awaitFuture(controller().startRecording(), 30000));
    QList<StreamControllerError> errors;
    controller().streamErrors().listen([&](const StreamControllerError& e) { errors << e; });
    rig->post(chunkMessage(1));
    rig->post(chunkMessage(2));
    // Needs no wait: the engine runs on this thread, so each post has already published its error.
    // Two errors for two chunks show that the subscription survived the first one.
    ASSERT_EQ(errors.size(), 2);
    EXPECT_EQ(errors[0].code, "audio.chunks");
    EXPECT_EQ(errors[0].toString(), "StreamControllerError(audio.chunks): engine rejected the chunk");
    EXPECT_TRUE(rig->logged("audio.chunks listen error: engine rejected the chunk"));
    EXPECT_TRUE(controller().isRecording());
    // Chunks are counted as they arrive, whether or not the recogniser accepts them.
    EXPECT_EQ(controller().chunkCount(), 2);
    stop();
    controller().setEngine(nullptr);  // disposed by the controller
    EXPECT_EQ(script->journal->count("dispose"), 1);
}

// Metrics take two ways: into the adaptive threshold, whose value goes back to the audio worker,
// and into the quality window, which publishes snapshots.
TEST_F(StreamControllerTest, MetricsSteerTheWorkersThresholdAndFeedTheQualityWindow) {
    make();
    QList<QualitySnapshot> snapshots;
    rig->quality->snapshots().listen([&](const QualitySnapshot& s) { snapshots << s; });
    recordWith(scriptWith());
    // A noisy, quiet room: the threshold settles at 0.65 − 0.1.
    for (int i = 0; i < 40; ++i) rig->post(metricsMessage(0.01, 3.0));
    rig->post(chunkMessage(1));  // a chunk's metrics count too
    // One command for each metrics message, changed value or not: 40 posted alone and one that
    // came with the chunk make 41.
    ASSERT_TRUE(waitUntil([&] { return rig->sent("set_vad_threshold").size() == 41; }, 10000))
        << rig->sent("set_vad_threshold").size();
    const QList<QVariantMap> sent = rig->sent("set_vad_threshold");
    // The smoothing moves step by step: the first command still carries the starting 0.5, the 40th
    // (index 39) has settled at 0.55.
    EXPECT_DOUBLE_EQ(sent.first().value("value").toDouble(), 0.5);
    EXPECT_DOUBLE_EQ(sent[39].value("value").toDouble(), 0.55);
    ASSERT_FALSE(snapshots.isEmpty());
    // With a single value in the window the snapshot's SNR is exactly the 3.0 that was posted.
    EXPECT_EQ(snapshots.first().n, 1);
    EXPECT_DOUBLE_EQ(snapshots.first().snr, 3.0);

    stop();
    // The stop puts the threshold and both smoothed values back to their starting points, so a
    // noisy room in one recording does not colour the next.
    EXPECT_DOUBLE_EQ(rig->adaptive->threshold(), 0.5);
    EXPECT_DOUBLE_EQ(rig->adaptive->smoothedSnrDb(), 20.0);
    EXPECT_DOUBLE_EQ(rig->adaptive->smoothedRms(), 0.1);
    rig->post(metricsMessage(0.01, 3.0));
    EXPECT_DOUBLE_EQ(rig->adaptive->smoothedSnrDb(), 20.0) << "no metrics are followed after the stop";
}

TEST_F(StreamControllerTest, TheSixHundredthTickRaisesOneAutoStop) {
    // With a handler installed the controller reports the limit and leaves the stopping to the
    // handler's owner; with none it has to stop the recording itself.
    for (const bool installed : {true, false}) {
        SCOPED_TRACE(installed ? "orchestrator installed" : "nobody installed");
        RecordingStreamController::Timing timing;
        // elapsedSeconds counts ticks, not clock time, so with a tick of 1 ms the 600 second limit
        // is reached in a fraction of the real time.
        timing.tickMs = 1;
        make({}, timing);
        QList<RecordingStopReason> reasons;
        int ticks = 0;
        if (installed) controller().onAutoStop = [&](RecordingStopReason r) { reasons << r; };
        controller().onTick = [&] { ++ticks; };
        recordWith(scriptWith());
        ASSERT_TRUE(waitUntil([&] { return log.has("auto-stop requested"); }, 60000));
        // Long enough for many more 1 ms ticks, so a timer left running would push both counts
        // past 600.
        QTest::qWait(100);
        EXPECT_EQ(controller().elapsedSeconds(), 600) << "no tick after the auto-stop";
        EXPECT_EQ(ticks, 600);
        EXPECT_EQ(log.count("auto-stop requested"), 1);
        EXPECT_TRUE(log.hasLine("[stream-ctrl] auto-stop requested: reason=RecordingStopReason.maxDuration, seconds=600s"));
        EXPECT_TRUE(rig->logged("auto-stop requested: reason=RecordingStopReason.maxDuration, seconds=600s"));
        if (installed) {
            EXPECT_EQ(reasons, QList<RecordingStopReason>{RecordingStopReason::maxDuration});
            EXPECT_TRUE(controller().isRecording()) << "the orchestrator stops it";
            stop();
        } else {
            // The controller started this stop itself and the test holds no future for it, so the
            // closing log line is what it waits for.
            EXPECT_TRUE(waitUntil([&] { return log.hasLine("[stream-ctrl] stopRecording done"); }, 30000));
            EXPECT_FALSE(controller().isRecording());
        }
        log.clear();
    }
}

TEST_F(StreamControllerTest, ChunksReachTheRecogniserInOrderAndEveryFiftiethIsLogged) {
    make();
    auto script = scriptWith();
    auto r = recordWith(script);
    QList<int> expected;
    for (int i = 1; i <= 120; ++i) {
        rig->post(chunkMessage(i, 0.0125, -38.06));
        expected << i;
    }
    // Every chunk was sent before the barrier, so once it returns the journal holds all 120.
    barrier(*r);
    EXPECT_EQ(pushedChunks(*script->journal), expected);
    QStringList chunkLines;
    for (const QString& line : rig->debugLines()) {
        if (line.startsWith("chunk #")) chunkLines << line;
    }
    EXPECT_EQ(chunkLines, (QStringList{"chunk #1: 160smp, rms=0.013, db=-38.1", "chunk #51: 8160smp, rms=0.013, db=-38.1",
                                       "chunk #101: 16160smp, rms=0.013, db=-38.1"}));
    EXPECT_EQ(controller().chunkCount(), 120);
    stop();
}

// A user who talks as soon as the microphone opens: what the audio worker
// sends with its answer to "start", before the start has set the recording
// up, reaches the recogniser first and in order, and its speech start keeps
// the dictation off the empty-recording fast path, also with a recogniser
// whose stream is slow to start. What comes before that answer is the end of
// an earlier capture (its pause answered late) and stays out.
TEST_F(StreamControllerTest, WhatTheWorkerSendsAsTheCaptureOpensIsKeptInOrder) {
    for (const bool slowRecogniser : {false, true}) {
        SCOPED_TRACE(slowRecogniser ? "slow recogniser start" : "recogniser ready");
        ScriptedWorker::Script audio;
        // Chunk 7 and the speech end stand for the earlier capture. Both must be discarded, and
        // each discarded message is logged, which gives the count of 2 below.
        audio.beforeStartAnswer = {chunkMessage(7), vadMessage(VadEventType::speechEnd, 700)};
        audio.afterStart = {vadMessage(VadEventType::speechStart, 0), chunkMessage(1), chunkMessage(2), chunkMessage(3)};
        RecordingStreamController::Timing timing;
        timing.drainWatchdogMs = 50;  // the scripted recogniser sends no final
        make(audio, timing);
        auto latch = std::make_shared<Latch>();
        // In the slow case startStream blocks the recogniser's worker until the latch opens.
        // recordWith still returns, as the controller's start does not wait for the recogniser,
        // and the chunks queue up behind the blocked call.
        auto script = slowRecogniser ? scriptWith({{"startStream", ScriptedSttEngine::blockingOn(latch)}}) : scriptWith();
        auto r = recordWith(script);
        rig->post(chunkMessage(4));
        rig->post(chunkMessage(5));
        // Has to come before the barrier: the worker handles its commands in order, so the
        // barrier's endSegment would wait behind the blocked startStream until the time-out.
        if (slowRecogniser) latch->open();
        barrier(*r);
        // Chunks 1 to 3 came with the worker's answer, 4 and 5 were posted once the start was
        // over. The order holds across that border, and chunk 7 is neither passed on nor counted.
        EXPECT_EQ(pushedChunks(*script->journal), (QList<int>{1, 2, 3, 4, 5}));
        EXPECT_EQ(controller().chunkCount(), 5);
        EXPECT_TRUE(log.hasLine("[stream-ctrl] first audio chunk: 160 smp"));
        stop();
        EXPECT_EQ(script->journal->count("endStream"), 1) << "the speech start was seen: the stop decodes";
        EXPECT_EQ(script->journal->count("endSegment"), 1) << "only the barrier's: the earlier speech end stayed out";
        EXPECT_EQ(rig->loggedCount("audio of an earlier capture arrived during the start"), 2);
        EXPECT_EQ(rig->loggedCount("[FIX:ptt-empty-fastpath]"), 0);
        log.clear();
    }
}

// The spill has every block the capture has handed over, as it arrives,
// also while the segmentation still holds the chunks for the recogniser
// back: a kill loses none of it. Blocks that come with the answer to
// "start" are in it first; what came before that answer, the end of an
// earlier capture, is not.
TEST_F(StreamControllerTest, TheSpillHoldsEveryCapturedBlockAsItArrivesAheadOfTheChunks) {
    // Block n: 480 samples (30 ms) of a ramp that tells the blocks apart.
    auto block = [](int n) {
        QList<float> out;
        // Neighbouring samples differ by 1/32768, about 0.00003, and the same position in the next
        // block by 1000/32768, about 0.03. The tolerance of 1e-4 below forgives rounding in the
        // file, but not a block in the wrong place.
        for (int i = 0; i < 480; ++i) out << float(n * 1000 + i) / 32768.0f;
        return out;
    };
    ScriptedWorker::Script audio;
    audio.beforeStartAnswer = {rawPcmMessage(block(9))};
    audio.afterStart = {rawPcmMessage(block(1))};
    RecordingStreamController::Timing timing;
    timing.drainWatchdogMs = 50;  // the scripted recogniser sends no final
    make(audio, timing);
    auto spill = std::make_shared<DictationSpill>(nullptr, sandbox.path(QStringLiteral("sessions")));
    // Set before the start, because block 1 arrives together with the worker's answer and has to
    // be written as well.
    controller().setSpill(spill);
    auto script = scriptWith();
    auto r = recordWith(script);
    rig->post(rawPcmMessage(block(2)));
    rig->post(chunkMessage(1));
    rig->post(rawPcmMessage(block(3)));
    rig->post(rawPcmMessage(block(4)));
    barrier(*r);
    EXPECT_EQ(pushedChunks(*script->journal), QList<int>{1}) << "the recogniser still gets the chunks";

    // Read while the dictation runs, as the next start finds it after a kill.
    const QString open = spill->currentPath();
    ASSERT_FALSE(open.isEmpty());
    // Block 1 came with the start, 2 to 4 were posted later. Block 9 came before the answer and
    // must be missing, so the file holds 4 × 480 = 1920 samples.
    const QList<float> expected = block(1) + block(2) + block(3) + block(4);
    const DictationSpill::Contents running = DictationSpill::read(open, nullptr);
    EXPECT_FALSE(running.truncated);
    ASSERT_EQ(running.samples.size(), expected.size()) << "every block handed over is in the file";
    // A step of 97 checks 20 of the 1920 samples and hits each block at least four times, at
    // different places in its ramp.
    for (qsizetype i = 0; i < expected.size(); i += 97) {
        ASSERT_NEAR(running.samples[i], expected[i], 1e-4) << "sample " << i;
    }

    rig->post(rawPcmMessage(block(5)));
    stop();
    // The path outlives the stop, so the caller can still find the file; block 5 then brings it to
    // 2400 samples.
    ASSERT_EQ(controller().lastSpillPath(), std::optional<QString>(open));
    EXPECT_EQ(DictationSpill::read(open, nullptr).samples.size(), expected.size() + 480);
    EXPECT_EQ(rig->loggedCount("audio of an earlier capture arrived during the start"), 1);
}

TEST_F(StreamControllerTest, AFinalEmittedByEndStreamIsRelayedBeforeTheStopEnds) {
    make();
    recordWith(scriptWith({{"endStream", ScriptedSttEngine::emittingFinal("last words")}}));
    bool stopDoneFirst = false;
    controller().primaryFinals().listen([&](const FinalResult& f) {
        relayed << f.text;
        // Notes at the moment the final arrives whether the stop had already reported its end.
        // Checked afterwards, the two could no longer be put in order.
        stopDoneFirst = log.hasLine("[stream-ctrl] stopRecording done");
    });
    rig->post(chunkMessage(1));
    stop();
    EXPECT_EQ(relayed, QStringList{"last words"});
    EXPECT_FALSE(stopDoneFirst);
    EXPECT_EQ(rig->loggedCount("[FIX:stopRecording-order] WARN drain watchdog"), 0);
    const QStringList lines = rig->debugLines();
    const QStringList order = {"[FIX:stopRecording-order] stopRecording start", "audio capture stopped",
                               "[FIX:stopRecording-order] drain complete — cleanup subscriptions",
                               "[AUDIT] chunk subscription cancelled (pair to create)",
                               "[FIX:stopRecording-order] stopRecording done"};
    qsizetype at = -1;
    for (const QString& line : order) {
        const qsizetype i = lines.indexOf(line);
        // Each line must come after the one before it. A missing line has index -1, which is not
        // greater than any earlier position, so it fails here too.
        EXPECT_GT(i, at) << line.toStdString();
        at = i;
    }
}

// The recogniser's decodes fall behind real time and catch up: both come
// through its worker to the controller's signal, each with its line.
TEST_F(StreamControllerTest, DecodesBehindRealTimeAndCaughtUpAreRelayedAndLogged) {
    make();
    auto script = scriptWith();
    // Runs in the recogniser's worker. The chunk's number is used as the trigger: chunk 1 reports
    // a backlog of 9000 ms, chunk 2 one of 1200 ms that counts as caught up.
    script->onChunk = [](ScriptedSttEngine& e, const AudioChunk& c) {
        if (c.frameCount == 1) e.emitBacklog(true, 9000);
        if (c.frameCount == 2) e.emitBacklog(false, 1200);
    };
    recordWith(script);
    QList<std::pair<bool, qint64>> changes;
    QObject::connect(&controller(), &RecordingStreamController::decodesBehindChanged,
                     [&](bool behind, qint64 ms) { changes << std::pair{behind, ms}; });
    rig->post(chunkMessage(1));
    rig->post(chunkMessage(2));
    // The reports come from another thread and are delivered by the event loop, which qWaitFor
    // keeps running.
    ASSERT_TRUE(QTest::qWaitFor([&] { return changes.size() == 2; }, 30000));
    EXPECT_EQ(changes, (QList<std::pair<bool, qint64>>{{true, 9000}, {false, 1200}}));
    const QStringList lines = rig->debugLines();
    EXPECT_TRUE(lines.contains("decodes behind real time: backlog=9000ms")) << lines.join('\n').toStdString();
    EXPECT_TRUE(lines.contains("decodes caught up: backlog=1200ms")) << lines.join('\n').toStdString();
    stop();
}

TEST_F(StreamControllerTest, AFinalOfAnEarlierSegmentStillInFlightCompletesTheDrain) {
    RecordingStreamController::Timing timing;
    timing.drainWatchdogMs = 20000;  // only the final can end the drain in time
    make({}, timing);
    auto endStreamRan = std::make_shared<Latch>();
    auto script = scriptWith({
        // The segment's final comes 100 ms after endStream has been answered.
        {"endSegment",
         [endStreamRan](ScriptedSttEngine* e) {
             auto done = std::make_shared<QPromise<void>>();
             done->start();
             auto* poll = new QTimer(e);
             QObject::connect(poll, &QTimer::timeout, e, [=] {
                 if (!endStreamRan->isOpen()) return;
                 poll->stop();
                 poll->deleteLater();
                 // The delay puts the final clearly behind endStream's answer, so the drain has
                 // already begun and is waiting when the words arrive.
                 QTimer::singleShot(100, e, [=] {
                     e->emitFinal(ScriptedSttEngine::finalResult("segment words"));
                     done->finish();
                 });
             });
             poll->start(5);
             return done->future();
         }},
        {"endStream",
         [endStreamRan](ScriptedSttEngine*) {
             // Answers at once and has no final of its own; the only words that can end the drain
             // are the segment's.
             endStreamRan->open();
             return readyFuture();
         }},
    });
    recordWith(script);
    collectFinals();
    rig->post(vadMessage(VadEventType::speechStart, 100));
    rig->post(chunkMessage(1));
    rig->post(vadMessage(VadEventType::speechEnd, 900));
    // The limit lies well above the 20 s watchdog. If the late final failed to end the drain, the
    // WARN count below would show it, not a time-out here.
    awaitFuture(controller().stopRecording(), 40000);
    EXPECT_EQ(relayed, QStringList{"segment words"});
    EXPECT_EQ(rig->loggedCount("[FIX:stopRecording-order] WARN drain watchdog"), 0);
    EXPECT_TRUE(rig->logged("[FIX:stopRecording-order] drain complete — cleanup subscriptions"));
}

TEST_F(StreamControllerTest, WithoutAFinalTheWatchdogEndsTheDrain) {
    make();
    recordWith(scriptWith());
    collectFinals();
    // No VAD event is posted, so the stop drains and does not take the fast path. With the default
    // timing the test sits out the full 2 s that the WARN line names.
    rig->post(chunkMessage(1));
    stop();
    EXPECT_TRUE(relayed.isEmpty());
    EXPECT_TRUE(rig->logged("[FIX:stopRecording-order] WARN drain watchdog: final не получен за 2с — продолжаем без него"));
    EXPECT_TRUE(log.hasLine("[stream-ctrl] stopRecording done"));
}

// The watchdog is for a final that never comes, not for a slow decode: it
// counts from the recogniser's answer to the end of the stream, so a decode
// longer than its 2 s still hands over its final without the WARN line.
TEST_F(StreamControllerTest, TheDrainWatchdogWarnsOnlyWhenNoFinalCame) {
    struct Case {
        const char* name;
        unsigned long decodeMs;
        bool emits;
        bool warns;
    };
    for (const Case c : {Case{"a decode longer than the watchdog", 600, true, false},
                         Case{"a quick end of stream without a final", 0, false, true}}) {
        SCOPED_TRACE(c.name);
        RecordingStreamController::Timing timing;
        timing.drainWatchdogMs = 200;
        make({}, timing);
        recordWith(scriptWith({{"endStream", [c](ScriptedSttEngine* e) {
                                    // Sleeps in the recogniser's worker, so the controller's loop
                                    // and its timers go on. With 600 ms against a watchdog of 200
                                    // ms, a watchdog counted from the start of the stop would warn
                                    // wrongly.
                                    QThread::msleep(c.decodeMs);
                                    if (c.emits) e->emitFinal(ScriptedSttEngine::finalResult("slow words"));
                                    return readyFuture();
                                }}}));
        collectFinals();
        rig->post(chunkMessage(1));
        stop();
        EXPECT_EQ(relayed, c.emits ? QStringList{"slow words"} : QStringList{});
        EXPECT_EQ(rig->loggedCount("[FIX:stopRecording-order] WARN drain watchdog"), c.warns ? 1 : 0);
        // Both cases reach the clean-up: the watchdog ends the waiting, it does not break off the
        // stop.
        EXPECT_TRUE(rig->logged("[FIX:stopRecording-order] drain complete — cleanup subscriptions"));
        relayed.clear();
    }
}

// A recorder that cannot finish its file fails the stop only after every
// part has ended: the recogniser got its end of stream (its final is relayed)
// and the next recording starts cleanly.
TEST_F(StreamControllerTest, ARecorderFailingAtTheStopFailsItAfterTheCleanUp) {
    make();
    rig->recorder->stopError = QStringLiteral("disk full");
    auto script = scriptWith({{"endStream", ScriptedSttEngine::emittingFinal("kept words")}});
    auto r = recordWith(script);
    collectFinals();
    rig->post(chunkMessage(1));
    QFuture<void> stopped = controller().stopRecording();
    // Waits without touching the result, so that the exception surfaces in the EXPECT_THROW below
    // and nowhere earlier.
    ASSERT_TRUE(waitUntil([&] { return stopped.isFinished(); }, 30000));
    EXPECT_THROW(stopped.waitForFinished(), VarnelError);
    EXPECT_EQ(relayed, QStringList{"kept words"});
    EXPECT_EQ(script->journal->count("endStream"), 1);
    EXPECT_EQ(rig->loggedCount("recording stop error: "), 1);
    EXPECT_TRUE(log.hasLine("[stream-ctrl] stopRecording done"));
    EXPECT_FALSE(controller().isStopping());
    // The file was not finished, so no path is offered, although the text of the dictation was
    // delivered.
    EXPECT_EQ(controller().lastRecordingPath(), std::nullopt);
    EXPECT_EQ(rig->vad->state(), VadState::finalizing);

    rig->recorder->stopError.reset();
    EXPECT_TRUE(awaitFuture(controller().startRecording(), 30000));
    rig->post(chunkMessage(2));
    barrier(*r);
    // The same recogniser serves both recordings, so its journal goes on: chunk 1 from the failed
    // stop's recording, chunk 2 from the new one.
    EXPECT_EQ(pushedChunks(*script->journal), (QList<int>{1, 2}));
    stop();
    EXPECT_TRUE(controller().lastRecordingPath().has_value());
}

// Two stops of one recording: the second waits for the first, and the
// recogniser is ended once.
TEST_F(StreamControllerTest, ASecondStopJoinsTheRunningOne) {
    make();
    auto script = scriptWith({{"endStream", [](ScriptedSttEngine* e) {
                                   // Keeps the first stop busy for 300 ms, so the second call
                                   // surely finds it running.
                                   QThread::msleep(300);
                                   e->emitFinal(ScriptedSttEngine::finalResult("once"));
                                   return readyFuture();
                               }}});
    recordWith(script);
    collectFinals();
    rig->post(chunkMessage(1));
    QFuture<void> first = controller().stopRecording();
    QFuture<void> second = controller().stopRecording();
    EXPECT_FALSE(second.isFinished());
    ASSERT_TRUE(waitUntil([&] { return first.isFinished() && second.isFinished(); }, 30000));
    EXPECT_EQ(relayed, QStringList{"once"});
    EXPECT_EQ(script->journal->count("endStream"), 1);
    // One closing line and one recorder stop show that the second call started no clean-up of its
    // own and only shares the end of the first.
    EXPECT_EQ(log.count("[stream-ctrl] stopRecording done"), 1);
    EXPECT_EQ(rig->recorder->stops, 1);
}

// A recogniser on a busy machine: its end of stream outlasts the time-out
// and the drain watchdog, but the words it hands over then are the user's and
// are kept; one that never answers is given up after the hang guard.
TEST_F(StreamControllerTest, ASlowEndStreamStillDeliversItsFinal) {
    struct Case {
        const char* name;
        unsigned long decodeMs;
        bool kept;
    };
    for (const Case c : {Case{"slow", 900, true}, Case{"hung", 2500, false}}) {
        SCOPED_TRACE(c.name);
        RecordingStreamController::Timing timing;
        // The limits follow one another. At 300 ms the time-out is logged, then the controller
        // keeps waiting up to the guard's 1200 ms. A decode of 900 ms is past the first limit but
        // inside the guard; 2500 ms lies beyond both together (1500 ms).
        timing.endStreamTimeoutMs = 300;
        timing.drainWatchdogMs = 200;
        timing.endStreamHangGuardMs = 1200;
        make({}, timing);
        recordWith(scriptWith({{"endStream", [c](ScriptedSttEngine* e) {
                                    QThread::msleep(c.decodeMs);
                                    e->emitFinal(ScriptedSttEngine::finalResult("the last words"));
                                    return readyFuture();
                                }}}));
        collectFinals();
        QList<StreamControllerError> errors;
        controller().streamErrors().listen([&](const StreamControllerError& e) { errors << e; });
        rig->post(chunkMessage(1));
        stop();
        // A hung recogniser is a failure the user hears of (and whose audio
        // is kept), not an empty dictation.
        EXPECT_EQ(controller().lastStopMissedFinal(), !c.kept);
        ASSERT_EQ(errors.size(), c.kept ? 0 : 1);
        if (!c.kept) {
            EXPECT_EQ(errors[0].code, QStringLiteral("stt.primary.final"));
            // The guard's 1200 ms is named in whole seconds, hence 1 s here and in the log lines
            // below.
            EXPECT_EQ(errors[0].message, QStringLiteral("the recogniser gave no answer within 1 s"));
        }
        EXPECT_TRUE(rig->logged("[FIX:stopRecording-order] endStream timeout 5s — drain watchdog подхватит"));
        EXPECT_TRUE(rig->logged("[FIX:stopRecording-order] endStream still running — waiting for its final (at most 1s)"));
        // In the hung case the recogniser does emit its words, but after 2500 ms, when the stop is
        // long over, so nothing has been relayed at this point.
        EXPECT_EQ(relayed, c.kept ? QStringList{QStringLiteral("the last words")} : QStringList{});
        EXPECT_EQ(rig->logged("[FIX:stopRecording-order] endStream finished late — its final is kept"), c.kept);
        EXPECT_EQ(rig->logged("[FIX:stopRecording-order] endStream gave no answer within 1s — the stop goes on without it"),
                  !c.kept);
        EXPECT_TRUE(log.hasLine("[stream-ctrl] stopRecording done"));
        EXPECT_FALSE(controller().isStopping());
        relayed.clear();
    }
}

// A recogniser that answers only after the hang guard gave its dictation up:
// the final it hands over then belongs to that dictation (whose audio is kept
// for recovery), not to the next one, which gets its own words only.
TEST_F(StreamControllerTest, AFinalPastTheHangGuardNeverLandsInTheNextDictation) {
    RecordingStreamController::Timing timing;
    timing.endStreamTimeoutMs = 300;
    timing.drainWatchdogMs = 200;
    timing.endStreamHangGuardMs = 600;
    make({}, timing);
    // Shared and atomic because the recogniser's worker writes them while the test thread reads,
    // and the action keeps its own reference to them for as long as the script lives.
    auto ends = std::make_shared<std::atomic<int>>(0);
    auto lateFinalSent = std::make_shared<std::atomic<bool>>(false);
    auto script = scriptWith({{"endStream", [ends, lateFinalSent](ScriptedSttEngine* e) {
                                   // fetch_add returns the value before the addition, so the first
                                   // endStream sees 0 and sleeps 2500 ms, far beyond the 300 + 600
                                   // ms the stop allows. The second one answers straight away.
                                   if (ends->fetch_add(1) == 0) {
                                       QThread::msleep(2500);
                                       e->emitFinal(ScriptedSttEngine::finalResult("the first dictation"));
                                       *lateFinalSent = true;
                                   } else {
                                       e->emitFinal(ScriptedSttEngine::finalResult("the second dictation"));
                                   }
                                   return readyFuture();
                               }}});
    recordWith(script);
    collectFinals();
    rig->post(chunkMessage(1));
    stop();
    // Everything below depends on the first stop having been given up, so the test ends here if it
    // was not.
    ASSERT_TRUE(controller().lastStopMissedFinal());
    EXPECT_TRUE(relayed.isEmpty());

    // The next dictation starts while the first one's decode still runs and
    // is recording when that late final comes.
    ASSERT_TRUE(awaitFuture(controller().startRecording(), 30000));
    rig->post(chunkMessage(2));
    ASSERT_TRUE(waitUntil([&] { return lateFinalSent->load(); }, 30000));
    // The flag says that the final has been emitted, not that it has arrived. The extra 300 ms let
    // the event loop deliver it to the controller, so a wrongly relayed text would be in the list
    // before the second stop.
    QTest::qWait(300);
    EXPECT_TRUE(controller().isRecording());
    stop();
    EXPECT_EQ(relayed, QStringList{QStringLiteral("the second dictation")});
    EXPECT_FALSE(controller().lastStopMissedFinal());
    EXPECT_TRUE(rig->logged("a final of a dictation whose stop was given up — dropped (its audio stays for recovery)"));
}

// A failing endStream must not leave the stop half done: the next recording
// would find the recorder still writing and the old subscriptions in place.
TEST_F(StreamControllerTest, AFailedEndStreamIsLoggedAndTheStopStillCleansUp) {
    make();
    auto script = scriptWith({{"endStream", ScriptedSttEngine::failing("decoder crashed")}});
    auto r = recordWith(script);
    rig->post(vadMessage(VadEventType::speechStart, 100));
    // Moves the adaptive threshold away from 0.5; without these messages the check for the reset
    // value after the stop would prove nothing.
    for (int i = 0; i < 30; ++i) rig->post(metricsMessage(0.01, 3.0));
    rig->post(chunkMessage(1));
    stop();

    ASSERT_EQ(rig->loggedCount("endStream error: "), 1) << rig->debugLines().join('\n').toStdString();
    EXPECT_TRUE(rig->debugLines().filter("endStream error: ").first().contains("decoder crashed"));
    EXPECT_TRUE(log.hasLine("[stream-ctrl] stopRecording done"));
    EXPECT_FALSE(controller().isStopping());
    EXPECT_EQ(rig->vad->state(), VadState::finalizing);
    EXPECT_DOUBLE_EQ(rig->adaptive->threshold(), 0.5);
    EXPECT_FALSE(rig->recorder->isRecording());
    rig->post(chunkMessage(2));  // after the stop: nobody listens
    // The recogniser stays attached after the stop and still answers, so the barrier shows that
    // chunk 2 was not passed on, not merely late.
    barrier(*r);
    EXPECT_EQ(pushedChunks(*script->journal), QList<int>{1});

    EXPECT_TRUE(awaitFuture(controller().startRecording(), 30000));
    rig->post(chunkMessage(3));
    barrier(*r);
    EXPECT_EQ(pushedChunks(*script->journal), (QList<int>{1, 3}));
    EXPECT_EQ(script->journal->count("startStream"), 2);
    // The recorder logs this line when it is started while still writing, so its absence shows
    // that the failed stop had closed the first recording.
    EXPECT_FALSE(log.has("[AudioRecorder] start: уже идёт запись"));
    EXPECT_EQ(rig->recorder->starts, 2);
    stop();
    EXPECT_EQ(log.count("[stream-ctrl] stopRecording done"), 2);
}

TEST_F(StreamControllerTest, AStopKeepsTheRecordingPathAndACancelDropsIt) {
    make();
    auto script = scriptWith({{"endStream", ScriptedSttEngine::emittingFinal("kept")}});
    recordWith(script);
    EXPECT_TRUE(controller().recordingStartedAt().isValid());
    stop();
    EXPECT_EQ(controller().lastRecordingPath(), rig->folder + "/rec_1.wav");

    EXPECT_TRUE(awaitFuture(controller().startRecording(), 30000));
    EXPECT_EQ(controller().lastRecordingPath(), std::nullopt) << "cleared at the start";
    // Subscribed after the first stop, so that its "kept" is not in the list and relayed shows the
    // cancelled recording alone.
    collectFinals();
    rig->post(vadMessage(VadEventType::speechStart, 100));
    rig->post(chunkMessage(1));
    awaitFuture(controller().cancelStream(), 30000);
    EXPECT_EQ(controller().lastRecordingPath(), std::nullopt);
    EXPECT_EQ(rig->recorder->cancels, 1);
    EXPECT_FALSE(rig->recorder->isRecording());
    EXPECT_EQ(script->journal->count("cancelStream"), 1);
    EXPECT_EQ(script->journal->count("endStream"), 1) << "only the first recording's stop";
    EXPECT_TRUE(relayed.isEmpty());
    EXPECT_TRUE(rig->logged("cancelStream done"));
    EXPECT_EQ(rig->vad->state(), VadState::finalizing);
    // A cancel leaves the audio session ready for another start; it does not release it.
    EXPECT_EQ(rig->session->state(), AudioSessionState::ready);
    // With no recording running, a cancel must end at once and leave the recorder alone; its count
    // stays at 1.
    awaitFuture(controller().cancelStream(), 30000);  // idle: nothing
    EXPECT_EQ(rig->recorder->cancels, 1);
}

// The text is known once the drain is over, while the recording's file is
// still being written; a cancel from then on has nothing left to give up.
TEST_F(StreamControllerTest, TheFinalIsInBeforeTheRecordingIsWrittenAndACancelThenGivesNothingUp) {
    make();
    // The future is already finished when no stop runs, so a caller can await it without checking
    // first.
    EXPECT_TRUE(controller().stopFinalIsIn().isFinished()) << "no stop runs";
    auto script = scriptWith({{"endStream", ScriptedSttEngine::emittingFinal("kept")}});
    recordWith(script);
    collectFinals();
    rig->post(chunkMessage(1));
    // Keeps the recorder's stop open until finishStop, which stretches the moment between the
    // final's arrival and the finished file far enough to look into it.
    rig->recorder->holdStop = true;
    QFuture<void> stopped = controller().stopRecording();
    awaitFuture(controller().stopFinalIsIn(), 30000);
    EXPECT_EQ(relayed, QStringList{"kept"});
    EXPECT_FALSE(stopped.isFinished()) << "the recording's file is still being written";
    EXPECT_FALSE(controller().lastStopMissedFinal());
    // The final is already in, so there is no answer left to give up: the call is ignored, and the
    // stop is not marked as abandoned now or when it ends.
    controller().abandonStop();
    EXPECT_FALSE(controller().lastStopAbandoned());
    EXPECT_FALSE(log.hasLine("[stream-ctrl] stop given up by the user — the recogniser's answer is no longer awaited"));
    // Has to come before the wait for the stop, which cannot end while the recorder is held.
    rig->recorder->finishStop();
    awaitFuture(stopped, 30000);
    EXPECT_EQ(controller().lastRecordingPath(), rig->folder + "/rec_1.wav");
    EXPECT_FALSE(controller().lastStopAbandoned());
    EXPECT_FALSE(controller().isStopping());
}

// The orchestrator's mid-recording switch: the new recogniser, then the new
// type's segmentation policy for the running worker.
TEST_F(StreamControllerTest, AnEngineSwitchWhileRecordingMovesTheStreamToTheNewRecogniser) {
    struct Case {
        SttEngineType to;
        const char* line;
        double vad;
        int soft;
        int hard;
    };
    const Case cases[] = {
        {SttEngineType::whisper, "segmentation policy re-applied mid-recording: vad=0.45, soft=600ms, hard=3200ms, greedy=800ms",
         0.45, 600, 3200},
        {SttEngineType::dualStream, "segmentation policy re-applied mid-recording: vad=0.5, soft=384ms, hard=1500ms, greedy=800ms",
         0.5, 384, 1500},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(enumName(c.to).toStdString());
        make();
        relayed.clear();
        auto oldScript = scriptWith({{"endStream", ScriptedSttEngine::emittingFinal("old words")}});
        auto old = recordWith(oldScript);
        collectFinals();
        rig->post(chunkMessage(1));
        // Makes sure chunk 1 has reached the old recogniser before the switch, so the split into
        // chunk 1 and chunks 2 and 3 is certain.
        barrier(*old);

        auto newScript = scriptWith({{"endStream", ScriptedSttEngine::emittingFinal("new words")}});
        auto next = rig->recogniser(newScript, c.to);
        // Attached first, so the chunks that follow go to the new recogniser; the policy then
        // adapts the audio worker, which runs on without a new start.
        controller().setEngine(next);
        controller().reapplySegmentationPolicy(SegmentationPolicy::forEngineType(c.to).audioConfig);
        rig->post(chunkMessage(2));
        rig->post(chunkMessage(3));

        ASSERT_TRUE(waitUntil([&] { return rig->sent("config").size() == 1; }, 10000));
        const QVariantMap config = rig->sent("config").first().value("config").toMap();
        EXPECT_DOUBLE_EQ(config.value("vadThreshold").toDouble(), c.vad);
        EXPECT_EQ(config.value("softPauseMs").toInt(), c.soft);
        EXPECT_EQ(config.value("hardPauseMs").toInt(), c.hard);
        EXPECT_EQ(config.value("greedyThresholdMs").toInt(), 800);
        // The message changes the segmentation alone. It names no device, so the running capture
        // stays on the one it has.
        EXPECT_FALSE(config.contains("deviceId"));
        EXPECT_EQ(config.value("isSystemAudio").toBool(), false);
        EXPECT_TRUE(rig->logged(c.line));
        EXPECT_TRUE(rig->logged("disposing old STT engine: " + old->name()));
        EXPECT_TRUE(oldScript->journal->waitFor("dispose"));

        stop();
        EXPECT_EQ(relayed, QStringList{"new words"}) << "the new recogniser's final is the recording's";
        EXPECT_EQ(pushedChunks(*oldScript->journal), QList<int>{1});
        EXPECT_EQ(pushedChunks(*newScript->journal), (QList<int>{2, 3}));
        const QStringList calls = newScript->journal->calls();
        EXPECT_EQ(calls.count("startStream"), 1);
        // Attaching during a recording opens the new recogniser's stream, and that must happen
        // before the first chunk is pushed into it.
        EXPECT_LT(calls.indexOf("startStream"), calls.indexOf("pushAudio"));
        EXPECT_EQ(oldScript->journal->count("dispose"), 1);
        // The old recogniser is disposed without an end of stream, so its "old words" cannot get
        // into the result.
        EXPECT_EQ(oldScript->journal->count("endStream"), 0);
    }
}

TEST_F(StreamControllerTest, AttachingWhileIdleSendsNothingAndOnlyAReplacementIsDisposed) {
    make();
    auto firstScript = scriptWith();
    auto first = rig->recogniser(firstScript);
    controller().setEngine(first);
    // The first attach replaces nothing, so there is nothing to dispose; the second one disposes
    // the first recogniser.
    EXPECT_EQ(rig->loggedCount("disposing old STT engine: "), 0);

    auto secondScript = scriptWith();
    auto second = rig->recogniser(secondScript);
    controller().setEngine(second);
    EXPECT_EQ(rig->loggedCount("disposing old STT engine: "), 1);
    EXPECT_TRUE(firstScript->journal->waitFor("dispose"));
    // Once the barrier is through, a startStream sent by the attach would be in the journal.
    barrier(*second);
    EXPECT_EQ(secondScript->journal->count("startStream"), 0);
    EXPECT_EQ(rig->worker.spawnCount(), 0) << "nothing reached the audio worker";

    EXPECT_TRUE(awaitFuture(controller().startRecording(), 30000));
    EXPECT_TRUE(secondScript->journal->waitFor("startStream"));
    // The config message belongs to a policy change during a recording; an ordinary start sends
    // none.
    EXPECT_TRUE(rig->sent("config").isEmpty());
    EXPECT_TRUE(log.hasLine("[stream-ctrl] startRecording: stt=" + second->name()));
    stop();
    EXPECT_EQ(firstScript->journal->count("dispose"), 1);
}

// Adds the application's shutdown sequence to the fixture. AppLifecycle is one instance for the
// whole process, so it is reset before and after each test to keep registered steps from leaking
// into the next one.
class StreamControllerShutdownTest : public StreamControllerTest {
protected:
    void SetUp() override { AppLifecycle::instance().resetForTesting(); }
    void TearDown() override {
        // The registered steps capture this fixture and its rig, so they are dropped before the
        // base class destroys the rig.
        AppLifecycle::instance().resetForTesting();
        StreamControllerTest::TearDown();
    }
    // The two steps as start-up registers them; the "stt" run is kept.
    void registerSteps() {
        auto& life = AppLifecycle::instance();
        // The lifecycle awaits a step only up to its limit. The copy in sttRun lets a test follow
        // the run past a time-out to its real end.
        life.registerStep("stt", [this] { return sttRun = controller().shutdown(); });
        life.registerStep("audio", [this] { return rig->session->release(); });
    }
    // Counts the output streams that close into closedCount.
    void countClosedStreams() {
        // The empty first argument ignores the data; done runs when a stream closes. With five
        // streams and one call each, closedCount must reach 5.
        auto* closed = &closedCount;
        auto done = [closed] { ++*closed; };
        controller().primaryPartials().listen({}, done);
        controller().primaryFinals().listen({}, done);
        controller().streamErrors().listen({}, done);
        controller().secondaryPartials().listen({}, done);
        controller().secondaryFinals().listen({}, done);
    }
    QFuture<void> sttRun;
    int closedCount = 0;
};

TEST_F(StreamControllerShutdownTest, TheSttStepStopsTheRecordingDisposesBothRecognisersAndClosesTheStreams) {
    make();
    auto primaryScript = scriptWith({{"endStream", ScriptedSttEngine::emittingFinal("bye")}});
    auto secondaryScript = scriptWith();
    auto primary = rig->recogniser(primaryScript);
    auto secondary = rig->recogniser(secondaryScript, SttEngineType::realtimeWhisper);
    controller().attachDualStream(primary, secondary);
    EXPECT_TRUE(rig->logged("dual-stream: primary=" + primary->name() + ", secondary=" + secondary->name()));
    ASSERT_TRUE(awaitFuture(controller().startRecording(), 30000));
    EXPECT_TRUE(rig->logged("dual-stream: secondary startStream"));
    EXPECT_TRUE(rig->logged("dual-stream: secondary subscriptions wired"));
    rig->post(chunkMessage(1));
    countClosedStreams();
    collectFinals();
    registerSteps();

    awaitFuture(AppLifecycle::instance().shutdown(), 30000);
    awaitFuture(sttRun, 30000);
    EXPECT_TRUE(log.has("[AppLifecycle] ✓ stt (")) << log.text().toStdString();
    EXPECT_TRUE(log.has("[AppLifecycle] ✓ audio ("));
    // The shutdown stops the running recording first, and the output streams are still open then,
    // so the last final gets through.
    EXPECT_EQ(relayed, QStringList{"bye"});
    EXPECT_EQ(closedCount, 5);
    EXPECT_EQ(controller().primaryEngine(), nullptr);
    EXPECT_EQ(controller().secondaryEngine(), nullptr);
    EXPECT_FALSE(controller().dualStream());
    EXPECT_EQ(rig->session->state(), AudioSessionState::released);
    // In dual-stream mode the secondary recogniser is given the same chunks as the primary.
    EXPECT_EQ(pushedChunks(*secondaryScript->journal), QList<int>{1});
    EXPECT_EQ(primaryScript->journal->count("dispose"), 1);
    EXPECT_EQ(secondaryScript->journal->count("dispose"), 1);
    const QStringList secondaryCalls = secondaryScript->journal->calls();
    EXPECT_EQ(secondaryCalls.mid(secondaryCalls.size() - 3), (QStringList{"endStream", "endStream", "dispose"}))
        << "the stop's end of stream, then the shutdown's, then its disposal";

    const QStringList lines = rig->debugLines();
    const qsizetype done = lines.indexOf("[FIX:stopRecording-order] stopRecording done");
    const qsizetype disposing = lines.indexOf("disposing secondary engine: " + secondary->name());
    // Needed for the next check: if the line were missing, done would be -1 and the comparison
    // would pass for any disposal line.
    EXPECT_GE(done, 0);
    EXPECT_GT(disposing, done);
    EXPECT_TRUE(lines.filter("dispose error").isEmpty()) << lines.join('\n').toStdString();
}

TEST_F(StreamControllerShutdownTest, ASecondaryWhoseDisposeHangsTimesTheStepOutAndAudioStillRuns) {
    make();
    auto hang = std::make_shared<Latch>();
    auto primary = rig->recogniser(scriptWith());
    // The dispose blocks the secondary's worker until the latch opens, so the "stt" step cannot
    // finish within its limit.
    auto secondary = rig->recogniser(scriptWith({{"dispose", ScriptedSttEngine::blockingOn(hang)}}));
    controller().attachDualStream(primary, secondary);
    ASSERT_TRUE(awaitFuture(controller().startRecording(), 30000));
    registerSteps();

    awaitFuture(AppLifecycle::instance().shutdown(), 30000);
    const QStringList failed = log.matching("[AppLifecycle] ✗ stt ошибка/таймаут (");
    ASSERT_EQ(failed.size(), 1) << log.text().toStdString();
    // Takes the time the step really ran from the log line; the pattern also fixes the limit at
    // 3000 ms.
    const QRegularExpressionMatch m = QRegularExpression("\\((\\d+)мс, лимит 3000мс\\)").match(failed.first());
    ASSERT_TRUE(m.hasMatch()) << failed.first().toStdString();
    // Leaves 500 ms of slack below the limit, so that timer inaccuracy does not fail the test,
    // while a step that broke off early still would.
    EXPECT_GE(m.captured(1).toInt(), 2500) << "about the step's 3000 ms";
    EXPECT_TRUE(log.has("[AppLifecycle] ✓ audio ("));
    auto firstLine = [&](const QString& start) {
        for (qsizetype i = 0; i < log.lines.size(); ++i) {
            if (log.lines[i].startsWith(start)) return i;
        }
        return qsizetype(-1);
    };
    // Audio runs after "stt" has been given up and not beside it, so the capture is still released
    // in order when a recogniser hangs.
    EXPECT_GT(firstLine("[AppLifecycle] ✓ audio"), firstLine("[AppLifecycle] ✗ stt"));
    EXPECT_EQ(rig->session->state(), AudioSessionState::released);

    // Opened before the wait for sttRun, which could not end otherwise; the blocked worker thread
    // would also still be there for the count in TearDown.
    hang->open();
    awaitFuture(sttRun, 30000);  // the step goes on in the background and ends
    EXPECT_EQ(controller().primaryEngine(), nullptr);
}

}  // namespace
