/*
 * Runs one recogniser on a worker thread, where commands, continuations and engine results are
 * handled on a single event loop. main queues start, which asks the creator for an engine;
 * onCreated wires the engine to the port, announces it and begins to take commands. From then on
 * onArrival drains the port into handleCommand, whose asynchronous calls answer through
 * ackWhenDone. A dispose command, a failed creation or a closed port leads to end, which quits the
 * loop so that main can destroy the isolate. The state flags are touched on this thread alone and
 * need no lock.
 */
#include "stt/SttIsolate.h"

#include "stt/DecodeInterrupt.h"

#include "audio/AudioChunk.h"
#include "core/AppLog.h"
#include "core/AppPaths.h"
#include "core/Async.h"
#include "core/Errors.h"
#include "core/FileLogger.h"
#include "core/LoopExceptionGuard.h"
#include "core/WorkerPort.h"
#include "core/ServiceLocator.h"
#include "platform/linux/LinuxNativeLoader.h"
#include "runtime/FfiLoader.h"
#include "runtime/LibraryFolders.h"
#include "runtime/RuntimePathResolver.h"
#include "stt/DecodeInterrupt.h"
#include "stt/SttEngine.h"
#include "stt/SttEngineFactory.h"

#include <QEventLoop>
#include <QTimer>

