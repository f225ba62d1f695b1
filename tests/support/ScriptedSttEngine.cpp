/*
 * A speech engine whose calls do what a test's script says. Each engine call first records itself
 * in the journal and then looks up its action by name, so a test can wait for the journal entry
 * while the action is still blocked on a latch. The script and its journal are shared between the
 * test and the engines made from it. The journal and the latch lock internally, but the script's
 * action map does not, so it should be filled in before an engine runs.
 */
#include "support/ScriptedSttEngine.h"

#include "core/Async.h"
#include "core/Errors.h"
#include "stt/SttEngineRegistry.h"

#include <chrono>

namespace varnel::test {

// There is no way to close it again: once open, current and later waits all pass.
void Latch::open() {
    std::lock_guard<std::mutex> lock(mutex_);
    open_ = true;
    cv_.notify_all();
}

void Latch::wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    // The predicate lets a wait that begins after open() return at once and ignores spurious
    // wakeups.
    cv_.wait(lock, [this] { return open_; });
}

bool Latch::isOpen() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return open_;
}

void ScriptedJournal::record(const QString& call, int chunk) {
    std::lock_guard<std::mutex> lock(mutex_);
    // The id is that of the calling thread, so a test can check which thread the engine was driven
    // on.
    entries_.append({call, std::this_thread::get_id(), chunk});
    cv_.notify_all();
}

QList<ScriptedJournal::Entry> ScriptedJournal::entries() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return entries_;
}

QStringList ScriptedJournal::calls() const {
    std::lock_guard<std::mutex> lock(mutex_);
    QStringList out;
    for (const auto& e : entries_) out << e.call;
    return out;
}

int ScriptedJournal::count(const QString& call) const {
    std::lock_guard<std::mutex> lock(mutex_);
    int n = 0;
    for (const auto& e : entries_) n += e.call == call ? 1 : 0;
    return n;
}

bool ScriptedJournal::waitFor(const QString& call, int n, int timeoutMs) const {
    std::unique_lock<std::mutex> lock(mutex_);
    // Counts from the start of the journal, so calls recorded before the wait count too. The loop
    // is written out because count() would lock the mutex that is already held here.
    return cv_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
        int seen = 0;
        for (const auto& e : entries_) seen += e.call == call ? 1 : 0;
        return seen >= n;
    });
}

ScriptedSttEngine::ScriptedSttEngine(SttEngineType type, std::shared_ptr<ScriptedSttEngineScript> script)
    : SttEngine(type), script_(std::move(script)) {}

ScriptedSttEngine::~ScriptedSttEngine() = default;

SttIsolate::EngineCreator ScriptedSttEngine::creator(std::shared_ptr<ScriptedSttEngineScript> script) {
    return [script](const SttWorkerArgs& args, FfiLoader&) -> QFuture<std::shared_ptr<SttEngine>> {
        script->journal->record(QStringLiteral("create"));
        auto it = script->actions.find(QStringLiteral("create"));
        // The future this action returns is not awaited; only throwing or blocking in it affects
        // creation. It gets a null engine.
        if (it != script->actions.end()) it->second(nullptr);
        auto engine = std::make_shared<ScriptedSttEngine>(script->createdType.value_or(args.type), script);
        // The continuation holds the engine, which keeps it alive until init finishes. Taking the
        // future rather than nothing makes it run after a failed init as well, where
        // waitForFinished() rethrows and so fails the creation future.
        return engine->init(args.config).then([engine](QFuture<void> f) -> std::shared_ptr<SttEngine> {
            f.waitForFinished();
            return engine;
        });
    };
}

// An exception thrown by an action passes straight through to whoever made the engine call.
// startStream() and pushAudio() drop the returned future, so a failed or unfinished one goes
// unnoticed there.
QFuture<void> ScriptedSttEngine::run(const QString& call) {
    auto it = script_->actions.find(call);
    if (it == script_->actions.end()) return readyFuture();
    return it->second(this);
}

