// The live-engine hand-off over the real orchestrator (its stream controller
// rig), with scripted engines and configurations; and the orchestrator's
// file transcription through the real runner when only the restore fails.
#include "OrchestratorRig.h"

#include "core/Async.h"
#include "dictation/FileTranscriptionController.h"
#include "dictation/OrchestratorLiveEngineHandoff.h"
#include "meetings/FileTranscriptionErrors.h"
#include "meetings/FileTranscriptionWorkerRunner.h"
#include "meetings/WorkerFileTranscriptionRunner.h"
#include "support/LogCapture.h"
#include "support/TestSupport.h"

#include <QDir>
#include <gtest/gtest.h>

using namespace varnel;
using namespace varnel::test;
using namespace Qt::StringLiterals;

namespace {

// Gives each job the result it is told to.
class ResultDispatch : public FileTranscriptionDispatch {
public:
    // The metadata goes out before the outcome is decided, so a job that fails has reported its 61
    // seconds too. The result itself is given only a text and a file name.
    QFuture<FileTranscriptionResult> run(SttEngineType type, const EngineConfig&, Job job) override {
        types << type;
        if (job.onMetadata) job.onMetadata({61.0, false, 1000});
        if (error) return failedFuture<FileTranscriptionResult>(std::make_exception_ptr(StateError(*error)));
        FileTranscriptionResult r;
        r.text = u"весь файл"_s;
        r.fileName = u"long.mp3"_s;
        return readyFuture(r);
    }
    // The tests here transcribe single files, so a batch simply finishes at once with an empty
    // list.
    QFuture<QList<FileTranscriptionResult>> runBatch(SttEngineType, const EngineConfig&, QList<AudioFileSource>,
                                                     SliceProgress) override {
        return readyFuture(QList<FileTranscriptionResult>());
    }
    void cancel() override {}
    QList<SttEngineType> types;
    // When set, run fails with a StateError carrying this text; when empty, the job succeeds.
    std::optional<QString> error;
};

// Joins the real hand-off to the rig's orchestrator and replaces only the two engine functions,
// which note their calls in configs and created. The lambdas read the fixture's members when
// called, so a test can change createError after SetUp and the next restore sees it.
class HandoffTest : public ::testing::Test {
public:
    void SetUp() override {
        const QString folder = sandbox.path(u"rig"_s);
        // A fatal failure here ends SetUp, and GoogleTest then skips the test body, so no test
        // runs with a null rig.
        ASSERT_TRUE(QDir().mkpath(folder));
        rig = std::make_unique<OrchestratorRig>(folder);
        // The history is emptied first because a test below compares the total number of records.
        awaitFuture(rig->history->deleteAll(), 10000);
        engines.configFor = [this](SttEngineType type, const QString& dir, const std::optional<QString>&) {
            configs << enumName(type) + u' ' + dir;
            std::optional<EngineConfig> config;
            // canary180mFlash is the one type without a configuration, which gives the release
            // something to refuse. Other types get a path holding their own name, so a
            // configuration can be recognised after it has passed through release and restore.
            if (type != SttEngineType::canary180mFlash) {
                config = EngineConfig{};
                config->modelPath = u"/models/"_s + enumName(type);
            }
            return config;
        };
        engines.create = [this](SttEngineType type, const EngineConfig& config, const QString&,
                                const std::optional<QString>&) -> QFuture<std::shared_ptr<SttEngine>> {
            // Noted before the error check, so a failed creation leaves an entry as well.
            created << enumName(type) + u' ' + config.modelPath;
            if (createError) {
                return failedFuture<std::shared_ptr<SttEngine>>(std::make_exception_ptr(StateError(*createError)));
            }
            // Kept so that a test can compare the orchestrator's engine with this very object. A
            // failed creation returns earlier and leaves the previous one here.
            restored = std::make_shared<ScriptedSttEngine>(type, std::make_shared<ScriptedSttEngineScript>());
            return readyFuture(std::shared_ptr<SttEngine>(restored));
        };
        handoff = std::make_shared<OrchestratorLiveEngineHandoff>(
            [this] { return rig->orchestrator; }, engines, u"/assets/"_s, [this](const QString& line) { lines << line; });
    }

    // A plain scripted engine as the live one, so its dispose can fail.
    std::shared_ptr<ScriptedSttEngineScript> attachLive(SttEngineType type, std::optional<QString> disposeError = {}) {
        // The script is shared with the engine and returned, so the caller can still read its
        // journal once the engine has been released. Each call starts a new script, so dispose
        // counts don't add up across engines.
        auto script = std::make_shared<ScriptedSttEngineScript>();
        if (disposeError) script->actions[u"dispose"_s] = ScriptedSttEngine::failing(*disposeError);
        live = std::make_shared<ScriptedSttEngine>(type, script);
        awaitFuture(live->init({}), 10000);
        rig->orchestrator->attachEngine(live);
        return script;
    }

    UserDirsSandbox sandbox;
    LogCapture log;
    std::unique_ptr<OrchestratorRig> rig;
    OrchestratorLiveEngineHandoff::Engines engines;
    std::shared_ptr<OrchestratorLiveEngineHandoff> handoff;
    std::shared_ptr<ScriptedSttEngine> live;
    std::shared_ptr<ScriptedSttEngine> restored;
    std::optional<QString> createError;
    QStringList configs;
    QStringList created;
    QStringList lines;
};

}  // namespace

