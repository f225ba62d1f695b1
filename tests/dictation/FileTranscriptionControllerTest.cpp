// The orchestrator's file transcription over a scripted runner, with the
// real stream controller rig (a scripted recogniser in a real engine
// worker), a real history database and term dictionary.
#include "OrchestratorRig.h"

#include "core/Async.h"
#include "dictation/FileTranscriptionController.h"
#include "support/LogCapture.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QTest>
#include <gtest/gtest.h>

using namespace varnel;
using namespace varnel::test;

namespace {

// Each test gets its own rig in a sandbox folder, with no recogniser attached until the test calls
// attach(). The tests drive the orchestrator's public calls and steer the run from the other end
// through the scripted runner, so one run can be failed, held open, fed events by hand or
// finished.
class FileTranscriptionTest : public ::testing::Test {
public:
    // The history is emptied, and that is awaited, before the test body starts, because the tests
    // count records exactly (one after the first finished run, two after the second).
    void SetUp() override {
        const QString folder = sandbox.path(QStringLiteral("rig"));
        ASSERT_TRUE(QDir().mkpath(folder));
        rig = std::make_unique<OrchestratorRig>(folder);
        awaitFuture(rig->history->deleteAll(), 10000);
    }
    // The rig has to go before the count: its worker threads end with it, and they may need a
    // moment, so the thread count is polled for up to 30 s. A thread that outlives the rig fails
    // the test here.
    void TearDown() override {
        rig.reset();
        EXPECT_TRUE(QTest::qWaitFor([&] { return threadCount() <= threadsBefore; }, 30000));
    }
    TranscriptionOrchestrator& orch() { return *rig->orchestrator; }
    FileTranscriptionController& file() { return orch().fileTranscription(); }
    ScriptedFileRunner& runner() { return *rig->fileRunner; }
    void attach() { rig->attach(std::make_shared<ScriptedSttEngineScript>()); }
    // Blocks until the run's future finishes, so it suits only runs that are refused or end by
    // themselves. A run on a held runner must keep its future and be finished or cancelled first.
    void transcribe(const QString& path, std::optional<int> track = std::nullopt, bool confirmed = false) {
        awaitFuture(orch().transcribeFile(path, track, confirmed), 30000);
    }
    // What every ended run must leave behind, whether it finished, failed or was cancelled: the
    // per-run fields are empty again. The pending questions are left out on purpose, since they
    // outlive the run that raised them.
    void expectIdle() {
        EXPECT_FALSE(file().isTranscribingFile());
        EXPECT_FALSE(orch().isTranscribing());
        EXPECT_FALSE(file().isTicking());
        EXPECT_EQ(file().fileProgress(), 0);
        EXPECT_FALSE(file().filePhase());
        EXPECT_FALSE(file().fileName());
        EXPECT_FALSE(file().fileDurationSeconds());
        EXPECT_FALSE(file().fileSizeBytes());
    }

