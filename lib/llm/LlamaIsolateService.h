#pragma once

#include "core/Errors.h"
#include "core/WorkerPort.h"
#include "llm/LlamaIsolateArgs.h"

#include <QFuture>
#include <QObject>
#include <QPromise>
#include <functional>
#include <map>
#include <memory>

namespace varnel {

class LlamaGenerationAborts;

// A failure the language-model worker reported, or the loss of the worker;
// the message is the text the callers compare and show.
class LlmWorkerError : public VarnelError {
public:
    using VarnelError::VarnelError;
};

// A generation that got no answer within the client's limit.
class LlmTimeoutError : public VarnelError {
public:
    using VarnelError::VarnelError;
};

// The main-side client of one language-model worker (one loaded model):
// starts it, sends generation requests with rising ids (the first is 1),
// matches the replies, enforces the time limits and tears the worker down.
// A generation it gives up on (its own limit, abortGeneration, dispose or
// its end) is stopped in the worker at the next token, so it holds no
// processor past that point. Main loop only. Its "[llama] " lines go to standard output only.
class LlamaIsolateService : public QObject {
    Q_OBJECT
public:
    using Body = std::function<void(WorkerContext&, const LlamaIsolateArgs&)>;

    struct Options {
        int generateTimeoutMs = 120000;
        int disposeTimeoutMs = 3000;
        // The worker's body; empty: llamaIsolateMain.
        Body body;
        // Builds the worker's verifier (LlamaIsolateArgs::buildVerifier).
        std::function<std::shared_ptr<class LibraryIntegrityVerifier>()> buildVerifier;
    };

    LlamaIsolateService();
    explicit LlamaIsolateService(Options options, QObject* parent = nullptr);
    ~LlamaIsolateService() override;

    // Completes on "ready"; fails with the worker's message, or with the
    // crash and exit texts.
    QFuture<void> start(const QString& libraryFolder, const QString& modelPath, int contextSize, int gpuLayers);
    // requestId, when given, receives the request's id for abortGeneration.
    QFuture<QString> generate(const QString& prompt, int maxTokens = 1024, double temperature = 0.3,
                              qint64* requestId = nullptr);
    // The prompt's token count in the loaded model's tokenizer, or -1 when
    // the library cannot count. Answered after the generations before it.
    QFuture<int> countTokens(const QString& prompt);
    // The caller no longer waits for the request: it fails at once with
    // "LLM генерация прервана" and the worker stops it. Nothing when it has
    // already ended.
    void abortGeneration(qint64 requestId);
    // Completes once the worker is gone; never fails.
    QFuture<void> dispose();

Q_SIGNALS:
    // The worker went away on its own (it raised or its thread ended), not
    // through dispose; text is the crash or exit text.
    void ended(const QString& text);

private:
    void handleMessage(const QVariantMap& message);
    void onErrorPort(const QString& error);
    void onExitPort();
    void failReady(const QString& text);
    void failAllPending(const QString& text);
    void finishDispose();

    Options options_;
    std::unique_ptr<WorkerPort> worker_;
    QList<QMetaObject::Connection> connections_;
    bool requestPort_ = false;
    std::shared_ptr<QPromise<void>> ready_;
    qint64 nextId_ = 0;
    std::map<qint64, std::shared_ptr<QPromise<QString>>> pending_;
    std::shared_ptr<QPromise<void>> disposeSignal_;
    std::shared_ptr<QPromise<void>> disposeDone_;
    std::shared_ptr<LlamaGenerationAborts> aborts_;
};

}  // namespace varnel