namespace varnel {

namespace {
const QString kReplyType = QStringLiteral("type");
const QString kCmd = QStringLiteral("cmd");
const QString kAckId = QStringLiteral("ackId");

QVariantMap reply(const QString& type) { return {{kReplyType, type}}; }

}  // namespace

void SttIsolate::main(WorkerContext& ctx, const SttWorkerArgs& args, const EngineCreator& create) {
    // Announced before anything else: commands wait in the port from now on.
    ctx.post(reply(QStringLiteral("commandPort")));

    LibraryFolders::set(args.llamaFolder, args.whisperFolder, args.sttFolder);
    auto loader = std::make_shared<FfiLoader>(std::make_shared<LinuxNativeLoader>(),
                                              RuntimePathResolver(AppPaths::runtimeDir(), args.assetsBaseDir));
    FfiLoader::wireIntegrityInWorker(*loader, AppPaths::dataDir(), AppPaths::runtimeDir(), {},
                                     QStringLiteral("stt-isolate"));

    QEventLoop loop;
    LoopExceptionGuard guard([&ctx](const QString& error) {
        ctx.post({{kReplyType, QStringLiteral("isolateError")}, {QStringLiteral("error"), error}});
    });
    {
        SttIsolate isolate(ctx, loop, loader);
        // Queued, so that start runs inside exec: a quit made before exec begins would be lost and
        // the loop would run on. args and create can be held by reference because main stays in
        // exec meanwhile.
        QMetaObject::invokeMethod(
            &isolate.context_, [&isolate, &args, &create] { isolate.start(args, create); }, Qt::QueuedConnection);
        loop.exec();
    }
    // The inner block has ended, so the isolate has released its engine before the folders change
    // back.
    LibraryFolders::resetToDefaults();
}

SttIsolate::EngineCreator SttIsolate::factoryCreator() {
    std::shared_ptr<FileLogger> logger;
    if (ServiceLocator::isRegistered<FileLogger>()) logger = ServiceLocator::get<FileLogger>();
    return [logger](const SttWorkerArgs& args, FfiLoader& loader) -> QFuture<std::shared_ptr<SttEngine>> {
        SttEngineFactory::Options options;
        options.logger = logger;  // writes are locked: one logger serves every thread
        if (!args.spillDirectory.isEmpty()) options.spillDirectory = args.spillDirectory;
        // The loader belongs to the worker and outlives the engine it creates.
        auto factory = std::make_shared<SttEngineFactory>(std::shared_ptr<FfiLoader>(std::shared_ptr<void>(), &loader),
                                                          std::move(options));
        auto created = factory->create(args.type, args.config, args.assetsBaseDir, args.whisperModelId);
        // The engine passes through unchanged; the continuation is there for its capture, which
        // keeps the factory alive until creation has finished.
        return created.then(QtFuture::Launch::Sync, [factory](std::shared_ptr<SttEngine> engine) { return engine; });
    };
}

SttIsolate::EngineCreator SttIsolate::unavailableCreator() {
    return [](const SttWorkerArgs& args, FfiLoader&) -> QFuture<std::shared_ptr<SttEngine>> {
        return failedFuture<std::shared_ptr<SttEngine>>(std::make_exception_ptr(
            StateError(QStringLiteral("no engine factory in this build for ") + enumName(args.type))));
    };
}

SttIsolate::SttIsolate(WorkerContext& ctx, QEventLoop& loop, std::shared_ptr<FfiLoader> loader)
    : ctx_(ctx), loop_(loop), loader_(std::move(loader)) {}

SttIsolate::~SttIsolate() {
    // Wake-ups go first, so none calls into an isolate being destroyed; the engine is released
    // while loader_ and context_ still exist.
    ctx_.wakeOnArrival(nullptr, {});
    stopForwarding();
    engine_.reset();  // on the worker's thread, like every use of it
}

void SttIsolate::start(const SttWorkerArgs& args, const EngineCreator& create) {
    QFuture<std::shared_ptr<SttEngine>> created;
    try {
        created = create(args, *loader_);
    } catch (...) {
        created = failedFuture<std::shared_ptr<SttEngine>>(std::current_exception());
    }
    // The continuation takes the whole future, not its value, so a creator that threw, a failed
    // future and a null engine all end in the same "error" reply.
    created.then(&context_, [this](QFuture<std::shared_ptr<SttEngine>> done) {
        std::shared_ptr<SttEngine> engine;
        QString error;
        try {
            engine = done.result();
            if (!engine) error = QStringLiteral("no engine was created");
        } catch (...) {
            error = currentErrorText();
        }
        if (!engine) {
            ctx_.post({{kReplyType, QStringLiteral("error")}, {QStringLiteral("message"), error}});
            end();  // the commands waiting in the port stay unanswered
            return;
        }
        onCreated(std::move(engine));
    });
}

void SttIsolate::onCreated(std::shared_ptr<SttEngine> engine) {
    engine_ = std::move(engine);
    SttEngine* e = engine_.get();
    // Connected before any command is taken, so no result of one is missed. With context_ as the
    // receiver, a signal emitted on another thread is still handled on the worker's loop.
    forwarding_ << QObject::connect(e, &SttEngine::partialResults, &context_, [this](const PartialResult& r) {
        ctx_.post({{kReplyType, QStringLiteral("partial")}, {QStringLiteral("result"), QVariant::fromValue(r)}});
    });
    forwarding_ << QObject::connect(e, &SttEngine::finalResults, &context_, [this](const FinalResult& r) {
        ctx_.post({{kReplyType, QStringLiteral("final")}, {QStringLiteral("result"), QVariant::fromValue(r)}});
    });
    forwarding_ << QObject::connect(e, &SttEngine::decodeBacklogChanged, &context_, [this](bool behind, qint64 backlogMs) {
        ctx_.post({{kReplyType, QStringLiteral("backlog")},
                   {QStringLiteral("behind"), behind},
                   {QStringLiteral("backlogMs"), backlogMs}});
    });
    // The stop cuts a preview short from the proxy's side: the decode holds
    // this loop, so a queued command would only be seen after it.
    if (auto interrupt = e->previewInterrupt()) ctx_.onInterrupt([interrupt] { interrupt->raise(); });
    // So does a pause the capture has just sent: the early final follows it.
    // And speech after that pause cuts the early final it started.
    ctx_.onNudge([pause = e->pauseInterrupt(), resume = e->resumeInterrupt(), abort = e->finalAbortInterrupt()](int kind) {
        // A kind other than the two named falls to the pause flag, and a flag the engine does not
        // offer is skipped.
        const auto& flag = kind == kNudgeAbortFinal ? abort : kind == kNudgeSpeech ? resume : pause;
        if (flag) flag->raise();
    });
    ctx_.post({{kReplyType, QStringLiteral("inited")},
               {QStringLiteral("name"), e->name()},
               {QStringLiteral("usingMlx"), e->usingMlx()},
               {QStringLiteral("abortsFinal"), e->finalAbortInterrupt() != nullptr}});
    // Must be set before the wake-up is installed, because onArrival does nothing without it.
    serving_ = true;
    ctx_.wakeOnArrival(&context_, [this] { onArrival(); });
}

void SttIsolate::onArrival() {
    while (serving_ && !disposing_) {
        // Takes all that is waiting. The flags are tested again for each message because a dispose
        // raises disposing_, and commands behind it must not reach the engine.
        std::optional<QVariantMap> message = ctx_.receive(0);
        if (!message) break;
        handleCommand(*message);
    }
    // The proxy let go of this worker: once the call in hand has returned
    // (we are back on the loop), the engine is disposed here, on its thread.
    if (serving_ && !disposing_ && ctx_.isClosed()) finish();
}

void SttIsolate::handleCommand(const QVariantMap& message) {
    const QVariant cmdValue = message.value(kCmd);
    if (!cmdValue.isValid()) return;
    const QString cmd = cmdValue.toString();
    const QVariant ackId = message.value(kAckId);
    try {
        // startStream and pushAudio finish within the call and send no ack; an exception from them
        // still goes to commandFailed.
        if (cmd == QLatin1String("startStream")) {
            engine_->startStream();
        } else if (cmd == QLatin1String("pushAudio")) {
            const QVariant chunk = message.value(QStringLiteral("chunk"));
            // Without this test, value() would hand the engine a default-built chunk in place of
            // the missing one.
            if (!chunk.canConvert<AudioChunk>()) throw ArgumentError(QStringLiteral("pushAudio without a chunk"));
            engine_->pushAudio(chunk.value<AudioChunk>());
        } else if (cmd == QLatin1String("endSegment")) {
            ackWhenDone(engine_->endSegment(), cmd, ackId);
        } else if (cmd == QLatin1String("endStream")) {
            ackWhenDone(engine_->endStream(), cmd, ackId);
        } else if (cmd == QLatin1String("cancelStream")) {
            ackWhenDone(engine_->cancelStream(), cmd, ackId);
        } else if (cmd == QLatin1String("dispose")) {
            // Raised before the engine is called, so that onArrival takes no further commands
            // while the disposal is pending.
            disposing_ = true;
            stopForwarding();
            QFuture<void> disposed;
            try {
                disposed = engine_->dispose();
            } catch (...) {
                disposed = failedFuture<void>(std::current_exception());
            }
            // The answer is posted before end quits the loop, and a failed disposal ends the
            // worker just the same.
            disposed.then(&context_, [this, cmd, ackId](QFuture<void> done) {
                try {
                    done.waitForFinished();
                    ctx_.ack(ackId);
                } catch (...) {
                    commandFailed(cmd, ackId, currentErrorText());
                }
                end();
            });
        }
        // any other "cmd" is ignored without an answer
    } catch (...) {
        commandFailed(cmd, ackId, currentErrorText());
    }
}

void SttIsolate::ackWhenDone(QFuture<void> call, const QString& cmd, const QVariant& ackId) {
    call.then(&context_, [this, cmd, ackId](QFuture<void> done) {
        try {
            // The future is already finished, so this does not block; it rethrows a stored
            // exception. It has to come before the cancel test, since Qt marks a failed future as
            // cancelled too and the engine's own error text would be replaced by the general one.
            done.waitForFinished();
            // A call whose promise went away unfinished did not complete.
            if (done.isCanceled()) throw StateError(QStringLiteral("the engine dropped the call"));
            ctx_.ack(ackId);
        } catch (...) {
            commandFailed(cmd, ackId, currentErrorText());
        }
    });
}

void SttIsolate::commandFailed(const QString& cmd, const QVariant& ackId, const QString& error) {
    AppLog::debugPrint(QStringLiteral("[stt-isolate] cmd=") + cmd + QStringLiteral(" error: ") + error);
    // A command sent without an ackId leaves only the debug line.
    if (ackId.isValid()) ctx_.ackError(ackId, error);
}

// Clearing the list lets the destructor call this again after a disposal, when there is nothing
// left to disconnect.
void SttIsolate::stopForwarding() {
    for (const auto& c : forwarding_) QObject::disconnect(c);
    forwarding_.clear();
}

// Does the work of the dispose command for a closed port: there is no ackId to answer, so errors
// go to the debug output, and both the throwing and the normal path reach end.
void SttIsolate::finish() {
    disposing_ = true;
    stopForwarding();
    QFuture<void> disposed;
    try {
        disposed = engine_->dispose();
    } catch (...) {
        AppLog::debugPrint(QStringLiteral("[stt-isolate] cmd=dispose error: ") + currentErrorText());
        end();
        return;
    }
    disposed.then(&context_, [this](QFuture<void> done) {
        try {
            done.waitForFinished();
        } catch (...) {
            AppLog::debugPrint(QStringLiteral("[stt-isolate] cmd=dispose error: ") + currentErrorText());
        }
        end();
    });
}

void SttIsolate::end() {
    if (ended_) return;
    ended_ = true;
    serving_ = false;
    // The port's handlers are removed before the loop quits, so that it keeps no callback into a
    // worker that is going away.
    ctx_.onInterrupt({});
    ctx_.onNudge({});
    ctx_.wakeOnArrival(nullptr, {});
    // This only asks the loop to return: the handler that called end completes first, and main
    // destroys the isolate after exec is back.
    loop_.quit();
}

}  // namespace varnel
