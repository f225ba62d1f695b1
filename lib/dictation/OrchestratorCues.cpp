/*
 * Runs the orchestrator's cue sounds and preview resets as coroutines with one shared shape: test
 * the setting if the cue has one, log the request, await the sound service's or preview
 * controller's future, log a failure. A std::exception ends in the log, so the future given to the
 * caller finishes normally after it. The two sound switches are read once at the start of a cue;
 * turning one off later does not stop a sound under way.
 */
#include "dictation/OrchestratorCues.h"

#include "audio/SoundService.h"
#include "core/Errors.h"
#include "core/text/TextForm.h"
#include "dictation/OverlayTranscriptPreviewController.h"

namespace varnel {

OrchestratorCues::OrchestratorCues(std::shared_ptr<SoundService> sound,
                                   std::shared_ptr<OverlayTranscriptPreviewController> preview, OrchestratorLog log)
    : sound_(std::move(sound)), preview_(std::move(preview)), log_(std::move(log)) {}

CoTask OrchestratorCues::runRecordingCue(RecordingCueEvent event) {
    if (!recordingSoundEnabled_) {
        log_.log(QStringLiteral("recording cue skipped by setting: ") + enumName(event));
        co_return;
    }
    log_.log(QStringLiteral("recording cue requested: ") + enumName(event));
    try {
        // The call stands inside the try as well, so an exception thrown before there is a future
        // is logged like one the future carries.
        QFuture<void> cue = sound_->playRecordingCue(event);
        co_await cue;
    } catch (const std::exception& e) {
        log_.log(QStringLiteral("recording cue failed: ") + errorText(e));
    }
}

// The reason is taken by value: the coroutine's frame keeps its own copy, which stays valid after
// the caller's string is gone.
CoTask OrchestratorCues::runUnavailableCue(QString reason) {
    if (!notificationSoundEnabled_) {
        log_.log(QStringLiteral("notification cue skipped by setting: recordingUnavailable reason=") + reason);
        co_return;
    }
    log_.log(QStringLiteral("notification cue requested: recordingUnavailable reason=") + reason);
    try {
        QFuture<void> cue = sound_->playRecordingUnavailable();
        co_await cue;
    } catch (const std::exception& e) {
        log_.log(QStringLiteral("notification cue failed: ") + errorText(e));
    }
}

CoTask OrchestratorCues::runSelfCorrectionCue() {
    if (!notificationSoundEnabled_) {
        log_.log(QStringLiteral("self-correction cue skipped by setting"));
        co_return;
    }
    log_.log(QStringLiteral("self-correction cue requested (playSuccess)"));
    try {
        QFuture<void> cue = sound_->playSuccess();
        co_await cue;
    } catch (const std::exception& e) {
        log_.log(QStringLiteral("self-correction cue failed: ") + errorText(e));
    }
}

CoTask OrchestratorCues::runResetPreview(QString reason) {
    log_.log(QStringLiteral("overlay preview reset: reason=") + reason);
    try {
        // The match is exact and case-sensitive: "cancel_recording" gives "recording_cancelled",
        // while "Cancel_Recording" or an empty reason gives "recording_started".
        QFuture<void> reset = preview_->reset(reason == QLatin1String("cancel_recording") ? QStringLiteral("recording_cancelled")
                                                                                          : QStringLiteral("recording_started"));
        co_await reset;
    } catch (const std::exception& e) {
        log_.log(QStringLiteral("WARN overlay preview reset failed: reason=") + reason + QStringLiteral(" error=") + errorText(e));
    }
}

CoTask OrchestratorCues::runMarkProcessing(SttEngineType engine) {
    log_.log(QStringLiteral("overlay preview processing reset: engine=") + enumName(engine));
    try {
        QFuture<void> reset = preview_->reset(QStringLiteral("processing_started"));
        co_await reset;
    } catch (const std::exception& e) {
        log_.log(QStringLiteral("WARN overlay preview processing failed: error=") + errorText(e));
    }
}

}  // namespace varnel
