#pragma once

#include "core/enums/Enums.h"
#include "stt/SttIsolate.h"

#include <QFuture>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

namespace varnel {

class FileLogger;
class PreferencesStore;
class IsolateSttEngine;
class SttEngine;
class SttEngineFactory;
class ModelRegistry;

// The lazy speech-engine attach: the first time an engine is needed it
// chooses the engine type (the stored one, else the first fully downloaded
// catalogue model, else whisper; the registry default when the type's model
// files are missing), builds its configuration with the tuning overrides,
// creates the engine proxy (IsolateSttEngine) that runs the engine in a
// worker, hands it over and starts its initialisation in the background
// through the model-load lock.
class SttEngineTrigger {
public:
    struct DownloadedDefault {
        QString engineType;  // an SttEngineType name
        std::optional<QString> whisperModelId;
    };

    // What the dictation orchestrator offers the trigger.
    struct Attachment {
        std::function<void(std::shared_ptr<SttEngine>)> attachEngine;
        std::function<void(SttEngineType)> setEngineType;
        std::function<void(std::shared_ptr<SttEngine> primary, std::shared_ptr<IsolateSttEngine> secondary)> attachDualStream;
    };

    struct Inputs {
        std::shared_ptr<PreferencesStore> prefs;
        std::shared_ptr<SttEngineFactory> factory;
        std::shared_ptr<FileLogger> log;  // the STT debug log; none: no debug-log lines
        std::shared_ptr<ModelRegistry> models;
        QString libraryFolder;  // the loader's asset base folder
        Attachment attach;
        // Builds the engine inside each worker; empty: the worker's own factory.
        SttIsolate::EngineCreator engineCreator;
        // The tuning files' folder; empty: the program's own (TuningConfig).
        QString configsFolder;
    };

    // The inputs from the service registry (debug log, factory, loader,
    // model registry, preferences) around the orchestrator's attachment.
    static Inputs fromRegistry(Attachment attach);

    // Completes once an engine is attached (before it has initialised), or
    // when no configuration can be built or the attach failed. Fails only
    // when choosing the type or building the configuration raises.
    static QFuture<void> initSttEngine(Inputs inputs, std::optional<QString> engineType,
                                       std::optional<QString> whisperModel);
    // The first visible speech entry whose required components (all of them
    // when none is required) are valid on disk.
    static QFuture<std::optional<DownloadedDefault>> findDownloadedDefaultEngine(std::shared_ptr<ModelRegistry> models);

    // A trigger for the orchestrator: its first call gathers the inputs and
    // runs initSttEngine, every later call returns the same future (also
    // after a failure or when no engine was attached).
    static std::function<QFuture<void>()> lazyTrigger(std::function<Inputs()> inputs, std::optional<QString> engineType,
                                                      std::optional<QString> whisperModel);
};

}  // namespace varnel
