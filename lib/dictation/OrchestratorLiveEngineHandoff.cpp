/*
 * Swaps the orchestrator's speech engine out and back in around a job. release reads type, whisper
 * model and tuning off the running engine, builds a configuration, disposes the engine and returns
 * type, configuration and model as one value; restore takes that value, creates a new engine from
 * it and attaches it. Nothing is stored between the two calls, so the caller has to keep the
 * returned value. Both ask the source for the orchestrator anew, and fail if it gives none.
 */
#include "dictation/OrchestratorLiveEngineHandoff.h"

#include "core/Errors.h"
#include "core/enums/EnumSupport.h"
#include "core/startup/CoTask.h"
#include "dictation/TranscriptionOrchestrator.h"
#include "stt/IsolateSttEngine.h"
#include "stt/SttEngine.h"
#include "stt/SttEngineFactory.h"
#include "stt/SttIsolate.h"

namespace varnel {

using namespace Qt::StringLiterals;

namespace {

// Gives the engine back only after init succeeded. co_await is not allowed inside a catch block,
// so the exception is stored, the half-started engine is disposed outside the handler, and the
// stored exception is then rethrown to the caller.
CoResult<std::shared_ptr<SttEngine>> initialisedLiveEngine(std::shared_ptr<IsolateSttEngine> engine, EngineConfig config) {
    std::exception_ptr error;
    try {
        QFuture<void> init = engine->init(config);
        co_await init;
    } catch (...) {
        error = std::current_exception();
    }
    if (error) {
        QFuture<void> disposed = engine->dispose();  // never fails
        co_await disposed;
        std::rethrow_exception(error);
    }
    co_return std::shared_ptr<SttEngine>(engine);
}

}  // namespace

OrchestratorLiveEngineHandoff::Engines OrchestratorLiveEngineHandoff::Engines::live(
    std::shared_ptr<SttEngineFactory> factory) {
    Engines engines;
    // The shared pointer captured here keeps the factory alive as long as this function object.
    // create does not use that factory: its engine is given a creator of its own.
    engines.configFor = [factory](SttEngineType type, const QString& assetsDir,
                                  const std::optional<QString>& whisperModelId) {
        return factory->configFor(type, assetsDir, {}, std::nullopt, whisperModelId);
    };
    engines.create = [](SttEngineType type, const EngineConfig& config, const QString& assetsDir,
                        const std::optional<QString>& whisperModelId) -> QFuture<std::shared_ptr<SttEngine>> {
        auto engine = std::make_shared<IsolateSttEngine>(type, assetsDir, whisperModelId, SttIsolate::factoryCreator());
        return initialisedLiveEngine(std::move(engine), config).future();
    };
    return engines;
}

OrchestratorLiveEngineHandoff::OrchestratorLiveEngineHandoff(OrchestratorSource orchestrator, Engines engines,
                                                             QString assetsDir, Print print)
    : orchestrator_(std::move(orchestrator)),
      engines_(std::move(engines)),
      assetsDir_(std::move(assetsDir)),
      print_(std::move(print)) {}

void OrchestratorLiveEngineHandoff::print(const QString& line) const {
    if (print_) print_(u"[OrchestratorLiveEngineHandoff] "_s + line);
}

QFuture<ReleasedLiveEngine> OrchestratorLiveEngineHandoff::release() {
    // The object pointer goes in as a parameter, which is copied into the coroutine's frame; a
    // capture would live in the lambda object, gone once this statement ends. This handoff must
    // itself outlive the operation.
    return [](OrchestratorLiveEngineHandoff* self) -> CoResult<ReleasedLiveEngine> {
        std::shared_ptr<TranscriptionOrchestrator> orchestrator = self->orchestrator_();
        if (!orchestrator) throw StateError(u"release(): нет TranscriptionOrchestrator"_s);
        const SttEngineType type = orchestrator->engineType();
        const std::shared_ptr<SttEngine> live = orchestrator->currentEngine();
        // The live engine's whisper model and tuning carry over to the
        // worker's engine and the restored one.
        std::optional<QString> whisperModelId;
        QVariantMap tuning;
        // An engine of another type, or none, leaves both values empty, and the configuration is
        // then built without them.
        if (auto isolated = std::dynamic_pointer_cast<IsolateSttEngine>(live)) {
            whisperModelId = isolated->whisperModelId();
            if (isolated->initConfig()) tuning = isolated->initConfig()->tuning;
        }
        std::optional<EngineConfig> config = self->engines_.configFor(type, self->assetsDir_, whisperModelId);
        if (!config) {
            throw StateError(u"Не удалось построить SttEngineConfig для "_s + enumName(type) + u" (assetsDir="_s +
                             self->assetsDir_ + u") — release() live-движка невозможен."_s);
        }
        if (live) {
            self->print(u"освобождаю live-движок "_s + enumName(type));
            try {
                QFuture<void> disposed = live->dispose();
                co_await disposed;
            } catch (...) {
                self->print(u"dispose() live-движка упал (продолжаю release): "_s + currentErrorText());
            }
        }
        // Only a non-empty tuning is laid over the configuration; otherwise the one from configFor
        // stays as it was built.
        if (!tuning.isEmpty()) config = EngineConfig::withTuning(*config, tuning);
        co_return ReleasedLiveEngine{type, *config, whisperModelId};
    }(this).future();
}

QFuture<void> OrchestratorLiveEngineHandoff::restore(const ReleasedLiveEngine& released) {
    return [](OrchestratorLiveEngineHandoff* self, ReleasedLiveEngine released) -> CoTask {
        self->print(u"пересоздаю live-движок "_s + enumName(released.engineType));
        QFuture<std::shared_ptr<SttEngine>> creating =
            self->engines_.create(released.engineType, released.engineConfig, self->assetsDir_, released.whisperModelId);
        std::shared_ptr<SttEngine> engine = co_await creating;
        if (!engine) throw StateError(u"restore(): движок не создан"_s);
        // Asked for only after the wait, so the engine goes to the orchestrator that exists now,
        // not to one from before the creation.
        std::shared_ptr<TranscriptionOrchestrator> orchestrator = self->orchestrator_();
        if (!orchestrator) throw StateError(u"restore(): нет TranscriptionOrchestrator"_s);
        orchestrator->attachEngine(std::move(engine));
    }(this, released).future();
}

}  // namespace varnel
