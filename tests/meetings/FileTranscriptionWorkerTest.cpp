// The file-transcription worker protocol: the real worker entries on their
// own threads, with scripted engines and faults injected at the entry, under
// the real dispatcher and the runner over a scripted live-engine hand-off.
#include "MeetingsMedia.h"
#include "core/Async.h"
#include "core/WorkerPort.h"
#include "meetings/FileTranscriptionErrors.h"
#include "meetings/FileTranscriptionIsolate.h"
#include "meetings/FileTranscriptionMessages.h"
#include "meetings/FileTranscriptionWorkerRunner.h"
#include "meetings/IsolateFileTranscriptionDispatch.h"
#include "meetings/LiveEngineHandoff.h"
#include "support/ScriptedSttEngine.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QTest>
#include <gtest/gtest.h>

#include <semaphore>

using namespace varnel;
using namespace varnel::test;
using namespace Qt::StringLiterals;

namespace {

// Releases and restores nothing real; notes each call.
class NotingHandoff : public LiveEngineHandoff {
public:
    // Notes the call before it can fail, so a failed release still leaves "release" in the list.
    // On success the engine type is realtimeWhisper, the name the tests later look for in the
    // restore call and in the log.
    QFuture<ReleasedLiveEngine> release() override {
        calls << u"release"_s;
        if (releaseError) return failedFuture<ReleasedLiveEngine>(std::make_exception_ptr(StateError(*releaseError)));
        EngineConfig config;
        config.modelPath = u"/models/scripted"_s;
        return readyFuture(ReleasedLiveEngine{SttEngineType::realtimeWhisper, config, std::nullopt});
    }
    // The noted name comes from the value the runner hands back, not from a constant. "restore
    // realtimeWhisper" therefore shows that the runner returned what release() gave it.
    QFuture<void> restore(const ReleasedLiveEngine& released) override {
        calls << u"restore "_s + enumName(released.engineType);
        if (restoreError) return failedFuture<void>(std::make_exception_ptr(StateError(*restoreError)));
        return readyFuture();
    }
    QStringList calls;
    // While one of these two holds a text, the matching call fails with a StateError carrying it.
    // While empty, the call succeeds.
    std::optional<QString> releaseError;
    std::optional<QString> restoreError;
};

// "ok: <text>" for a result, else the failure's kind and message.
template <typename T>
QString outcome(QFuture<T> future, std::function<QString(const T&)> describe) {
    // Handlers are tried in order, so std::exception has to stay last or it would swallow the
    // kinds derived from it. The kind becomes the prefix of the string, which lets a table of
    // cases compare success and failure with one EXPECT_EQ.
    try {
        return u"ok: "_s + describe(awaitFuture(future, 60000));
    } catch (const FileTranscriptionCancelled&) {
        return u"cancelled"_s;
    } catch (const UnsupportedMediaFormatException& e) {
        // Only the file name is kept, so the expected string doesn't depend on the directory the
        // media lies in.
        return u"unsupported: "_s + QFileInfo(e.path()).fileName();
    } catch (const MultipleAudioTracksException& e) {
        return u"tracks: "_s + QString::number(e.tracks().size());
    } catch (const LiveEngineRestoreFailedException& e) {
        // A restore failure may carry the finished job's result. The "[kept: ...]" suffix appears
        // only then, which tells a finished job from a failed one.
        return u"not restored: "_s + e.textForm() + (e.result() ? u" [kept: "_s + e.result()->text + u']' : QString());
    } catch (const StateError& e) {
        return u"state: "_s + e.message();
    } catch (const std::exception& e) {
        return u"other: "_s + errorText(e);
    }
}

// The threads of this process.
int threadCount() { return int(QDir(u"/proc/self/task"_s).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size()); }

QString textOf(const FileTranscriptionResult& r) { return r.text; }
// Two results with the text "слово" for tone.wav give "[tone.wav=слово, tone.wav=слово]", and an
// empty list gives "[]". The order of the results shows in the string.
QString textsOf(const QList<FileTranscriptionResult>& results) {
    QStringList texts;
    for (const auto& r : results) texts << r.fileName + u'=' + r.text;
    return u'[' + texts.join(u", "_s) + u']';
}

// Wires the runner to the dispatcher and the dispatcher to worker entries that run the real code
// with this fixture's hooks. Tests steer a job through hooks, single and handoff before starting
// it, then read the journal, lines, progress and metadata.
class FileTranscriptionWorkerTest : public ::testing::Test {
public:
    FileTranscriptionWorkerTest() {
        // Every piece of a file is the word "слово".
        script->actions[u"endSegment"_s] = [](ScriptedSttEngine* e) {
            e->emitFinal(ScriptedSttEngine::finalResult(u"слово"_s));
            return readyFuture();
        };
        // Runs inside the worker in place of the real engine factory. "create" is noted before
        // init, so an engine whose init fails would count too. The continuation holds the shared
        // pointer, which keeps the engine alive until init is done, and converts it to the base
        // type the worker expects.
        hooks->createEngine = [script = script](const FileTranscriptionWorkerArgs& args, FfiLoader&) {
            script->journal->record(u"create"_s);
            auto engine = std::make_shared<ScriptedSttEngine>(args.engineType, script);
            return engine->init(args.engineConfig).then(QtFuture::Launch::Sync, [engine] {
                return std::shared_ptr<SttEngine>(engine);
            });
        };
        IsolateFileTranscriptionDispatch::Entries entries;
        // A worker takes its own copies at its start: the test changes the
        // entry and the hooks between jobs, while an abandoned worker may still
        // be running its copy (e.g. posting after its result).
        entries.single = [this](WorkerContext& ctx, const FileTranscriptionWorkerArgs& args) {
            const IsolateFileTranscriptionDispatch::Entry entry = single;
            // An entry set by the test takes the worker's place entirely, so neither the hooks nor
            // an engine come into play. With none set, the real single-file main runs.
            if (entry) return entry(ctx, args);
            const FileTranscriptionIsolate::Hooks own = *hooks;
            FileTranscriptionIsolate::main(ctx, args, own);
        };
        // Batches have no replacement entry: they run the real batchMain, and only the hooks can
        // change their course.
        entries.batch = [hooks = hooks](WorkerContext& ctx, const FileTranscriptionWorkerArgs& args) {
            const FileTranscriptionIsolate::Hooks own = *hooks;
            FileTranscriptionIsolate::batchMain(ctx, args, own);
        };
        dispatch = std::make_shared<IsolateFileTranscriptionDispatch>(
            u"/assets/"_s,
            [this](const QString& line) {
                lines << line;
                // The log line doubles as a signal: the worker held back in the cancel case waits
                // for it. If the dispatcher's wording changes, that wait runs into its limit and
                // the case fails.
                if (line.endsWith(u"cancel отправлен изоляту"_s)) cancelSent.release();
            },
            entries);
        // Shares the list with the dispatcher's log, so a check on lines has to include the
        // bracketed class name to tell who wrote an entry.
        runner = std::make_shared<FileTranscriptionWorkerRunner>(dispatch, handoff, [this](const QString& line) {
            lines << line;
        });
    }
    ~FileTranscriptionWorkerTest() override {
        // Both owners are let go before the threads are counted. Waiting here, while the members
        // still exist, also gives a worker whose entry captured this fixture time to end. The wait
        // keeps the event loop running, and a thread that hasn't ended after 30 seconds fails the
        // test.
        runner.reset();
        dispatch.reset();
        EXPECT_TRUE(QTest::qWaitFor([&] { return threadCount() <= threadsBefore; }, 30000));
    }

