/*
 * Carries out a file transcription job on a worker's own event loop, for one file or for a list in
 * order. runEntry announces the command port, builds the library loader and starts an IsolateJob,
 * which opens the optional voice detector, creates the engine and hands each file to a
 * FileTranscriptionService. Progress, logs and the outcome go back as messages through the
 * WorkerContext, and cancel commands come in the same way. Success, failure and cancel all meet in
 * end, which disposes the engine before the outcome is posted and the loop quits. The job's state
 * is touched on the worker's loop alone, so it has no locks.
 */
#include "meetings/FileTranscriptionIsolate.h"

#include "core/Async.h"
#include "core/Errors.h"
#include "core/LoopExceptionGuard.h"
#include "core/WorkerPort.h"
#include "core/enums/EnumSupport.h"
#include "core/startup/CoTask.h"
#include "meetings/FfmpegRunner.h"
#include "meetings/FileTranscriptionErrors.h"
#include "meetings/FileTranscriptionMessages.h"
#include "platform/linux/LinuxNativeLoader.h"
#include "platform/linux/LinuxPaths.h"
#include "runtime/FfiLoader.h"
#include "runtime/LibraryFolders.h"
#include "runtime/RuntimePathResolver.h"
#include "runtime/SttEngineBindings.h"
#include "stt/SessionContext.h"
#include "stt/SttEngine.h"
#include "stt/SttEngineFactory.h"
#include "stt/VadSession.h"

#include <QDateTime>
#include <QEventLoop>
#include <QObject>
#include <cstdio>

namespace varnel {

using namespace Qt::StringLiterals;

namespace {

// Flushed after each line, because stdout is block-buffered when it goes to a pipe or a file.
void printLine(const QString& line) {
    std::fputs((line + u'\n').toUtf8().constData(), stdout);
    std::fflush(stdout);
}

// The value is a fraction: 0.256 is shown as "25.6%" after the phase name.
QString percentText(FileTranscriptionPhase phase, double value) {
    return enumName(phase) + u' ' + QString::number(value * 100.0, 'f', 1) + u'%';
}

// One run of a worker entry: the steps after the loader is built, on the
// worker's loop.
class IsolateJob {
public:
    // ctx, loop, args and hooks are kept as references and must outlive the job. runEntry ensures
    // this by not returning before the loop has ended.
    IsolateJob(WorkerContext& ctx, QEventLoop& loop, const FileTranscriptionWorkerArgs& args,
        const FileTranscriptionIsolate::Hooks& hooks, std::shared_ptr<FfiLoader> loader,
        std::shared_ptr<const AppPathsPort> paths, bool batch)
        : ctx_(ctx),
          loop_(loop),
          args_(args),
          hooks_(hooks),
          loader_(std::move(loader)),
          paths_(std::move(paths)),
          batch_(batch),
          prefix_(batch ? u"[file-transcription-batch-isolate] "_s : u"[file-transcription-isolate] "_s) {}

    // The wake-up is removed first, since it captures this job. The service goes before the
    // engine, because its run works on *engine_ by reference.
    ~IsolateJob() {
        ctx_.wakeOnArrival(nullptr, {});
        service_.reset();
        engine_.reset();  // on the worker's thread, like every use of it
    }

    QObject& context() { return context_; }

    // Runs as the first event of the loop. Errors from the steps before the engine request are
    // caught by the outer try; the continuation needs its own, because it runs after start has
    // returned.
    void start() {
        ctx_.wakeOnArrival(&context_, [this] { takeCommands(); });
        // Commands may already be waiting, since the port was announced before the libraries were
        // set up.
        takeCommands();
        try {
            // A cancel that came in during loading ends the job before a model is opened.
            checkpoint();
            openDetector();
            auto create = hooks_.createEngine ? hooks_.createEngine : FileTranscriptionIsolate::factoryCreator();
            QFuture<std::shared_ptr<SttEngine>> created = create(args_, *loader_);
            // The continuation takes the future itself, so it also runs when creation failed;
            // result() then rethrows the error into the inner try.
            created.then(&context_, [this](QFuture<std::shared_ptr<SttEngine>> done) {
                try {
                    engine_ = done.result();
                    if (!engine_) throw StateError(u"no engine was created"_s);
                    runner_ = std::make_shared<FfmpegRunner>(paths_);
                    if (batch_) {
                        nextSlice(0);
                    } else {
                        transcribeOne();
                    }
                } catch (...) {
                    end(FileTranscriptionMessages::error(std::current_exception()));
                }
            });
        } catch (...) {
            end(FileTranscriptionMessages::error(std::current_exception()));
        }
    }

private:
    // Empties the queue and ignores commands other than "cancel". It runs from the wake-up and
    // from checkpoint, so a cancel is noticed between steps as well.
    void takeCommands() {
        while (std::optional<QVariantMap> message = ctx_.receive(0)) {
            if (message->value(u"cmd"_s).toString() == u"cancel"_s) cancel();
        }
        // The main side let go of the job: it is not wanted any more.
        if (ctx_.isClosed() && !cancelled_) cancel();
    }

