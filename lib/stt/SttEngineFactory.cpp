/*
 * Turns a requested engine type into a working recogniser, falling back to other types when one
 * cannot start. A create call stores its arguments in a shared CreateRun, gets the order of
 * candidates from fallbackChain and hands the run to tryNext, which builds each candidate through
 * instanceFor and follows its init without blocking. instanceFor first prepares the native
 * bindings a type needs; the factory keeps them and shares them with the engines it builds later.
 * visibleTypes reads the same bindings but loads none, so its answer can change after engines have
 * been requested.
 */
#include "stt/SttEngineFactory.h"

#include "core/AppLog.h"
#include "core/Async.h"
#include "core/Errors.h"
#include "core/FileLogger.h"
#include "core/enums/EnumSupport.h"
#include "runtime/CanaryBindings.h"
#include "runtime/FfiLoader.h"
#include "runtime/MlxEngineBindings.h"
#include "runtime/SttEngineBindings.h"
#include "runtime/WhisperBindings.h"
#include "storage/TermDictionary.h"
#include "stt/CanaryAdapter.h"
#include "stt/DomainPromptBuilder.h"
#include "stt/ExperimentalGate.h"
#include "stt/FasterWhisperAdapter.h"
#include "stt/GigaAmRnntAdapter.h"
#include "stt/RealtimeWhisper.h"
#include "stt/WhisperStrategies.h"
#include "stt/SttEngine.h"
#include "stt/SttEngineRegistry.h"
#include "stt/StreamingRNNT.h"
#include "stt/WhisperAdapter.h"

#include <algorithm>