    // Progress and metadata pile up over all the calls in a test and aren't cleared here, so
    // last() belongs to the most recent job that reported any.
    QString runFile(const QString& path) {
        return outcome<FileTranscriptionResult>(
            runner->runWithLiveEngineReleased([this](FileTranscriptionPhase p, double v) { progress << qMakePair(p, v); },
                                              {path}, [this](const FileMediaMetadata& m) { metadata << m; }),
            textOf);
    }

    // The workers' paths point into it.
    UserDirsSandbox sandbox;
    // Members are initialised in order of declaration and before the constructor body, so this
    // count is taken before the dispatcher exists. The destructor expects to get back to it.
    const int threadsBefore = threadCount();
    std::shared_ptr<ScriptedSttEngineScript> script = std::make_shared<ScriptedSttEngineScript>();
    std::shared_ptr<FileTranscriptionIsolate::Hooks> hooks = std::make_shared<FileTranscriptionIsolate::Hooks>();
    // Empty means the real worker. A test that sets it must empty it again before it wants an
    // ordinary job.
    IsolateFileTranscriptionDispatch::Entry single;
    std::shared_ptr<NotingHandoff> handoff = std::make_shared<NotingHandoff>();
    std::shared_ptr<IsolateFileTranscriptionDispatch> dispatch;
    std::shared_ptr<FileTranscriptionWorkerRunner> runner;
    // Starts at zero and keeps a release that comes before the wait, so it doesn't matter whether
    // the worker or the cancel gets there first.
    std::counting_semaphore<16> cancelSent{0};
    QStringList lines;
    QList<QPair<FileTranscriptionPhase, double>> progress;
    QList<FileMediaMetadata> metadata;
};

}  // namespace