    // Before a service exists only the flag is set, for example while the engine is being created.
    // The next checkpoint turns it into the cancelled error.
    void cancel() {
        cancelled_ = true;
        if (service_) service_->cancel();
    }

    void checkpoint() {
        takeCommands();
        if (cancelled_) throw FileTranscriptionCancelled();
    }

    // The detector is optional: with no model path, no session or an exception, vad_ stays null
    // and the job continues without it.
    void openDetector() {
        const std::optional<QString> model = args_.engineConfig.vadModelPath;
        if (!model || model->isEmpty()) return;
        try {
            bindings_ = std::make_shared<SttEngineBindings>(*loader_);
            std::unique_ptr<VadSession> session = bindings_->createVad(*model);
            if (session) {
                vad_ = std::move(session);
            } else {
                printLine(prefix_ + u"VAD недоступен — без подрезки тишины"_s);
            }
        } catch (...) {
            printLine(prefix_ + u"VAD init error (fallback без VAD): "_s + currentErrorText());
        }
    }

    // Each file gets a new service, while the runner and the detector are shared. Log lines are
    // printed with the prefix but posted without it.
    std::shared_ptr<FileTranscriptionService> makeService() {
        auto service = std::make_shared<FileTranscriptionService>(
            runner_,
            [this](const QString& line) {
                printLine(prefix_ + line);
                ctx_.post(FileTranscriptionMessages::log(line));
            },
            vad_, hooks_.limits);
        return service;
    }

    // Called inside the try of start's continuation, which handles what is thrown here, including
    // a cancel seen by the checkpoint.
    void transcribeOne() {
        service_ = makeService();
        checkpoint();
        FileTranscriptionService::Request request{args_.source, args_.audioTrackIndex, args_.durationConfirmed,
                                                  [this](const FileMediaMetadata& metadata) {
                                                      ctx_.post(FileTranscriptionMessages::metadata(metadata));
                                                  }};
        auto progress = [this](FileTranscriptionPhase phase, double value) {
            printLine(prefix_ + u"progress send @"_s + QDateTime::currentDateTime().toString(Qt::ISODateWithMs) +
                      u": "_s + percentText(phase, value));
            ctx_.post(FileTranscriptionMessages::progress(phase, value));
        };
        // Passing context_ makes the continuation run on the worker's loop, where end may use the
        // engine.
        service_->transcribeFile(*engine_, progress, std::move(request))
            .then(&context_, [this](QFuture<FileTranscriptionResult> done) {
                try {
                    end(FileTranscriptionMessages::result(done.result()));
                } catch (...) {
                    end(FileTranscriptionMessages::error(std::current_exception()));
                }
            });
    }

    // Runs the files strictly one after another: the next index starts once the previous result is
    // stored. The first failure ends the batch. If file 1 of 0 to 2 fails, file 2 is not started
    // and the result of file 0 is dropped in end. An empty list gives an empty batch result.
    void nextSlice(int index) {
        try {
            if (index >= args_.sources.size()) {
                end(FileTranscriptionMessages::batchResult(results_));
                return;
            }
            checkpoint();
            // Nothing of the previous file reaches the next one.
            if (vad_) vad_->reset();
            service_ = makeService();
            auto progress = [this, index](FileTranscriptionPhase phase, double value) {
                ctx_.post(FileTranscriptionMessages::sliceProgress(index, phase, value));
            };
            // Only the source is passed on; the track choice and the duration confirmation in
            // args_ are read by transcribeOne alone.
            service_->transcribeFile(*engine_, progress, {args_.sources[index]})
                .then(&context_, [this, index](QFuture<FileTranscriptionResult> done) {
                    try {
                        results_ << done.result();
                    } catch (...) {
                        end(FileTranscriptionMessages::error(std::current_exception()));
                        return;
                    }
                    nextSlice(index + 1);
                });
        } catch (...) {
            end(FileTranscriptionMessages::error(std::current_exception()));
        }
    }

    // Disposes the engine and the detector, then sends the last message and
    // lets the worker end.
    void end(QVariantMap last) {
        // The first outcome wins; a later call would dispose the engine twice and post a second
        // outcome.
        if (ending_) return;
        ending_ = true;
        if (last.value(u"type"_s).toString() == u"error"_s) results_.clear();
        // There is no engine when the job was cancelled early or creation failed, so nothing has
        // to be awaited.
        if (!engine_) {
            finish(std::move(last));
            return;
        }
        QFuture<void> disposed;
        try {
            disposed = engine_->dispose();
        } catch (...) {
            // An exception thrown directly by dispose becomes a failed future, so both kinds of
            // failure are logged at one place below.
            disposed = failedFuture<void>(std::current_exception());
        }
        disposed.then(&context_, [this, last = std::move(last)](QFuture<void> done) mutable {
            try {
                // The future is already finished, so this does not block; it only rethrows a
                // stored error. A failed dispose is printed and the job's own outcome is still
                // sent.
                done.waitForFinished();
            } catch (...) {
                printLine(prefix_ + u"dispose() движка упал: "_s + currentErrorText());
            }
            finish(std::move(last));
        });
    }

