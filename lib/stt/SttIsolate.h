#pragma once

#include "audio/AudioChunk.h"
#include "stt/SttWorkerArgs.h"

#include <QFuture>
#include <QMetaObject>
#include <QObject>
#include <QVariant>
#include <QVariantMap>
#include <functional>
#include <memory>

class QEventLoop;

namespace varnel {

class FfiLoader;
class SttEngine;
class WorkerContext;

// The engine worker: one live recogniser on a thread of its own, with its
// own event loop, library loader and engine. It talks to its proxy
// (IsolateSttEngine) only through maps on its port:
//   first {"type":"commandPort"}; then {"type":"inited","name","usingMlx"}
//   or {"type":"error","message"} (and the worker ends); then "partial" and
//   "final" ({"result": the result object}) in publication order, and "ack"
//   / "ackError" for the commands that carried an "ackId". An exception
//   that escapes a handler on the worker's loop is caught there and
//   reported as {"type":"isolateError","error"}; the worker goes on.
// Commands ("cmd"): startStream, pushAudio ("chunk": AudioChunk),
// endSegment, endStream, cancelStream, dispose; each starts when it
// arrives, none waits for the one before.
// The worker ends after "dispose", after a failed creation, and once its
// port is closed (then it disposes its engine itself first).
class SttIsolate {
public:
    // Creates and initialises the engine on the worker's thread.
    using EngineCreator = std::function<QFuture<std::shared_ptr<SttEngine>>(const SttWorkerArgs&, FfiLoader&)>;

    // WorkerPort::nudge kinds: a chunk ending in a pause was just sent; the
    // first chunk with speech after one is about to be.
    static constexpr int kNudgePause = 0;
    static constexpr int kNudgeSpeech = 1;
    // The final's decode in flight is no longer awaited (a cancel, the hang
    // guard): its abort flag goes up.
    static constexpr int kNudgeAbortFinal = 2;
    // The nudges' rule, which the proxy follows as it sends each chunk and
    // the engine again as it takes it, so the engine lowers the resume
    // interrupt at the chunk that raised it, not at older speech still
    // queued: a non-final chunk ending in kPauseNudgeMs of a pause
    // (AudioChunk::pauseMs) nudges the pause; the first chunk with speech
    // after one (paused) nudges the speech.
    static constexpr int kPauseNudgeMs = 50;
    static constexpr float kSpeechProbability = 0.45f;
    static bool endsInPause(const AudioChunk& chunk) {
        return !chunk.isFinal && chunk.pauseMs(kSpeechProbability) >= kPauseNudgeMs;
    }
    static bool resumesSpeech(const AudioChunk& chunk, bool paused) {
        return paused && chunk.hasSpeech(kSpeechProbability);
    }

    // The worker entry: runs until the worker ends.
    static void main(WorkerContext& ctx, const SttWorkerArgs& args, const EngineCreator& create);

    // The creator used when none is given: the worker's own factory, built
    // with its library loader, creates the engine (with fallback). The engine
    // writes its debug lines to the process's debug log, when one is
    // registered.
    static EngineCreator factoryCreator();
    // A creator that never builds an engine.
    static EngineCreator unavailableCreator();

    ~SttIsolate();

private:
    SttIsolate(WorkerContext& ctx, QEventLoop& loop, std::shared_ptr<FfiLoader> loader);
    void start(const SttWorkerArgs& args, const EngineCreator& create);
    void onCreated(std::shared_ptr<SttEngine> engine);
    void onArrival();
    void handleCommand(const QVariantMap& message);
    void ackWhenDone(QFuture<void> call, const QString& cmd, const QVariant& ackId);
    void commandFailed(const QString& cmd, const QVariant& ackId, const QString& error);
    void stopForwarding();
    void finish();
    void end();

    WorkerContext& ctx_;
    QEventLoop& loop_;
    std::shared_ptr<FfiLoader> loader_;
    QObject context_;  // continuations and wake-ups run on the worker's loop
    std::shared_ptr<SttEngine> engine_;
    QList<QMetaObject::Connection> forwarding_;
    bool serving_ = false;
    bool disposing_ = false;
    bool ended_ = false;
};

}  // namespace varnel
