/*
 * Finds the two programs, starts each as an asynchronous child process and turns its output into a
 * stream description or into one PCM buffer. probe and decodeToBuffer both get their program from
 * locate, return a future straight away and settle it later from QProcess signals, so the calling
 * thread has to run an event loop. Their handlers hold the Shared block instead of the runner,
 * which lets them finish after the runner is destroyed. Shared also ties the decode calls
 * together: its decoder pointer marks a decode as running, and cancel and the destructor reach the
 * process through it.
 */
#include "meetings/FfmpegRunner.h"

#include "core/Async.h"
#include "core/Json.h"
#include "meetings/FileTranscriptionErrors.h"
#include "platform/AppPathsPort.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>

#include <utility>

#include <algorithm>

namespace varnel {

namespace {

// Upper bound on the error lines held per decode. ffmpeg keeps writing progress lines, so a long
// file would otherwise collect thousands of them.
constexpr int kKeptFfmpegErrorLines = 40;
constexpr int kWhichTimeoutMs = 5000;
// 16000 mono samples a second at 2 bytes each, which is 32000 bytes. It must match the -ar, -ac
// and -f arguments in decodeToBuffer, or the buffer estimate there is off.
constexpr qint64 kDecodedBytesPerSecond = 16000 * 2;

const QString kNoAudioTrackText = QStringLiteral("В этом файле нет аудиодорожки — транскрибировать нечего.");

// Gives none both for a missing key and for a value of another JSON type, so an odd optional field
// never fails the whole probe.
std::optional<QString> probeText(const Json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return fromStd(it->get<std::string>());
}

// A number ffprobe writes as text ("61.000000"); none when missing or not a number.
std::optional<double> probeRealText(const Json& object, const char* key) {
    const auto text = probeText(object, key);
    if (!text) return std::nullopt;
    bool ok = false;
    const double v = text->toDouble(&ok);
    return ok ? std::optional<double>(v) : std::nullopt;
}

// The same for whole numbers: "128000" gives 128000, while "N/A" fails the conversion and gives
// none.
std::optional<qint64> probeIntegerText(const Json& object, const char* key) {
    const auto text = probeText(object, key);
    if (!text) return std::nullopt;
    bool ok = false;
    const qint64 v = text->toLongLong(&ok);
    return ok ? std::optional<qint64>(v) : std::nullopt;
}

// Malformed JSON leaves here as a Json exception and a wrong shape as ArgumentError; probe wraps
// the first and passes the second on. A missing "streams" is accepted and yields an empty track
// list, which probe then reports as NoAudioTrackException.
MediaProbeResult parseProbe(const QByteArray& output) {
    const Json root = Json::parse(output.constBegin(), output.constEnd());
    if (!root.is_object()) throw ArgumentError(QStringLiteral("ffprobe: the output is not a JSON object"));
    MediaProbeResult result;
    if (const auto streams = root.find("streams"); streams != root.end()) {
        if (!streams->is_array()) throw ArgumentError(QStringLiteral("ffprobe: \"streams\" is not a list"));
        for (const Json& stream : *streams) {
            if (!stream.is_object()) continue;
            const auto type = probeText(stream, "codec_type");
            // type is an optional, and an empty one equals no string. A stream without
            // "codec_type" therefore sets nothing here and is skipped by the next test.
            if (type == QStringLiteral("video")) result.hasVideo = true;
            if (type != QStringLiteral("audio")) continue;
            const auto index = stream.find("index");
            // The index is the one required field, because decodeToBuffer selects the stream by
            // it. It counts all streams, not just audio: with video at 0 and two audio streams
            // after it, the tracks carry 1 and 2.
            if (index == stream.end() || !index->is_number_integer())
                throw ArgumentError(QStringLiteral("ffprobe: an audio stream without an integer \"index\""));
            AudioTrackInfo track;
            track.index = index->get<int>();
            track.codec = probeText(stream, "codec_name");
            if (const auto tags = stream.find("tags"); tags != stream.end() && tags->is_object())
                track.language = probeText(*tags, "language");
            if (const auto ch = stream.find("channels"); ch != stream.end() && ch->is_number_integer())
                track.channels = ch->get<int>();
            result.audioTracks << track;
        }
    }
    // Duration and bit rate belong to the container, not to a stream. Without a "format" object
    // both stay unset and the probe can still succeed.
    if (const auto format = root.find("format"); format != root.end() && format->is_object()) {
        result.durationSeconds = probeRealText(*format, "duration");
        result.bitRate = probeIntegerText(*format, "bit_rate");
    }
    return result;
}

}  // namespace

// What the process handlers share with the runner; they outlive it when a
// process ends after the runner is gone.
struct FfmpegRunner::Shared {
    LogSink log;
    std::function<void(const QByteArray&)> onBufferWiped;
    // The process of the running decode, or null when there is none. This pointer does not own it:
    // the process deletes itself through deleteLater once it has ended.
    QProcess* decoder = nullptr;
    // Set by cancel and cleared when the next decode starts, so a cancel made while idle does not
    // affect a later decode.
    bool cancelled = false;
};

FfmpegRunner::FfmpegRunner(std::shared_ptr<const AppPathsPort> paths, LogSink log)
    : FfmpegRunner(std::move(paths), std::move(log), Options()) {}

FfmpegRunner::FfmpegRunner(std::shared_ptr<const AppPathsPort> paths, LogSink log, Options options)
    : paths_(std::move(paths)), options_(std::move(options)), shared_(std::make_shared<Shared>()) {
    shared_->log = std::move(log);
    // Copied into Shared because the handlers may need the hook after options_ is gone.
    shared_->onBufferWiped = options_.onBufferWiped;
}

// Ends a decode that is still running. waitForFinished delivers the finished signal from inside
// this call, so the decode's future normally fails here instead of staying open. The decoder
// pointer is copied to p first because that handler sets it to null. A running probe is left alone
// and settles by itself.
FfmpegRunner::~FfmpegRunner() {
    if (QProcess* p = shared_->decoder) {
        p->kill();
        p->waitForFinished(2000);
    }
}

void FfmpegRunner::log(const QString& line) const {
    if (shared_->log) shared_->log(QStringLiteral("[FfmpegRunner] ") + line);
}

// A relative path is resolved against the current directory, and repeated slashes and dots are
// folded: "../a//b.wav" seen from "/data/x" becomes "/data/a/b.wav".
QString FfmpegRunner::toolArgumentPath(const QString& path) {
    return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

// Reads the position from a status line and divides it by the duration. "time=00:01:30.50" with a
// duration of 181 seconds is 90.5 / 181 = 0.5. "time=N/A" and negative times do not match and give
// none, as does an unknown duration passed as 0. The clamp covers a position that runs slightly
// past the stated duration.
std::optional<double> FfmpegRunner::progressOf(const QString& line, double durationSeconds) {
    static const QRegularExpression time(QStringLiteral("time=(\\d+):(\\d{2}):(\\d+\\.\\d+)"));
    if (durationSeconds <= 0) return std::nullopt;
    const auto m = time.match(line);
    if (!m.hasMatch()) return std::nullopt;
    const double at = m.captured(1).toDouble() * 3600 + m.captured(2).toDouble() * 60 + m.captured(3).toDouble();
    return std::clamp(at / durationSeconds, 0.0, 1.0);
}

// Blocks while "which" runs, up to kWhichTimeoutMs, but only until the name has been found once. A
// failed search is not remembered, so a program installed later is found by the next call.
QString FfmpegRunner::locate(const QString& name) {
    if (const auto it = toolPaths_.constFind(name); it != toolPaths_.constEnd()) return *it;
    const QString assetPath = QDir(paths_->bundleBase()).filePath(QStringLiteral("libs-ffmpeg/") + name);
    if (QFileInfo(assetPath).isFile()) {
        toolPaths_.insert(name, assetPath);
        return assetPath;
    }
    QString found;
    QProcess which;
    which.setStandardInputFile(QProcess::nullDevice());
    which.start(QStringLiteral("which"), {name});
    if (which.waitForFinished(kWhichTimeoutMs) && which.exitStatus() == QProcess::NormalExit && which.exitCode() == 0) {
        const QString out = QString::fromLocal8Bit(which.readAllStandardOutput()).trimmed();
        // The answer counts only if it names an existing file; otherwise the search goes on to the
        // system folders.
        if (!out.isEmpty() && QFileInfo(out).isFile()) found = out;
    }
    // Still running here means the wait timed out. The process is killed and waited for, so that
    // the local QProcess is not destroyed with a live child.
    if (which.state() != QProcess::NotRunning) {
        which.kill();
        which.waitForFinished(1000);
    }
    // The loop condition also tests found, so the folders are tried only when "which" gave
    // nothing, and the first match wins.
    for (qsizetype i = 0; found.isEmpty() && i < options_.systemFolders.size(); ++i) {
        const QString candidate = QDir(options_.systemFolders.at(i)).filePath(name);
        if (QFileInfo(candidate).isFile()) found = candidate;
    }
    if (found.isEmpty()) {
        QString advice = name + QStringLiteral(" не найден по пути \"") + assetPath +
                         QStringLiteral("\". Установите пакет ffmpeg: sudo apt install ffmpeg");
        if (!options_.packageManagerAddress.isEmpty())
            advice += QStringLiteral(" (") + options_.packageManagerAddress + QStringLiteral(").");
        throw FfmpegNotBundledException(advice);
    }
    // Written once for each name in a runner's life, since the next call returns from the cache.
    log(name + QStringLiteral(": бандл не найден (\"") + assetPath + QStringLiteral("\"), использую системный \"") +
        found + u'"');
    toolPaths_.insert(name, found);
    return found;
}

// Even a missing program is reported through the future, so callers have a single error path.
// Probes do not touch the decoder pointer, so one may run next to a decode.
QFuture<MediaProbeResult> FfmpegRunner::probe(const QString& path) {
    QString ffprobe;
    try {
        ffprobe = locate(QStringLiteral("ffprobe"));
    } catch (...) {
        return failedFuture<MediaProbeResult>(std::current_exception());
    }
    const QString target = toolArgumentPath(path);
    auto promise = std::make_shared<QPromise<MediaProbeResult>>();
    promise->start();
    auto* process = new QProcess;
    process->setStandardInputFile(QProcess::nullDevice());
    auto shared = shared_;
    // Called once for each probe: QProcess does not emit finished after FailedToStart, and each
    // handler returns right after settling. deleteLater is needed because this runs inside a
    // signal of the process itself.
    auto settle = [promise, process](std::exception_ptr error, MediaProbeResult result) {
        if (error) promise->setException(error);
        else promise->addResult(std::move(result));
        promise->finish();
        process->deleteLater();
    };
    QObject::connect(process, &QProcess::errorOccurred, process, [process, settle](QProcess::ProcessError e) {
        // Other errors, such as a crash, are followed by finished. Settling here as well would
        // complete the promise twice.
        if (e != QProcess::FailedToStart) return;
        settle(std::make_exception_ptr(FfmpegDecodeException(-1, process->errorString())), {});
    });
    QObject::connect(process, &QProcess::finished, process,
                     [process, settle, shared, target](int exitCode, QProcess::ExitStatus status) {
        const QByteArray out = process->readAllStandardOutput();
        const QString err = QString::fromUtf8(process->readAllStandardError()).trimmed();
        if (status != QProcess::NormalExit || exitCode != 0) {
            // After a crash the exit code means nothing, so -1 stands in for it, the same value as
            // for a program that did not start.
            settle(std::make_exception_ptr(FfmpegDecodeException(status == QProcess::NormalExit ? exitCode : -1, err)), {});
            return;
        }
        MediaProbeResult result;
        try {
            result = parseProbe(out);
        } catch (const Json::exception& e) {
            settle(std::make_exception_ptr(ArgumentError(QStringLiteral("ffprobe: ") + QString::fromUtf8(e.what()))), {});
            return;
        } catch (...) {
            settle(std::current_exception(), {});
            return;
        }
        if (shared->log) {
            shared->log(QStringLiteral("[FfmpegRunner] probe(") + target + QStringLiteral("): hasVideo=") +
                        (result.hasVideo ? QStringLiteral("true") : QStringLiteral("false")) +
                        QStringLiteral(", audioTracks=") + QString::number(result.audioTracks.size()) +
                        QStringLiteral(", duration=") +
                        (result.durationSeconds ? QString::number(*result.durationSeconds, 'f', 1) : QStringLiteral("null")) +
                        QStringLiteral("s, bitRate=") +
                        (result.bitRate ? QString::number(*result.bitRate) : QStringLiteral("null")) + QStringLiteral("bps"));
        }
        // Checked after the log line, so the log still shows what was found in a file that is
        // refused.
        if (result.audioTracks.isEmpty()) {
            settle(std::make_exception_ptr(NoAudioTrackException(kNoAudioTrackText)), {});
            return;
        }
        settle(nullptr, std::move(result));
    });
    process->start(ffprobe, {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-print_format"),
                             QStringLiteral("json"), QStringLiteral("-show_streams"), QStringLiteral("-show_format"),
                             target});
    return promise->future();
}

QFuture<QByteArray> FfmpegRunner::decodeToBuffer(const QString& path, std::optional<int> trackIndex,
                                                 std::optional<double> durationSeconds,
                                                 std::function<void(double)> onProgress) {
    QString ffmpeg;
    try {
        ffmpeg = locate(QStringLiteral("ffmpeg"));
    } catch (...) {
        return failedFuture<QByteArray>(std::current_exception());
    }
    // A second decode is refused, not queued. Nothing between this test and setting the pointer
    // below returns to the event loop.
    if (shared_->decoder)
        return failedFuture<QByteArray>(std::make_exception_ptr(StateError(QStringLiteral("a decode is already running"))));
    shared_->cancelled = false;
    QStringList args{QStringLiteral("-y"), QStringLiteral("-i"), toolArgumentPath(path)};
    // "0:2" picks stream 2 of the first input, in the numbering of AudioTrackInfo::index. Without
    // a track, ffmpeg chooses the audio stream.
    if (trackIndex) args << QStringLiteral("-map") << QStringLiteral("0:") + QString::number(*trackIndex);
    args << QStringLiteral("-vn") << QStringLiteral("-ar") << QStringLiteral("16000") << QStringLiteral("-ac")
         << QStringLiteral("1") << QStringLiteral("-f") << QStringLiteral("s16le") << QStringLiteral("pipe:1");
    log(QStringLiteral("decodeToBuffer: ") + ffmpeg + u' ' + args.join(u' '));

    // State of one decode, shared by its handlers and freed with the last of them.
    struct Decode {
        QByteArray pcm;
        QStringList errorLines;
        QByteArray partialLine;
        std::function<void(double)> onProgress;
        double duration = 0;
        // Keeps the line for a later error message, dropping the oldest beyond the limit, and
        // passes on any progress in it. Blank lines are skipped so that they do not push out
        // useful ones.
        void takeLine(const QByteArray& raw) {
            const QString line = QString::fromUtf8(raw);
            if (line.trimmed().isEmpty()) return;
            errorLines << line;
            if (errorLines.size() > kKeptFfmpegErrorLines) errorLines.removeFirst();
            if (onProgress) {
                if (const auto v = progressOf(line, duration)) onProgress(*v);
            }
        }
    };
    auto decode = std::make_shared<Decode>();
    decode->onProgress = std::move(onProgress);
    decode->duration = durationSeconds.value_or(0);
    // One buffer for the whole file: sized from the duration when known.
    if (durationSeconds && *durationSeconds > 0) decode->pcm.reserve(qint64(*durationSeconds * kDecodedBytesPerSecond) + 65536);

    auto promise = std::make_shared<QPromise<QByteArray>>();
    promise->start();
    auto* process = new QProcess;
    process->setStandardInputFile(QProcess::nullDevice());
    shared_->decoder = process;
    auto shared = shared_;
    // Reads straight into the end of the buffer without a temporary array. The buffer is first
    // grown by the bytes available, then cut back to what read really returned; a read error gives
    // -1, which counts as 0. If the reserve is too small, capacity at least doubles, so the number
    // of copies stays low.
    auto readOutput = [process, decode] {
        const qint64 n = process->bytesAvailable();
        if (n <= 0) return;
        const qsizetype at = decode->pcm.size();
        if (decode->pcm.capacity() < at + n) decode->pcm.reserve(std::max<qsizetype>(at + n, decode->pcm.capacity() * 2));
        decode->pcm.resize(at + n);
        const qint64 got = process->read(decode->pcm.data() + at, n);
        decode->pcm.resize(at + std::max<qint64>(got, 0));
    };
    // Splits the error output into lines. A carriage return ends a line too, because ffmpeg
    // rewrites its status line with it; splitting on newlines alone would hold progress back until
    // the end. The unfinished tail waits in partialLine for the next chunk.
    auto readErrors = [process, decode] {
        decode->partialLine += process->readAllStandardError();
        qsizetype start = 0;
        for (qsizetype i = 0; i < decode->partialLine.size(); ++i) {
            const char c = decode->partialLine.at(i);
            if (c != '\n' && c != '\r') continue;
            decode->takeLine(decode->partialLine.mid(start, i - start));
            start = i + 1;
        }
        decode->partialLine.remove(0, start);
    };
    QObject::connect(process, &QProcess::readyReadStandardOutput, process, readOutput);
    QObject::connect(process, &QProcess::readyReadStandardError, process, readErrors);
    // The single end of a decode; no exit code means that the process did not start or crashed.
    // The decoder pointer is cleared before the promise settles, so a continuation may start the
    // next decode at once.
    auto finish = [promise, process, shared, decode](std::optional<int> exitCode) {
        if (shared->decoder == process) shared->decoder = nullptr;
        process->deleteLater();
        // The last line may have no line ending, and it is often the one that explains a failure.
        if (!decode->partialLine.isEmpty()) decode->takeLine(std::exchange(decode->partialLine, {}));
        // A cancelled run is wiped even when ffmpeg exited with 0, because its audio is not handed
        // out either.
        if (shared->cancelled || !exitCode || *exitCode != 0) {
            std::fill(decode->pcm.begin(), decode->pcm.end(), '\0');
            if (shared->onBufferWiped) shared->onBufferWiped(decode->pcm);
        }
        // Tested before the exit code, since a terminated ffmpeg also ends with a failure and
        // would be reported as a decode error.
        if (shared->cancelled) {
            promise->setException(std::make_exception_ptr(FfmpegCancelledException()));
        } else if (!exitCode || *exitCode != 0) {
            QString output = decode->errorLines.join(u'\n');
            // A program that never started wrote nothing, so the text comes from QProcess.
            if (!exitCode && output.isEmpty()) output = process->errorString();
            promise->setException(std::make_exception_ptr(FfmpegDecodeException(exitCode.value_or(-1), output)));
        } else {
            if (decode->onProgress) decode->onProgress(1.0);
            if (shared->log)
                shared->log(QStringLiteral("[FfmpegRunner] decodeToBuffer: готово, ") +
                            QString::number(decode->pcm.size() / 1024) + QStringLiteral(" КБ PCM (s16le)"));
            promise->addResult(std::move(decode->pcm));
        }
        promise->finish();
    };
    QObject::connect(process, &QProcess::errorOccurred, process, [finish](QProcess::ProcessError e) {
        if (e == QProcess::FailedToStart) finish(std::nullopt);
    });
    QObject::connect(process, &QProcess::finished, process,
                     [readOutput, readErrors, finish](int exitCode, QProcess::ExitStatus status) {
        // What is still buffered belongs to the output.
        readOutput();
        readErrors();
        finish(status == QProcess::NormalExit ? std::optional<int>(exitCode) : std::nullopt);
    });
    process->start(ffmpeg, args);
    return promise->future();
}

// Only asks the process to stop. The future fails later, when the process has ended and finish
// sees the flag, so the flag is set before the signal is sent.
void FfmpegRunner::cancel() {
    shared_->cancelled = true;
    if (QProcess* p = shared_->decoder; p && p->state() != QProcess::NotRunning) p->terminate();
    log(QStringLiteral("cancel() запрошен, sigterm отправлен активному процессу"));
}

}  // namespace varnel
