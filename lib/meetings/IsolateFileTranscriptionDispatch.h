#pragma once

#include "meetings/FileTranscriptionDispatch.h"
#include "meetings/FileTranscriptionWorkerArgs.h"

#include <QObject>
#include <QPromise>
#include <QVariantMap>
#include <functional>
#include <memory>

namespace varnel {

class WorkerContext;
class WorkerPort;

// The main side of the file-transcription workers: one worker per job on a
// WorkerPort, its progress, metadata and log lines handed to the callbacks,
// its last message turned into the result or the typed error, a cancel sent
// as soon as the worker has announced itself. A worker that throws before
// it runs its loop fails the job with "File transcription isolate crashed:
// <error>"; one that ends without a last message with "File transcription
// isolate завершился неожиданно" (the batch's texts say "batch isolate").
// After every job the worker is let go at once (a cancel first, then
// WorkerPort::abandon: its ffmpeg is stopped and it disposes its engine
// when its call returns). Every log line starts with
// "[IsolateFileTranscriptionDispatch] ". Main loop only.
class IsolateFileTranscriptionDispatch : public FileTranscriptionDispatch {
public:
    using LogSink = std::function<void(const QString& line)>;
    using Entry = std::function<void(WorkerContext& ctx, const FileTranscriptionWorkerArgs& args)>;
    // The worker bodies; none: FileTranscriptionIsolate::main and batchMain.
    struct Entries {
        Entry single;
        Entry batch;
    };

    IsolateFileTranscriptionDispatch(QString assetsDir, LogSink log, Entries entries = {});
    ~IsolateFileTranscriptionDispatch() override;

    QFuture<FileTranscriptionResult> run(SttEngineType engineType, const EngineConfig& engineConfig, Job job) override;
    QFuture<QList<FileTranscriptionResult>> runBatch(SttEngineType engineType, const EngineConfig& engineConfig,
                                                     QList<AudioFileSource> sources, SliceProgress onProgress) override;
    void cancel() override;

    const QString& assetsDir() const { return assetsDir_; }
    // No worker and no command port: between jobs.
    bool isIdle() const { return !port_ && !announced_; }

private:
    struct Running;

    QFuture<QVariantMap> start(FileTranscriptionWorkerArgs args, bool batch, Job job, SliceProgress sliceProgress);
    FileTranscriptionWorkerArgs argsFor(SttEngineType engineType, const EngineConfig& engineConfig) const;
    void handle(const QVariantMap& message);
    void exited();
    void settle(std::exception_ptr error, QVariantMap last = {});
    void letGo();
    void log(const QString& line) const;

    QString assetsDir_;
    LogSink log_;
    Entries entries_;
    QObject context_;
    std::unique_ptr<WorkerPort> port_;
    std::shared_ptr<Running> running_;
    bool announced_ = false;
    bool cancelRequested_ = false;
};

}  // namespace varnel