TEST_F(HandoffTest, ReleaseBuildsTheConfigurationFirstAndDisposesTheLiveEngine) {
    // No configuration: nothing is touched.
    auto script = attachLive(SttEngineType::canary180mFlash);
    // Caught by hand instead of with EXPECT_THROW because the message is compared as well.
    try {
        awaitFuture(handoff->release(), 10000);
        ADD_FAILURE() << "release without a configuration succeeded";
    } catch (const StateError& e) {
        EXPECT_EQ(e.message(), u"Не удалось построить SttEngineConfig для canary180mFlash (assetsDir=/assets/) — "
                               u"release() live-движка невозможен."_s);
    }
    // No dispose, the same engine and no printed line together show that the configuration is
    // obtained before the release changes or announces anything.
    EXPECT_EQ(script->journal->count(u"dispose"_s), 0);
    EXPECT_EQ(rig->orchestrator->currentEngine(), live);
    EXPECT_TRUE(lines.isEmpty());

    // A dispose that fails is printed and the release goes on.
    script = attachLive(SttEngineType::realtimeWhisper, u"native free failed"_s);
    const ReleasedLiveEngine released = awaitFuture(handoff->release(), 10000);
    EXPECT_EQ(released.engineType, SttEngineType::realtimeWhisper);
    EXPECT_EQ(released.engineConfig.modelPath, u"/models/realtimeWhisper"_s);
    EXPECT_EQ(script->journal->count(u"dispose"_s), 1);
    // The announcement precedes the dispose, and the failure line carries the error's own text.
    // The count of 1 above shows that a failed dispose is not tried again.
    EXPECT_EQ(lines, (QStringList{u"[OrchestratorLiveEngineHandoff] освобождаю live-движок realtimeWhisper"_s,
                                  u"[OrchestratorLiveEngineHandoff] dispose() live-движка упал (продолжаю release): "
                                  u"native free failed"_s}));
    // The refused canary release has already left an entry in configs, hence last().
    EXPECT_EQ(configs.last(), u"realtimeWhisper /assets/"_s);

    // The restore attaches a new engine made with the released configuration.
    lines.clear();
    awaitFuture(handoff->restore(released), 10000);
    // The path comes from the configuration that release returned, so this entry shows it reached
    // the creation unchanged.
    EXPECT_EQ(created, QStringList{u"realtimeWhisper /models/realtimeWhisper"_s});
    EXPECT_EQ(rig->orchestrator->currentEngine(), restored);
    EXPECT_EQ(lines, QStringList{u"[OrchestratorLiveEngineHandoff] пересоздаю live-движок realtimeWhisper"_s});

    // A failing creation reaches the caller and leaves the engine as it was.
    createError = u"no model"_s;
    EXPECT_THROW(awaitFuture(handoff->restore(released), 10000), StateError);
    // restored still points to the engine from the successful restore, since the failing creation
    // never assigns it.
    EXPECT_EQ(rig->orchestrator->currentEngine(), restored);
}

// A long file fully transcribed is kept when only the restore fails; a job
// that failed too leaves no record. Both say the engine is gone.
TEST_F(HandoffTest, AFinishedJobIsSavedWhenOnlyTheRestoreFails) {
    auto dispatch = std::make_shared<ResultDispatch>();
    auto runner = std::make_shared<FileTranscriptionWorkerRunner>(dispatch, handoff, [this](const QString& l) { lines << l; });
    auto adapter = std::make_shared<WorkerFileTranscriptionRunner>(runner);
    // Sends the orchestrator's file jobs through the real runner: it releases the live engine,
    // lets dispatch do the job and then tries the restore. The lambda holds the adapter by shared
    // pointer, so it outlives this scope if the rig keeps the step.
    rig->fileRunner->step = [adapter](const FileTranscriptionRequest& request, const FileTranscriptionRunner::Events& events) {
        return adapter->run(request, events);
    };
    // Set for both rounds, so the restore fails each time and only the job's own outcome differs.
    createError = u"no model"_s;
    const struct {
        const char* name;
        std::optional<QString> jobError;
        // The total in the history after the round, not the number added: the first job saves one
        // record, and the failed second job leaves it at one.
        int records;
    } cases[] = {{"the job succeeded", {}, 1}, {"the job failed too", u"ffmpeg"_s, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each round needs a new live engine, because the round before gave its engine up and
        // could not restore it.
        attachLive(SttEngineType::whisper);
        dispatch->error = c.jobError;
        awaitFuture(rig->orchestrator->transcribeFile(u"/music/long.mp3"_s, std::nullopt, false), 30000);
        EXPECT_EQ(rig->orchestrator->errorMessage(), FileTranscriptionController::kEngineNotRestoredMessage);
        const QList<TranscriptionRecord> records = rig->records();
        ASSERT_EQ(records.size(), c.records);
        // In the second round this is still the record saved by the first.
        EXPECT_EQ(records[0].text, u"весь файл"_s);
        EXPECT_EQ(records[0].sourceKind, TranscriptionSourceKind::audioFile);
        EXPECT_EQ(records[0].sourceFileName, u"long.mp3"_s);
        // The value sent through onMetadata, 61.0, stored as whole seconds.
        EXPECT_EQ(records[0].durationSeconds, 61);
        EXPECT_FALSE(rig->orchestrator->isTranscribing());
    }
    // One dispatch per round, with the type of the engine attached for it; a failed restore
    // doesn't make the job run again.
    EXPECT_EQ(dispatch->types, (QList<SttEngineType>{SttEngineType::whisper, SttEngineType::whisper}));
    // Only the second round has a job error to append, so the combined line appears exactly once.
    // It keeps both causes, which the message shown to the user leaves out.
    EXPECT_EQ(log.matching(u"transcribeFile: LiveEngineRestoreFailedException: не удалось восстановить live-движок после "
                           u"File Transcription (no model) — job также завершился ошибкой: ffmpeg"_s)
                  .size(),
              1);
}
