/*
 * Runs an engine switch as one chain of futures and turns failures along it into a result value.
 * The configuration is looked up first, so a type without one leaves the current engine alone.
 * Then the tuned overrides are loaded, the factory creates the engine, and only an engine that
 * came up reaches the orchestrator and the settings. The continuations run on the thread of
 * context_.
 */
#include "stt/SttEngineSwitcher.h"

#include "benchmark/TuningConfig.h"
#include "core/Async.h"
#include "core/Errors.h"
#include "core/enums/EnumSupport.h"
#include "core/settings/SettingsService.h"
#include "runtime/FfiLoader.h"
#include "dictation/TranscriptionOrchestrator.h"
#include "stt/EngineConfig.h"
#include "stt/SttEngine.h"
#include "stt/SttEngineFactory.h"


namespace varnel {

// context_ belongs to the constructing thread, so the continuations run there. It is declared last
// and therefore destroyed first: a pending chain is cancelled before the members its lambdas use
// are gone.
SttEngineSwitcher::SttEngineSwitcher(std::shared_ptr<SttEngineFactory> factory,
                                     std::shared_ptr<TranscriptionOrchestrator> orchestrator,
                                     std::shared_ptr<FfiLoader> loader, std::shared_ptr<SettingsService> settings)
    : factory_(std::move(factory)),
      orchestrator_(std::move(orchestrator)),
      loader_(std::move(loader)),
      settings_(std::move(settings)),
      context_(std::make_unique<QObject>()) {}

namespace {
EngineSwitchResult failed(const QString& error) {
    EngineSwitchResult r;
    r.kind = EngineSwitchResult::Kind::SwitchFailed;
    r.error = error;
    return r;
}
}  // namespace

QFuture<EngineSwitchResult> SttEngineSwitcher::switchEngine(SttEngineType type, bool domainPromptEnabled,
                                                            const std::optional<QString>& whisperModelId) {
    try {
        const QString base = loader_->baseDir();
        if (base.isEmpty()) throw StateError(QStringLiteral("SttEngineSwitcher: assets base directory is not set"));
        // An id passed by the caller wins, even an empty one; only nullopt falls back to the
        // stored model.
        const std::optional<QString> modelId = whisperModelId ? whisperModelId : settings_->whisperModel();
        auto config = EngineConfig::forType(type, base, {}, std::nullopt, modelId);
        if (!config) {
            EngineSwitchResult r;
            r.kind = EngineSwitchResult::Kind::SwitchNoConfig;
            return readyFuture(r);
        }
        QFuture<QVariantMap> tuned = TuningConfig::loadTunedOverrides(type);
        return tuned
            .then(context_.get(),
                  [this, type, base, modelId, config = *config, domainPromptEnabled](QVariantMap overrides) {
                      // Inserted after loading, so the caller's flag replaces a tuned value under
                      // the same key.
                      overrides.insert(QStringLiteral("domain_prompt_enabled"), domainPromptEnabled);
                      EngineConfig::previewsFollowPill(overrides, type, settings_->overlayPillStyle());
                      return factory_->create(type, EngineConfig::withTuning(config, overrides), base, modelId);
                  })
            .unwrap()
            .then(context_.get(),
                  [this, type](std::shared_ptr<SttEngine> engine) {
                      // From here on the engine's own type counts, not the requested one. If
                      // whisper came up for a realtimeWhisper request, whisper is stored and the
                      // result is SwitchFellBack with both types.
                      orchestrator_->attachEngine(engine);
                      orchestrator_->setEngineType(engine->engineType());
                      return settings_->setSttEngineType(engine->engineType()).then(
                          context_.get(), [type, actual = engine->engineType()](bool) {
                              EngineSwitchResult r;
                              r.kind = actual == type ? EngineSwitchResult::Kind::SwitchSucceeded
                                                      : EngineSwitchResult::Kind::SwitchFellBack;
                              r.requested = type;
                              r.actual = actual;
                              return r;
                          });
                  })
            .unwrap()
            .onFailed(context_.get(), [](const std::exception& e) { return failed(errorText(e)); })
            .onFailed(context_.get(), [] { return failed(QStringLiteral("unknown error")); });
    } catch (...) {
        // Throws before the chain exists, such as the missing base directory, take the same form
        // as a failure inside it.
        return readyFuture(failed(currentErrorText()));
    }
}

}  // namespace varnel
