#pragma once

#include "core/enums/Enums.h"
#include "core/startup/CoTask.h"
#include "dictation/OrchestratorLog.h"

#include <QFuture>
#include <QString>
#include <memory>

namespace varnel {

class OverlayTranscriptPreviewController;
class SoundService;

// The orchestrator's cues and preview hooks: the recording and notification
// sounds (each behind its setting) and the preview's resets. Each is logged
// and never fails its caller.
class OrchestratorCues {
public:
    OrchestratorCues(std::shared_ptr<SoundService> sound, std::shared_ptr<OverlayTranscriptPreviewController> preview,
                     OrchestratorLog log);

    QFuture<void> playRecordingCue(RecordingCueEvent event) { return runRecordingCue(event).future(); }
    QFuture<void> playUnavailableCue(const QString& reason) { return runUnavailableCue(reason).future(); }
    QFuture<void> playSelfCorrectionCue() { return runSelfCorrectionCue().future(); }
    // "cancel_recording" resets the preview as cancelled, any other reason as started.
    QFuture<void> resetOverlayPreview(const QString& reason) { return runResetPreview(reason).future(); }
    // The engine is named in the log line.
    QFuture<void> markOverlayPreviewProcessing(SttEngineType engine) { return runMarkProcessing(engine).future(); }

    // The recording cues ("recording_sound_enabled").
    bool recordingSoundEnabled() const { return recordingSoundEnabled_; }
    void setRecordingSoundEnabled(bool enabled) { recordingSoundEnabled_ = enabled; }
    // The unavailable and self-correction cues ("notification_sound_enabled").
    bool notificationSoundEnabled() const { return notificationSoundEnabled_; }
    void setNotificationSoundEnabled(bool enabled) { notificationSoundEnabled_ = enabled; }

private:
    CoTask runRecordingCue(RecordingCueEvent event);
    CoTask runUnavailableCue(QString reason);
    CoTask runSelfCorrectionCue();
    CoTask runResetPreview(QString reason);
    CoTask runMarkProcessing(SttEngineType engine);

    std::shared_ptr<SoundService> sound_;
    std::shared_ptr<OverlayTranscriptPreviewController> preview_;
    OrchestratorLog log_;
    bool recordingSoundEnabled_ = true;
    bool notificationSoundEnabled_ = true;
};

}  // namespace varnel