QFuture<void> ScriptedSttEngine::init(const EngineConfig&) {
    script_->journal->record(QStringLiteral("init"));
    QFuture<void> done = run(QStringLiteral("init"));
    // The continuation holds the flag itself instead of the engine pointer, so it does not depend
    // on the engine's lifetime. A failed init skips it and leaves isReady() false.
    done.then(QtFuture::Launch::Sync, [ready = ready_] { *ready = true; });
    return done;
}

void ScriptedSttEngine::startStream() {
    script_->journal->record(QStringLiteral("startStream"));
    run(QStringLiteral("startStream"));
}

void ScriptedSttEngine::pushAudio(const AudioChunk& chunk) {
    script_->journal->record(QStringLiteral("pushAudio"), chunk.frameCount);
    run(QStringLiteral("pushAudio"));
    // Skipped when the action above throws.
    if (script_->onChunk) script_->onChunk(*this, chunk);
}

QFuture<void> ScriptedSttEngine::endSegment() {
    script_->journal->record(QStringLiteral("endSegment"));
    return run(QStringLiteral("endSegment"));
}

QFuture<void> ScriptedSttEngine::endStream() {
    script_->journal->record(QStringLiteral("endStream"));
    return run(QStringLiteral("endStream"));
}

QFuture<void> ScriptedSttEngine::cancelStream() {
    script_->journal->record(QStringLiteral("cancelStream"));
    return run(QStringLiteral("cancelStream"));
}

QFuture<void> ScriptedSttEngine::dispose() {
    script_->journal->record(QStringLiteral("dispose"));
    QFuture<void> f = run(QStringLiteral("dispose"));
    // Closed after the action has run, so that a dispose action can still emit results, but
    // without waiting for the future it returned.
    closeResults();
    return f;
}

QString ScriptedSttEngine::name() const {
    return script_->name.isEmpty() ? SttEngineRegistry::displayName(engineType()) : script_->name;
}

FinalResult ScriptedSttEngine::finalResult(const QString& text) {
    using namespace std::chrono;
    return {text, 0.9, 0us, 1s, 0us, SttDecodeType::greedy, {}, {}};
}

PartialResult ScriptedSttEngine::partialResult(const QString& text) { return {text, 0.5, false, std::nullopt, std::nullopt}; }

// Throws inside the call itself, unlike failing(), which returns normally with a failed future.
ScriptedSttEngine::Action ScriptedSttEngine::throwing(const QString& message) {
    return [message](ScriptedSttEngine*) -> QFuture<void> { throw StateError(message); };
}

// Holds the engine's thread, not just the future, until the test opens the latch.
ScriptedSttEngine::Action ScriptedSttEngine::blockingOn(std::shared_ptr<Latch> latch) {
    return [latch](ScriptedSttEngine*) {
        latch->wait();
        return readyFuture();
    };
}

ScriptedSttEngine::Action ScriptedSttEngine::emittingFinal(const QString& text) {
    return [text](ScriptedSttEngine* e) {
        // The result goes out before the call returns its finished future. This needs an engine,
        // so it cannot serve as the "create" action.
        e->emitFinal(finalResult(text));
        return readyFuture();
    };
}

ScriptedSttEngine::Action ScriptedSttEngine::failing(const QString& message) {
    return [message](ScriptedSttEngine*) {
        return failedFuture<void>(std::make_exception_ptr(StateError(message)));
    };
}

ScriptedSttEngine::Action ScriptedSttEngine::never() {
    return [](ScriptedSttEngine* e) {
        auto p = std::make_shared<QPromise<void>>();
        p->start();
        // Destroying an unfinished QPromise cancels and finishes its future, so the engine keeps
        // the promise for as long as it lives.
        e->unfinished_ << p;
        return p->future();
    };
}

}  // namespace varnel::test
