#pragma once

#include "core/Errors.h"
#include "meetings/AudioTrackInfo.h"

namespace varnel {

// The typed failures of one file transcription run; any other exception is
// an ordinary failure.

// The user cancelled the run.
class FileTranscriptionCancelled : public VarnelError {
public:
    FileTranscriptionCancelled() : VarnelError(QStringLiteral("file transcription cancelled")) {}
};

// The file's format is not among the supported ones.
class UnsupportedMediaFormatException : public VarnelError {
public:
    explicit UnsupportedMediaFormatException(QString format)
        : VarnelError(QStringLiteral("unsupported media format: ") + format), format_(std::move(format)) {}
    const QString& format() const { return format_; }

private:
    QString format_;
};

// More than one audio stream and no track chosen: the caller asks the user.
class MultipleAudioTracksException : public VarnelError {
public:
    explicit MultipleAudioTracksException(AudioTrackList tracks)
        : VarnelError(QString::number(tracks.size()) + QStringLiteral(" audio tracks")), tracks_(std::move(tracks)) {}
    const AudioTrackList& tracks() const { return tracks_; }

private:
    AudioTrackList tracks_;
};

// Longer than the limit without the long-file confirmation.
class DurationWarningException : public VarnelError {
public:
    explicit DurationWarningException(double seconds)
        : VarnelError(QStringLiteral("long file: ") + QString::number(seconds) + u's'), seconds_(seconds) {}
    double seconds() const { return seconds_; }

private:
    double seconds_;
};

// The file has no audio stream; the message is shown as it is.
class NoAudioTrackException : public VarnelError {
public:
    using VarnelError::VarnelError;
};

// The run ended but the dictation's live engine could not be brought back.
class LiveEngineNotRestoredException : public VarnelError {
public:
    using VarnelError::VarnelError;
};

}  // namespace varnel
