#pragma once

#include "core/Errors.h"
#include "meetings/AudioTrackInfo.h"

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

// The run ended but the dictation's live engine could not be brought back.
class LiveEngineNotRestoredException : public VarnelError {
public:
    using VarnelError::VarnelError;
};

}  // namespace varnel
