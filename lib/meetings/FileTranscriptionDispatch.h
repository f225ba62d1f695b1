#pragma once

#include "core/enums/Enums.h"
#include "meetings/FileTranscriptionResult.h"
#include "meetings/FileTranscriptionRunner.h"
#include "meetings/FileTranscriptionService.h"
#include "stt/EngineConfig.h"

#include <QFuture>
#include <QList>
#include <functional>
#include <optional>

namespace varnel {

// Runs one file job, or one list of files, away from the main loop with the
// given engine type and configuration. One job at a time; a job's future
// fails with the typed errors of FileTranscriptionErrors.h or a StateError.
class FileTranscriptionDispatch {
public:
    using Progress = std::function<void(FileTranscriptionPhase phase, double value)>;
    using SliceProgress = std::function<void(int index, FileTranscriptionPhase phase, double value)>;
    using Metadata = std::function<void(const FileMediaMetadata& metadata)>;

    struct Job {
        AudioFileSource source;
        std::optional<int> audioTrackIndex;
        bool durationConfirmed = false;
        Metadata onMetadata;
        Progress onProgress;
    };

    virtual ~FileTranscriptionDispatch() = default;
    virtual QFuture<FileTranscriptionResult> run(SttEngineType engineType, const EngineConfig& engineConfig, Job job) = 0;
    virtual QFuture<QList<FileTranscriptionResult>> runBatch(SttEngineType engineType, const EngineConfig& engineConfig,
                                                             QList<AudioFileSource> sources, SliceProgress onProgress) = 0;
    // Asks the running job to stop; a cancel before a job starts does not
    // reach that job.
    virtual void cancel() = 0;
};

}  // namespace varnel