    // The outcome is posted before quit, because the job is destroyed soon after the loop ends.
    void finish(QVariantMap last) {
        if (vad_) vad_->close();
        ctx_.post(last);
        ctx_.wakeOnArrival(nullptr, {});
        loop_.quit();
    }

    WorkerContext& ctx_;
    QEventLoop& loop_;
    const FileTranscriptionWorkerArgs& args_;
    const FileTranscriptionIsolate::Hooks& hooks_;
    std::shared_ptr<FfiLoader> loader_;
    std::shared_ptr<const AppPathsPort> paths_;
    bool batch_;
    QString prefix_;
    QObject context_;  // continuations and wake-ups run on the worker's loop
    bool cancelled_ = false;
    bool ending_ = false;
    // Declared before vad_, so it is destroyed after the session it created.
    std::shared_ptr<SttEngineBindings> bindings_;
    std::shared_ptr<VadSession> vad_;
    std::shared_ptr<SttEngine> engine_;
    std::shared_ptr<FfmpegRunner> runner_;
    std::shared_ptr<FileTranscriptionService> service_;
    // Results of the finished batch files, in the order of args_.sources.
    QList<FileTranscriptionResult> results_;
};

void runEntry(WorkerContext& ctx, const FileTranscriptionWorkerArgs& args, const FileTranscriptionIsolate::Hooks& hooks,
              bool batch) {
    // Announced before anything else: a cancel waits in the port from now on.
    ctx.post({{u"type"_s, u"commandPort"_s}});
    // Set before the loader is built, and put back to the defaults after the job has been
    // destroyed.
    LibraryFolders::set(args.llamaFolder, args.whisperFolder, args.sttFolder);
    auto native = std::make_shared<LinuxNativeLoader>();
    auto paths = std::make_shared<LinuxPaths>();
    const QString runtimeDir = paths->appDataDir() + u"/runtime"_s;
    auto loader = std::make_shared<FfiLoader>(native, RuntimePathResolver(runtimeDir, native->resolveBaseDir()));
    FfiLoader::wireIntegrityInWorker(*loader, paths->appDataDir(), runtimeDir, {},
                                     batch ? u"file-transcription-batch-isolate"_s : u"file-transcription-isolate"_s);
    if (hooks.afterLoading) hooks.afterLoading();

    QEventLoop loop;
    // Errors reported by the guard go out as "isolateError", a type apart from the "error" that
    // end sends for a failed job.
    LoopExceptionGuard guard([&ctx](const QString& error) {
        ctx.post({{u"type"_s, u"isolateError"_s}, {u"error"_s, error}});
    });
    // The service's coroutines resume on this loop.
    CoAwaitAnchor anchor;
    {
        IsolateJob job(ctx, loop, args, hooks, loader, paths, batch);
        // Queued so that start runs inside exec. An early cancel can reach loop_.quit() within
        // start itself; a quit made before exec has no effect, and the loop would then wait
        // forever.
        QMetaObject::invokeMethod(&job.context(), [&job] { job.start(); }, Qt::QueuedConnection);
        loop.exec();
    }
    LibraryFolders::resetToDefaults();
}

}  // namespace

void FileTranscriptionIsolate::main(WorkerContext& ctx, const FileTranscriptionWorkerArgs& args, const Hooks& hooks) {
    runEntry(ctx, args, hooks, false);
}

void FileTranscriptionIsolate::batchMain(WorkerContext& ctx, const FileTranscriptionWorkerArgs& args,
                                         const Hooks& hooks) {
    runEntry(ctx, args, hooks, true);
}

// The default way to create an engine, used when the hooks bring none. The session is marked as a
// file session before the factory sees it.
FileTranscriptionIsolate::EngineCreator FileTranscriptionIsolate::factoryCreator() {
    return [](const FileTranscriptionWorkerArgs& args, FfiLoader& loader) -> QFuture<std::shared_ptr<SttEngine>> {
        // The loader belongs to the worker and outlives the engine it creates.
        auto factory = std::make_shared<SttEngineFactory>(std::shared_ptr<FfiLoader>(std::shared_ptr<void>(), &loader));
        SessionContext session;
        session.file = true;
        auto created = factory->create(args.engineType, args.engineConfig, args.assetsDir, std::nullopt, session);
        // Capturing the factory keeps it alive until the engine is ready. A failed creation skips
        // this lambda and its error passes through to the returned future.
        return created.then(QtFuture::Launch::Sync, [factory](std::shared_ptr<SttEngine> engine) { return engine; });
    };
}

}  // namespace varnel
