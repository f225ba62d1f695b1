#pragma once

#include "audio/AudioChunk.h"
#include "core/WorkerPort.h"
#include "stt/SttEngine.h"
#include "stt/SttIsolate.h"

#include <QFuture>
#include <QPromise>
#include <QString>
#include <QVariantMap>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace varnel {

// The live recogniser as the main loop sees it: an SttEngine whose real
// engine runs in a worker thread of its own (SttIsolate). Calls become
// command maps, sent in call order (queued until the worker has announced
// itself); endSegment, endStream, cancelStream and dispose complete on the
// worker's acknowledgement and fail with StateError "[IsolateSttEngine] …";
// the worker's results are republished, in order, on this object's streams.
// Not thread-safe: everything happens on the loop that created it.
//
// The main side never touches the worker's engine or native handles.
// dispose asks the worker to dispose its engine, waits for that at most
// kDisposeAckTimeoutMs, then lets the worker go: a worker still inside a
// call finishes it, disposes its engine on its own thread and ends.
class IsolateSttEngine : public SttEngine {
    Q_OBJECT
public:
    using Spawner = std::function<std::unique_ptr<WorkerPort>(const QString& name, WorkerPort::Body body)>;

    static constexpr int kDisposeAckTimeoutMs = 5000;
    // An engine slower than real time: at most this much audio waits in the
    // worker's queue. What comes after it is held here, in pieces of at
    // most a second (kept apart at a final chunk), and goes to the worker as
    // the queue drains, all of it before an endSegment or endStream, so the
    // final hears every word. Memory is the audio itself, bounded by the
    // recording's own limit.
    static constexpr int kMaxQueuedAudioSeconds = 30;
    static constexpr qint64 kMaxQueuedSamples = qint64(kMaxQueuedAudioSeconds) * 16000;
    static constexpr qint64 kHeldPieceSamples = 16000;
    // A non-final chunk ending in this much of a pause (AudioChunk::pauseMs)
    // nudges the worker (its engine's pause interrupt): the whisper family's
    // capture sends one at 64 ms of a pause; the first chunk with speech
    // after it nudges the engine's resume interrupt (SttIsolate's rule).
    static constexpr int kPauseNudgeMs = SttIsolate::kPauseNudgeMs;
    static constexpr float kSpeechProbability = SttIsolate::kSpeechProbability;

    // create: builds the engine inside the worker (none: the factory's
    // place, which fails until the factory exists). spawn: starts the
    // thread (none: WorkerPort::spawn); tests inject both.
    IsolateSttEngine(SttEngineType type, QString assetsBaseDir, std::optional<QString> whisperModelId = std::nullopt,
                     SttIsolate::EngineCreator create = {}, Spawner spawn = {}, QObject* parent = nullptr);
    ~IsolateSttEngine() override;

    // The first call starts the worker; every later call returns the same
    // future, whatever configuration it is given, also after a failure.
    QFuture<void> init(const EngineConfig& config) override;
    void startStream() override;
    void pushAudio(const AudioChunk& chunk) override;
    QFuture<void> endSegment() override;
    QFuture<void> endStream() override;
    QFuture<void> cancelStream() override;
    void cutPreview() override { interruptPreview(); }
    // Never fails. Before init: nothing happens, the streams stay open.
    QFuture<void> dispose() override;

    QString name() const override;
    // The worker's engine is up: initialised and the worker not ended.
    bool isReady() const override { return initialised_ && !ended_; }
    bool usingMlx() const override { return reportedMlx_; }
    // Raises the worker's engine's final abort flag at once, ahead of every
    // queued command; false when its engine has none.
    bool abortFinal() override;

    const QString& assetsBaseDir() const { return assetsBaseDir_; }
    const std::optional<QString>& whisperModelId() const { return whisperModelId_; }
    bool isInitialised() const { return initialised_; }
    bool hasWorker() const { return worker_ != nullptr; }
    // True once the worker could not be started or has ended without being
    // disposed (a failed engine load ends it): from then on every command
    // fails at once and audio is dropped, never queued.
    bool hasEnded() const { return ended_ && !disposeFuture_; }
    // Lets an ended worker go and starts a fresh one with the configuration
    // of the first init; the future is the fresh init. Fails at once unless
    // hasEnded.
    QFuture<void> restart();
    // The configuration of the first init (none before it).
    const std::optional<EngineConfig>& initConfig() const { return config_; }
    // The audio (samples) sent to the worker and not yet taken, and the
    // audio held here behind it.
    qint64 queuedSamples() const;
    qint64 heldSamples() const;

private:
    struct Queued {
        QVariantMap message;
        std::optional<qint64> ackId;
    };

    QString prefix() const;  // "[stt-isolate:<type>] "
    void spawn(const EngineConfig& config);
    void handleMessage(const QVariantMap& message);
    void onWorkerExit();
    void sendOrQueue(const QVariantMap& message);
    bool workerTakesAudio() const;
    void sendChunk(const AudioChunk& chunk);
    void hold(const AudioChunk& chunk);
    // Sends held audio while the queue has room (all: every piece).
    void releaseHeld(bool all);
    QFuture<void> sendAcked(const QString& cmd);
    void interruptPreview();
    void forward(const Queued& command);
    void settle(qint64 ackId, QFuture<QVariantMap> answer);
    void failAck(qint64 ackId, const QString& message);
    bool initPending() const { return initPromise_ != nullptr; }
    void completeInit();
    void failInit(std::exception_ptr error);
    void finishDispose(const QString& error);
    void markEnded(const QString& why);

    QString assetsBaseDir_;
    std::optional<QString> whisperModelId_;
    SttIsolate::EngineCreator create_;
    Spawner spawn_;

    std::optional<QString> reportedName_;
    std::unique_ptr<WorkerPort> worker_;
    QList<QMetaObject::Connection> workerConnections_;
    bool commandPortKnown_ = false;
    bool initialised_ = false;
    bool behind_ = false;  // the worker's last backlog said behind
    bool reportedMlx_ = false;
    bool abortsFinal_ = false;
    bool ended_ = false;
    bool dropLogged_ = false;
    std::optional<EngineConfig> config_;
    std::shared_ptr<QPromise<void>> initPromise_;  // while init is pending
    std::optional<QFuture<void>> initFuture_;
    std::vector<Queued> queued_;
    std::vector<AudioChunk> held_;
    bool holdLogged_ = false;
    // A pause nudge went out and no chunk with speech since (this stream).
    bool pauseNudged_ = false;
    qint64 nextAckId_ = 0;
    std::map<qint64, std::shared_ptr<QPromise<void>>> pendingAcks_;
    std::shared_ptr<QPromise<void>> disposePromise_;
    std::optional<QFuture<void>> disposeFuture_;
};

}  // namespace varnel