namespace varnel {

namespace {

const QString kSttTag = QStringLiteral("stt");

// A constructor that throws is logged and leaves the field null instead of passing the error on,
// so callers must test the pointer, and a later call can try the load again.
template <typename B>
void prepare(std::shared_ptr<B>& field, FfiLoader& loader, const QString& className) {
    try {
        field = std::make_shared<B>(loader);
        AppLog::log(QStringLiteral("[stt-factory] lazy re-init: ") + className + QStringLiteral(" готовы после runtime download"),
                    kSttTag);
    } catch (...) {
        field.reset();
        AppLog::log(QStringLiteral("[stt-factory] lazy re-init ") + className + QStringLiteral(" провалился: ") +
                        currentErrorText(),
                    kSttTag);
    }
}

// Lists the same types as those with needsStt set in the SttEngineRegistry table, and the two must
// be kept in step: a new ONNX type missing here would load the whisper bindings instead.
bool needsOnnx(SttEngineType t) {
    switch (t) {
        case SttEngineType::gigaamRnnt:
        case SttEngineType::parakeetTdtV3:
        case SttEngineType::nemotronV35:
        case SttEngineType::gigaamMultilingualCompact:
        case SttEngineType::gigaamMultilingualFlagship:
        case SttEngineType::dualStream:
        case SttEngineType::gigaamRealtime:
            return true;
        default:
            return false;
    }
}

}  // namespace

// State of one create call. It is held by shared pointer because it must outlive the call: the
// continuation of an asynchronous init still needs it.
struct SttEngineFactory::CreateRun {
    SttEngineType requested;
    EngineConfig config;
    std::optional<QString> assetsBaseDir;
    std::optional<QString> whisperModelId;
    std::optional<SessionContext> sessionContext;
    QList<SttEngineType> chain;
    // Index of the next candidate. tryNext advances it before each attempt, so any failure simply
    // moves on to the following type.
    int next = 0;
    std::shared_ptr<SttEngine> engine;
    // Kept so that an init failing later can still be logged under its type; tryNext overwrites
    // the initial value before it is used.
    SttEngineType current = SttEngineType::gigaamRnnt;
    QPromise<std::shared_ptr<SttEngine>> promise;
};

SttEngineFactory::SttEngineFactory(std::shared_ptr<FfiLoader> loader) : SttEngineFactory(std::move(loader), Options()) {}

SttEngineFactory::SttEngineFactory(std::shared_ptr<FfiLoader> loader, Options options)
    : loader_(std::move(loader)), options_(std::move(options)) {
    // Checked here because the prepare methods dereference the loader without a test of their own.
    if (!loader_) throw ArgumentError(QStringLiteral("SttEngineFactory: a library loader is required"));
    gate_ = options_.gate ? options_.gate : std::make_shared<ExperimentalGate>(options_.logger, false);
    promptBuilder_ = options_.promptBuilder ? options_.promptBuilder : std::make_shared<DomainPromptBuilder>(options_.logger);
}

SttEngineFactory::~SttEngineFactory() = default;

void SttEngineFactory::logLine(const QString& tag, const QString& line) const {
    if (options_.logger) options_.logger->log(tag, line);
}

// Unlike the other bindings, an existing object is not enough here: one that is not bound is
// replaced by a fresh one. If that attempt throws, stt_ becomes null, so both the pointer and
// isBound have to be tested before use.
void SttEngineFactory::prepareStt() {
    if (stt_ && stt_->isBound()) return;
    std::shared_ptr<SttEngineBindings> fresh;
    prepare(fresh, *loader_, QStringLiteral("SttEngineBindings"));
    stt_ = fresh;
}

// Once set, the pointer is kept for the life of the factory; only a null one triggers a load.
// prepareCanary and prepareMlx follow the same rule.
void SttEngineFactory::prepareWhisper() {
    if (!whisper_) prepare(whisper_, *loader_, QStringLiteral("WhisperBindings"));
}

void SttEngineFactory::prepareCanary() {
    if (!canary_) prepare(canary_, *loader_, QStringLiteral("CanaryBindings"));
}

void SttEngineFactory::prepareMlx() {
    if (!mlx_) prepare(mlx_, *loader_, QStringLiteral("MlxEngineBindings"));
}

std::shared_ptr<SttEngine> SttEngineFactory::instanceFor(SttEngineType type,
                                                         const std::optional<SessionContext>& sessionContext) {
    // Throws for a type without a registry row before anything is loaded; tryNext treats that as
    // one more failed candidate.
    const SttEngineSpec& spec = SttEngineRegistry::spec(type);
    if (needsOnnx(type)) prepareStt();
    // dualStream and gigaamRealtime load both ONNX and whisper bindings, yet their adapter below
    // depends on the ONNX ones alone, so a failed whisper load does not stop them.
    if (type == SttEngineType::canary180mFlash) {
        prepareCanary();
    } else if (!needsOnnx(type) || type == SttEngineType::dualStream || type == SttEngineType::gigaamRealtime) {
        prepareWhisper();
    }
    // Optional: if this load fails, mlx_ stays null and the adapter is still built with the null
    // pointer.
    if (spec.usesMlx) prepareMlx();

    const bool onnx = stt_ && stt_->isBound();
    // One row per type; a type whose adapter is not in this build gives none.
    switch (type) {
        case SttEngineType::gigaamRnnt:
            return onnx ? std::make_shared<GigaAmRnntAdapter>(stt_, options_.logger, mlx_, type) : nullptr;
        case SttEngineType::parakeetTdtV3:
        case SttEngineType::nemotronV35:
        case SttEngineType::gigaamMultilingualCompact:
        case SttEngineType::gigaamMultilingualFlagship:
            return onnx ? std::make_shared<GigaAmRnntAdapter>(stt_, options_.logger, nullptr, type) : nullptr;
        case SttEngineType::dualStream:
        case SttEngineType::gigaamRealtime:
            return onnx ? std::make_shared<StreamingRNNT>(stt_, options_.logger, mlx_, type) : nullptr;
        case SttEngineType::whisper:
        case SttEngineType::whisperZedoravuLarge:
            return whisper_ ? std::make_shared<WhisperAdapter>(whisper_, options_.logger, type) : nullptr;
        case SttEngineType::realtimeWhisper:
        case SttEngineType::realtimeZedoravu: {
            if (!whisper_) return nullptr;
            RealtimeWhisper::TermSource terms;
            // The lambda holds its own reference to the dictionary and reads the entries when
            // called, not now. Without a dictionary the source stays empty.
            if (auto dictionary = options_.termDictionary) terms = [dictionary] { return dictionary->entries(); };
            return std::make_shared<RealtimeWhisper>(whisper_, sessionContext, options_.spillDirectory.value_or(QString()),
                                                     options_.logger, promptBuilder_, std::move(terms), type, nullptr,
                                                     WhisperStrategies::maker());
        }
        case SttEngineType::experimentalFasterWhisper:
            if (!gate_->allows(type)) return nullptr;
            return std::make_shared<FasterWhisperAdapter>(gate_, options_.logger);
        case SttEngineType::canary180mFlash:
            return canary_ ? std::make_shared<CanaryAdapter>(canary_) : nullptr;
        default:
            return nullptr;
    }
}

// The requested type comes first, then the substitutes by ascending priority. With the present
// table, whisper gives whisper, gigaamRnnt (0), gigaamRealtime (2), realtimeWhisper (4),
// dualStream (5), canary180mFlash (12).
QList<SttEngineType> SttEngineFactory::fallbackChain(SttEngineType type) const {
    // These types are never substitutes. The list does not touch the head of the chain, so asking
    // for one of them directly still works.
    static const QList<SttEngineType> excluded = {
        SttEngineType::whisperZedoravuLarge, SttEngineType::parakeetTdtV3, SttEngineType::nemotronV35,
        SttEngineType::realtimeZedoravu, SttEngineType::gigaamMultilingualCompact,
        SttEngineType::gigaamMultilingualFlagship};
    QList<SttEngineSpec> rest;
    for (const SttEngineSpec& s : SttEngineRegistry::all()) {
        if (s.experimental || s.type == type || excluded.contains(s.type)) continue;
        rest << s;
    }
    std::stable_sort(rest.begin(), rest.end(), [](const SttEngineSpec& a, const SttEngineSpec& b) { return a.priority < b.priority; });
    QList<SttEngineType> chain{type};
    for (const SttEngineSpec& s : rest) chain << s.type;
    if (options_.logger) {
        QStringList names;
        for (SttEngineType t : chain) names << enumName(t);
        options_.logger->log(QStringLiteral("stt-factory"), QStringLiteral("fallback chain: ") + names.join(QStringLiteral(" → ")));
    }
    return chain;
}

QFuture<std::shared_ptr<SttEngine>> SttEngineFactory::create(SttEngineType type, const EngineConfig& config,
                                                             const std::optional<QString>& assetsBaseDir,
                                                             const std::optional<QString>& whisperModelId,
                                                             const std::optional<SessionContext>& sessionContext) {
    auto run = std::make_shared<CreateRun>();
    run->requested = type;
    run->config = config;
    run->assetsBaseDir = assetsBaseDir;
    run->whisperModelId = whisperModelId;
    run->sessionContext = sessionContext;
    run->promise.start();
    QFuture<std::shared_ptr<SttEngine>> result = run->promise.future();
    // An error while building the chain reaches the caller through the future, like the later
    // failures, not as an exception from create.
    try {
        run->chain = fallbackChain(type);
    } catch (...) {
        run->promise.setException(std::current_exception());
        run->promise.finish();
        return result;
    }
    tryNext(run);
    return result;
}

// Loops over candidates that fail at once and leaves the loop as soon as an init has been started.
// If that init fails later, its continuation calls tryNext again with the same run.
void SttEngineFactory::tryNext(std::shared_ptr<CreateRun> run) {
    while (run->next < run->chain.size()) {
        const SttEngineType t = run->chain[run->next++];
        run->current = t;
        QFuture<void> inited;
        try {
            run->engine = instanceFor(t, run->sessionContext);
            if (!run->engine) continue;
            logLine(QStringLiteral("stt-factory"), QStringLiteral("[stt-factory] engine=") + enumName(t) +
                                                       QStringLiteral(" callsiteContext=") +
                                                       (run->sessionContext ? run->sessionContext->toString() : QStringLiteral("null")));
            EngineConfig chosen = run->config;
            // The given configuration belongs to the requested type. A substitute gets its own
            // from the assets directory, with empty tuning and no format; without a directory, or
            // when forType yields nothing, it is initialised with the original one.
            if (t != run->requested && run->assetsBaseDir) {
                if (auto own = EngineConfig::forType(t, *run->assetsBaseDir, {}, std::nullopt, run->whisperModelId)) {
                    chosen = *own;
                }
            }
            inited = run->engine->init(chosen);
        } catch (...) {
            AppLog::debugPrint(QStringLiteral("[stt-factory] ") + enumName(t) + QStringLiteral(" недоступен: ") +
                               currentErrorText());
            // The engine is null when instanceFor itself threw; otherwise init threw and the
            // engine must be disposed before the next attempt.
            if (run->engine) run->engine->dispose();
            run->engine.reset();
            continue;
        }
        // Continues on the thread that completes the init (the engine's own
        // loop); the caller keeps the factory alive until the result is in.
        inited.then(QtFuture::Launch::Sync, [this, run](QFuture<void> done) {
                  try {
                      // The future is already finished here, so this does not block; it is called
                      // to rethrow the exception of a failed init.
                      done.waitForFinished();
                      AppLog::debugPrint(QStringLiteral("[stt-factory] Создан ") + run->engine->name());
                      run->promise.addResult(run->engine);
                      run->promise.finish();
                  } catch (...) {
                      AppLog::debugPrint(QStringLiteral("[stt-factory] ") + enumName(run->current) +
                                         QStringLiteral(" недоступен: ") + currentErrorText());
                      run->engine->dispose();
                      run->engine.reset();
                      tryNext(run);
                  }
              });
        // The promise stays open; from here the continuation either finishes it or goes on with
        // the chain.
        return;
    }
    run->promise.setException(std::make_exception_ptr(StateError(QStringLiteral(
        "[stt-factory] Ни один STT-движок недоступен. Проверьте наличие моделей и нативных библиотек."))));
    run->promise.finish();
}

std::shared_ptr<SttEngine> SttEngineFactory::createDualStreamSecondary() {
    prepareWhisper();
    if (!whisper_) return nullptr;
    SessionContext secondary;
    // This mark in the context is what sets the engine apart from an ordinary realtimeWhisper one.
    secondary.dualSecondary = true;
    return instanceFor(SttEngineType::realtimeWhisper, secondary);
}

std::optional<EngineConfig> SttEngineFactory::configFor(SttEngineType type, const QString& assetsBaseDir,
                                                        const QVariantMap& tuning, std::optional<ModelFormat> format,
                                                        const std::optional<QString>& whisperModelId) const {
    auto config = EngineConfig::forType(type, assetsBaseDir, tuning, format, whisperModelId);
    // A language already in the configuration wins, and an empty interface code leaves the
    // language unset.
    if (config && !config->language && options_.interfaceLanguage) {
        const QString code = options_.interfaceLanguage();
        if (!code.isEmpty()) config->language = code;
    }
    return config;
}

// On a new factory all three flags are false, until instanceFor or createDualStreamSecondary has
// loaded something.
QList<SttEngineType> SttEngineFactory::visibleTypes() const {
    return SttEngineRegistry::visibleTypes(stt_ && stt_->isBound(), whisper_ != nullptr, canary_ != nullptr);
}

// Starts with the engine id and drops repeats. For dualStream the result is gigaam_rnnt,
// streaming_rnnt, audio_engine, hallucination_guard, token_stabilizer.
QStringList SttEngineFactory::pipelineComponents(SttEngineType type) {
    QStringList out{SttEngineRegistry::spec(type).engineId};
    auto add = [&out](const QString& s) {
        if (!out.contains(s)) out << s;
    };
    if (type == SttEngineType::dualStream || type == SttEngineType::gigaamRealtime) add(QStringLiteral("streaming_rnnt"));
    if (type == SttEngineType::realtimeWhisper || type == SttEngineType::realtimeZedoravu) add(QStringLiteral("whisper"));
    for (const char* s : {"audio_engine", "hallucination_guard", "token_stabilizer"}) add(QLatin1String(s));
    return out;
}

}  // namespace varnel
