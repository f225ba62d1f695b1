/*
 * Copies five settings into the orchestrator, once when following starts and again on each changed
 * signal. The slot is not told what changed, so it writes the five each time.
 */
#include "dictation/OrchestratorSettingsFollower.h"

#include "core/settings/SettingsService.h"
#include "dictation/TranscriptionOrchestrator.h"

#include <QObject>

namespace varnel {

void OrchestratorSettingsFollower::apply(const SettingsService& settings, TranscriptionOrchestrator& orchestrator) {
    orchestrator.setDenoiseEnabled(settings.denoiseEnabled());
    orchestrator.setRecordingSoundEnabled(settings.recordingSoundEnabled());
    orchestrator.setNotificationSoundEnabled(settings.notificationSoundEnabled());
    orchestrator.setRescoringEnabled(settings.rescoringEnabled());
    orchestrator.setAudioInputDevice(settings.audioInputDevice());
}

QMetaObject::Connection OrchestratorSettingsFollower::follow(const std::shared_ptr<SettingsService>& settings,
                                                             const std::shared_ptr<TranscriptionOrchestrator>& orchestrator) {
    // With either side missing nothing is applied, and the returned connection is an invalid one
    // that tests false.
    if (!settings || !orchestrator) return {};
    // The first copy comes before the connection, as changed() reports later changes only.
    apply(*settings, *orchestrator);
    // The orchestrator is the context: the connection ends with either side.
    return QObject::connect(settings.get(), &SettingsService::changed, orchestrator.get(),
                            [s = settings.get(), o = orchestrator.get()] { apply(*s, *o); });
}

}  // namespace varnel
