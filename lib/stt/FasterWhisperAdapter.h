#pragma once

#include "audio/FloatBuffer.h"
#include "core/Errors.h"
#include "core/Json.h"
#include "stt/EngineClock.h"
#include "stt/FasterWhisperChannel.h"
#include "stt/SttEngine.h"

#include <QByteArray>
#include <QFuture>
#include <QString>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>

namespace varnel {

class ExperimentalGate;
class FasterWhisperProcess;
class FileLogger;

// The faster-whisper engine's time limits in milliseconds (the defaults
// are the product's) and its construction options.
struct FasterWhisperLimits {
    int bannerMs = 30000;
    int initRequestMs = 60000;
    int transcribeMinMs = 60000;  // 3 × the audio, within these two
    int transcribeMaxMs = 600000;
    int shutdownReplyMs = 10000;
    int exitAfterCloseMs = 2000;  // dispose: after closing the input
    int exitAfterTermMs = 3000;   // dispose: after SIGTERM
    int killExitMs = 2000;        // killing: after SIGTERM, then SIGKILL
};
struct FasterWhisperOptions {
    FasterWhisperLimits limits;
    // The program file the server folder is found from; empty: this
    // program's own.
    QString executablePath;
    std::shared_ptr<EngineClock> clock;  // none: the system clock
};

// The experimental faster-whisper engine (type experimentalFasterWhisper).
// It decodes nothing itself: init starts the server program
// "experimental/faster_whisper_server/server.py" (two levels above this
// program's file) under the interpreter FASTER_WHISPER_PYTHON (else
// "python3") as a child process and talks to it in JSON lines over the
// child's standard input and output. Every endSegment writes the segment
// as a 32-bit float WAV file into a fresh owner-only temporary folder, asks
// the server to transcribe it and publishes one final with the server's
// text, unguarded (empty on a failure or a time-out). Nothing is built
// unless the experimental gate allows the type. Log lines go to the debug
// log under the tag "faster-whisper"; errors also to standard error.
//
// Runs on the engine's event loop; the child's output is read as it comes.
// A server that exits fails whatever waits on it at once; one that hangs
// runs into the request's time limit and is killed.
class FasterWhisperAdapter : public SttEngine {
    Q_OBJECT
public:
    using Micros = std::chrono::microseconds;
    enum class Level { debug, info, warn, error };

    using Limits = FasterWhisperLimits;
    using Options = FasterWhisperOptions;

    // The failure of a request that got no reply in time.
    using RequestTimeout = FasterWhisperRequestTimeout;

    explicit FasterWhisperAdapter(std::shared_ptr<ExperimentalGate> gate, std::shared_ptr<FileLogger> logger = {},
                                  Options options = {});
    ~FasterWhisperAdapter() override;

    QFuture<void> init(const EngineConfig& config) override;
    void startStream() override;
    // Buffers whenever the adapter is initialised, in a stream or not.
    void pushAudio(const AudioChunk& chunk) override;
    QFuture<void> endSegment() override;
    QFuture<void> endStream() override;
    QFuture<void> cancelStream() override;
    QFuture<void> dispose() override;
    QString name() const override;
    bool isReady() const override { return isInitialized(); }

    void log(const QString& message, Level level = Level::info) const;
    // prefix + "-" + the request counter, which then goes up by one.
    QString nextRequestId(const QString& prefix);
    // The server script two levels above the program file, whether or not
    // it exists (never below the working folder).
    QString serverScriptPath() const;
    // 44-byte header (IEEE float, one channel, 16 kHz) and the samples.
    static QByteArray floatWavBytes(std::span<const float> samples);
    // 1 + the mean "avg_logprob" of the reply's segments, within 0..1; 0
    // without segments or numbers.
    static double confidenceOf(const Json& reply);
    // The transcription limit of a segment: 3 × its duration, clamped.
    static int transcribeLimitMs(std::ptrdiff_t samples, const Limits& limits = {});
    // Publishes an empty final (start, start + seconds) unless the final
    // stream is closed.
    void emitEmptyFinal(const QString& reason, Micros start, double seconds);

    bool isInitialized() const { return initialized_; }
    bool isDisposed() const { return disposed_; }
    // The running server's process id; none without a server.
    std::optional<qint64> serverPid() const;
    // The model load time the server reported at init.
    int loadMs() const { return loadMs_; }
    std::ptrdiff_t bufferedSamples() const { return buffer_.length(); }

private:
    using ReplyHandler = FasterWhisperChannel::ReplyHandler;

    void request(const QString& method, const Json& params, int limitMs, ReplyHandler done);
    void onStderrLine(const QString& line);
    void onChildExited(FasterWhisperProcess* process, int code);
    void attach(FasterWhisperProcess* process);
    void detach(FasterWhisperProcess* process);
    // done gets the exit code, or -1 when the limit passes first.
    void waitExit(FasterWhisperProcess* process, int limitMs, std::function<void(int)> done);
    void finishExitWait(int key, int code);
    void killSubprocess(const QString& reason, std::function<void()> then);
    void initFailed(std::exception_ptr error);
    void forgetChild(FasterWhisperProcess* process);
    void finishDispose();

    std::shared_ptr<ExperimentalGate> gate_;
    std::shared_ptr<FileLogger> logger_;
    Options options_;
    std::shared_ptr<EngineClock> clock_;
    FasterWhisperChannel channel_;

    FasterWhisperProcess* child_ = nullptr;  // owned (a QObject child of the adapter)
    struct ExitWait {
        std::unique_ptr<EngineTimer> timer;
        QMetaObject::Connection connection;
        std::function<void(int)> done;
    };
    std::map<int, ExitWait> exitWaits_;
    int nextExitWait_ = 0;
    bool initialized_ = false;
    bool initInProgress_ = false;
    bool disposed_ = false;
    std::shared_ptr<QPromise<void>> initPromise_;
    std::shared_ptr<QPromise<void>> disposePromise_;
    std::optional<QFuture<void>> disposeFuture_;
    std::optional<QString> language_;
    int beamSize_ = 5;
    int loadMs_ = 0;

    FloatBuffer buffer_{32000};
    std::optional<Micros> segmentStart_;
    Micros lastEnd_{0};
};

}  // namespace varnel
