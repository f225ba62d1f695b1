/*
 * Loads a language model into a worker, runs text through it and unloads it again as the stored
 * memory policy asks. process and rescore bring back an absent model through preInit, let
 * fitPrompt pick a prompt that leaves room for the answer, generate under a time limit and filter
 * the answer. llm_ holds the current worker and is moved out before that worker is disposed, so a
 * coroutine that resumes after a wait compares its own copy with llm_ to learn whether the worker
 * is still in use. When a call finishes, endCall rearms the timers that evict the model later.
 */
#include "llm/LlmCoordinator.h"

#include "core/AppLog.h"
#include "core/Errors.h"
#include "core/FileLogger.h"
#include "core/UncaughtErrors.h"
#include "core/settings/PreferencesStore.h"
#include "core/text/TextFormat.h"
#include "dictation/DictationTextFormatter.h"
#include "llm/ContextAwareness.h"
#include "llm/DictationGuard.h"
#include "llm/LlamaIsolateService.h"
#include "llm/LlmInput.h"
#include "llm/LlmLoadLock.h"
#include "llm/LlmOutput.h"
#include "llm/LlmPrompt.h"
#include "llm/NoteHeader.h"
#include "runtime/LibraryFileName.h"
#include "runtime/LibraryFolders.h"
#include "runtime/RuntimePathResolver.h"
#include "stt/EngineClock.h"
#include "stt/RescoringGuard.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTimer>

