#pragma once

#include <QMetaObject>
#include <memory>

namespace varnel {

class SettingsService;
class TranscriptionOrchestrator;

// Keeps the orchestrator's cached settings (noise suppression, the two cue
// sounds, the rescoring switch, the input device) in step with the settings
// service: read once now and again at every change, so a switch the user
// turns takes effect at the next dictation, not at the next start of the
// program. A recording already running keeps what it started with.
class OrchestratorSettingsFollower {
public:
    // Applies the settings now and on every changed() until the settings
    // service or the orchestrator goes away.
    static QMetaObject::Connection follow(const std::shared_ptr<SettingsService>& settings,
                                          const std::shared_ptr<TranscriptionOrchestrator>& orchestrator);
    static void apply(const SettingsService& settings, TranscriptionOrchestrator& orchestrator);
};

}  // namespace varnel
