/*
 * Adapts the worker runner to an interface that delivers plain text, passing on the request, the
 * callbacks and a cancel.
 */
#include "meetings/WorkerFileTranscriptionRunner.h"

#include "meetings/FileTranscriptionWorkerRunner.h"

namespace varnel {

WorkerFileTranscriptionRunner::WorkerFileTranscriptionRunner(std::shared_ptr<FileTranscriptionWorkerRunner> runner)
    : runner_(std::move(runner)) {}

QFuture<QString> WorkerFileTranscriptionRunner::run(const FileTranscriptionRequest& request, Events events) {
    // On failure the continuation is skipped and the exception passes through to the returned
    // future.
    return runner_->runWithLiveEngineReleased(std::move(events.progress), request, std::move(events.metadata))
        .then(QtFuture::Launch::Sync, [](const FileTranscriptionResult& result) { return result.text; });
}

void WorkerFileTranscriptionRunner::cancel() { runner_->cancel(); }

}  // namespace varnel
