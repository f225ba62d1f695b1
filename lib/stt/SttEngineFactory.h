#pragma once

#include "core/enums/Enums.h"
#include "stt/EngineConfig.h"
#include "stt/SessionContext.h"

#include <QFuture>
#include <QList>
#include <QObject>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

namespace varnel {

class CanaryBindings;
class DomainPromptBuilder;
class ExperimentalGate;
class FfiLoader;
class FileLogger;
class MlxEngineBindings;
class SttEngine;
class SttEngineBindings;
class TermDictionary;
class WhisperBindings;

// The only way to obtain an engine: prepares the native bindings a type
// needs on first use (again after a failure, so libraries fetched later
// become usable), builds the adapter, and walks the fallback chain until an
// engine initialises. One lives in the service registry; every engine worker
// builds its own with just the loader. Bindings live as long as the factory;
// engines it returns belong to the caller.
class SttEngineFactory {
public:
    // The interface language ("en" or "ru") for configurations without one;
    // the main side passes the locale controller's, workers none.
    using LanguageSource = std::function<QString()>;

    struct Options {
        std::shared_ptr<FileLogger> logger = {};
        std::shared_ptr<TermDictionary> termDictionary = {};
        std::shared_ptr<ExperimentalGate> gate = {};  // none: a gate with the logger and flag false
        std::shared_ptr<DomainPromptBuilder> promptBuilder = {};  // none: one of its own with the logger
        std::optional<QString> spillDirectory = {};
        LanguageSource interfaceLanguage = {};
    };

    explicit SttEngineFactory(std::shared_ptr<FfiLoader> loader);
    SttEngineFactory(std::shared_ptr<FfiLoader> loader, Options options);
    ~SttEngineFactory();

    // Builds and initialises the first engine of the type's fallback chain
    // that comes up; fails with a StateError when none does.
    QFuture<std::shared_ptr<SttEngine>> create(SttEngineType type, const EngineConfig& config,
                                               const std::optional<QString>& assetsBaseDir = std::nullopt,
                                               const std::optional<QString>& whisperModelId = std::nullopt,
                                               const std::optional<SessionContext>& sessionContext = std::nullopt);
    // An uninitialised engine of exactly this type, or none (its bindings
    // cannot be prepared, the gate refuses it, or its adapter is not in this
    // build).
    std::shared_ptr<SttEngine> instanceFor(SttEngineType type,
                                           const std::optional<SessionContext>& sessionContext = std::nullopt);
    QList<SttEngineType> fallbackChain(SttEngineType type) const;
    // The secondary recogniser of dual-stream mode: a realtime whisper engine,
    // not initialised; none without the whisper library.
    std::shared_ptr<SttEngine> createDualStreamSecondary();
    // EngineConfig::forType, with the interface language when the
    // configuration names none.
    std::optional<EngineConfig> configFor(SttEngineType type, const QString& assetsBaseDir, const QVariantMap& tuning = {},
                                          std::optional<ModelFormat> format = std::nullopt,
                                          const std::optional<QString>& whisperModelId = std::nullopt) const;
    QList<SttEngineType> visibleTypes() const;
    static QStringList pipelineComponents(SttEngineType type);

    const ExperimentalGate& gate() const { return *gate_; }
    std::shared_ptr<SttEngineBindings> sttBindings() const { return stt_; }

private:
    struct CreateRun;
    void tryNext(std::shared_ptr<CreateRun> run);
    void prepareStt();
    void prepareWhisper();
    void prepareCanary();
    void prepareMlx();
    void logLine(const QString& tag, const QString& line) const;

    std::shared_ptr<FfiLoader> loader_;
    Options options_;
    std::shared_ptr<ExperimentalGate> gate_;
    std::shared_ptr<SttEngineBindings> stt_;
    std::shared_ptr<WhisperBindings> whisper_;
    std::shared_ptr<CanaryBindings> canary_;
    std::shared_ptr<MlxEngineBindings> mlx_;
    std::shared_ptr<DomainPromptBuilder> promptBuilder_;
};

}  // namespace varnel
