#pragma once

#include "core/enums/Enums.h"
#include "core/startup/CoTask.h"
#include "llm/RescoreOutcome.h"

#include <QDateTime>
#include <QFuture>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace varnel {

class ContextAwareness;
class EngineClock;
class EngineTimer;
class FileLogger;
class LlamaIsolateService;
class PreferencesStore;
class RuntimePathResolver;

// The one way the application uses its local language model: loads a GGUF
// model into a worker (one load at a time across the app), keeps it in
// memory or unloads it by the memory policy, and turns a text and a
// ProcessingMode into the model's cleaned answer; rescoring is its second
// entry point. Every failure ends in an absent answer (or an outcome that
// carries the raw text), never in an exception: callers keep the text they
// have. Main loop only; created once at start-up, disposed at teardown.
//
// Log lines go to the app log under "llm-coord"; console lines begin
// "[llm-coord] ". Neither carries the user's words or the model's path:
// lost items are counted and the model is named by its file name.
class LlmCoordinator : public QObject, public std::enable_shared_from_this<LlmCoordinator> {
    Q_OBJECT
public:
    static constexpr int kDefaultMaxInputChars = 3500;
    static constexpr int kDefaultNCtx = 4096;
    static constexpr int kDefaultGpuLayers = 99;
    static constexpr int kDefaultIdleMinutes = 5;
    static constexpr int kLoadLimitMs = 120000;
    static constexpr int kProcessLimitMs = 60000;
    static constexpr int kRescoreLimitMs = 30000;
    static constexpr int kEvictAfterEachMs = 500;
    static constexpr int kDisableUnloadMs = 30000;
    static constexpr int kProcessMaxTokens = 1024;
    static constexpr double kProcessTemperature = 0.3;
    static constexpr int kRescoreMaxTokens = 1024;
    static constexpr double kRescoreTemperature = 0.2;
    // The answer of a dictation or rescoring gets room for one and a half
    // times the text's tokens and this many more (a tag, punctuation), up
    // to its limit: the guard refuses an answer 30 % longer than the text,
    // so a small model that runs on stops early.
    static constexpr int kAnswerSlackTokens = 24;
    static int answerRoom(int textTokens, int limit);
    static constexpr int kCountLimitMs = 10000;

    // A request refused at once because even the compact prompt and its
    // answer's room exceed the loaded context.
    struct PromptRefusal {
        ProcessingMode mode = ProcessingMode::dictation;
        int promptTokens = 0;
        int answerTokens = 0;
        int nCtx = 0;
    };

    using WorkerFactory = std::function<std::shared_ptr<LlamaIsolateService>()>;

    struct Collaborators {
        std::shared_ptr<ContextAwareness> context;
        std::shared_ptr<FileLogger> log;
        std::shared_ptr<PreferencesStore> prefs;
        std::shared_ptr<RuntimePathResolver> resolver;
        // The interface language ("ru" or "en"), for the dates of note headers.
        std::function<QString()> languageCode;
        // The limits' and the memory policy's timers; empty: the system clock.
        std::shared_ptr<EngineClock> clock;
        // A new worker client per load; empty: the real worker.
        WorkerFactory makeWorker;
        // The time note headers are dated with; empty: now.
        std::function<QDateTime()> now;
    };

    explicit LlmCoordinator(Collaborators parts);
    ~LlmCoordinator() override;

    // Written by start-up and the settings panes.
    std::optional<QString> modelPath;
    // Told true when a model becomes ready, false when it is unloaded.
    std::function<void(bool loaded)> onLoadedChanged;

    bool enabled() const { return enabled_; }
    bool isReady() const { return isReady_ && llm_ != nullptr; }
    bool isInitializing() const { return isInitializing_; }
    // True while any process or rescore call runs.
    bool isProcessing() const { return callsInFlight_ > 0; }
    std::optional<QString> lastError() const { return lastError_; }
    std::optional<QString> modelDisplayName() const { return modelDisplayName_; }
    int loadedGpuLayers() const { return loadedGpuLayers_; }
    int loadedNCtx() const { return loadedNCtx_; }
    bool idleUnloaded() const { return idleUnloaded_; }
    // The form of the prompt the loaded model was last given in this mode
    // (none before the first request after a load).
    std::optional<LlmPromptForm> promptForm(ProcessingMode mode = ProcessingMode::dictation) const;
    // The last request the loaded model refused for its prompt's length.
    std::optional<PromptRefusal> promptRefusal() const { return promptRefusal_; }
    bool isDisposed() const { return disposed_; }

