/*
 * Runs one worker at a time and turns its stream of messages into a single future. A job goes
 * through start, which spawns the worker and connects its signals; handle then passes progress on
 * and recognises the last message, and exited covers a worker that ends without one. All endings
 * meet in settle, which drops the worker before it finishes the promise. The promise carries the
 * raw message map, and run and runBatch convert it in a continuation.
 */
#include "meetings/IsolateFileTranscriptionDispatch.h"

#include "core/Async.h"
#include "core/Errors.h"
#include "core/WorkerPort.h"
#include "core/enums/EnumSupport.h"
#include "meetings/FileTranscriptionIsolate.h"
#include "meetings/FileTranscriptionMessages.h"
#include "runtime/LibraryFolders.h"

#include <QDateTime>

namespace varnel {

using namespace Qt::StringLiterals;

// State of one job, shared with the signal handlers so that they can tell their own job from a
// later one. Once settled is true the promise must not be touched again.
struct IsolateFileTranscriptionDispatch::Running {
    bool batch = false;
    Job job;
    SliceProgress sliceProgress;
    QPromise<QVariantMap> promise;
    bool settled = false;
};

namespace {

// The phase travels as an index into the enum's values. A missing value converts to 0 and gives
// the first entry; -1, or an index equal to the size, gives extracting.
FileTranscriptionPhase phaseAt(const QVariant& index) {
    const auto& values = enumValues<FileTranscriptionPhase>();
    const int i = index.toInt();
    return i >= 0 && i < int(values.size()) ? values[std::size_t(i)] : FileTranscriptionPhase::extracting;
}

}  // namespace

IsolateFileTranscriptionDispatch::IsolateFileTranscriptionDispatch(QString assetsDir, LogSink log, Entries entries)
    : assetsDir_(std::move(assetsDir)), log_(std::move(log)), entries_(std::move(entries)) {
    if (!entries_.single) entries_.single = [](WorkerContext& ctx, const FileTranscriptionWorkerArgs& args) {
        FileTranscriptionIsolate::main(ctx, args);
    };
    if (!entries_.batch) entries_.batch = [](WorkerContext& ctx, const FileTranscriptionWorkerArgs& args) {
        FileTranscriptionIsolate::batchMain(ctx, args);
    };
}

IsolateFileTranscriptionDispatch::~IsolateFileTranscriptionDispatch() {
    // Fails an open job so that its caller is not left waiting. This already lets the worker go,
    // after which the call below finds no port and returns.
    if (running_ && !running_->settled) settle(std::make_exception_ptr(StateError(u"file transcription dispatcher disposed"_s)));
    letGo();
}

void IsolateFileTranscriptionDispatch::log(const QString& line) const {
    if (log_) log_(u"[IsolateFileTranscriptionDispatch] "_s + line);
}

FileTranscriptionWorkerArgs IsolateFileTranscriptionDispatch::argsFor(SttEngineType engineType,
                                                                      const EngineConfig& engineConfig) const {
    FileTranscriptionWorkerArgs args;
    args.engineType = engineType;
    args.engineConfig = engineConfig;
    args.assetsDir = assetsDir_;
    args.llamaFolder = LibraryFolders::llama();
    args.whisperFolder = LibraryFolders::whisper();
    args.sttFolder = LibraryFolders::stt();
    return args;
}

QFuture<FileTranscriptionResult> IsolateFileTranscriptionDispatch::run(SttEngineType engineType,
                                                                      const EngineConfig& engineConfig, Job job) {
    FileTranscriptionWorkerArgs args = argsFor(engineType, engineConfig);
    args.source = job.source;
    args.audioTrackIndex = job.audioTrackIndex;
    args.durationConfirmed = job.durationConfirmed;
    // The conversion runs synchronously inside settle's finish call. If the job failed it is
    // skipped and the error passes through to the returned future; if the conversion throws, that
    // error becomes the future's.
    return start(std::move(args), false, std::move(job), {})
        .then(QtFuture::Launch::Sync, [](const QVariantMap& last) { return FileTranscriptionMessages::resultFrom(last); });
}

QFuture<QList<FileTranscriptionResult>> IsolateFileTranscriptionDispatch::runBatch(SttEngineType engineType,
                                                                                  const EngineConfig& engineConfig,
                                                                                  QList<AudioFileSource> sources,
                                                                                  SliceProgress onProgress) {
    FileTranscriptionWorkerArgs args = argsFor(engineType, engineConfig);
    args.sources = std::move(sources);
    return start(std::move(args), true, {}, std::move(onProgress))
        .then(QtFuture::Launch::Sync,
              [](const QVariantMap& last) { return FileTranscriptionMessages::batchResultFrom(last); });
}

QFuture<QVariantMap> IsolateFileTranscriptionDispatch::start(FileTranscriptionWorkerArgs args, bool batch, Job job,
                                                            SliceProgress sliceProgress) {
    // Must be cleared before the spawn: a cancel meant for an earlier job is forgotten, while one
    // that arrives after this point is kept until the worker announces itself.
    cancelRequested_ = false;
    announced_ = false;
    // A job left over (a caller that did not wait) is ended first.
    if (running_ && !running_->settled) settle(std::make_exception_ptr(StateError(u"superseded by a new job"_s)));
    auto running = std::make_shared<Running>();
    running->batch = batch;
    running->job = std::move(job);
    running->sliceProgress = std::move(sliceProgress);
    running->promise.start();
    // Set before the spawn, since settle in the catch block below works on running_.
    running_ = running;
    QFuture<QVariantMap> future = running->promise.future();
    try {
        Entry entry = batch ? entries_.batch : entries_.single;
        // The body runs in the worker and captures its own entry and arguments, not the
        // dispatcher. An exception is sent as a message because it could not otherwise reach the
        // main side's future.
        port_ = WorkerPort::spawn(batch ? u"file-tx-batch"_s : u"file-tx"_s,
                                  [entry, args = std::move(args)](WorkerContext& ctx) {
                                      try {
                                          entry(ctx, args);
                                      } catch (...) {
                                          ctx.post({{u"type"_s, u"isolateError"_s}, {u"error"_s, currentErrorText()}});
                                      }
                                  });
        QObject::connect(port_.get(), &WorkerPort::message, &context_,
                         [this, running](const QVariantMap& message) {
                             // Drops a message that belongs to a job already replaced by a newer
                             // one.
                             if (running == running_) handle(message);
                         });
        QObject::connect(port_.get(), &WorkerPort::finished, &context_, [this, running] {
            if (running == running_) exited();
        });
    } catch (...) {
        // A failed spawn is reported through the future, so callers have one place to look for
        // errors.
        settle(std::current_exception());
    }
    return future;
}

void IsolateFileTranscriptionDispatch::handle(const QVariantMap& message) {
    if (!running_ || running_->settled) return;
    const bool batch = running_->batch;
    const QString type = message.value(u"type"_s).toString();
    if (type == u"commandPort"_s) {
        announced_ = true;
        // Delivers a cancel that came too early: cancel() found announced_ still false and just
        // set the flag, so it is sent now that the worker can take commands.
        if (cancelRequested_ && port_) {
            port_->send({{u"cmd"_s, u"cancel"_s}});
            log(u"cancel отправлен изоляту"_s);
        }
    } else if (type == u"progress"_s) {
        const FileTranscriptionPhase phase = phaseAt(message.value(u"phase"_s));
        const double value = message.value(u"value"_s).toDouble();
        if (batch) {
            if (running_->sliceProgress) running_->sliceProgress(message.value(u"index"_s).toInt(), phase, value);
        } else {
            // The value is a fraction: 0.256 is logged as 25.6%.
            log(u"progress received @"_s + QDateTime::currentDateTime().toString(Qt::ISODateWithMs) + u": "_s +
                enumName(phase) + u' ' + QString::number(value * 100.0, 'f', 1) + u'%');
            if (running_->job.onProgress) running_->job.onProgress(phase, value);
        }
    } else if (type == u"metadata"_s) {
        if (!batch && running_->job.onMetadata) running_->job.onMetadata(FileTranscriptionMessages::metadataFrom(message));
    } else if (type == u"log"_s) {
        log(message.value(u"message"_s).toString());
    } else if (type == (batch ? u"batchResult"_s : u"result"_s)) {
        settle(nullptr, message);
    } else if (type == u"error"_s) {
        settle(FileTranscriptionMessages::errorFrom(message));
    } else if (type == u"isolateError"_s) {
        const QString error = message.value(u"error"_s).toString();
        log((batch ? u"изолят (batch) упал (errorPort): "_s : u"изолят упал (errorPort): "_s) + error);
        settle(std::make_exception_ptr(StateError(
            (batch ? u"File transcription batch isolate crashed: "_s : u"File transcription isolate crashed: "_s) + error)));
    }
}

void IsolateFileTranscriptionDispatch::exited() {
    // A worker that delivered its last message has settled the job by now, so getting past this
    // check means it ended without one.
    if (!running_ || running_->settled) return;
    const bool batch = running_->batch;
    log(batch ? u"изолят (batch) завершился неожиданно (exitPort)"_s : u"изолят завершился неожиданно (exitPort)"_s);
    settle(std::make_exception_ptr(StateError(batch ? u"File transcription batch isolate завершился неожиданно"_s
                                                    : u"File transcription isolate завершился неожиданно"_s)));
}

void IsolateFileTranscriptionDispatch::settle(std::exception_ptr error, QVariantMap last) {
    // The local copy keeps the job alive while its promise finishes, even if a continuation starts
    // another job and replaces running_.
    std::shared_ptr<Running> running = running_;
    if (!running || running->settled) return;
    // Set before anything else, so a nested call returns at the check above and the promise is
    // finished once.
    running->settled = true;
    // Clean first: the caller may start the next job from the continuation.
    letGo();
    if (error) {
        running->promise.setException(error);
    } else {
        running->promise.addResult(std::move(last));
    }
    // Stays last: continuations run inside this call and may change the members.
    running->promise.finish();
}

void IsolateFileTranscriptionDispatch::letGo() {
    announced_ = false;
    if (!port_) return;
    // Emptying port_ first makes isIdle true and turns a repeated call into a no-op.
    std::unique_ptr<WorkerPort> port = std::move(port_);
    // Cuts the handlers off before the cancel, so that the worker's answer to it is not taken for
    // news of a job.
    QObject::disconnect(port.get(), nullptr, &context_, nullptr);
    if (!port->isFinished()) port->send({{u"cmd"_s, u"cancel"_s}});
    port->abandon();
    // Possibly inside the port's own signal: it goes once that has returned.
    port.release()->deleteLater();
}

// Does not settle the job: the future ends when the worker reports back or exits. Before the
// announcement just the flag is set, and handle sends the command later.
void IsolateFileTranscriptionDispatch::cancel() {
    cancelRequested_ = true;
    if (port_ && announced_) {
        port_->send({{u"cmd"_s, u"cancel"_s}});
        log(u"cancel отправлен изоляту"_s);
    }
}

}  // namespace varnel
