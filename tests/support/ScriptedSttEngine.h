#pragma once

#include "audio/AudioChunk.h"
#include "stt/DecodeInterrupt.h"
#include "stt/SttEngine.h"
#include "stt/SttIsolate.h"

#include <QFuture>
#include <QList>
#include <QPromise>
#include <QStringList>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace varnel::test {

// A gate that scripted calls wait on until a test opens it (any thread).
class Latch {
public:
    void open();
    void wait();
    bool isOpen() const;

private:
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    bool open_ = false;
};

// What scripted engines did, in call order, with the thread of each call.
// Shared between the test and the engines; thread-safe.
class ScriptedJournal {
public:
    struct Entry {
        QString call;
        std::thread::id thread;
        int chunk = -1;  // pushAudio: the chunk's frameCount
    };
    void record(const QString& call, int chunk = -1);
    QList<Entry> entries() const;
    QStringList calls() const;
    int count(const QString& call) const;
    // Blocks (up to timeoutMs) until call has been recorded n times.
    bool waitFor(const QString& call, int n = 1, int timeoutMs = 30000) const;

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable cv_;
    QList<Entry> entries_;
};

class ScriptedSttEngine;

// How a scripted engine behaves. An action runs inside its call, on the
// engine's thread, and may emit results, throw, block on a latch, or return
// a future that finishes later. Calls without an action succeed at once.
// Action keys: "create" (before the engine exists; the engine is null),
// "init", "startStream", "pushAudio", "endSegment", "endStream",
// "cancelStream", "dispose".
struct ScriptedSttEngineScript {
    using Action = std::function<QFuture<void>(ScriptedSttEngine* engine)>;
    using ChunkAction = std::function<void(ScriptedSttEngine& engine, const AudioChunk& chunk)>;

    QString name;                             // empty: the registry's display name
    bool usingMlx = false;
    std::optional<SttEngineType> createdType;  // the engine a fallback created
    std::map<QString, Action> actions;
    ChunkAction onChunk;  // after the "pushAudio" action
    // The engine's final abort flag (none: it cannot abort its final).
    std::shared_ptr<DecodeInterrupt> finalAbort;
    std::shared_ptr<ScriptedJournal> journal = std::make_shared<ScriptedJournal>();
};

// An SttEngine driven by a script, for tests of whatever drives an engine
// (the engine worker, the dictation flow).
class ScriptedSttEngine : public SttEngine {
    Q_OBJECT
public:
    using Action = ScriptedSttEngineScript::Action;

    ScriptedSttEngine(SttEngineType type, std::shared_ptr<ScriptedSttEngineScript> script);
    ~ScriptedSttEngine() override;

    // The creation function of an engine worker: runs "create", builds the
    // engine and awaits its init.
    static SttIsolate::EngineCreator creator(std::shared_ptr<ScriptedSttEngineScript> script);

    QFuture<void> init(const EngineConfig& config) override;
    void startStream() override;
    void pushAudio(const AudioChunk& chunk) override;
    QFuture<void> endSegment() override;
    QFuture<void> endStream() override;
    QFuture<void> cancelStream() override;
    QFuture<void> dispose() override;
    QString name() const override;
    bool isReady() const override { return *ready_ && !resultsAreClosed(); }
    bool usingMlx() const override { return script_->usingMlx; }
    std::shared_ptr<DecodeInterrupt> finalAbortInterrupt() const override { return script_->finalAbort; }

    void emitPartial(const PartialResult& result) { publishPartial(result); }
    void emitFinal(const FinalResult& result) { publishFinal(result); }
    void emitBacklog(bool behind, qint64 backlogMs) { publishBacklog(behind, backlogMs); }
    static FinalResult finalResult(const QString& text);
    static PartialResult partialResult(const QString& text);

    // Ready-made actions.
    static Action throwing(const QString& message);
    static Action blockingOn(std::shared_ptr<Latch> latch);
    static Action emittingFinal(const QString& text);
    static Action failing(const QString& message);  // a future that fails
    static Action never();                          // a future that never finishes

private:
    QFuture<void> run(const QString& call);

    std::shared_ptr<ScriptedSttEngineScript> script_;
    QList<std::shared_ptr<QPromise<void>>> unfinished_;
    std::shared_ptr<bool> ready_ = std::make_shared<bool>(false);  // init completed
};

}  // namespace varnel::test