    // Members are initialised in the order they are declared, so this count is taken before the
    // sandbox, the log capture and the rig exist. Moved below them, it could include threads that
    // TearDown expects to be gone.
    const int threadsBefore = threadCount();
    UserDirsSandbox sandbox;
    LogCapture log;
    std::unique_ptr<OrchestratorRig> rig;
};

TEST_F(FileTranscriptionTest, RefusedWithoutAnEngineWhileRecordingAndWhileAFileRuns) {
    // No attach() has happened yet. The refusal sets the error text and the request never reaches
    // the runner.
    transcribe(QStringLiteral("/media/a.wav"));
    EXPECT_EQ(orch().errorMessage(), QStringLiteral("STT-движок не готов. Дождитесь инициализации."));
    EXPECT_TRUE(runner().requests.isEmpty());

    attach();
    orch().clearError();
    ASSERT_TRUE(awaitFuture(orch().startRecording(), 30000));
    // Read after the recording has started, so that only what the refused call sends can raise the
    // count.
    const int before = rig->notifications();
    transcribe(QStringLiteral("/media/a.wav"));
    EXPECT_TRUE(runner().requests.isEmpty());
    EXPECT_GT(rig->notifications(), before);  // the refusal notifies
    EXPECT_EQ(log.matching(QStringLiteral("[orchestrator] transcribeFile: занят (recording=true, transcribing=false)")).size(), 1);
    awaitFuture(orch().stopRecording(), 30000);

    // Holding the runner keeps the first run open, so the second file and the dictation meet a
    // busy orchestrator. The wait for isHolding() makes sure the first request has really arrived
    // before anything is asserted about it.
    runner().hold();
    QFuture<void> first = orch().transcribeFile(QStringLiteral("/media/a.wav"), std::nullopt, false);
    ASSERT_TRUE(pumpUntil([&] { return runner().isHolding(); }));
    EXPECT_TRUE(orch().isTranscribing());  // a dictation would not start now
    EXPECT_FALSE(awaitFuture(orch().startRecording(), 30000));
    transcribe(QStringLiteral("/media/b.wav"));
    EXPECT_EQ(runner().requests.size(), 1);
    EXPECT_EQ(log.matching(QStringLiteral("transcribeFile: занят (recording=false, transcribing=true)")).size(), 1);
    // The cancelled run's future still completes, so the caller can await it. It counts as the
    // user's choice and not as a failure, which is why the error message stays empty afterwards.
    orch().cancelFileTranscription();
    awaitFuture(first, 30000);
    EXPECT_EQ(runner().cancels, 1);
    EXPECT_EQ(log.matching(QStringLiteral("cancelFileTranscription: запрошено")).size(), 1);
    EXPECT_EQ(log.matching(QStringLiteral("transcribeFile: отменено пользователем")).size(), 1);
    EXPECT_FALSE(orch().errorMessage());
    expectIdle();
    // With nothing running a cancel does nothing.
    orch().cancelFileTranscription();
    EXPECT_EQ(runner().cancels, 1);
}

TEST_F(FileTranscriptionTest, EachFailureEndsInItsMessageOrQuestion) {
    attach();
    const AudioTrackList tracks{{1, QStringLiteral("aac"), QStringLiteral("eng"), 2}, {2, QStringLiteral("ac3"), {}, 6}};
    // One failure and the state it must leave: an error text, a track choice or a long-file
    // question, with the other two empty. The log is checked only where line is not empty.
    struct Case {
        const char* name;
        std::function<void(ScriptedFileRunner&)> script;
        std::optional<QString> error;
        std::optional<AudioTrackList> pendingTracks;
        std::optional<double> pendingLong;
        QString line;
    };
    // The long case shows the unit change in its log line: 12600 s / 3600 = 3.5 h, while the
    // pending value stays in seconds.
    const QList<Case> cases = {
        {"unsupported", [](ScriptedFileRunner& r) { r.failWith(UnsupportedMediaFormatException(QStringLiteral("txt"))); },
         QStringLiteral("Формат файла не поддерживается: txt"), {}, {}, {}},
        {"tracks", [&](ScriptedFileRunner& r) { r.failWith(MultipleAudioTracksException(tracks)); }, {}, tracks, {},
         QStringLiteral("transcribeFile: 2 аудиодорожек — жду выбора")},
        {"long", [](ScriptedFileRunner& r) { r.failWith(DurationWarningException(12600)); }, {}, {}, 12600.0,
         QStringLiteral("transcribeFile: предупреждение о длительности (3.5ч) — жду подтверждения")},
        {"no audio", [](ScriptedFileRunner& r) { r.failWith(NoAudioTrackException(QStringLiteral("В файле нет аудиодорожки"))); },
         QStringLiteral("В файле нет аудиодорожки"), {}, {}, {}},
        {"not restored after a failed job", [](ScriptedFileRunner& r) {
             // Carries two errors, yet the message shows the text of neither: the user is told
             // that the dictation engine did not come back, which matters more than why the file
             // failed.
             r.failWith(LiveEngineRestoreFailedException(std::make_exception_ptr(StateError(QStringLiteral("no model"))),
                                                         std::make_exception_ptr(StateError(QStringLiteral("ffmpeg")))));
         },
         QStringLiteral("Транскрипция файла завершилась, но не удалось восстановить движок диктовки. Попробуйте перезапустить "
                        "приложение."),
         {}, {}, {}},
        {"other", [](ScriptedFileRunner& r) { r.failWith(std::runtime_error("ffmpeg exited with 1")); },
         QStringLiteral("Ошибка транскрипции файла: ffmpeg exited with 1"), {}, {}, {}},
    };
    // The cases share one fixture, so each also starts from what the one before left: the track
    // list must be gone when the long case ends. The log builds up as well, and a count of 1 works
    // because each expected line belongs to a single case.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.script(runner());
        // Planted so that the two question cases, which expect no error, prove that a new run
        // drops the old text.
        orch().setErrorMessage(QStringLiteral("an older error"));
        transcribe(QStringLiteral("/media/clip.mp4"));
        EXPECT_EQ(orch().errorMessage(), c.error);
        EXPECT_EQ(file().pendingAudioTracks(), c.pendingTracks);
        EXPECT_EQ(file().pendingLongFileSeconds(), c.pendingLong);
        if (!c.line.isEmpty()) {
            EXPECT_EQ(log.matching(c.line).size(), 1);
        }
        expectIdle();
        EXPECT_TRUE(rig->records().isEmpty());
    }
    // A new run clears what the last one left pending.
    runner().step = {};
    transcribe(QStringLiteral("/media/clip.mp4"));
    EXPECT_FALSE(file().pendingAudioTracks());
    EXPECT_FALSE(file().pendingLongFileSeconds());
}