// Every way a job can end, each followed by an ordinary job on the same
// dispatcher.
TEST_F(FileTranscriptionWorkerTest, JobsEndAsTheirWorkerDidAndTheNextJobRuns) {
    const QString tone = MeetingsMedia::tone(u"wav"_s);
    const QString twoTracks = MeetingsMedia::twoTrackMkv();
    ASSERT_FALSE(tone.isEmpty());
    ASSERT_FALSE(twoTracks.isEmpty());
    const QString text = QDir(MeetingsMedia::dir()).filePath(u"notes.txt"_s);
    writeFile(text, "not media");
    // Builds a worker entry that posts the given messages in order and returns at once. No engine
    // is made, so the cases using it expect zero engines.
    const auto post = [](QList<QVariantMap> messages) {
        return [messages](WorkerContext& ctx, const FileTranscriptionWorkerArgs&) {
            for (const QVariantMap& m : messages) ctx.post(m);
        };
    };
    const QVariantMap announce{{u"type"_s, u"commandPort"_s}};
    struct Case {
        const char* name;
        std::function<QString(FileTranscriptionWorkerTest&)> run;
        QString outcome;
        int engines;  // engines the worker created (and disposed)
    };
    const QList<Case> cases = {
        {"a file", [&](FileTranscriptionWorkerTest& t) { return t.runFile(tone); }, u"ok: слово"_s, 1},
        {"cancel while the worker starts",
         [&](FileTranscriptionWorkerTest& t) {
             // Holds the worker after loading until the dispatcher has logged the sent cancel.
             // That fixes the order: the cancel is on its way before an engine could be created,
             // hence the expected count of zero. The hook must be set before the job, as the
             // worker copies the hooks when it starts.
             t.hooks->afterLoading = [&t] { EXPECT_TRUE(t.cancelSent.try_acquire_for(std::chrono::seconds(20))); };
             auto job = t.runner->runWithLiveEngineReleased({}, {tone});
             t.runner->cancel();
             return outcome<FileTranscriptionResult>(job, textOf);
         },
         u"cancelled"_s, 0},
        {"cancel before the job",
         [&](FileTranscriptionWorkerTest& t) {
             // With no job running, a cancel must leave no mark: the job started next still
             // finishes normally with its one engine.
             t.runner->cancel();
             return t.runFile(tone);
         },
         u"ok: слово"_s, 1},
        {"a throw before the loop",
         [&](FileTranscriptionWorkerTest& t) {
             // The exception leaves the worker's main before an engine exists. The caller gets its
             // text behind the "crashed" prefix, and the dispatcher logs it as an errorPort line,
             // which is checked after the loop.
             t.hooks->afterLoading = [] { throw StateError(u"no loader"_s); };
             return t.runFile(tone);
         },
         u"state: File transcription isolate crashed: no loader"_s, 0},
        {"an end without a last message",
         [&](FileTranscriptionWorkerTest& t) {
             // The entry returns after announcing itself, with neither a result nor an error
             // posted. The end of the worker is then the only sign the dispatcher has, and the job
             // must fail rather than hang.
             t.single = post({announce});
             return t.runFile(tone);
         },
         u"state: File transcription isolate завершился неожиданно"_s, 0},
        {"notices after the result",
         [&](FileTranscriptionWorkerTest& t) {
             // The first final message decides the job. A crash notice and a cancellation posted
             // after the result must not change the outcome, nor leak into the job that follows.
             t.single = post({announce, FileTranscriptionMessages::result({u"first"_s}),
                              {{u"type"_s, u"isolateError"_s}, {u"error"_s, u"late"_s}},
                              FileTranscriptionMessages::error(std::make_exception_ptr(FileTranscriptionCancelled()))});
             return t.runFile(tone);
         },
         u"ok: first"_s, 0},
        {"an unsupported file", [&](FileTranscriptionWorkerTest& t) { return t.runFile(text); },
         u"unsupported: notes.txt"_s, 1},
        {"two tracks", [&](FileTranscriptionWorkerTest& t) { return t.runFile(twoTracks); }, u"tracks: 2"_s, 1},
        {"a batch",
         [&](FileTranscriptionWorkerTest& t) {
             // Two slices of one file each share a single worker and a single engine, so the count
             // is 1 and not 2.
             return outcome<QList<FileTranscriptionResult>>(
                 t.runner->runSlicesWithLiveEngineReleased({}, {{tone}, {tone}}), textsOf);
         },
         u"ok: [tone.wav=слово, tone.wav=слово]"_s, 1},
        {"a batch whose second file fails",
         [&](FileTranscriptionWorkerTest& t) {
             // One bad slice fails the whole batch with its own error, and the first slice's text
             // isn't returned. The engine must still be disposed.
             return outcome<QList<FileTranscriptionResult>>(
                 t.runner->runSlicesWithLiveEngineReleased({}, {{tone}, {text}, {tone}}), textsOf);
         },
         u"unsupported: notes.txt"_s, 1},
        {"an empty batch",
         [&](FileTranscriptionWorkerTest& t) {
             // No slices is a valid job: the result is an empty list, yet the live engine is
             // released and restored and one engine is created.
             return outcome<QList<FileTranscriptionResult>>(t.runner->runSlicesWithLiveEngineReleased({}, {}), textsOf);
         },
         u"ok: []"_s, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The journal grows through the whole test, so the checks below compare differences.
        // Without these starting counts, engines from earlier cases would be counted again.
        const int created = script->journal->count(u"create"_s);
        const int disposed = script->journal->count(u"dispose"_s);
        handoff->calls.clear();
        EXPECT_EQ(c.run(*this), c.outcome);
        EXPECT_EQ(script->journal->count(u"create"_s) - created, c.engines);
        // Read straight after the job's future has finished, so the engine's disposal has to be
        // noted by the time the caller gets the outcome.
        EXPECT_EQ(script->journal->count(u"dispose"_s) - disposed, c.engines);
        // The live engine came back in every case.
        EXPECT_EQ(handoff->calls, (QStringList{u"release"_s, u"restore realtimeWhisper"_s}));
        EXPECT_TRUE(dispatch->isIdle());
        // The faults are removed before the follow-up job, which then runs the real worker. Its
        // success shows that the ending just tested left the dispatcher usable.
        hooks->afterLoading = {};
        single = {};
        EXPECT_EQ(runFile(tone), u"ok: слово"_s);
    }
    // A file's progress and metadata reach the caller.
    ASSERT_FALSE(progress.isEmpty());
    // The last job of the loop was an ordinary single file, so the final entry has to be the
    // finished transcription at 1.0.
    EXPECT_EQ(progress.last(), qMakePair(FileTranscriptionPhase::transcribing, 1.0));
    ASSERT_FALSE(metadata.isEmpty());
    // A missing duration becomes 0 and fails the check, as only values from 1.9 to 2.1 pass.
    EXPECT_NEAR(metadata.last().durationSeconds.value_or(0), 2.0, 0.1);
    EXPECT_TRUE(lines.contains(u"[FileTranscriptionWorkerRunner] live-движок освобождён (realtimeWhisper)"_s));
    EXPECT_TRUE(lines.contains(u"[FileTranscriptionWorkerRunner] live-движок освобождён (realtimeWhisper) для 3 срезов"_s));
    EXPECT_TRUE(lines.contains(u"[FileTranscriptionWorkerRunner] live-движок восстановлен"_s));
    EXPECT_TRUE(lines.contains(u"[IsolateFileTranscriptionDispatch] изолят упал (errorPort): no loader"_s));
    EXPECT_TRUE(lines.contains(u"[IsolateFileTranscriptionDispatch] изолят завершился неожиданно (exitPort)"_s));
    // The text after "@" varies from run to run, so only the two ends of the line are matched. A
    // value of 1.0 is logged as "100.0%".
    EXPECT_TRUE(std::any_of(lines.cbegin(), lines.cend(), [](const QString& l) {
        return l.startsWith(u"[IsolateFileTranscriptionDispatch] progress received @"_s) && l.endsWith(u": transcribing 100.0%"_s);
    }));
}

// The runner's hand-off around a job: a failed release starts nothing, a
// failed restore reports itself with the job's error or keeps its result.
TEST_F(FileTranscriptionWorkerTest, TheLiveEngineIsRestoredWhateverTheJobDid) {
    const QString tone = MeetingsMedia::tone(u"wav"_s);
    const QString text = QDir(MeetingsMedia::dir()).filePath(u"notes.txt"_s);
    writeFile(text, "not media");
    const QString prefix = u"not restored: LiveEngineRestoreFailedException: не удалось восстановить live-движок после "
                           u"File Transcription (no model)"_s;
    // One row per combination: calls lists the exact hand-off sequence. When the release fails
    // there is no "restore" in it, since nothing was taken from the live side.
    const struct {
        const char* name;
        std::optional<QString> releaseError;
        std::optional<QString> restoreError;
        QString path;
        QString outcome;
        QStringList calls;
    } cases[] = {
        {"release fails", u"Не удалось построить SttEngineConfig"_s, {}, tone,
         u"state: Не удалось построить SttEngineConfig"_s, {u"release"_s}},
        {"restore fails after a finished job", {}, u"no model"_s, tone, prefix + u" [kept: слово]"_s,
         {u"release"_s, u"restore realtimeWhisper"_s}},
        {"restore fails after a failed job", {}, u"no model"_s, text,
         prefix + u" — job также завершился ошибкой: UnsupportedMediaFormatException("_s + QFileInfo(text).absoluteFilePath() + u')',
         {u"release"_s, u"restore realtimeWhisper"_s}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        handoff->calls.clear();
        // Both are assigned on each round, so an empty value in a row also clears the error left
        // by the row before.
        handoff->releaseError = c.releaseError;
        handoff->restoreError = c.restoreError;
        const int created = script->journal->count(u"create"_s);
        EXPECT_EQ(runFile(c.path), c.outcome);
        EXPECT_EQ(handoff->calls, c.calls);
        // A failed release must stop the job before a worker creates an engine. The other rows
        // expect one engine, including the file that turns out not to be media.
        EXPECT_EQ(script->journal->count(u"create"_s) - created, c.releaseError ? 0 : 1);
    }
    EXPECT_TRUE(lines.contains(u"[FileTranscriptionWorkerRunner] КРИТИЧНО: не удалось восстановить live-движок: no model"_s));
}

// Each error kind crosses the port with its fields.
TEST(FileTranscriptionMessagesTest, ErrorKindsAndResultsMapBothWays) {
    // The second track leaves its optional fields out, so the comparison below also covers absent
    // values crossing the port.
    const AudioTrackList tracks{{1, u"aac"_s, u"eng"_s, 2}, {3, std::nullopt, std::nullopt, std::nullopt}};
    // Turns the error into a message and back, then puts it in a failed future so that outcome()
    // can name its kind. The int is a dummy type that never gets a value.
    const auto roundTrip = [](std::exception_ptr error) {
        return outcome<int>(failedFuture<int>(FileTranscriptionMessages::errorFrom(FileTranscriptionMessages::error(error))),
                            [](const int&) { return QString(); });
    };
    EXPECT_EQ(roundTrip(std::make_exception_ptr(FileTranscriptionCancelled())), u"cancelled"_s);
    EXPECT_EQ(roundTrip(std::make_exception_ptr(UnsupportedMediaFormatException(u"/a/b.txt"_s))), u"unsupported: b.txt"_s);
    // An exception without a kind of its own loses its type on the way and comes back as a
    // StateError, but its text survives.
    EXPECT_EQ(roundTrip(std::make_exception_ptr(std::runtime_error("disk full"))), u"state: disk full"_s);
    // outcome() would show only the number of tracks, so the list is compared directly. If another
    // type came back, it would escape the handler and fail the test.
    try {
        std::rethrow_exception(FileTranscriptionMessages::errorFrom(
            FileTranscriptionMessages::error(std::make_exception_ptr(MultipleAudioTracksException(tracks)))));
    } catch (const MultipleAudioTracksException& e) {
        EXPECT_EQ(e.tracks(), tracks);
    }
    try {
        // The half second shows that the value isn't cut to whole seconds. 12600.5 is exact in
        // binary, so plain equality is enough.
        std::rethrow_exception(FileTranscriptionMessages::errorFrom(
            FileTranscriptionMessages::error(std::make_exception_ptr(DurationWarningException(12600.5)))));
    } catch (const DurationWarningException& e) {
        EXPECT_EQ(e.seconds(), 12600.5);
    }
    // A message's own text wins, even for an unknown kind. Without one, a fixed text for the kind
    // is used, so a sparse message still gives a readable error.
    const struct {
        QVariantMap message;
        QString text;
    } defaults[] = {
        {{{u"type"_s, u"error"_s}, {u"kind"_s, u"noAudioTrack"_s}}, u"В файле не найдена аудиодорожка"_s},
        {{{u"type"_s, u"error"_s}, {u"kind"_s, u"noAudioTrack"_s}, {u"message"_s, u"нет звука"_s}}, u"нет звука"_s},
        {{{u"type"_s, u"error"_s}, {u"kind"_s, u"other"_s}}, u"File transcription isolate вернул неизвестную ошибку"_s},
        {{{u"type"_s, u"error"_s}, {u"kind"_s, u"whatever"_s}, {u"message"_s, u"m"_s}}, u"m"_s},
    };
    for (const auto& d : defaults) {
        // Either exception type is accepted for a row, and only the text is compared.
        try {
            std::rethrow_exception(FileTranscriptionMessages::errorFrom(d.message));
        } catch (const NoAudioTrackException& e) {
            EXPECT_EQ(e.message(), d.text);
        } catch (const StateError& e) {
            EXPECT_EQ(e.message(), d.text);
        }
    }

    FileTranscriptionResult result{u"a b"_s, {u"a"_s, u"b"_s}, 61, u"/v/t.mkv"_s, u"t.mkv"_s, MediaKind::video, 2, {0, 30000}};
    const FileTranscriptionResult back = FileTranscriptionMessages::resultFrom(FileTranscriptionMessages::result(result));
    EXPECT_EQ(back.textForm(), result.textForm());
    EXPECT_EQ(back.sourceKind, MediaKind::video);
    EXPECT_EQ(back.audioTrackIndex, 2);
    EXPECT_EQ(back.segmentStartsMs, result.segmentStartsMs);
    // Takes away the starts and sets the track index to null, as in a message that lacks them.
    // Reading it must give an empty list and an unset index instead of failing.
    QVariantMap withoutStarts = FileTranscriptionMessages::result(result);
    withoutStarts.remove(u"segmentStartsMs"_s);
    withoutStarts.insert(u"audioTrackIndex"_s, QVariant());
    const FileTranscriptionResult bare = FileTranscriptionMessages::resultFrom(withoutStarts);
    EXPECT_TRUE(bare.segmentStartsMs.isEmpty());
    EXPECT_FALSE(bare.audioTrackIndex);
}
