/*
 * Acts as the client of the language-model worker: it starts the thread, sends commands and turns
 * the replies into futures. Each request has an id and a promise in pending_; a reply, the
 * timeout, an abort or the worker's end takes the entry out before settling it, so no promise is
 * settled twice. aborts_ is shared with the worker and tells it to stop a request that is no
 * longer waited for. start comes first, generate and countTokens work once the worker has
 * announced itself, and dispose ends it all.
 */
#include "llm/LlamaIsolateService.h"

#include "core/Async.h"
#include "llm/LlamaConsole.h"
#include "llm/LlamaGenerationAborts.h"
#include "llm/LlamaIsolate.h"

#include <QTimer>

namespace varnel {

namespace {
const QString kServicePrefix = QStringLiteral("[llama] ");
const QString kServiceType = QStringLiteral("type");
// The worker's uncaught error, posted by the body's wrapper: the error port.
const QString kServiceErrorPort = QStringLiteral("errorPort");

void serviceSay(const QString& text) { llamaConsole(kServicePrefix + text); }

template <typename T>
void failServicePromise(const std::shared_ptr<QPromise<T>>& promise, const std::exception_ptr& error) {
    // Setting the exception does not by itself mark the future as finished, so finish has to
    // follow.
    promise->setException(error);
    promise->finish();
}

bool isSignalOpen(const std::shared_ptr<QPromise<void>>& p) { return p && !p->future().isFinished(); }

const QString kAbortedText = QStringLiteral("LLM генерация прервана");
}  // namespace

LlamaIsolateService::LlamaIsolateService() : LlamaIsolateService(Options{}) {}

LlamaIsolateService::LlamaIsolateService(Options options, QObject* parent)
    : QObject(parent), options_(std::move(options)), aborts_(std::make_shared<LlamaGenerationAborts>()) {}

LlamaIsolateService::~LlamaIsolateService() {
    // The marks come first so that a running generation stops at its next token. The worker holds
    // its own reference to them through its arguments and may outlive this object.
    aborts_->abortAll();
    if (worker_) {
        for (const auto& c : connections_) disconnect(c);
        worker_->abandon();
    }
    failReady(QStringLiteral("LlamaIsolateService disposed"));
    failAllPending(QStringLiteral("LlamaIsolateService disposed"));
}

QFuture<void> LlamaIsolateService::start(const QString& libraryFolder, const QString& modelPath, int contextSize,
                                         int gpuLayers) {
    serviceSay(QStringLiteral("Запуск Isolate..."));
    ready_ = std::make_shared<QPromise<void>>();
    ready_->start();
    QFuture<void> ready = ready_->future();

    LlamaIsolateArgs args;
    args.modelPath = modelPath;
    args.libraryFolder = libraryFolder;
    args.gpuLayers = gpuLayers;
    args.contextSize = contextSize;
    args.buildVerifier = options_.buildVerifier;
    args.aborts = aborts_;
    Body body = options_.body ? options_.body : Body(&llamaIsolateMain);
    // args is copied into the thread. An exception must not leave the body, so it is posted as a
    // message and ends up in onErrorPort.
    worker_ = WorkerPort::spawn(QStringLiteral("llama-isolate"), [args, body](WorkerContext& ctx) {
        try {
            body(ctx, args);
        } catch (...) {
            ctx.post({{kServiceErrorPort, currentErrorText()}});
        }
    });
    WorkerPort* port = worker_.get();
    connections_ << connect(port, &WorkerPort::message, this, &LlamaIsolateService::handleMessage);
    connections_ << connect(port, &WorkerPort::finished, this, &LlamaIsolateService::onExitPort);
    return ready;
}

void LlamaIsolateService::handleMessage(const QVariantMap& message) {
    if (message.contains(kServiceErrorPort)) {
        onErrorPort(message.value(kServiceErrorPort).toString());
        return;
    }
    const QVariant typeValue = message.value(kServiceType);
    if (typeValue.typeId() != QMetaType::QString) return;
    const QString type = typeValue.toString();
    if (type == QLatin1String("sendPort")) {
        // From here on generate accepts requests, though the model may still be loading; they wait
        // in the worker's port until it is ready.
        requestPort_ = true;
        serviceSay(QStringLiteral("SendPort получен от Isolate"));
    } else if (type == QLatin1String("ready")) {
        serviceSay(QStringLiteral("Isolate готов"));
        if (isSignalOpen(ready_)) ready_->finish();
    } else if (type == QLatin1String("result")) {
        const qint64 id = message.value(QStringLiteral("id")).toLongLong();
        auto it = pending_.find(id);
        if (it == pending_.end()) {
            // An abort can come after the worker has finished the request and removed its mark,
            // but before this reply is handled. The mark set in between would stay for good, so it
            // is removed here.
            aborts_->forget(id);  // its request was given up on: dropped
            return;
        }
        // Taken out of the map before it is settled: a continuation may run at once and call back
        // into this object.
        std::shared_ptr<QPromise<QString>> p = it->second;
        pending_.erase(it);
        p->addResult(message.value(QStringLiteral("text")).toString());
        p->finish();
    } else if (type == QLatin1String("count")) {
        auto it = pending_.find(message.value(QStringLiteral("id")).toLongLong());
        if (it == pending_.end()) return;
        std::shared_ptr<QPromise<QString>> p = it->second;
        pending_.erase(it);
        // Counts share pending_ with generations, whose promises carry text, so 128 travels as
        // "128" and countTokens turns it back into a number.
        p->addResult(QString::number(message.value(QStringLiteral("tokens")).toInt()));
        p->finish();
    } else if (type == QLatin1String("disposed")) {
        if (disposeSignal_) finishDispose();
    } else if (type == QLatin1String("error")) {
        const QString text = message.value(QStringLiteral("message")).toString();
        serviceSay(QStringLiteral("ОШИБКА: ") + text);
        if (message.contains(QStringLiteral("id"))) {
            const qint64 id = message.value(QStringLiteral("id")).toLongLong();
            auto it = pending_.find(id);
            if (it == pending_.end()) aborts_->forget(id);
            if (it != pending_.end()) {
                std::shared_ptr<QPromise<QString>> p = it->second;
                pending_.erase(it);
                failServicePromise(p, std::make_exception_ptr(LlmWorkerError(text)));
            }
        }
        // Does nothing once start's future is settled, so the error of a single request stops at
        // that request. A failed start carries no id and is reported here.
        failReady(text);
    }
    // any other type is ignored
}

void LlamaIsolateService::onErrorPort(const QString& error) {
    serviceSay(QStringLiteral("Isolate ошибка (errorPort): ") + error);
    failReady(QStringLiteral("LLM Isolate crashed: ") + error);
    failAllPending(QStringLiteral("LLM Isolate crashed"));
    Q_EMIT ended(QStringLiteral("LLM Isolate crashed: ") + error);
}

// finishDispose cuts the connections, so an exit that is heard here came before a dispose was
// completed.
void LlamaIsolateService::onExitPort() {
    serviceSay(QStringLiteral("Isolate завершился"));
    failReady(QStringLiteral("LLM Isolate завершился неожиданно (возможно native crash)"));
    failAllPending(QStringLiteral("LLM Isolate завершился"));
    Q_EMIT ended(QStringLiteral("LLM Isolate завершился неожиданно (возможно native crash)"));
}

void LlamaIsolateService::failReady(const QString& text) {
    if (isSignalOpen(ready_)) failServicePromise(ready_, std::make_exception_ptr(LlmWorkerError(text)));
}

void LlamaIsolateService::failAllPending(const QString& text) {
    std::map<qint64, std::shared_ptr<QPromise<QString>>> pending;
    // Emptied first because failing a promise may run a continuation that adds a request; that one
    // goes into pending_ and stays out of this loop.
    pending.swap(pending_);
    for (auto& [id, p] : pending) failServicePromise(p, std::make_exception_ptr(LlmWorkerError(text)));
}

QFuture<QString> LlamaIsolateService::generate(const QString& prompt, int maxTokens, double temperature,
                                               qint64* requestId) {
    if (!requestPort_ || !worker_) {
        return failedFuture<QString>(std::make_exception_ptr(StateError(QStringLiteral("LlamaIsolateService не инициализирован"))));
    }
    const qint64 id = ++nextId_;
    if (requestId) *requestId = id;
    auto p = std::make_shared<QPromise<QString>>();
    p->start();
    pending_[id] = p;
    worker_->send({{QStringLiteral("cmd"), QStringLiteral("generate")},
                   {QStringLiteral("id"), id},
                   {QStringLiteral("prompt"), prompt},
                   {QStringLiteral("maxTokens"), maxTokens},
                   {QStringLiteral("temperature"), temperature}});
    const int limitMs = options_.generateTimeoutMs;
    // The limit runs from sending, so time spent behind other commands or the model's loading
    // counts as well. The timer is not cancelled; it finds no entry if the request has ended.
    QTimer::singleShot(limitMs, Qt::PreciseTimer, this, [this, id, limitMs] {
        auto it = pending_.find(id);
        if (it == pending_.end()) return;
        std::shared_ptr<QPromise<QString>> timedOut = it->second;
        pending_.erase(it);
        aborts_->abort(id);
        // 60000 ms reads as "60", 1500 ms as "1.5".
        const QString seconds = QString::number(limitMs / 1000.0, 'g', 6);
        serviceSay(QStringLiteral("generate id=%1 timeout после %2s").arg(id).arg(seconds));
        failServicePromise(timedOut, std::make_exception_ptr(LlmTimeoutError(
                               QStringLiteral("LLM generate id=%1: нет ответа за %2 s").arg(id).arg(seconds))));
    });
    return p->future();
}

QFuture<int> LlamaIsolateService::countTokens(const QString& prompt) {
    if (!requestPort_ || !worker_) {
        return failedFuture<int>(std::make_exception_ptr(StateError(QStringLiteral("LlamaIsolateService не инициализирован"))));
    }
    const qint64 id = ++nextId_;
    auto p = std::make_shared<QPromise<QString>>();
    p->start();
    pending_[id] = p;
    worker_->send({{QStringLiteral("cmd"), QStringLiteral("count")}, {QStringLiteral("id"), id}, {QStringLiteral("prompt"), prompt}});
    // An error passes through to the returned future without running the conversion. No timer is
    // set here: the wait ends with a reply, the worker's end or a dispose.
    return p->future().then([](const QString& tokens) { return tokens.toInt(); });
}

void LlamaIsolateService::abortGeneration(qint64 requestId) {
    auto it = pending_.find(requestId);
    // A request that has already ended is ignored; marking it would leave an entry that no later
    // reply clears.
    if (it == pending_.end()) return;
    std::shared_ptr<QPromise<QString>> given = it->second;
    pending_.erase(it);
    aborts_->abort(requestId);
    serviceSay(QStringLiteral("generate id=%1 прервана").arg(requestId));
    failServicePromise(given, std::make_exception_ptr(LlmWorkerError(kAbortedText)));
}

QFuture<void> LlamaIsolateService::dispose() {
    // Further calls share the first one's future. abortAll cannot be undone, so a worker started
    // after this would refuse its generations.
    if (disposeDone_) return disposeDone_->future();
    // Nothing waits for an answer once the model goes: a generation still
    // running stops at its next token, so the dispose is not queued behind it.
    aborts_->abortAll();
    failAllPending(QStringLiteral("LlamaIsolateService disposed"));
    disposeDone_ = std::make_shared<QPromise<void>>();
    disposeDone_->start();
    QFuture<void> done = disposeDone_->future();
    // Without an announced worker no command can be sent, and the port is let go at once.
    if (requestPort_ && worker_) {
        disposeSignal_ = std::make_shared<QPromise<void>>();
        disposeSignal_->start();
        worker_->send({{QStringLiteral("cmd"), QStringLiteral("dispose")}});
        QTimer::singleShot(options_.disposeTimeoutMs, Qt::PreciseTimer, this, [this] {
            // An empty signal means that finishDispose has already run. Otherwise the worker is
            // still busy, perhaps inside a native call, and is let go without its reply.
            if (!disposeSignal_) return;
            serviceSay(QStringLiteral("WARN: dispose timeout — принудительное завершение"));
            finishDispose();
        });
    } else {
        finishDispose();
    }
    return done;
}

void LlamaIsolateService::finishDispose() {
    if (disposeSignal_) {
        disposeSignal_->finish();
        disposeSignal_.reset();
    }
    if (worker_) {
        // Cut before the worker is let go, so that its exit is not reported through onExitPort as
        // a crash.
        for (const auto& c : connections_) disconnect(c);
        connections_.clear();
        // Threads cannot be killed: the port closes and the worker goes on
        // alone; inside a native call it frees its model once back.
        worker_->abandon();
        worker_.reset();
    }
    requestPort_ = false;
    failReady(QStringLiteral("LlamaIsolateService disposed"));
    failAllPending(QStringLiteral("LlamaIsolateService disposed"));
    // Settled last, when the worker has been let go and no request is left waiting.
    if (disposeDone_ && !disposeDone_->future().isFinished()) disposeDone_->finish();
}

}  // namespace varnel