TEST_F(FileTranscriptionTest, AFinishedRunIsTheResultAndARecordOfItsKind) {
    attach();
    // The term and the callback together pin the order: the dictionary turns "варнел" into
    // "Varnel" first, and the callback then gets the corrected text, hence "processed: это
    // Varnel".
    awaitFuture(rig->terms->add(QStringLiteral("варнел"), QStringLiteral("Varnel")), 10000);
    orch().llmCallback = [](const QString& text, ProcessingMode) {
        return readyFuture(std::optional<QString>(QStringLiteral("processed: ") + text));
    };
    runner().step = [](const FileTranscriptionRequest&, const FileTranscriptionRunner::Events& events) {
        events.metadata({3725.0, false, 5 * 1024 * 1024});
        return readyFuture(QStringLiteral("это варнел"));
    };
    // The upper-case extension must still be recognised as video, and track 2 must reach both the
    // runner's request and the saved record.
    transcribe(QStringLiteral("/home/me/Videos/talk.MKV"), 2);
    EXPECT_EQ(orch().finalText(), QStringLiteral("это Varnel"));
    EXPECT_EQ(orch().processedText(), QStringLiteral("processed: это Varnel"));
    EXPECT_FALSE(orch().errorMessage());
    expectIdle();
    ASSERT_EQ(runner().requests.size(), 1);
    EXPECT_EQ(runner().requests[0].path, QStringLiteral("/home/me/Videos/talk.MKV"));
    EXPECT_EQ(runner().requests[0].audioTrackIndex, 2);
    QList<TranscriptionRecord> records = rig->records();
    ASSERT_EQ(records.size(), 1);
    EXPECT_EQ(records[0].sourceKind, TranscriptionSourceKind::videoFile);
    EXPECT_EQ(records[0].text, QStringLiteral("это Varnel"));
    EXPECT_EQ(records[0].processedText, QStringLiteral("processed: это Varnel"));
    EXPECT_EQ(records[0].sourceFileName, QStringLiteral("talk.MKV"));
    // The duration comes from the metadata event. It survives in the record although the live
    // field was already cleared when the run ended.
    EXPECT_EQ(records[0].durationSeconds, 3725);
    EXPECT_EQ(records[0].audioTrackIndex, 2);

    orch().llmCallback = {};
    runner().step = {};
    // A path with backslashes must also be cut to its last part, giving "memo.wav".
    transcribe(QStringLiteral("C:\\rec\\memo.wav"));
    records = rig->records();
    ASSERT_EQ(records.size(), 2);
    // Looked up by name, so the test does not depend on the order in which the history returns its
    // records.
    const auto memo = std::find_if(records.begin(), records.end(), [](const auto& r) { return r.sourceFileName == QStringLiteral("memo.wav"); });
    ASSERT_NE(memo, records.end());
    EXPECT_EQ(memo->sourceKind, TranscriptionSourceKind::audioFile);
}

