#pragma once

#include "audio/AudioChunk.h"
#include "audio/AudioCompletion.h"
#include "audio/AudioEngineConfig.h"
#include "audio/AudioMetricsV3.h"
#include "audio/AudioWorkerArgs.h"
#include "core/BroadcastStream.h"
#include "audio/TimestampedPcm.h"
#include "audio/VadEvent.h"
#include "runtime/RuntimePathResolver.h"

#include <QFuture>
#include <chrono>
#include <QList>
#include <QObject>
#include <QString>
#include <QVariantMap>
#include <functional>
#include <memory>
#include <optional>

namespace varnel {

class FileLogger;
class WorkerContext;
class WorkerPort;

// The main-loop client of the audio worker: spawns it, brings it to the
// initialised ("warm") state, starts and pauses capture, pushes settings and
// turns the worker's messages into typed streams. One per capture source.
class AudioEngineV3 : public QObject {
    Q_OBJECT
public:
    using WorkerEntry = std::function<void(WorkerContext&, AudioWorkerArgs)>;

    static constexpr int kHandshakeTimeoutMs = 5000;
    static constexpr int kInitTimeoutMs = 5000;
    static constexpr int kStartTimeoutMs = 6000;
    // A pause waits for the worker's "paused" (sent after its last chunk) as
    // long as the worker shows signs of work: a message, or processor time
    // gained by its thread (on a busy machine it may answer many seconds
    // late, and the tail it sends meanwhile is the user's last words). It
    // gives up once the worker showed none for kPauseTimeoutMs over at least
    // kPauseQuietPolls checks (a process held as a whole, or a main loop that
    // ran late, is no silent worker), or after kPauseLimitMs in all.
    static constexpr int kPauseTimeoutMs = 3000;
    static constexpr int kPauseLimitMs = 20000;
    static constexpr int kPausePollMs = 250;
    static constexpr int kPauseQuietPolls = 3;
    static constexpr int kKillDelayMs = 100;
    // A worker that has not ended this long after "stop" is detached.
    static constexpr int kJoinBoundMs = 2000;

    // logger: the extended recognition log (the worker keeps a debug log only
    // while it has a file). resolver: finds the speech engine library and ONNX
    // Runtime for the worker (none: this process's folders). entry: the
    // worker body (tests give scripted ones).
    explicit AudioEngineV3(std::shared_ptr<FileLogger> logger = {},
                           std::optional<RuntimePathResolver> resolver = std::nullopt, WorkerEntry entry = {},
                           QObject* parent = nullptr);
    ~AudioEngineV3() override;

    QFuture<void> warmup(std::optional<AudioEngineConfig> config = std::nullopt);
    QFuture<void> start(std::optional<AudioEngineConfig> config = std::nullopt);
    // Pauses capture. The future completes once the worker has answered
    // "paused": by then every chunk of the capture (the device's buffered
    // tail and the open segment) has reached the streams. It never fails; a
    // worker that stops showing signs of work (kPauseTimeoutMs), one that
    // has not answered within kPauseLimitMs, ends or is torn down completes
    // it too.
    QFuture<void> stopCapture();
    QFuture<void> reinit(const AudioEngineConfig& config);
    void applyConfig(const AudioEngineConfig& config);
    void setVadThreshold(double value);
    void setDiagnosticMode(bool enabled, int windowMs);
    QFuture<void> dispose();

    BroadcastStream<AudioChunk>& chunks() { return chunks_; }
    BroadcastStream<VadEvent>& vadEvents() { return vadEvents_; }
    BroadcastStream<AudioMetricsV3>& metrics() { return metrics_; }
    BroadcastStream<QString>& errors() { return errors_; }
    BroadcastStream<TimestampedPcm>& timestampedRawPcm() { return rawPcm_; }
    // The raw stream's sample arrays.
    int listenRawPcm(std::function<void(const QList<float>&)> onData, std::function<void()> onDone = {},
                     QObject* context = nullptr);

    bool isWarm() const { return warm_; }
    bool isCapturing() const { return capturing_; }
    bool hasWorker() const { return worker_ != nullptr; }
    const AudioEngineConfig& config() const { return config_; }

    // Decodes one worker message (also used by tests). Keys of the wrong type
    // raise AudioMessageTypeError.
    void handleMessage(const QVariantMap& message);

    // The support-directory path of the VAD model when that file exists.
    static std::optional<QString> vadModelPath();

private:
    using Done = std::function<void(std::exception_ptr)>;

    void warmupAsync(std::optional<AudioEngineConfig> config, Done done);
    void startAsync(std::optional<AudioEngineConfig> config, Done done);
    void reinitAsync(const AudioEngineConfig& config, Done done);
    void sendStart(Done done);
    // Completes a pending pause (the worker answered, ended or went away).
    void completePause();
    // Checks a pending pause every kPausePollMs and gives it up when the
    // worker went silent or the limit passed (see kPauseTimeoutMs).
    struct PauseWatch {
        std::shared_ptr<AudioCompletion> pause;
        qint64 sentAtMs = 0;
        qint64 lastSignMs = 0;         // the last check that saw the worker at work
        std::optional<qint64> cpuNs;  // its thread's processor time then
        quint64 messages = 0;          // workerMessages_ then
        int quietPolls = 0;            // checks since, none of them saw work
        bool saidLate = false;
    };
    void watchPause(PauseWatch watch);
    void spawnWorker(Done done);
    void teardown(Done done);
    // closedAtMs: the steady-clock time the worker was asked to stop.
    void reap(std::shared_ptr<WorkerPort> worker, std::chrono::steady_clock::time_point closedAt, Done done);
    void onWorkerMessage(const QVariantMap& message);
    void onWorkerError(const QString& text);
    void onWorkerExit();
    void send(const QVariantMap& message);
    AudioWorkerArgs buildArgs() const;
    std::optional<QString> resolve(const QString& fileName, const QString& folder) const;
    static QFuture<void> toFuture(const std::function<void(Done)>& op);

    std::shared_ptr<FileLogger> logger_;
    std::optional<RuntimePathResolver> resolver_;
    WorkerEntry entry_;

    std::shared_ptr<WorkerPort> worker_;
    QList<QMetaObject::Connection> connections_;
    std::shared_ptr<AudioCompletion> handshake_;
    std::shared_ptr<AudioCompletion> pendingInit_;
    std::shared_ptr<AudioCompletion> pendingStart_;
    std::shared_ptr<AudioCompletion> pendingPause_;
    std::shared_ptr<AudioCompletion> warming_;
    std::shared_ptr<AudioCompletion> starting_;

    AudioEngineConfig config_;
    AudioEngineConfig workerConfig_;  // what the worker was last given
    bool warm_ = false;
    bool capturing_ = false;
    std::optional<QString> initDeviceId_;
    bool initDenoise_ = true;
    bool firstRawLogged_ = false;
    // Every message the worker sent: a pause's sign of work.
    quint64 workerMessages_ = 0;

    BroadcastStream<AudioChunk> chunks_;
    BroadcastStream<VadEvent> vadEvents_;
    BroadcastStream<AudioMetricsV3> metrics_;
    BroadcastStream<QString> errors_;
    BroadcastStream<TimestampedPcm> rawPcm_;
};

}  // namespace varnel