    // The model's cleaned answer, or none (disabled, blank text, no model,
    // failure, time limit, guard rejection). Never fails.
    QFuture<std::optional<QString>> process(const QString& text, ProcessingMode mode,
                                            int maxInputChars = kDefaultMaxInputChars);
    QFuture<std::optional<QString>> processWithDefaults(const QString& text, ProcessingMode mode) {
        return process(text, mode);
    }
    // Completes when the load has ended, successfully or not; returns at once
    // while another load runs. Never fails.
    QFuture<void> preInit(const QString& path);
    void setEnabled(bool on, bool preload = true);
    void setModelDisplayName(const std::optional<QString>& name);
    bool isLlamaLibraryAvailable() const;
    // A conservative correction accepted only by the tight guard. Never fails.
    QFuture<RescoreOutcome> rescore(const QString& raw, const QSet<QString>& termEntities = {});
    // Every rescore still generating stops in the worker and gives its
    // emptyRescored outcome with the raw text: its caller no longer waits.
    void abandonRescoring();
    QFuture<void> dispose();

    // Memory policy and load settings, stored in the preferences.
    LlmMemoryPolicy memoryPolicy() const;
    int idleTimeoutMinutes() const;
    int nCtx() const;
    int nGpuLayers() const;
    bool preloadOnStartup() const;
    QFuture<void> updateMemoryPolicy(LlmMemoryPolicy policy);
    QFuture<void> updateIdleTimeout(int minutes);
    QFuture<void> updateGpuLayers(int layers);
    QFuture<void> updateNCtx(int nCtx);
    QFuture<void> updatePreloadOnStartup(bool preload);

    // Words of the trimmed text split at runs of white space.
    static int wordCount(const QString& text);
    // The dated header of a note answer, in the interface language.
    QString noteHeader(const QString& answer) const;

Q_SIGNALS:
    void changed();

private:
    struct FittedPrompt {
        QString prompt;
        LlmPromptForm form = LlmPromptForm::full;
        int tokens = -1;  // -1: the library cannot count
        int maxTokens = 0;
        bool fits = true;
    };
    // The full prompt when it and the answer's room fit the loaded context,
    // else the compact one; neither: fits is false (logged, and the refusal
    // kept for the settings).
    CoResult<FittedPrompt> fitPrompt(std::shared_ptr<LlamaIsolateService> worker, ProcessingMode mode, QString text,
                                     std::optional<QString> context, QStringList terms, int maxTokens);
    CoResult<std::optional<QString>> runProcess(QString text, ProcessingMode mode, int maxInputChars);
    CoResult<RescoreOutcome> runRescore(QString raw, QSet<QString> termEntities);
    CoTask runPreInit(QString path);
    CoTask runDispose();

    void restartIdleTimer();
    void scheduleEvictAfterEach();
    QFuture<void> evictIdle();
    CoTask runEvictIdle();
    void onEvictAfterEachTimer();
    void onDisableTimer();
    void onWorkerEnded(LlamaIsolateService* worker, const QString& text);
    void endCall();

    // The library folder and the console line saying where it came from.
    QString resolveLibraryFolder(QString* line) const;
    QString legacyLibraryFolder() const;
    // The action's result, or TimeoutError after limitMs; onGiveUp runs when
    // the limit comes first.
    template <typename T>
    QFuture<T> limited(QFuture<T> action, int limitMs, const QString& what, std::function<void()> onGiveUp = {});
    // One generation on the worker under the limit; the worker stops it when
    // the limit comes first.
    QFuture<QString> generateLimited(const std::shared_ptr<LlamaIsolateService>& worker, const QString& prompt,
                                     int maxTokens, double temperature, int limitMs, const QString& what,
                                     qint64* requestId = nullptr);
    std::shared_ptr<LlamaIsolateService> newWorker();
    void releaseWorker(std::shared_ptr<LlamaIsolateService> worker, QFuture<void>* done = nullptr);

    void log(const QString& message) const;
    static void say(const QString& message);
    void notify() { Q_EMIT changed(); }
    void tellLoaded(bool loaded);
    // The text with the model's path shown as its file name, for log lines.
    QString withoutPath(const QString& text) const;

    Collaborators parts_;
    bool enabled_ = false;
    bool isReady_ = false;
    bool isInitializing_ = false;
    int callsInFlight_ = 0;
    std::optional<QString> lastError_;
    std::optional<QString> modelDisplayName_;
    int loadedGpuLayers_ = kDefaultGpuLayers;
    int loadedNCtx_ = kDefaultNCtx;
    bool idleUnloaded_ = false;
    bool disposed_ = false;
    // Per mode, since the last load: the form its prompt was given, and
    // whether the full one can never fit.
    std::map<ProcessingMode, LlmPromptForm> promptForms_;
    std::map<ProcessingMode, bool> fullNeverFits_;
    std::optional<PromptRefusal> promptRefusal_;
    std::shared_ptr<LlamaIsolateService> llm_;
    // The rescores generating now: their worker and its request id.
    std::vector<std::pair<std::weak_ptr<LlamaIsolateService>, qint64>> rescoreRequests_;
    // Workers being disposed, kept until their dispose has finished.
    std::vector<std::shared_ptr<LlamaIsolateService>> retiring_;
    std::unique_ptr<EngineTimer> idleTimer_;
    std::unique_ptr<EngineTimer> disableTimer_;
    std::unique_ptr<EngineTimer> evictAfterEachTimer_;
    QFuture<void> disposeDone_;
};

}  // namespace varnel
