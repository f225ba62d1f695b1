#pragma once

#include "core/enums/Enums.h"

#include <QFuture>
#include <QString>
#include <functional>
#include <optional>

namespace varnel {

// What a run learns of the file before it decodes it.
struct FileMediaMetadata {
    std::optional<double> durationSeconds;
    bool durationIsEstimated = false;
    std::optional<qint64> sizeBytes;
};

struct FileTranscriptionRequest {
    QString path;
    // The container's stream index of the chosen audio track; none lets the
    // run decide (it fails with MultipleAudioTracksException when it cannot).
    std::optional<int> audioTrackIndex;
    // The user agreed to transcribe a file longer than the limit.
    bool longFileConfirmed = false;
};

// Transcribes one audio or video file with the dictation's live engine
// released for the run. The future gives the text or fails with one of
// FileTranscriptionErrors.h (or any other exception). Events arrive on the
// main loop before the future finishes.
class FileTranscriptionRunner {
public:
    // Above this many seconds a run asks for the long-file confirmation.
    static constexpr double kLongFileSeconds = 10800;

    struct Events {
        std::function<void(const FileMediaMetadata&)> metadata;
        std::function<void(FileTranscriptionPhase phase, double progress)> progress;
    };

    virtual ~FileTranscriptionRunner() = default;
    virtual QFuture<QString> run(const FileTranscriptionRequest& request, Events events) = 0;
    // Cancels the running job: its future fails with FileTranscriptionCancelled.
    virtual void cancel() = 0;
};

}  // namespace varnel
