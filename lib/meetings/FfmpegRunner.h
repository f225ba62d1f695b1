#pragma once

#include "meetings/MediaProbeResult.h"

#include <QByteArray>
#include <QFuture>
#include <QHash>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

namespace varnel {

class AppPathsPort;

// Probes and decodes media files with ffmpeg and ffprobe, run as child
// processes without a shell. The programs come from "<bundleBase>libs-ffmpeg/"
// first, then from the search path ("which"), then from the system folders;
// a found path is cached for the runner's life. Every log line starts with
// "[FfmpegRunner] ". At most one decode runs at a time. Used on one event loop.
class FfmpegRunner {
public:
    using LogSink = std::function<void(const QString& line)>;

    struct Options {
        // Tried in order after "which".
        QStringList systemFolders{QStringLiteral("/usr/bin"), QStringLiteral("/usr/local/bin")};
        // Added to the install advice when not empty.
        QString packageManagerAddress;
        // Sees a decode's PCM after a failure or cancel zero-filled it (tests).
        std::function<void(const QByteArray& pcm)> onBufferWiped;
    };

    explicit FfmpegRunner(std::shared_ptr<const AppPathsPort> paths, LogSink log = {});
    FfmpegRunner(std::shared_ptr<const AppPathsPort> paths, LogSink log, Options options);
    ~FfmpegRunner();
    FfmpegRunner(const FfmpegRunner&) = delete;
    FfmpegRunner& operator=(const FfmpegRunner&) = delete;

    // The path of "ffmpeg" or "ffprobe"; throws FfmpegNotBundledException
    // (and caches nothing) when there is none.
    QString locate(const QString& name);
    // Streams, duration and bit rate. Fails with FfmpegDecodeException when
    // ffprobe fails, NoAudioTrackException without an audio stream.
    QFuture<MediaProbeResult> probe(const QString& path);
    // The file (or its stream trackIndex) as 16 kHz mono s16le PCM. With a
    // duration, onProgress gets values from 0 to 1 from ffmpeg's "time="
    // lines; 1.0 at the end in any case. Fails with FfmpegDecodeException or,
    // after cancel, FfmpegCancelledException.
    QFuture<QByteArray> decodeToBuffer(const QString& path, std::optional<int> trackIndex = std::nullopt,
                                       std::optional<double> durationSeconds = std::nullopt,
                                       std::function<void(double)> onProgress = {});
    // Stops the running decode (SIGTERM). A probe runs on.
    void cancel();

    // The path as the programs get it: absolute and cleaned, so it never
    // reads as an option or a protocol.
    static QString toolArgumentPath(const QString& path);
    // The progress of one ffmpeg error-output line, or none.
    static std::optional<double> progressOf(const QString& line, double durationSeconds);

private:
    struct Shared;

    void log(const QString& line) const;

    std::shared_ptr<const AppPathsPort> paths_;
    Options options_;
    std::shared_ptr<Shared> shared_;
    QHash<QString, QString> toolPaths_;
};

}  // namespace varnel
