#pragma once

#include "core/Errors.h"
#include "meetings/AudioTrackInfo.h"
#include "meetings/FileTranscriptionResult.h"

#include <exception>
#include <optional>

namespace varnel {

// The typed failures of one file transcription run; any other exception is
// an ordinary failure.

// The user cancelled the run; callers treat it as a user action.
class FileTranscriptionCancelled : public VarnelError {
public:
    FileTranscriptionCancelled() : VarnelError(QStringLiteral("FileTranscriptionCancelledException")) {}
};

// The file's extension is not among the supported ones.
class UnsupportedMediaFormatException : public VarnelError {
public:
    explicit UnsupportedMediaFormatException(QString path)
        : VarnelError(QStringLiteral("UnsupportedMediaFormatException(") + path + u')'), path_(std::move(path)) {}
    const QString& path() const { return path_; }

private:
    QString path_;
};

// More than one audio stream and no track chosen: the caller asks the user.
class MultipleAudioTracksException : public VarnelError {
public:
    explicit MultipleAudioTracksException(AudioTrackList tracks)
        : VarnelError(QStringLiteral("MultipleAudioTracksException(") + QString::number(tracks.size()) +
                      QStringLiteral(" дорожек)")),
          tracks_(std::move(tracks)) {}
    const AudioTrackList& tracks() const { return tracks_; }

private:
    AudioTrackList tracks_;
};

// Longer than the limit without the long-file confirmation.
class DurationWarningException : public VarnelError {
public:
    explicit DurationWarningException(double seconds)
        : VarnelError(QStringLiteral("DurationWarningException(") + QString::number(seconds / 3600.0, 'f', 1) +
                      QStringLiteral("ч)")),
          seconds_(seconds) {}
    double seconds() const { return seconds_; }

private:
    double seconds_;
};

// The file has no audio stream; the message is shown as it is.
class NoAudioTrackException : public VarnelError {
public:
    using VarnelError::VarnelError;
    QString textForm() const { return QStringLiteral("NoAudioTrackException: ") + message(); }
};

// Neither our own copy of ffmpeg or ffprobe nor a system one was found; the
// message names the program and says how to install it.
class FfmpegNotBundledException : public VarnelError {
public:
    using VarnelError::VarnelError;
    QString textForm() const { return QStringLiteral("FfmpegNotBundledException: ") + message(); }
};

// ffprobe or ffmpeg failed; the message holds the end of its error output.
class FfmpegDecodeException : public VarnelError {
public:
    FfmpegDecodeException(int exitCode, const QString& output)
        : VarnelError(QStringLiteral("FfmpegDecodeException(exit=") + QString::number(exitCode) +
                      QStringLiteral("): ") + output),
          exitCode_(exitCode),
          output_(output) {}
    int exitCode() const { return exitCode_; }
    const QString& output() const { return output_; }

private:
    int exitCode_;
    QString output_;
};

// A decode stopped by cancel, whatever ffmpeg's exit code.
class FfmpegCancelledException : public VarnelError {
public:
    FfmpegCancelledException() : VarnelError(QStringLiteral("FfmpegCancelledException")) {}
};

// The job ended but the dictation's live engine could not be brought back.
// It carries the restore's error, the job's own error when the job failed
// too, and the job's result when it succeeded (so that the caller can still
// keep the text). The message is its text form.
class LiveEngineRestoreFailedException : public VarnelError {
public:
    LiveEngineRestoreFailedException(std::exception_ptr restoreError, std::exception_ptr jobError,
                                     std::optional<FileTranscriptionResult> result = std::nullopt)
        : VarnelError(textFormOf(restoreError, jobError)),
          restoreError_(std::move(restoreError)),
          jobError_(std::move(jobError)),
          result_(std::move(result)) {}
    const std::exception_ptr& restoreError() const { return restoreError_; }
    // None when the job succeeded.
    const std::exception_ptr& jobError() const { return jobError_; }
    // The job's result when it succeeded; none otherwise (and for callers
    // that do not hand it on).
    const std::optional<FileTranscriptionResult>& result() const { return result_; }
    const QString& textForm() const { return message(); }

    static QString describe(const std::exception_ptr& error) {
        if (!error) return QStringLiteral("null");
        try {
            std::rethrow_exception(error);
        } catch (...) {
            return currentErrorText();
        }
    }

private:
    static QString textFormOf(const std::exception_ptr& restoreError, const std::exception_ptr& jobError) {
        QString text = QStringLiteral("LiveEngineRestoreFailedException: не удалось восстановить live-движок после File "
                                      "Transcription (") +
                       describe(restoreError) + u')';
        if (jobError) text += QStringLiteral(" — job также завершился ошибкой: ") + describe(jobError);
        return text;
    }

    std::exception_ptr restoreError_;
    std::exception_ptr jobError_;
    std::optional<FileTranscriptionResult> result_;
};

}  // namespace varnel