TEST_F(FileTranscriptionTest, ProgressElapsedAndTheRemainingEstimate) {
    attach();
    runner().hold();
    QFuture<void> run = orch().transcribeFile(QStringLiteral("/media/long/lecture.m4a"), std::nullopt, false);
    ASSERT_TRUE(pumpUntil([&] { return runner().isHolding(); }));
    EXPECT_TRUE(file().isTranscribingFile());
    EXPECT_EQ(file().fileName(), QStringLiteral("lecture.m4a"));
    EXPECT_TRUE(file().isTicking());
    EXPECT_EQ(file().fileElapsedSeconds(), 0);

    // With the run held, the test plays the runner and fires its events by hand, so each effect
    // can be checked right after its cause.
    runner().events().metadata({600.0, true, 12 * 1024 * 1024});
    EXPECT_EQ(file().fileDurationSeconds(), 600.0);
    EXPECT_TRUE(file().fileDurationIsEstimated());
    runner().events().progress(FileTranscriptionPhase::extracting, 0.0);
    EXPECT_EQ(file().filePhase(), FileTranscriptionPhase::extracting);
    // Each tick() stands for one second, so ten calls replace ten seconds of waiting.
    for (int i = 0; i < 10; ++i) file().tick();
    EXPECT_EQ(file().fileElapsedSeconds(), 10);
    runner().events().progress(FileTranscriptionPhase::transcribing, 0.04);
    EXPECT_FALSE(file().fileEtaSeconds());  // none below 5 %
    runner().events().progress(FileTranscriptionPhase::transcribing, 0.25);
    EXPECT_EQ(file().fileEtaSeconds(), 30);  // 10 s × 0.75 / 0.25
    // A tick alone refreshes the estimate, with no new progress event: 11 s × 0.75 / 0.25 = 33.
    file().tick();
    EXPECT_EQ(file().fileEtaSeconds(), 33);
    runner().finish(QStringLiteral("done"));
    awaitFuture(run, 30000);
    expectIdle();
    // Events of a run that has ended change nothing.
    runner().events().progress(FileTranscriptionPhase::transcribing, 0.5);
    EXPECT_EQ(file().fileProgress(), 0);

    struct Estimate {
        int elapsed;
        double progress;
        std::optional<int> eta;
    };
    // The rule is elapsed × (1 − progress) / progress, from 5 % on: 5 × 0.95 / 0.05 = 95 and 9 ×
    // 0.4 / 0.6 = 6, while 0.0499 gives none. Progress past 1 gives 0, where the bare formula
    // would go negative.
    for (const Estimate& e : QList<Estimate>{{100, 0.0, {}}, {100, 0.0499, {}}, {5, 0.05, 95}, {7, 0.5, 7}, {9, 0.6, 6},
                                             {40, 1.0, 0}, {40, 1.2, 0}}) {
        EXPECT_EQ(FileTranscriptionController::remainingEstimate(e.elapsed, e.progress), e.eta)
            << e.elapsed << " s at " << e.progress;
    }
}

}  // namespace
