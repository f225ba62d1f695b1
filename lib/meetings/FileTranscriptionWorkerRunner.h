#pragma once

#include "core/enums/Enums.h"
#include "meetings/FileTranscriptionDispatch.h"
#include "meetings/FileTranscriptionResult.h"
#include "meetings/FileTranscriptionRunner.h"

#include <QFuture>
#include <QList>
#include <functional>
#include <memory>

namespace varnel {

class LiveEngineHandoff;

// Runs file jobs in the file-transcription worker with the live engine
// released for the job and restored afterwards, whatever the job did. A
// failed release fails the call with nothing touched; a failed restore
// fails it with LiveEngineRestoreFailedException (carrying the job's result
// or error); else the job's result or error is passed on. Every log line
// starts with "[FileTranscriptionWorkerRunner] ". Main loop only.
class FileTranscriptionWorkerRunner {
public:
    using Progress = FileTranscriptionDispatch::Progress;
    using SliceProgress = FileTranscriptionDispatch::SliceProgress;
    using Metadata = FileTranscriptionDispatch::Metadata;
    using LogSink = std::function<void(const QString& line)>;

    FileTranscriptionWorkerRunner(std::shared_ptr<FileTranscriptionDispatch> dispatch,
                                  std::shared_ptr<LiveEngineHandoff> handoff, LogSink log);
    virtual ~FileTranscriptionWorkerRunner();

    virtual QFuture<FileTranscriptionResult> runWithLiveEngineReleased(Progress progress,
                                                                      const FileTranscriptionRequest& request,
                                                                      Metadata onMetadata = {});
    // One result per source, in their order.
    virtual QFuture<QList<FileTranscriptionResult>> runSlicesWithLiveEngineReleased(SliceProgress progress,
                                                                                   QList<AudioFileSource> sources);
    // Forwards to the dispatcher's cancel.
    virtual void cancel();

protected:
    // For test doubles that override every operation.
    FileTranscriptionWorkerRunner() = default;

private:
    std::shared_ptr<FileTranscriptionDispatch> dispatch_;
    std::shared_ptr<LiveEngineHandoff> handoff_;
    LogSink log_;
};

}  // namespace varnel
