#pragma once

#include "core/enums/Enums.h"
#include "meetings/FileTranscriptionRunner.h"
#include "meetings/FileTranscriptionResult.h"

#include <QFuture>
#include <functional>

namespace varnel {

// Runs one file transcription in the file-transcription worker, with the
// live engine released for the job and restored afterwards. cancel ends the
// running job (its future then fails).
class FileTranscriptionWorkerRunner {
public:
    using Progress = std::function<void(FileTranscriptionPhase, double)>;

    virtual ~FileTranscriptionWorkerRunner() = default;
    virtual QFuture<FileTranscriptionResult> runWithLiveEngineReleased(Progress progress,
                                                                      const FileTranscriptionRequest& request) = 0;
    virtual void cancel() = 0;
};

}  // namespace varnel
