#pragma once

#include "core/enums/Enums.h"
#include "meetings/BackendSelection.h"
#include "meetings/FileTranscriptionResult.h"
#include "meetings/FileTranscriptionRunner.h"

#include <QByteArray>
#include <QFuture>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

namespace varnel {

class FfmpegRunner;
class SttEngine;
class VadSession;

// The file to transcribe.
struct AudioFileSource {
    QString path;
    // The part after the last slash or backslash (the whole path without one).
    QString fileName() const;
};

// Turns one audio or video file into text with an initialised, idle engine:
// checks, probes and decodes it to 16 kHz mono PCM (held once, zero-filled
// on every way out), skips silent pieces when it has a detector, and feeds
// the engine one piece at a time: 30 s windows overlapping by 1 s for the
// whisper family (their texts joined without the repeated words), else
// consecutive 30 s chunks. Runs on one event loop; keep the service and the
// engine alive until the future has finished.
class FileTranscriptionService {
public:
    using LogSink = std::function<void(const QString& line)>;
    using Progress = std::function<void(FileTranscriptionPhase phase, double value)>;

    struct Limits {
        int finalWaitMs = 60000;      // a piece without a final by then gives no text
        int endStreamWaitMs = 10000;
        int finalGapMs = 150;         // between a final and the next push
    };

    struct Request {
        AudioFileSource source;
        std::optional<int> audioTrackIndex = std::nullopt;
        bool durationConfirmed = false;
        std::function<void(const FileMediaMetadata&)> onMetadata = {};
    };

    static constexpr double kMaxUnconfirmedSeconds = 10800;
    static constexpr double kSpeechThreshold = 0.5;

    FileTranscriptionService(std::shared_ptr<FfmpegRunner> runner, LogSink log,
                             std::shared_ptr<VadSession> vad = nullptr);
    FileTranscriptionService(std::shared_ptr<FfmpegRunner> runner, LogSink log, std::shared_ptr<VadSession> vad,
                             Limits limits);
    ~FileTranscriptionService();

    QFuture<FileTranscriptionResult> transcribeFile(SttEngine& engine, Progress onProgress, Request request);
    // Ends the running transcription with FileTranscriptionCancelled at its
    // next checkpoint and stops the decoder now.
    void cancel();

    int skippedCount() const { return skippedCount_; }
    qint64 skippedSeconds() const { return skippedSeconds_; }

    // Sees the decoded PCM after it was zero-filled (tests).
    std::function<void(const QByteArray& pcm)> onPcmReleased;

private:
    struct Run;

    void log(const QString& line) const;

    std::shared_ptr<FfmpegRunner> runner_;
    LogSink log_;
    std::shared_ptr<VadSession> vad_;
    Limits limits_;
    int cores_;
    BackendSelection backend_;
    bool cancelled_ = false;
    double chunkMaximum_ = 0;
    int skippedCount_ = 0;
    qint64 skippedSeconds_ = 0;
};

}  // namespace varnel
