#pragma once

#include "meetings/FileTranscriptionRunner.h"

#include <memory>

namespace varnel {

class FileTranscriptionWorkerRunner;

// The home screen's file transcription over the worker runner: the text of
// its result, its failures as they are (LiveEngineRestoreFailedException
// keeps the job's result for the caller).
class WorkerFileTranscriptionRunner : public FileTranscriptionRunner {
public:
    explicit WorkerFileTranscriptionRunner(std::shared_ptr<FileTranscriptionWorkerRunner> runner);

    QFuture<QString> run(const FileTranscriptionRequest& request, Events events) override;
    void cancel() override;

private:
    std::shared_ptr<FileTranscriptionWorkerRunner> runner_;
};

}  // namespace varnel