namespace varnel {

namespace {

const QString kTag = QStringLiteral("llm-coord");
// These strings are the names under which the settings are stored. Changing one makes the value a
// user already saved unreadable, and the getters below then fall back to their defaults.
const QString kPolicyKey = QStringLiteral("llm_memory_policy");
const QString kIdleKey = QStringLiteral("llm_idle_timeout_minutes");
const QString kNCtxKey = QStringLiteral("llm_n_ctx");
const QString kGpuLayersKey = QStringLiteral("llm_n_gpu_layers");
const QString kPreloadKey = QStringLiteral("llm_preload_on_startup");

QString two(double v) { return QString::number(v, 'f', 2); }
QString three(double v) { return QString::number(v, 'f', 3); }

// An absent and an empty path both print as "null", so a log line about a model change reads the
// same whether no model was ever set or its path was blank.
QString fileNameOf(const std::optional<QString>& path) {
    if (!path || path->isEmpty()) return QStringLiteral("null");
    return QFileInfo(*path).fileName();
}

}  // namespace

// Fills in the collaborators that the rest of the class calls without a check: clock, log,
// language code and current time. The others, such as prefs, resolver, context and makeWorker, may
// stay null and are tested where they are used, so a new use of one needs its own test.
LlmCoordinator::LlmCoordinator(Collaborators parts) : parts_(std::move(parts)) {
    if (!parts_.clock) parts_.clock = EngineClock::system();
    if (!parts_.log) parts_.log = std::make_shared<FileLogger>();
    if (!parts_.languageCode) parts_.languageCode = [] { return QStringLiteral("ru"); };
    if (!parts_.now) parts_.now = [] { return QDateTime::currentDateTime(); };
}

LlmCoordinator::~LlmCoordinator() = default;

// ---------------------------------------------------------------- helpers

void LlmCoordinator::log(const QString& message) const { parts_.log->log(kTag, message); }

// Static, because the give-up callback in generateLimited calls it without holding the
// coordinator. It writes to the debug print, while log goes to the injected logger; many events
// are sent to both.
void LlmCoordinator::say(const QString& message) { AppLog::debugPrint(QStringLiteral("[llm-coord] ") + message); }

void LlmCoordinator::tellLoaded(bool loaded) {
    if (onLoadedChanged) onLoadedChanged(loaded);
}

// Shortens each occurrence of the model's full path to its file name, so the user's folders stay
// out of printed text. With modelPath "/home/u/m.gguf", the text "cannot open /home/u/m.gguf"
// becomes "cannot open m.gguf". Without a model path the text comes back unchanged.
QString LlmCoordinator::withoutPath(const QString& text) const {
    if (!modelPath || modelPath->isEmpty()) return text;
    QString out = text;
    return out.replace(*modelPath, QFileInfo(*modelPath).fileName());
}

// Returns a future that ends with the action's result or with a TimeoutError, whichever comes
// first. The action itself is not cancelled by the limit; onGiveUp is the place to stop it. The
// template is defined here and used here with void, int and QString.
template <typename T>
QFuture<T> LlmCoordinator::limited(QFuture<T> action, int limitMs, const QString& what, std::function<void()> onGiveUp) {
    struct State {
        QPromise<T> promise;
        bool settled = false;
    };
    // The timer callback and the continuation both need the promise, and a QPromise cannot be
    // copied, so it sits in shared state together with the flag that lets just one of the two
    // finish it.
    auto state = std::make_shared<State>();
    state->promise.start();
    QFuture<T> out = state->promise.future();
    auto timer = std::shared_ptr<EngineTimer>(parts_.clock->start(std::chrono::milliseconds(limitMs), [state, limitMs, what, onGiveUp] {
        if (state->settled) return;
        // The flag is set before onGiveUp runs. Aborting a generation fails its future at once,
        // and the continuation below must already see the request as settled, or it would finish
        // the promise first with the abort error in place of the timeout.
        state->settled = true;
        if (onGiveUp) onGiveUp();
        state->promise.setException(std::make_exception_ptr(TimeoutError(
            QStringLiteral("TimeoutException: ") + what + QStringLiteral(" не завершилась за ") +
            QString::number(limitMs / 1000) + QStringLiteral(" с"))));
        state->promise.finish();
    }));
    // The continuation keeps the timer object alive through its capture and cancels it as soon as
    // the action ends. It runs in the coordinator's context, so the flag needs no lock.
    action.then(this, [state, timer](QFuture<T> done) {
        timer->cancel();
        if (state->settled) return;  // the limit came first: the late answer is dropped
        state->settled = true;
        try {
            // A void future has no result to fetch, so waitForFinished is called for its side
            // effect: the future is already finished, it returns at once and rethrows a stored
            // exception, which the catch passes on to the caller.
            if constexpr (std::is_void_v<T>) {
                done.waitForFinished();
            } else {
                state->promise.addResult(finishedFutureResult(done));
            }
        } catch (...) {
            state->promise.setException(std::current_exception());
        }
        state->promise.finish();
    });
    return out;
}

// Starts a generation and aborts it in the worker when the limit passes. Without the abort the
// worker would go on computing an answer nobody reads and hold up the requests queued behind it.
// The request id goes to requestIdOut as soon as the request is sent, so the caller can abort it
// earlier.
QFuture<QString> LlmCoordinator::generateLimited(const std::shared_ptr<LlamaIsolateService>& worker, const QString& prompt,
                                                 int maxTokens, double temperature, int limitMs, const QString& what,
                                                 qint64* requestIdOut) {
    qint64 requestId = 0;
    QFuture<QString> answer = worker->generate(prompt, maxTokens, temperature, &requestId);
    if (requestIdOut) *requestIdOut = requestId;
    // The timer callback holds the worker weakly, so a pending limit does not keep a retired
    // worker and its model alive. If the worker is already gone there is nothing to abort.
    const std::weak_ptr<LlamaIsolateService> weak = worker;
    return limited(answer, limitMs, what, [weak, requestId, what] {
        if (auto w = weak.lock()) {
            say(what + QStringLiteral(": лимит, генерация id=") + QString::number(requestId) + QStringLiteral(" прервана"));
            w->abortGeneration(requestId);
        }
    });
}

// Builds a worker, through makeWorker when one is supplied, and listens for its unplanned end. The
// caller has to store it in llm_, because onWorkerEnded ignores any worker that is not the current
// one.
std::shared_ptr<LlamaIsolateService> LlmCoordinator::newWorker() {
    std::shared_ptr<LlamaIsolateService> worker =
        parts_.makeWorker ? parts_.makeWorker() : std::make_shared<LlamaIsolateService>();
    // The slot captures a raw pointer that serves only to identify the sender. Capturing the
    // shared pointer would make the worker's own connection keep it alive forever.
    LlamaIsolateService* raw = worker.get();
    connect(raw, &LlamaIsolateService::ended, this, [this, raw](const QString& text) { onWorkerEnded(raw, text); });
    return worker;
}

// Disposes a worker that is no longer the coordinator's; it stays alive
// until its dispose has finished and is let go on a later turn of the loop:
// its own dispose future must not outlive it inside that future's
// continuation.
void LlmCoordinator::releaseWorker(std::shared_ptr<LlamaIsolateService> worker, QFuture<void>* done) {
    // A null worker still yields a finished future, so callers can await it without first checking
    // whether there was a worker.
    if (!worker) {
        if (done) *done = readyFuture();
        return;
    }
    // Disconnected before dispose, so a worker that is being retired on purpose can no longer
    // reach onWorkerEnded.
    disconnect(worker.get(), &LlamaIsolateService::ended, this, nullptr);
    QFuture<void> disposed = worker->dispose();
    if (done) *done = disposed;
    LlamaIsolateService* raw = worker.get();
    // retiring_ takes over ownership here, after the caller has moved the worker out of llm_. The
    // raw pointer taken above finds the entry again when the disposal is done.
    retiring_.push_back(std::move(worker));
    disposed.then(this, [this, raw](QFuture<void>) {
        QTimer::singleShot(0, this, [this, raw] {
            std::erase_if(retiring_, [raw](const std::shared_ptr<LlamaIsolateService>& w) { return w.get() == raw; });
        });
    });
}

// Handles a worker that died on its own: drops it, stops the eviction timers and reports the loss.
// The next process or rescore call finds the model not ready and loads it again.
void LlmCoordinator::onWorkerEnded(LlamaIsolateService* worker, const QString& text) {
    if (llm_.get() != worker) return;
    log(QStringLiteral("worker ended: ") + text + QStringLiteral(" (ready=") + boolText(isReady_) + QStringLiteral(")"));
    say(QStringLiteral("LLM worker завершился: ") + text);
    std::shared_ptr<LlamaIsolateService> gone = std::move(llm_);
    const bool wasReady = isReady_;
    isReady_ = false;
    if (idleTimer_) idleTimer_->cancel();
    if (evictAfterEachTimer_) evictAfterEachTimer_->cancel();
    releaseWorker(std::move(gone));
    // A worker that dies during its load was never announced as loaded, so nothing is reported as
    // unloaded. In that case the awaiting runPreInit records the error when the start future
    // fails.
    if (wasReady) {
        lastError_ = text;
        tellLoaded(false);
    }
    notify();
}

// Counts runs of characters between white space: " раз  два " gives 2, and blank text gives 0.
int LlmCoordinator::wordCount(const QString& text) {
    static const QRegularExpression space(QStringLiteral("\\s+"));
    return static_cast<int>(text.trimmed().split(space, Qt::SkipEmptyParts).size());
}

QString LlmCoordinator::noteHeader(const QString& answer) const {
    return NoteHeader::apply(answer, parts_.languageCode(), parts_.now());
}

// ---------------------------------------------------------------- library

QString LlmCoordinator::legacyLibraryFolder() const {
    // Without a resolver the base is empty, and the folder becomes "libs-llama" relative to the
    // working directory.
    const QString base = parts_.resolver ? parts_.resolver->assetBaseDir() : QString();
    return QDir(base).filePath(QStringLiteral("libs-llama"));
}

// Finds the folder that holds the library, not the library file itself, because the worker is
// started with a folder. The optional line receives a text saying which source won, which
// runPreInit prints.
QString LlmCoordinator::resolveLibraryFolder(QString* line) const {
    const QString file = libraryFileName(QStringLiteral("grebe"));
    if (parts_.resolver) {
        const ResolutionResult r = parts_.resolver->resolve(file, LibraryFolders::llama());
        if (r.path) {
            const QString folder = QFileInfo(*r.path).absolutePath();
            if (line) {
                *line = QStringLiteral("libDir resolved через RuntimePathResolver: ") + folder + QStringLiteral(" (source=") +
                        enumName(r.source) + QStringLiteral(")");
            }
            return folder;
        }
    }
    const QString legacy = legacyLibraryFolder();
    if (line) *line = QStringLiteral("libDir resolver вернул null — fallback на legacy bundle: ") + legacy;
    return legacy;
}

// Looks in the same two places as resolveLibraryFolder, but asks whether the file is really there.
// When the resolver names a path, that path alone decides and the legacy folder is not tried. A
// lookup that throws counts as not available.
bool LlmCoordinator::isLlamaLibraryAvailable() const {
    try {
        const QString file = libraryFileName(QStringLiteral("grebe"));
        if (parts_.resolver) {
            const ResolutionResult r = parts_.resolver->resolve(file, LibraryFolders::llama());
            if (r.path) return QFileInfo::exists(*r.path);
        }
        return QFileInfo::exists(QDir(legacyLibraryFolder()).filePath(file));
    } catch (...) {
        return false;
    }
}

// ---------------------------------------------------------------- load

QFuture<void> LlmCoordinator::preInit(const QString& path) { return runPreInit(path).future(); }

// Loads the model, replacing the current one when the path or the load settings differ. A failed
// load is not thrown to the caller: it ends up in lastError_, and a call that arrives during
// another load returns without loading. Callers therefore have to test isReady() after awaiting
// it. The path is taken by value because the coroutine outlives the caller's argument.
CoTask LlmCoordinator::runPreInit(QString path) {
    auto self = shared_from_this();
    if (isInitializing_ || disposed_) co_return;
    // Both settings are read once, before the first wait. The same values are used for the
    // comparison, the start and the loaded* fields, so a setting changed during the load cannot
    // make those fields describe something that was not loaded.
    const int layers = nGpuLayers();
    const int ctx = nCtx();
    if (isReady()) {
        if (modelPath == path && layers == loadedGpuLayers_ && ctx == loadedNCtx_) {
            say(QStringLiteral("preInit: модель уже загружена (") + QFileInfo(path).fileName() + QStringLiteral("), skip"));
            co_return;
        }
        if (modelPath == path) {
            say(QStringLiteral("INFO: изменение GPU параметров (layers: ") + QString::number(loadedGpuLayers_) +
                QStringLiteral("→") + QString::number(layers) + QStringLiteral(", ctx: ") + QString::number(loadedNCtx_) +
                QStringLiteral("→") + QString::number(ctx) + QStringLiteral("), reinit"));
        } else {
            say(QStringLiteral("WARN: смена модели ") + fileNameOf(modelPath) + QStringLiteral(" → ") +
                QFileInfo(path).fileName() + QStringLiteral(", dispose старой"));
        }
        // The load counts as started from here: a second preInit waits for nothing.
        isInitializing_ = true;
        // Without this the idle timer of the old model could fire during the reload.
        if (idleTimer_) idleTimer_->cancel();
        std::shared_ptr<LlamaIsolateService> old = std::move(llm_);
        isReady_ = false;
        QFuture<void> gone;
        releaseWorker(std::move(old), &gone);
        // The old worker is awaited before the new one starts, so two models of this coordinator
        // are not held in memory at once.
        co_await gone;
        tellLoaded(false);
    }

    modelPath = path;
    isInitializing_ = true;
    lastError_.reset();
    notify();

    std::optional<QString> failure;
    try {
        if (path.isEmpty()) throw StateError(QStringLiteral("Путь к LLM модели не задан"));
        if (!QFileInfo::exists(path)) throw StateError(QStringLiteral("LLM модель не найдена: ") + path);
        {
            // A file can exist and still be closed to this user. Opening it here gives a clear
            // message before a worker is started, and the inner block closes the file again before
            // the library opens it.
            QFile probe(path);
            if (!probe.open(QIODevice::ReadOnly)) throw StateError(QStringLiteral("Нет доступа к файлу модели: ") + probe.errorString());
        }
        QString line;
        const QString libDir = resolveLibraryFolder(&line);
        say(line);
        const QString name = QFileInfo(path).fileName();
        log(QStringLiteral("preInit: path=") + name + QStringLiteral(", nGpuLayers=") + QString::number(layers) +
            QStringLiteral(", nCtx=") + QString::number(ctx));
        say(QStringLiteral("Pre-init LLM: ") + name + QStringLiteral(" (layers=") + QString::number(layers) +
            QStringLiteral(", ctx=") + QString::number(ctx) + QStringLiteral(")"));
        std::shared_ptr<LlamaIsolateService> worker = newWorker();
        // The worker becomes current before it has loaded, so dispose can find it and stop it in
        // the middle of a load. Until isReady_ is set, calls do not use it.
        llm_ = worker;
        // The limit starts when the lock hands over: a limit around the wait
        // would let a load start after its caller gave up.
        QFuture<void> started = LlmLoadLock::synchronized<void>([this, worker, libDir, path, ctx, layers] {
            // The wait for the lock can be long. If the coordinator was disposed meanwhile, llm_
            // no longer matches, and failing here gives up the turn without loading a model nobody
            // wants.
            if (llm_ != worker) {
                return failedFuture<void>(std::make_exception_ptr(StateError(QStringLiteral("LlamaIsolateService disposed"))));
            }
            return limited(worker->start(libDir, path, ctx, layers), kLoadLimitMs, QStringLiteral("загрузка LLM"));
        });
        co_await started;
        // The same check after the load: a worker retired while it was starting must not be
        // announced as ready.
        if (llm_ != worker) throw StateError(QStringLiteral("LlamaIsolateService disposed"));
        isReady_ = true;
        loadedGpuLayers_ = layers;
        loadedNCtx_ = ctx;
        // What fitPrompt has learned depends on the tokenizer and the context size, and both may
        // differ in the new load. A form refused under a small context may fit now.
        promptForms_.clear();
        fullNeverFits_.clear();
        promptRefusal_.reset();
        idleUnloaded_ = false;
        say(QStringLiteral("LLM готов к работе"));
        tellLoaded(true);
        restartIdleTimer();
    } catch (...) {
        // A coroutine cannot await inside a catch block, so only the text is kept here and the
        // failed worker is disposed further down.
        failure = currentErrorText();
    }
    if (failure) {
        // The printed line has the model path cut to its file name, while lastError_ keeps the
        // text as it came.
        say(QStringLiteral("LLM pre-init ОШИБКА: ") + withoutPath(*failure));
        lastError_ = *failure;
        // llm_ is already empty when the worker died by itself or dispose took it; whoever moved
        // it out also released it.
        if (llm_) {
            std::shared_ptr<LlamaIsolateService> failed = std::move(llm_);
            isReady_ = false;
            QFuture<void> gone;
            releaseWorker(std::move(failed), &gone);
            co_await gone;
        }
    }
    // Cleared only after the failed worker is gone, so a retry cannot start beside it.
    isInitializing_ = false;
    notify();
}

// Switches the feature on or off. Switching off does not unload at once: a timer does it, and
// switching on again before it fires cancels it and keeps the loaded model. Under alwaysLoaded the
// model stays in memory, and enabled_ alone makes process return nothing.
void LlmCoordinator::setEnabled(bool on, bool preload) {
    enabled_ = on;
    lastError_.reset();
    if (disableTimer_) disableTimer_->cancel();
    if (!on) {
        if (memoryPolicy() == LlmMemoryPolicy::alwaysLoaded) {
            log(QStringLiteral("setEnabled(false): policy=alwaysLoaded → skip eviction"));
            say(QStringLiteral("setEnabled(false) + alwaysLoaded — модель остаётся в памяти (process() будет возвращать null)"));
        } else if (isReady()) {
            log(QStringLiteral("LLM выключен, выгрузка через 30 сек"));
            say(QStringLiteral("LLM выключен, выгрузка через 30 сек"));
            // The callback holds the coordinator weakly, so a pending timer does not prolong its
            // life. The other timers do the same.
            disableTimer_ = parts_.clock->start(std::chrono::milliseconds(kDisableUnloadMs),
                                                [weak = weak_from_this()] {
                                                    if (auto self = weak.lock()) self->onDisableTimer();
                                                });
        }
    }
    notify();
    if (on && preload && modelPath && !isReady()) {
        // The library is looked for before the load, so its absence gives the user advice on how
        // to get it and not a load error from the worker.
        if (isLlamaLibraryAvailable()) {
            UncaughtErrors::detach(preInit(*modelPath));
        } else {
            const QString message = libraryFileName(QStringLiteral("grebe")) +
                                    QStringLiteral(" не найдена. Скачайте LLM-runtime через шаг \"Загрузка runtime\" в "
                                                   "онбординге или установите полную версию приложения.");
            lastError_ = message;
            say(message);
            log(message);
            notify();
        }
    }
}

void LlmCoordinator::setModelDisplayName(const std::optional<QString>& name) {
    modelDisplayName_ = name;
    notify();
}

// ---------------------------------------------------------------- process

QFuture<std::optional<QString>> LlmCoordinator::process(const QString& text, ProcessingMode mode, int maxInputChars) {
    return runProcess(text, mode, maxInputChars).future();
}

void LlmCoordinator::endCall() {
    // runDispose sets the count to zero while calls may still be waiting. Those calls end here
    // later, and the test keeps the count from going negative.
    if (callsInFlight_ > 0) --callsInFlight_;
    restartIdleTimer();
    scheduleEvictAfterEach();
    notify();
}

// Room for an answer about as long as its text: one and a half times the text plus a fixed slack,
// but never above the limit. With 101 text tokens it is 101 + 50 + slack, since the halving rounds
// down; with 1000 tokens and a limit of 1024 it is 1024.
int LlmCoordinator::answerRoom(int textTokens, int limit) {
    return std::min(limit, textTokens + textTokens / 2 + kAnswerSlackTokens);
}

// The form that last fitted for this mode in the current load; empty until one has fitted.
std::optional<LlmPromptForm> LlmCoordinator::promptForm(ProcessingMode mode) const {
    const auto it = promptForms_.find(mode);
    if (it == promptForms_.end()) return std::nullopt;
    return it->second;
}

// Chooses the fullest prompt form that leaves room for the answer in the loaded context. It counts
// the text alone first, then the full prompt and, if that is too long, the compact one. When
// neither fits it records a refusal and returns fits = false, which is not an exception. A failed
// or late count does throw, so callers await it inside their try block.
CoResult<LlmCoordinator::FittedPrompt> LlmCoordinator::fitPrompt(std::shared_ptr<LlamaIsolateService> worker,
                                                                 ProcessingMode mode, QString text,
                                                                 std::optional<QString> context, QStringList terms,
                                                                 int maxTokens) {
    auto self = shared_from_this();
    FittedPrompt fit;
    fit.prompt = LlmPrompt::build(mode, text, context, LlmPromptForm::full, terms);
    fit.maxTokens = maxTokens;
    const QString counting = QStringLiteral("подсчёт токенов");
    // The worker answers counts after the generations queued before them, so this limit also
    // covers the wait for its turn.
    const int textTokens = co_await limited(worker->countTokens(text), kCountLimitMs, counting);
    if (textTokens < 0) co_return fit;  // a library that cannot count gets the full prompt, as before
    // A correction is about as long as its text: its answer needs no more room.
    if (mode == ProcessingMode::dictation || mode == ProcessingMode::rescore) {
        fit.maxTokens = answerRoom(textTokens, maxTokens);
    }
    // The context size of the loaded model, not the stored setting, which may have changed without
    // a reload yet.
    const int nCtx = loadedNCtx_;
    for (const LlmPromptForm form : {LlmPromptForm::full, LlmPromptForm::compact}) {
        // Skips building and counting a form already known to be hopeless for this mode. Reading
        // the map with [] adds a false entry for a mode not seen before, which means "try it".
        if (form == LlmPromptForm::full && fullNeverFits_[mode]) continue;
        const QString prompt = form == LlmPromptForm::full ? fit.prompt : LlmPrompt::build(mode, text, context, form, terms);
        const int tokens = co_await limited(worker->countTokens(prompt), kCountLimitMs, counting);
        fit.prompt = prompt;
        fit.form = form;
        fit.tokens = tokens;
        // Prompt and answer share one context. With n_ctx 4096 and 1024 tokens kept for the
        // answer, a prompt of 3072 tokens still fits and one of 3073 does not.
        if (tokens + fit.maxTokens <= nCtx) {
            promptForms_[mode] = form;
            co_return fit;
        }
        // The instructions alone leave the answer no room: never again for this load.
        if (form == LlmPromptForm::full && tokens - textTokens + kAnswerSlackTokens > nCtx) fullNeverFits_[mode] = true;
    }
    // Reached after the compact form has failed too, so fit.tokens is the compact count and the
    // refusal shows the smallest prompt that was tried.
    fit.fits = false;
    promptRefusal_ = PromptRefusal{mode, fit.tokens, fit.maxTokens, nCtx};
    const QString line = QStringLiteral("prompt REFUSED: mode=") + enumName(mode) + QStringLiteral(", prompt=") +
                         QString::number(fit.tokens) + QStringLiteral(" tokens (compact) + answer ") +
                         QString::number(fit.maxTokens) + QStringLiteral(" > n_ctx ") + QString::number(nCtx);
    log(line);
    say(line);
    notify();
    co_return fit;
}

// Runs one text through the model and returns the cleaned answer, or nothing when the feature is
// off, the text is blank, the model cannot be loaded, the prompt does not fit, the guard rejects
// the answer or an error occurs. Errors are not thrown: their text is left in lastError_.
CoResult<std::optional<QString>> LlmCoordinator::runProcess(QString text, ProcessingMode mode, int maxInputChars) {
    auto self = shared_from_this();
    if (!enabled_ || disposed_ || text.trimmed().isEmpty()) co_return std::optional<QString>{};
    // The model may be absent because it was evicted, because its worker died or because an
    // earlier load failed. In each case a known path is enough to try again, and the caller waits
    // for the load.
    if (modelPath && !isReady()) {
        log(QStringLiteral("on-demand reload: idleUnloaded=") + boolText(idleUnloaded_) + QStringLiteral(", wasReady=") +
            boolText(isReady_));
        say(QStringLiteral("INFO: on-demand reload LLM (idleUnloaded=") + boolText(idleUnloaded_) + QStringLiteral(")"));
        QFuture<void> load = preInit(*modelPath);
        co_await load;
        if (!isReady()) co_return std::optional<QString>{};
    }
    if (!isReady()) co_return std::optional<QString>{};

    // From here on every way out must call endCall exactly once, or the count stays up and the
    // call looks unfinished. The refusal below and the common end do so; the catch block falls
    // through to the common end.
    ++callsInFlight_;
    notify();
    log(QStringLiteral("process: mode=") + enumName(mode) + QStringLiteral(", in=") + QString::number(text.size()) +
        QStringLiteral("chars"));
    QElapsedTimer stopwatch;
    stopwatch.start();
    std::optional<QString> result;
    std::optional<QString> failure;
    // An own reference keeps the worker object valid across the waits, even if llm_ is replaced
    // meanwhile.
    std::shared_ptr<LlamaIsolateService> worker = llm_;
    try {
        const QString capped = LlmInput::truncate(text, maxInputChars);
        std::optional<QString> context;
        // Only free-form modes get the surrounding context, and gathering it is a wait, so the
        // worker is compared with llm_ again right after it.
        if (LlmPrompt::isFreeForm(mode) && parts_.context) {
            const ContextSnapshot snapshot = co_await parts_.context->gather();
            context = snapshot.format();
        }
        if (!worker || worker != llm_) throw StateError(QStringLiteral("LLM не готова"));
        const FittedPrompt fit = co_await fitPrompt(worker, mode, capped, context, {}, kProcessMaxTokens);
        // A refusal leaves lastError_ alone, because fitPrompt has already put the figures in
        // promptRefusal_.
        if (!fit.fits) {
            endCall();
            co_return std::optional<QString>{};
        }
        const QString answer =
            co_await generateLimited(worker, fit.prompt, fit.maxTokens, kProcessTemperature, kProcessLimitMs, QStringLiteral("генерация LLM"));
        const QString cleaned = LlmOutput::clean(answer, mode);
        log(QStringLiteral("generated: ") + QString::number(stopwatch.elapsed()) + QStringLiteral("ms, in=") +
            QString::number(text.size()) + QStringLiteral(", out=") + QString::number(cleaned.size()) +
            QStringLiteral(", prompt=") + enumName(fit.form));
        if (!cleaned.isEmpty()) {
            bool guardPassed = true;
            if (mode == ProcessingMode::dictation) {
                // An answer that carries a self-correction marker is taken without the guard. The
                // guard weighs the answer against the input, and text the speaker took back is
                // missing from the answer on purpose.
                const bool tagged = DictationTextFormatter::parseSelfCorrectionMarkers(cleaned).hadSelfCorrection;
                if (tagged) {
                    log(QStringLiteral("dictation-guard skipped: self-correction marker present (ADR 0005)"));
                } else if (wordCount(text) >= 2) {
                    // Reached only for input of two words or more; an answer to a single word is
                    // accepted as it is. The system prompt of the form actually sent is handed
                    // over, so it has to be fit.form and not always the full one.
                    const RescoringGuardResult g =
                        DictationGuard::evaluate(text, answer, cleaned, LlmPrompt::systemPrompt(mode, fit.form));
                    if (!g.accepted) {
                        guardPassed = false;
                        const QString figures = QStringLiteral("reason=") + enumId(g.reason) + QStringLiteral(", inLen=") +
                                                QString::number(text.size()) + QStringLiteral(", outLen=") +
                                                QString::number(cleaned.size()) + QStringLiteral(", lengthDiff=") +
                                                two(g.lenDiff) + QStringLiteral(", editDist=") + two(g.editDist) +
                                                QStringLiteral(", overlap=") + two(g.overlap);
                        // The lost items are the user's words: only their count is logged.
                        log(QStringLiteral("dictation-guard REJECTED: ") + figures + QStringLiteral(", lost=") +
                            QString::number(g.lost.size()));
                        say(QStringLiteral("[FIX:dictation-guard] REJECTED: ") + figures + QStringLiteral(" → fallback=raw STT"));
                    }
                }
            }
            // A rejected or empty answer leaves result unset, and the caller gets nothing to use
            // in place of its own text. Only notes get a header, put on after cleaning.
            if (guardPassed) result = mode == ProcessingMode::note ? noteHeader(cleaned) : cleaned;
        }
    } catch (...) {
        failure = currentErrorText();
    }
    if (failure) {
        log(QStringLiteral("error: ") + *failure + QStringLiteral(" (") + QString::number(stopwatch.elapsed()) +
            QStringLiteral("ms)"));
        say(QStringLiteral("LLM ошибка: ") + *failure);
        // A worker that ended on its own has left its crash text already.
        const bool workerEnded = worker && worker != llm_ && lastError_;
        if (!workerEnded) lastError_ = *failure;
        result.reset();
    }
    endCall();
    co_return result;
}

// ---------------------------------------------------------------- rescore

void LlmCoordinator::abandonRescoring() {
    // Called when the rescoring caller no longer waits. Each running request is aborted, which
    // fails its generation, and runRescore then takes its error path and returns the raw text.
    if (rescoreRequests_.empty()) return;
    log(QStringLiteral("rescore abandoned by its caller: ") + QString::number(rescoreRequests_.size()));
    // Iterates over a copy, because an abort fails its request at once. If that resumes
    // runRescore, its scope guard erases the entry from rescoreRequests_, which would invalidate a
    // loop over the original.
    const auto requests = rescoreRequests_;
    for (const auto& [weak, id] : requests) {
        if (auto worker = weak.lock()) worker->abortGeneration(id);
    }
}

QFuture<RescoreOutcome> LlmCoordinator::rescore(const QString& raw, const QSet<QString>& termEntities) {
    return runRescore(raw, termEntities).future();
}

// Corrects a raw transcript and always returns an outcome with a text, the reason and the latency,
// so the caller can use outcome.text without further checks. Unlike runProcess, it reports its
// errors in the outcome and leaves lastError_ as it was.
CoResult<RescoreOutcome> LlmCoordinator::runRescore(QString raw, QSet<QString> termEntities) {
    auto self = shared_from_this();
    QElapsedTimer stopwatch;
    stopwatch.start();
    // Builds the outcome for each path that has no usable answer: the raw text unchanged, marked
    // as not accepted.
    auto early = [&](RescoringRejectReason reason, std::optional<QString> error) {
        RescoreOutcome o;
        o.text = raw;
        o.accepted = false;
        o.reason = reason;
        o.latencyMs = stopwatch.elapsed();
        o.error = std::move(error);
        return o;
    };
    if (!enabled_ || disposed_ || raw.trimmed().isEmpty()) {
        log(QStringLiteral("rescore skip: enabled=") + boolText(enabled_) + QStringLiteral(", rawLen=") +
            QString::number(raw.size()));
        co_return early(RescoringRejectReason::disabled, std::nullopt);
    }
    const QString start = QStringLiteral("rescore start: rawLen=") + QString::number(raw.size()) +
                          QStringLiteral(", termEntities=") + QString::number(termEntities.size());
    log(start);
    say(start);
    if (modelPath && !isReady()) {
        log(QStringLiteral("rescore on-demand reload: idleUnloaded=") + boolText(idleUnloaded_));
        // A reload failure is the outcome's, not the coordinator's.
        const std::optional<QString> before = lastError_;
        QFuture<void> load = preInit(*modelPath);
        co_await load;
        // preInit writes its failure to lastError_, and a successful load clears it. Either way
        // the value from before is put back, and listeners are told, since they may already have
        // seen the temporary one.
        if (lastError_ != before) {
            lastError_ = before;
            notify();
        }
        if (!isReady()) co_return early(RescoringRejectReason::emptyRescored, QStringLiteral("LLM reload failed"));
    }
    if (!isReady()) {
        log(QStringLiteral("rescore skip: LLM not ready (_isReady=") + boolText(isReady_) + QStringLiteral(", _llm=") +
            boolText(llm_ != nullptr) + QStringLiteral(")"));
        co_return early(RescoringRejectReason::emptyRescored, QStringLiteral("LLM не готова"));
    }

    ++callsInFlight_;
    notify();
    RescoreOutcome outcome;
    std::optional<QString> failure;
    try {
        std::shared_ptr<LlamaIsolateService> worker = llm_;
        const FittedPrompt fit = co_await fitPrompt(worker, ProcessingMode::rescore, raw, std::nullopt,
                                                    QStringList(termEntities.begin(), termEntities.end()), kRescoreMaxTokens);
        // Thrown, not returned, so that a refusal takes the same path as other failures and
        // endCall below still runs once.
        if (!fit.fits) throw StateError(QStringLiteral("промпт не помещается в контекст модели"));
        // Counting tokens involves waits, and the worker may have been evicted or replaced in that
        // time.
        if (worker != llm_) throw StateError(QStringLiteral("LLM не готова"));
        qint64 requestId = 0;
        QFuture<QString> generation = generateLimited(worker, fit.prompt, fit.maxTokens, kRescoreTemperature,
                                                      kRescoreLimitMs, QStringLiteral("rescore LLM"), &requestId);
        rescoreRequests_.emplace_back(worker, requestId);
        LlamaIsolateService* owner = worker.get();
        // Removes the request however the wait ends, by answer, timeout or abort. An id alone is
        // not enough: each worker numbers its requests from 1, so after a reload two entries can
        // both carry id 3. The owner tells them apart, and entries of destroyed workers are swept
        // out as well.
        const auto settled = qScopeGuard([this, owner, requestId] {
            std::erase_if(rescoreRequests_, [owner, requestId](const auto& r) {
                return r.first.expired() || (r.second == requestId && r.first.lock().get() == owner);
            });
        });
        const QString answer = co_await generation;
        const qint64 atGenerate = stopwatch.elapsed();
        const QString cleaned = LlmOutput::clean(answer, ProcessingMode::rescore);
        // Used for the diagnostics line only. The block also matches when its closing tag is
        // missing, as when the answer ran out of tokens: "<think>abc" gives a length of 3.
        static const QRegularExpression think(QStringLiteral("<think>([\\s\\S]*?)(?:</think>|$)"));
        const QRegularExpressionMatch m = think.match(answer);
        say(QStringLiteral("rescore raw diagnostics: rawLen=") + QString::number(answer.size()) +
            QStringLiteral(", cleanedLen=") + QString::number(cleaned.size()) + QStringLiteral(", hasThink=") +
            boolText(m.hasMatch()) + QStringLiteral(", thinkLen=") +
            QString::number(m.hasMatch() ? m.captured(1).size() : 0) + QStringLiteral(", elapsedAtGenerate=") +
            QString::number(atGenerate) + QStringLiteral("ms"));
        const RescoringGuardResult g =
            RescoringGuard::evaluate(raw, cleaned, 0.3, 0.25, QStringList(termEntities.begin(), termEntities.end()), true);
        const qint64 latency = stopwatch.elapsed();
        if (g.accepted) {
            log(QStringLiteral("rescore accepted: latency=") + QString::number(latency) + QStringLiteral("ms, editDist=") +
                three(g.editDist) + QStringLiteral(", rawLen=") + QString::number(raw.size()) + QStringLiteral(", finalLen=") +
                QString::number(g.text.size()));
            say(QStringLiteral("rescore accepted: latency=") + QString::number(latency) + QStringLiteral("ms, editDist=") +
                three(g.editDist));
        } else {
            // The lost items are the user's words: only their count is logged.
            log(QStringLiteral("rescore REJECTED: reason=") + enumId(g.reason) + QStringLiteral(", latency=") +
                QString::number(latency) + QStringLiteral("ms, editDist=") + three(g.editDist) +
                QStringLiteral(", lostEntities=") + QString::number(g.lost.size()));
            say(QStringLiteral("rescore REJECTED: reason=") + enumId(g.reason) + QStringLiteral(", latency=") +
                QString::number(latency) + QStringLiteral("ms, fallback=raw"));
        }
        // The text comes from the guard for an accepted and a rejected result alike, so the guard
        // decides what the caller gets to see.
        outcome.text = g.text;
        outcome.accepted = g.accepted;
        outcome.reason = g.reason;
        outcome.latencyMs = latency;
        outcome.editDist = g.editDist;
    } catch (...) {
        failure = currentErrorText();
    }
    if (failure) {
        const qint64 latency = stopwatch.elapsed();
        log(QStringLiteral("rescore error: ") + *failure + QStringLiteral(" (latency=") + QString::number(latency) +
            QStringLiteral("ms)"));
        say(QStringLiteral("rescore error: ") + *failure + QStringLiteral(" (") + QString::number(latency) +
            QStringLiteral("ms) — fallback=raw"));
        // Replaces the whole outcome, so fields set before the exception do not mix with the
        // error.
        outcome = early(RescoringRejectReason::emptyRescored, *failure);
    }
    endCall();
    co_return outcome;
}

// ---------------------------------------------------------------- memory policy

LlmMemoryPolicy LlmCoordinator::memoryPolicy() const {
    // Read from the store on each call, so a changed policy applies to the next decision. A
    // missing store, a missing value and an unknown name all mean idleEvict.
    const QString stored = parts_.prefs ? parts_.prefs->getString(kPolicyKey).value_or(QString()) : QString();
    return enumFromName<LlmMemoryPolicy>(stored).value_or(LlmMemoryPolicy::idleEvict);
}

int LlmCoordinator::idleTimeoutMinutes() const {
    return parts_.prefs ? static_cast<int>(parts_.prefs->getInt(kIdleKey).value_or(kDefaultIdleMinutes)) : kDefaultIdleMinutes;
}

int LlmCoordinator::nCtx() const {
    return parts_.prefs ? static_cast<int>(parts_.prefs->getInt(kNCtxKey).value_or(kDefaultNCtx)) : kDefaultNCtx;
}

int LlmCoordinator::nGpuLayers() const {
    return parts_.prefs ? static_cast<int>(parts_.prefs->getInt(kGpuLayersKey).value_or(kDefaultGpuLayers))
                        : kDefaultGpuLayers;
}

bool LlmCoordinator::preloadOnStartup() const {
    return parts_.prefs && parts_.prefs->getBool(kPreloadKey).value_or(false);
}

// Starts the idle countdown afresh, and does so only for a loaded model under idleEvict. The old
// timer is cancelled before the other tests, so a change of policy or an unloaded model also
// leaves no countdown behind.
void LlmCoordinator::restartIdleTimer() {
    if (idleTimer_) idleTimer_->cancel();
    if (!isReady()) return;
    switch (memoryPolicy()) {
        case LlmMemoryPolicy::evictAfterEach:
            log(QStringLiteral("idle timer: policy=evictAfterEach → skip (eviction in process finally)"));
            say(QStringLiteral("idle timer: evictAfterEach → skip"));
            return;
        case LlmMemoryPolicy::alwaysLoaded:
            log(QStringLiteral("idle timer: policy=alwaysLoaded → skip"));
            say(QStringLiteral("idle timer: alwaysLoaded → skip"));
            return;
        case LlmMemoryPolicy::idleEvict:
            break;
    }
    // Zero and negative values do not mean "at once" or "never": they fall back to the default
    // number of minutes.
    int minutes = idleTimeoutMinutes();
    if (minutes > 0) {
        log(QStringLiteral("idle timer: policy=idleEvict, duration=") + QString::number(minutes) + QStringLiteral("min"));
        say(QStringLiteral("idle timer: idleEvict ") + QString::number(minutes) + QStringLiteral("min"));
    } else {
        log(QStringLiteral("idle timer: idleEvict с minutes=") + QString::number(minutes) + QStringLiteral(" → fallback ") +
            QString::number(kDefaultIdleMinutes) + QStringLiteral(" мин"));
        minutes = kDefaultIdleMinutes;
    }
    idleTimer_ = parts_.clock->start(std::chrono::minutes(minutes), [weak = weak_from_this()] {
        if (auto self = weak.lock()) UncaughtErrors::detach(self->evictIdle());
    });
}

// Arms a short delay after a call under evictAfterEach, so a series of texts does not reload the
// model for each one. Every finished call starts the delay again: with 500 ms, calls ending at 0
// and 300 ms lead to an eviction at 800 ms.
void LlmCoordinator::scheduleEvictAfterEach() {
    if (memoryPolicy() != LlmMemoryPolicy::evictAfterEach || !isReady()) return;
    if (evictAfterEachTimer_) evictAfterEachTimer_->cancel();
    log(QStringLiteral("evictAfterEach: scheduled in 500ms"));
    say(QStringLiteral("evictAfterEach: scheduled (+500ms)"));
    evictAfterEachTimer_ = parts_.clock->start(std::chrono::milliseconds(kEvictAfterEachMs), [weak = weak_from_this()] {
        if (auto self = weak.lock()) self->onEvictAfterEachTimer();
    });
}

void LlmCoordinator::onEvictAfterEachTimer() {
    // A new call that began during the delay keeps the model. Nothing is rearmed here, because
    // that call's endCall schedules the next attempt.
    if (isProcessing()) {
        log(QStringLiteral("evictAfterEach: cancelled (new task in progress)"));
        return;
    }
    if (!isReady()) {
        log(QStringLiteral("evictAfterEach: cancelled (not ready)"));
        return;
    }
    log(QStringLiteral("evictAfterEach: executing eviction"));
    say(QStringLiteral("evictAfterEach: executing eviction"));
    evictIdle().onFailed(this, [this](const std::exception& e) {
        log(QStringLiteral("evictAfterEach error (swallowed): ") + errorText(e));
        say(QStringLiteral("evictAfterEach error: ") + errorText(e));
    });
}

QFuture<void> LlmCoordinator::evictIdle() { return runEvictIdle().future(); }

// Unloads the model if it is loaded and no call is running. The timers and updateMemoryPolicy both
// come here, so the busy test protects a running generation whatever the trigger.
CoTask LlmCoordinator::runEvictIdle() {
    auto self = shared_from_this();
    if (!isReady()) co_return;
    if (isProcessing()) {
        log(QStringLiteral("idle eviction отложена: _isProcessing=true"));
        say(QStringLiteral("INFO: idle eviction отложена — идёт генерация"));
        // Tries again after another full idle period; endCall will also restart the timer when the
        // running call ends.
        restartIdleTimer();
        co_return;
    }
    const int minutes = parts_.prefs ? static_cast<int>(parts_.prefs->getInt(kIdleKey).value_or(kDefaultIdleMinutes))
                                     : kDefaultIdleMinutes;
    log(QStringLiteral("idle eviction: выгрузка LLM после ") + QString::number(minutes) + QStringLiteral(" мин неактивности"));
    say(QStringLiteral("INFO: idle eviction — выгрузка LLM"));
    // The worker is taken out and the state changed before the first wait, so a call that arrives
    // during the unloading sees no ready model and starts a reload, not a request to a worker that
    // is going away.
    std::shared_ptr<LlamaIsolateService> worker = std::move(llm_);
    isReady_ = false;
    idleUnloaded_ = true;
    if (idleTimer_) idleTimer_->cancel();
    QFuture<void> gone;
    releaseWorker(std::move(worker), &gone);
    co_await gone;
    tellLoaded(false);
    notify();
}

void LlmCoordinator::onDisableTimer() {
    // Tested again when the timer fires: the feature may have been switched on, or the model
    // unloaded some other way, since the timer was set.
    if (enabled_ || !llm_) return;
    log(QStringLiteral("Выгрузка LLM (выключен >30 сек)"));
    say(QStringLiteral("Выгрузка LLM (выключен >30 сек)"));
    if (idleTimer_) idleTimer_->cancel();
    // The disposal is not awaited here, so listeners hear of the unloading while the worker may
    // still be shutting down in retiring_.
    releaseWorker(std::move(llm_));
    isReady_ = false;
    idleUnloaded_ = false;
    tellLoaded(false);
    notify();
}

// Stores the new policy and applies it to the model already in memory. The returned future follows
// the storing only, not an eviction started here.
QFuture<void> LlmCoordinator::updateMemoryPolicy(LlmMemoryPolicy policy) {
    const LlmMemoryPolicy old = memoryPolicy();
    // The old policy is read before this write, and the write comes before the switch, because
    // restartIdleTimer and scheduleEvictAfterEach read the policy back from the store.
    QFuture<bool> stored = parts_.prefs ? parts_.prefs->setString(kPolicyKey, enumName(policy)) : readyFuture(true);
    log(QStringLiteral("updateMemoryPolicy: old=") + enumName(old) + QStringLiteral(" → new=") + enumName(policy));
    say(QStringLiteral("updateMemoryPolicy: ") + enumName(old) + QStringLiteral(" → ") + enumName(policy));
    QString action;
    switch (policy) {
        case LlmMemoryPolicy::evictAfterEach:
            if (isReady() && !isProcessing()) {
                UncaughtErrors::detach(evictIdle());
                action = QStringLiteral("immediate-evict");
            } else if (isReady()) {
                // Nothing to do now: the running call ends in endCall, which finds the new policy
                // and schedules the eviction.
                action = QStringLiteral("deferred-evict (busy, will evict in finally)");
            } else {
                action = QStringLiteral("no-op (not ready)");
            }
            break;
        case LlmMemoryPolicy::idleEvict:
            if (isReady()) {
                restartIdleTimer();
                action = QStringLiteral("reset-idle-timer");
            } else {
                action = QStringLiteral("no-op (not ready)");
            }
            break;
        case LlmMemoryPolicy::alwaysLoaded:
            if (idleTimer_) idleTimer_->cancel();
            if (disableTimer_) disableTimer_->cancel();
            // Under this policy a later reload is no longer the result of an idle eviction, so the
            // mark is taken back.
            idleUnloaded_ = false;
            action = QStringLiteral("cancelled-timers");
            break;
    }
    log(QStringLiteral("updateMemoryPolicy action: ") + action);
    say(QStringLiteral("updateMemoryPolicy action: ") + action);
    notify();
    return stored.then([](bool) {});
}

QFuture<void> LlmCoordinator::updateIdleTimeout(int minutes) {
    QFuture<bool> stored = parts_.prefs ? parts_.prefs->setInt(kIdleKey, minutes) : readyFuture(true);
    log(QStringLiteral("updateIdleTimeout: ") + QString::number(minutes) + QStringLiteral(" мин"));
    say(QStringLiteral("Idle timeout обновлён: ") + QString::number(minutes) + QStringLiteral(" мин"));
    // The countdown begins again from zero with the new length. If 3 of 5 minutes have passed and
    // the value becomes 10, the model stays for another 10 minutes.
    if (isReady()) restartIdleTimer();
    return stored.then([](bool) {});
}

QFuture<void> LlmCoordinator::updateGpuLayers(int layers) {
    // Clamped before it is stored and compared, so 150 becomes 99 and -4 becomes 0. A model
    // already loaded with 99 layers is then not reloaded for a request of 150.
    const int n = std::clamp(layers, 0, 99);
    if (parts_.prefs) parts_.prefs->setInt(kGpuLayersKey, n);
    log(QStringLiteral("updateGpuLayers: ") + QString::number(n));
    say(QStringLiteral("GPU layers обновлены: ") + QString::number(n));
    // The layer count is fixed when the worker starts, so a loaded model has to be loaded again,
    // and the returned future then covers that reload. With no model loaded the stored value waits
    // for the next preInit.
    if (isReady() && modelPath && n != loadedGpuLayers_) return preInit(*modelPath);
    return readyFuture();
}

QFuture<void> LlmCoordinator::updateNCtx(int n) {
    if (parts_.prefs) parts_.prefs->setInt(kNCtxKey, n);
    log(QStringLiteral("updateNCtx: ") + QString::number(n));
    say(QStringLiteral("Context size обновлён: ") + QString::number(n));
    // fitPrompt goes on using the loaded size until the reload succeeds, so prompts are measured
    // against the context that really exists.
    if (isReady() && modelPath && n != loadedNCtx_) return preInit(*modelPath);
    return readyFuture();
}

// Only stores the choice: it neither loads nor unloads a model now.
QFuture<void> LlmCoordinator::updatePreloadOnStartup(bool preload) {
    const bool old = preloadOnStartup();
    QFuture<bool> stored = parts_.prefs ? parts_.prefs->setBool(kPreloadKey, preload) : readyFuture(true);
    log(QStringLiteral("updatePreloadOnStartup: old=") + boolText(old) + QStringLiteral(" → new=") + boolText(preload));
    say(QStringLiteral("updatePreloadOnStartup: ") + boolText(old) + QStringLiteral(" → ") + boolText(preload));
    notify();
    return stored.then([](bool) {});
}

// ---------------------------------------------------------------- dispose

QFuture<void> LlmCoordinator::dispose() {
    // A repeated call gets the same future, so every caller waits for the one shutdown.
    if (disposed_) return disposeDone_;
    // Set before the shutdown starts, so preInit, process and rescore calls made from here on
    // return without touching a worker.
    disposed_ = true;
    disposeDone_ = runDispose().future();
    return disposeDone_;
}

// Stops the timers first, so none can start an eviction during the shutdown, then takes the worker
// out and waits until it is gone. The self reference keeps the coordinator alive over that wait
// even if its owner lets go.
CoTask LlmCoordinator::runDispose() {
    auto self = shared_from_this();
    if (disableTimer_) disableTimer_->cancel();
    if (idleTimer_) idleTimer_->cancel();
    if (evictAfterEachTimer_) evictAfterEachTimer_->cancel();
    std::shared_ptr<LlamaIsolateService> worker = std::move(llm_);
    isReady_ = false;
    isInitializing_ = false;
    // Calls still waiting are written off here; their own endCall finds zero and leaves it.
    callsInFlight_ = 0;
    if (worker) {
        QFuture<void> gone;
        releaseWorker(std::move(worker), &gone);
        co_await gone;
    }
    // Listeners are detached only after the worker has gone. Calls that finish later can still run
    // notify and tellLoaded, but they no longer reach listeners that may have been destroyed.
    disconnect(this, &LlmCoordinator::changed, nullptr, nullptr);
    onLoadedChanged = nullptr;
}

}  // namespace varnel
