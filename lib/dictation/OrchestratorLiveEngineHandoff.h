#pragma once

#include "meetings/LiveEngineHandoff.h"

#include <QFuture>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

namespace varnel {

class SttEngine;
class SttEngineFactory;
class TranscriptionOrchestrator;

// Frees the orchestrator's live engine for a file job and attaches a new
// one afterwards. release builds the configuration of the orchestrator's
// engine type first, with the live engine's whisper model and tuning (and
// fails with a StateError, touching nothing, when there is none), then
// disposes the live engine (a failing dispose is
// printed and the release goes on). restore creates an engine of that type
// and configuration (the factory's fallback chain applies) and attaches it;
// its failure reaches the caller. Every line starts with
// "[OrchestratorLiveEngineHandoff] ". Main loop only.
class OrchestratorLiveEngineHandoff : public LiveEngineHandoff {
public:
    using OrchestratorSource = std::function<std::shared_ptr<TranscriptionOrchestrator>()>;
    using Print = std::function<void(const QString& line)>;
    // How configurations and engines are made.
    struct Engines {
        std::function<std::optional<EngineConfig>(SttEngineType type, const QString& assetsDir,
                                                  const std::optional<QString>& whisperModelId)>
            configFor;
        // An initialised engine of the type, or of the first of its
        // fallbacks that comes up.
        std::function<QFuture<std::shared_ptr<SttEngine>>(SttEngineType type, const EngineConfig& config,
                                                          const QString& assetsDir,
                                                          const std::optional<QString>& whisperModelId)>
            create;
        // The factory's configurations; engines in an engine worker of their
        // own (as the live engine is), built there by the worker's factory.
        static Engines live(std::shared_ptr<SttEngineFactory> factory);
    };

    OrchestratorLiveEngineHandoff(OrchestratorSource orchestrator, Engines engines, QString assetsDir, Print print);

    QFuture<ReleasedLiveEngine> release() override;
    QFuture<void> restore(const ReleasedLiveEngine& released) override;

private:
    void print(const QString& line) const;

    OrchestratorSource orchestrator_;
    Engines engines_;
    QString assetsDir_;
    Print print_;
};

}  // namespace varnel
