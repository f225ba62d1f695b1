/*
 * Presents a speech recogniser running in a worker as an ordinary engine on the caller's side.
 * init starts the worker, and commands given before it announces "commandPort" wait in queued_ and
 * are then forwarded in order. Audio enters through pushAudio, which bounds the samples waiting in
 * the port and keeps the excess in held_ until more audio arrives or the segment or stream ends.
 * Results, backlog state and the outcome of init come back through handleMessage, while
 * acknowledged commands settle promises kept in pendingAcks_. After the worker ends, commands are
 * dropped or failed until restart starts another.
 */
#include "stt/IsolateSttEngine.h"

#include "audio/AudioChunk.h"
#include "core/AppLog.h"
#include "core/AppPaths.h"
#include "core/Async.h"
#include "core/Errors.h"
#include "runtime/LibraryFolders.h"
#include "stt/SttEngineRegistry.h"

#include <QTimer>
#include <utility>

namespace varnel {

namespace {
const QString kMessageType = QStringLiteral("type");
const QString kProxy = QStringLiteral("[IsolateSttEngine] ");


QVariantMap isolateCommand(const QString& cmd) { return {{QStringLiteral("cmd"), cmd}}; }
}  // namespace

// Either callable may be empty, and a default then takes its place. No worker is started here;
// that waits for init.
IsolateSttEngine::IsolateSttEngine(SttEngineType type, QString assetsBaseDir, std::optional<QString> whisperModelId,
                                   SttIsolate::EngineCreator create, Spawner spawn, QObject* parent)
    : SttEngine(type, parent),
      assetsBaseDir_(std::move(assetsBaseDir)),
      whisperModelId_(std::move(whisperModelId)),
      create_(create ? std::move(create) : SttIsolate::factoryCreator()),
      spawn_(spawn ? std::move(spawn) : Spawner(&WorkerPort::spawn)) {}

IsolateSttEngine::~IsolateSttEngine() {
    // There is no worker if init was not called, if spawning failed, or once finishDispose has let
    // it go.
    if (!worker_) return;
    // Dropped without dispose: the worker disposes its engine itself.
    for (const auto& c : workerConnections_) disconnect(c);
    worker_->abandon();
}

QString IsolateSttEngine::prefix() const {
    return QStringLiteral("[stt-isolate:") + enumName(engineType()) + QStringLiteral("] ");
}

QString IsolateSttEngine::name() const {
    // Set by the worker's "inited" message; until then the registry's name is shown. restart
    // leaves it in place.
    if (reportedName_) return *reportedName_;
    return SttEngineRegistry::displayName(engineType());
}

QFuture<void> IsolateSttEngine::init(const EngineConfig& config) {
    // A repeated call gets the first call's future, even a failed one, and its config is ignored.
    // Only restart clears the way for another start.
    if (initFuture_) return *initFuture_;
    config_ = config;
    initPromise_ = std::make_shared<QPromise<void>>();
    initPromise_->start();
    initFuture_ = initPromise_->future();
    QFuture<void> future = *initFuture_;
    // A failed spawn settles the promise inside this call, so the returned future may already
    // carry the error.
    spawn(config);
    return future;
}

void IsolateSttEngine::spawn(const EngineConfig& config) {
    SttWorkerArgs args;
    args.type = engineType();
    args.config = config;
    args.assetsBaseDir = assetsBaseDir_;
    args.whisperModelId = whisperModelId_;
    args.spillDirectory = AppPaths::sessionsCacheDir();
    args.llamaFolder = LibraryFolders::llama();
    args.whisperFolder = LibraryFolders::whisper();
    args.sttFolder = LibraryFolders::stt();
    try {
        // The worker's entry function captures copies of the arguments and of the creator;
        // capturing create_ directly would capture this object instead.
        SttIsolate::EngineCreator create = create_;
        worker_ = spawn_(QStringLiteral("stt-isolate:") + enumName(engineType()),
                         [args, create](WorkerContext& ctx) { SttIsolate::main(ctx, args, create); });
        // A spawner that returns null takes the same path as one that throws.
        if (!worker_) throw StateError(QStringLiteral("no worker was started"));
    } catch (...) {
        const QString error = currentErrorText();
        AppLog::debugPrint(prefix() + QStringLiteral("spawn failed: ") + error);
        worker_.reset();
        failInit(std::current_exception());
        // Nothing will ever answer what was queued for the worker.
        markEnded(QStringLiteral("the worker could not be started: ") + error);
        return;
    }
    WorkerPort* port = worker_.get();
    workerConnections_ << connect(port, &WorkerPort::message, this, &IsolateSttEngine::handleMessage);
    workerConnections_ << connect(port, &WorkerPort::finished, this, &IsolateSttEngine::onWorkerExit);
}

void IsolateSttEngine::handleMessage(const QVariantMap& message) {
    const QString type = message.value(kMessageType).toString();
    if (type == QLatin1String("commandPort")) {
        // onWorkerExit sets the flag as well, so an announcement after that is ignored too.
        if (commandPortKnown_) return;
        commandPortKnown_ = true;
        // The flag is already set and the queue is moved to a local, so a command issued during
        // this loop goes to the port and cannot change the vector being walked.
        std::vector<Queued> queued = std::move(queued_);
        queued_.clear();
        for (const Queued& q : queued) forward(q);
    } else if (type == QLatin1String("inited")) {
        const QVariant name = message.value(QStringLiteral("name"));
        // A missing or null name keeps what name() returned before.
        if (name.isValid() && !name.isNull()) reportedName_ = name.toString();
        reportedMlx_ = message.value(QStringLiteral("usingMlx")).toBool();
        abortsFinal_ = message.value(QStringLiteral("abortsFinal")).toBool();
        initialised_ = true;
        completeInit();
    } else if (type == QLatin1String("error")) {
        // Once init is settled this message has no effect, whereas "isolateError" below is logged
        // at any time.
        if (initPending()) {
            failInit(std::make_exception_ptr(StateError(kProxy + message.value(QStringLiteral("message")).toString())));
        }
    } else if (type == QLatin1String("partial")) {
        const QVariant r = message.value(QStringLiteral("result"));
        if (r.canConvert<PartialResult>()) publishPartial(r.value<PartialResult>());
    } else if (type == QLatin1String("final")) {
        const QVariant r = message.value(QStringLiteral("result"));
        if (r.canConvert<FinalResult>()) publishFinal(r.value<FinalResult>());
    } else if (type == QLatin1String("backlog")) {
        behind_ = message.value(QStringLiteral("behind")).toBool();
        publishBacklog(behind_, message.value(QStringLiteral("backlogMs")).toLongLong());
    } else if (type == QLatin1String("isolateError")) {
        const QString error = message.value(QStringLiteral("error")).toString();
        // This does not mark the worker as ended; that happens when its finished signal reaches
        // onWorkerExit.
        AppLog::debugPrint(prefix() + QStringLiteral("изолят упал: ") + error);
        if (initPending()) failInit(std::make_exception_ptr(StateError(kProxy + error)));
    }
    // anything else is ignored
}

void IsolateSttEngine::onWorkerExit() {
    // Acknowledged commands still outstanding have been failed by the port
    // by now, after every answer the worker sent before it ended.
    if (!disposeFuture_) ended_ = true;
    // A worker gone while behind says no more: its backlog went with it.
    if (std::exchange(behind_, false)) publishBacklog(false, 0);
    if (!commandPortKnown_) {  // ended before it announced itself: nothing queued can be answered
        std::vector<Queued> queued = std::move(queued_);
        queued_.clear();
        for (const Queued& q : queued) {
            // Queued entries without an id, such as audio, have no one waiting and are simply
            // discarded.
            if (q.ackId) failAck(*q.ackId, kProxy + QStringLiteral("изолят завершился неожиданно до init"));
        }
        commandPortKnown_ = true;  // later commands go to the ended port and fail at once
    }
    // Init was settled when "inited" arrived, so only a worker that ended before that can leave it
    // pending.
    if (initialised_) return;
    AppLog::debugPrint(prefix() + QStringLiteral("изолят завершился до готовности"));
    if (initPending()) {
        failInit(std::make_exception_ptr(StateError(kProxy + QStringLiteral("изолят завершился неожиданно до init"))));
    }
}

// Carries commands that no one waits on. They are sent if the worker has announced itself, queued
// if it has not, and dropped once it has ended or while a dispose is waiting for the announcement.
void IsolateSttEngine::sendOrQueue(const QVariantMap& message) {
    if (ended_) {
        // One line per worker is enough, since audio would otherwise log a drop for every chunk;
        // restart resets the flag.
        if (!dropLogged_) {
            dropLogged_ = true;
            AppLog::debugPrint(prefix() + QStringLiteral("worker has ended — ") +
                               message.value(QStringLiteral("cmd")).toString() + QStringLiteral(" and what follows dropped"));
        }
    } else if (commandPortKnown_ && worker_) {
        // The port can be finished before its signal has reached onWorkerExit. Setting ended_ here
        // sends the second call into the drop branch, so the recursion is one level deep.
        if (worker_->isFinished()) {
            ended_ = true;
            sendOrQueue(message);  // logs the drop once
            return;
        }
        worker_->send(message);
    } else if (!disposeFuture_) {
        queued_.push_back({message, std::nullopt});
    }
}

// Used when spawning fails: with no port there is no finished signal to set ended_, so the
// acknowledged commands queued before init are failed here.
void IsolateSttEngine::markEnded(const QString& why) {
    ended_ = true;
    std::vector<Queued> queued = std::move(queued_);
    queued_.clear();
    for (const Queued& q : queued) {
        if (q.ackId) failAck(*q.ackId, kProxy + why);
    }
}

QFuture<void> IsolateSttEngine::restart() {
    // The config comes from the earlier init, so an engine that was not initialised cannot be
    // restarted. The refusal arrives through the future, not as a throw.
    if (!hasEnded() || !config_) {
        return failedFuture<void>(std::make_exception_ptr(StateError(kProxy + QStringLiteral("nothing to restart"))));
    }
    AppLog::debugPrint(prefix() + QStringLiteral("worker has ended — starting a fresh one"));
    // Cut first, so that nothing the old worker still delivers can alter the state reset below.
    for (const auto& c : workerConnections_) disconnect(c);
    workerConnections_.clear();
    if (std::unique_ptr<WorkerPort> old = std::move(worker_)) {
        old->abandon();
        old.release()->deleteLater();  // this may run inside the port's own delivery
    }
    // The map is emptied before any promise settles, so a continuation that issues a new command
    // does not disturb the loop.
    for (auto& [id, promise] : std::exchange(pendingAcks_, {})) {
        promise->setException(std::make_exception_ptr(StateError(kProxy + QStringLiteral("the worker has ended"))));
        promise->finish();
    }
    // Acknowledged entries can go without failAck here, because their promises were in
    // pendingAcks_ and have just been failed.
    queued_.clear();
    held_.clear();
    commandPortKnown_ = false;
    initialised_ = false;
    ended_ = false;
    dropLogged_ = false;
    initPromise_.reset();
    // init would return this old future without spawning if it were still set.
    initFuture_.reset();
    // A copy, because init assigns config_ from the reference it is given.
    const EngineConfig config = *config_;
    return init(config);
}

void IsolateSttEngine::startStream() {
    // Audio held back for an earlier stream must not run into this one. Resetting holdLogged_
    // allows the slowness line once per stream.
    held_.clear();
    pauseNudged_ = false;
    holdLogged_ = false;
    sendOrQueue(isolateCommand(QStringLiteral("startStream")));
}

bool IsolateSttEngine::workerTakesAudio() const {
    // isFinished() is asked as well because ended_ is set only once the exit has been delivered or
    // a send has noticed it.
    return commandPortKnown_ && worker_ && !ended_ && !worker_->isFinished();
}

void IsolateSttEngine::sendChunk(const AudioChunk& chunk) {
    QVariantMap m = isolateCommand(QStringLiteral("pushAudio"));
    m.insert(QStringLiteral("chunk"), QVariant::fromValue(chunk));
    // Speech after a pause makes the final's early decode at that pause
    // stale: it is cut before this chunk queues behind it. A chunk that ends
    // in a pause may start that decode: a preview in flight would only hold
    // it up. The nudges go first, so the engine's taking of the chunk always
    // comes after them; the rule runs on every chunk, as the engine's does.
    const bool takes = workerTakesAudio();
    const bool resumes = SttIsolate::resumesSpeech(chunk, pauseNudged_);
    if (resumes) pauseNudged_ = false;
    if (resumes && takes) worker_->nudge(SttIsolate::kNudgeSpeech);
    // When a chunk both resumes speech and ends in a pause, the flag cleared above is set again
    // and the speech nudge precedes the pause nudge.
    if (SttIsolate::endsInPause(chunk)) {
        pauseNudged_ = true;
        if (takes) worker_->nudge(SttIsolate::kNudgePause);
    }
    if (takes) {
        // The sample count travels as the message's weight, the unit in which pushAudio compares
        // queuedWeight() with kMaxQueuedSamples.
        worker_->send(m, chunk.samples.size());
    } else {
        sendOrQueue(m);
    }
}

void IsolateSttEngine::pushAudio(const AudioChunk& chunk) {
    if (ended_) held_.clear();  // an ended worker keeps nothing (sendOrQueue says so once)
    // A direct send needs held_ to be empty, or this chunk would overtake older audio. While the
    // worker takes no audio the limit is not applied, and sendOrQueue decides whether the chunk is
    // queued or dropped.
    if (held_.empty() && (!workerTakesAudio() || worker_->queuedWeight() + chunk.samples.size() <= kMaxQueuedSamples)) {
        sendChunk(chunk);
        return;
    }
    hold(chunk);
    // Held audio moves on only here and at the end of a segment or stream; no timer or message
    // from the worker releases it.
    releaseHeld(false);
}

void IsolateSttEngine::hold(const AudioChunk& chunk) {
    if (!holdLogged_) {
        holdLogged_ = true;
        AppLog::debugPrint(prefix() + QStringLiteral("the recogniser is slower than real time: ") +
                           QString::number(kMaxQueuedAudioSeconds) +
                           QStringLiteral(" s of audio wait for it — the rest is held for the final"));
    }
    AudioChunk* last = held_.empty() ? nullptr : &held_.back();
    // Small chunks are joined into larger pieces. A final chunk may be appended but closes its
    // piece, and a chunk with a gap starts a new one, since the flag would be lost in the join.
    if (last && !last->isFinal && !chunk.hasGap && last->samples.size() + chunk.samples.size() <= kHeldPieceSamples) {
        // The copies beside the samples stay sample for sample, or go.
        const bool unsuppressedPaired = !last->unsuppressed.isEmpty() && !chunk.unsuppressed.isEmpty();
        const bool probabilitiesPaired = !last->speechProbabilities.isEmpty() && !chunk.speechProbabilities.isEmpty();
        if (unsuppressedPaired) {
            last->unsuppressed.append(chunk.unsuppressed);
        } else if (!last->unsuppressed.isEmpty() || !chunk.unsuppressed.isEmpty()) {
            // Must run before samples grows below. With 1600 held samples lacking a copy and an
            // 800-sample chunk that has one, 1600 are filled in and 800 appended, matching the
            // 2400 samples afterwards.
            if (last->unsuppressed.isEmpty()) last->unsuppressed = last->samples;
            last->unsuppressed.append(chunk.unsuppressed.isEmpty() ? chunk.samples : chunk.unsuppressed);
        }
        if (probabilitiesPaired) {
            last->speechProbabilities.append(chunk.speechProbabilities);
        } else {
            // One side without probabilities empties them for the rest of the piece, as later
            // chunks no longer find a pair.
            last->speechProbabilities.clear();
        }
        last->samples.append(chunk.samples);
        // Counted from the total rather than by adding counts, so partial frames combine: two
        // chunks of 240 samples give 480 / 160 = 3 frames, not 1 + 1.
        last->frameCount = static_cast<int>(last->samples.size() / 160);
        last->isFinal = chunk.isFinal;
        // The quiet end runs on through a wholly quiet piece.
        const int pieceMs = int(chunk.samples.size() / 16);
        if (last->rawQuietMs < 0 || chunk.rawQuietMs < 0) {
            last->rawQuietMs = -1;
        } else {
            // With 200 ms of quiet at the end of the piece, a 1600-sample chunk lasts 100 ms: if
            // all 100 are quiet the result is 300, but if only the last 40 are, it is 40.
            last->rawQuietMs = chunk.rawQuietMs == pieceMs ? last->rawQuietMs + pieceMs : chunk.rawQuietMs;
        }
        // The joined piece carries the newest chunk's confidence and metrics, not an average.
        last->vadConfidence = chunk.vadConfidence;
        last->metrics = chunk.metrics;
        return;
    }
    held_.push_back(chunk);
}

void IsolateSttEngine::releaseHeld(bool all) {
    // Sent pieces stay in place until the loop ends, which keeps next valid during sendChunk, and
    // are then erased together.
    std::size_t sent = 0;
    while (sent < held_.size()) {
        const AudioChunk& next = held_[sent];
        // The queued weight is read again each round because every piece sent adds to it. With all
        // set, neither the limit nor the worker's state holds anything back.
        if (!all && (!workerTakesAudio() || worker_->queuedWeight() + next.samples.size() > kMaxQueuedSamples)) break;
        sendChunk(next);
        ++sent;
    }
    held_.erase(held_.begin(), held_.begin() + static_cast<std::ptrdiff_t>(sent));
}

qint64 IsolateSttEngine::queuedSamples() const { return worker_ ? worker_->queuedWeight() : 0; }

qint64 IsolateSttEngine::heldSamples() const {
    qint64 n = 0;
    for (const AudioChunk& c : held_) n += c.samples.size();
    return n;
}

QFuture<void> IsolateSttEngine::endSegment() {
    // The limit is ignored here so that the command follows all the audio belonging to its
    // segment.
    releaseHeld(true);
    return sendAcked(QStringLiteral("endSegment"));
}
// The stop never waits behind a preview: the worker's engine is told to cut
// the one in flight before the command is queued. Every held piece of audio
// goes first.
QFuture<void> IsolateSttEngine::endStream() {
    interruptPreview();
    releaseHeld(true);
    return sendAcked(QStringLiteral("endStream"));
}
QFuture<void> IsolateSttEngine::cancelStream() {
    interruptPreview();
    // Only audio still held on this side is discarded; what was already passed on is not recalled.
    held_.clear();
    return sendAcked(QStringLiteral("cancelStream"));
}

bool IsolateSttEngine::abortFinal() {
    // False until "inited" has reported that the engine can do this. True means the nudge was
    // given, not that a final was cut.
    if (!abortsFinal_ || !commandPortKnown_ || !worker_) return false;
    worker_->nudge(SttIsolate::kNudgeAbortFinal);
    return true;
}

void IsolateSttEngine::interruptPreview() {
    if (commandPortKnown_ && worker_) worker_->interrupt();
}

QFuture<void> IsolateSttEngine::sendAcked(const QString& cmd) {
    const qint64 id = nextAckId_++;
    auto promise = std::make_shared<QPromise<void>>();
    promise->start();
    QFuture<void> future = promise->future();
    // Registered before the command goes anywhere, because the failing branches below find the
    // promise by its id.
    pendingAcks_[id] = promise;
    Queued q{isolateCommand(cmd), id};
    if (ended_) {
        failAck(id, kProxy + QStringLiteral("the worker has ended"));
    } else if (commandPortKnown_ && worker_) {
        forward(q);
    } else if (disposeFuture_ && !disposePromise_) {
        // A future without its promise means finishDispose has run. While dispose is still waiting
        // the promise exists, so the "dispose" command itself can be queued for a worker that has
        // not announced itself.
        failAck(id, kProxy + QStringLiteral("disposed"));
    } else {
        // Commands given before init also land here and wait for a worker to be started.
        queued_.push_back(std::move(q));
    }
    return future;
}

void IsolateSttEngine::forward(const Queued& command) {
    if (!command.ackId) {
        worker_->send(command.message);  // an ended worker keeps nothing
        return;
    }
    // The port numbers the request on the wire; the answer settles our id.
    const qint64 id = *command.ackId;
    // The continuation takes the future itself, so it runs for failed requests too. With this
    // object as context, it runs on its thread and not after its destruction.
    worker_->request(command.message).then(this, [this, id](QFuture<QVariantMap> answer) { settle(id, answer); });
}

void IsolateSttEngine::settle(qint64 ackId, QFuture<QVariantMap> answer) {
    auto it = pendingAcks_.find(ackId);
    // The id may already have been failed by restart, and a late answer must not settle it twice.
    if (it == pendingAcks_.end()) return;
    auto promise = it->second;
    pendingAcks_.erase(it);
    try {
        // The answer is already finished, so this does not block; it is called to rethrow the
        // error the answer may carry.
        answer.waitForFinished();
    } catch (const std::exception& e) {
        promise->setException(std::make_exception_ptr(StateError(kProxy + errorText(e))));
    } catch (...) {
        promise->setException(std::make_exception_ptr(StateError(kProxy + QStringLiteral("unknown error"))));
    }
    promise->finish();
}

void IsolateSttEngine::failAck(qint64 ackId, const QString& message) {
    auto it = pendingAcks_.find(ackId);
    if (it == pendingAcks_.end()) return;
    auto promise = it->second;
    pendingAcks_.erase(it);
    promise->setException(std::make_exception_ptr(StateError(message)));
    promise->finish();
}

void IsolateSttEngine::completeInit() {
    if (!initPromise_) return;
    auto promise = std::move(initPromise_);
    // Cleared before finishing, so a continuation that disposes the engine, or a second "inited",
    // finds no promise to settle again.
    initPromise_.reset();
    promise->finish();
}

// Only the first outcome counts. initFuture_ stays set, so later init calls receive this same
// failure.
void IsolateSttEngine::failInit(std::exception_ptr error) {
    if (!initPromise_) return;
    auto promise = std::move(initPromise_);
    initPromise_.reset();
    promise->setException(error);
    promise->finish();
}

QFuture<void> IsolateSttEngine::dispose() {
    if (disposeFuture_) return *disposeFuture_;
    if (!worker_) return readyFuture();  // never started: nothing to do, streams stay open
    disposePromise_ = std::make_shared<QPromise<void>>();
    disposePromise_->start();
    disposeFuture_ = disposePromise_->future();
    QFuture<void> future = *disposeFuture_;

    // The answer and the timer race, and the shared flag lets only the first finish. A second
    // finishDispose would find worker_ already null.
    auto settled = std::make_shared<bool>(false);
    // If the worker has already ended this fails at once, and dispose completes without waiting
    // for the timer.
    QFuture<void> ack = sendAcked(QStringLiteral("dispose"));
    QTimer::singleShot(kDisposeAckTimeoutMs, this, [this, settled] {
        if (*settled) return;
        *settled = true;
        finishDispose(QStringLiteral("no answer within %1 ms").arg(kDisposeAckTimeoutMs));
    });
    ack.then(this, [this, settled](QFuture<void> done) {
        if (*settled) return;
        *settled = true;
        QString error;
        try {
            done.waitForFinished();
        } catch (...) {
            error = currentErrorText();
        }
        finishDispose(error);
    });
    return future;
}

void IsolateSttEngine::finishDispose(const QString& error) {
    if (!error.isEmpty()) AppLog::debugPrint(prefix() + QStringLiteral("dispose ack timeout/error: ") + error);
    // From here the worker's messages and its exit no longer reach this object, so onWorkerExit
    // does not run for a deliberate shutdown.
    for (const auto& c : workerConnections_) disconnect(c);
    workerConnections_.clear();
    // Closing the port fails the requests still out, in order, after every
    // answer already taken; then the worker is let go.
    std::unique_ptr<WorkerPort> worker = std::move(worker_);
    worker->abandon();
    worker.release()->deleteLater();  // this may run inside the port's own delivery
    // These were never handed to the port because the worker had not announced itself, so closing
    // the port cannot fail them.
    std::vector<Queued> queued = std::move(queued_);
    queued_.clear();
    for (const Queued& q : queued) {
        if (q.ackId) failAck(*q.ackId, kProxy + QStringLiteral("disposed before the worker answered"));
    }
    if (initPending()) failInit(std::make_exception_ptr(StateError(kProxy + QStringLiteral("disposed before init"))));
    // Done before the promise finishes, so whoever waits on dispose finds the results already
    // closed.
    closeResults();
    auto promise = std::move(disposePromise_);
    // disposeFuture_ stays behind: with the promise gone it marks the engine as disposed for
    // sendAcked, and repeated dispose calls return it.
    disposePromise_.reset();
    promise->finish();
}

}  // namespace varnel
