/*
 * Starts a dictation on the orchestrator's state, keeping nothing of its own but the reference to
 * it. run turns a press away while other work is going on and holds the in-flight flag around
 * runBody. runBody gets the recogniser ready, clears what the last dictation left, builds the
 * capture settings and opens the stream, in that order. Both give true only once the capture has
 * started; an exception passes through run after the flag has been cleared.
 */
#include "dictation/DictationStart.h"

#include "audio/AudioEngineConfig.h"
#include "benchmark/StreamingQualityProbe.h"
#include "core/AppLog.h"
#include "core/Errors.h"
#include "core/diagnostics/DiagnosticMode.h"
#include "core/text/TextForm.h"
#include "core/text/TextFormat.h"
#include "dictation/DualStreamMerger.h"
#include "dictation/RecordingStreamController.h"
#include "dictation/SegmentationPolicy.h"
#include "dictation/TokenStabilizer.h"
#include "platform/AudioDevicePort.h"
#include "stt/IsolateSttEngine.h"

#include <QDateTime>

namespace varnel {

// Only the reference is kept, so the orchestrator has to outlive this object and any run still
// waiting.
DictationStart::DictationStart(TranscriptionOrchestrator& orchestrator) : o_(orchestrator) {}

CoResult<bool> DictationStart::run() {
    // The one refusal without a cue: the start already under way sounds its own.
    if (o_.startInFlight_) {
        o_.log(QStringLiteral("startRecording отклонён: уже в полёте"));
        o_.print(QStringLiteral("startRecording отклонён: уже в полёте"));
        co_return false;
    }
    // Read once, before the cue is awaited, so that both log lines and the notice give the state
    // that caused the refusal, even if it changes while the cue plays.
    const bool recording = o_.isRecording();
    const bool processing = o_.isProcessing_;
    const bool meeting = o_.isMeetingPipelineBusy();
    if (recording || processing || meeting) {
        o_.log(QStringLiteral("startRecording отклонён: уже занят (recording=") + boolText(recording) +
               QStringLiteral(", processing=") + boolText(processing) + QStringLiteral(", meetingPipeline=") +
               boolText(meeting) + u')');
        QFuture<void> cue = o_.playUnavailableCue(QStringLiteral("busy(recording=") + boolText(recording) +
                                                  QStringLiteral(",processing=") + boolText(processing) +
                                                  QStringLiteral(",meetingPipeline=") + boolText(meeting) + u')');
        co_await cue;
        o_.print(QStringLiteral("startRecording отклонён: recording=") + boolText(recording) +
                 QStringLiteral(", processing=") + boolText(processing) + QStringLiteral(", meetingPipeline=") +
                 boolText(meeting));
        // Heard as a cue, and seen: the press was not lost unnoticed.
        if (processing && !recording) o_.tellUser(TranscriptionOrchestrator::Notice::refusedWhileProcessing);
        co_return false;
    }
    // A file transcription releases the live recogniser while it runs; a
    // dictation started now would stream into a disposed recogniser.
    if (o_.isTranscribing_) {
        o_.log(QStringLiteral("startRecording отклонён: идёт транскрипция файла"));
        QFuture<void> cue = o_.playUnavailableCue(QStringLiteral("busy(transcribing=true)"));
        co_await cue;
        o_.print(QStringLiteral("startRecording отклонён: идёт транскрипция файла"));
        co_return false;
    }
    // The checks above await only on paths that return, so nothing else on the main loop gets
    // between them and this line, and two quick presses cannot both pass. The flag stays set
    // through all of runBody, including its cues.
    o_.startInFlight_ = true;
    bool started = false;
    try {
        QFuture<bool> body = runBody().future();
        started = co_await body;
    } catch (...) {
        // Without this reset a start that throws would leave the flag set, and later presses would
        // be refused as already in flight.
        o_.startInFlight_ = false;
        throw;
    }
    o_.startInFlight_ = false;
    co_return started;
}

CoResult<bool> DictationStart::runBody() {
    o_.logSection(QStringLiteral("startRecording"));
    QFuture<void> load = o_.ensureEngineLoaded();
    co_await load;

    // A recogniser whose worker has ended (a failed engine load, say) would
    // swallow this dictation's audio: a fresh worker comes first, and without
    // one the start is refused with the not-ready message.
    if (auto isolate = std::dynamic_pointer_cast<IsolateSttEngine>(o_.currentEngine()); isolate && isolate->hasEnded()) {
        o_.log(QStringLiteral("recogniser worker has ended — starting a fresh one"));
        o_.print(QStringLiteral("recogniser worker has ended — starting a fresh one"));
        // A handler cannot contain co_await, so the error text is carried out of it and the cue is
        // awaited below.
        QString failure;
        try {
            QFuture<void> fresh = isolate->restart();
            co_await fresh;
        } catch (...) {
            failure = currentErrorText();
        }
        if (!failure.isEmpty()) {
            o_.log(QStringLiteral("fresh recogniser failed: ") + failure);
            QFuture<void> unavailable = o_.playUnavailableCue(QStringLiteral("startFailure(sttEngineNotReady)"));
            co_await unavailable;
            // This return comes before the resets further down, so the texts and the saved record
            // id of the previous dictation are still there after the refusal.
            o_.errorMessage_ = TranscriptionOrchestrator::startFailureMessage(StartFailureReason::sttEngineNotReady);
            o_.notify();
            co_return false;
        }
    }

    // One snapshot serves both the log line here and apply further down, so a setting changed
    // during the overlay reset cannot make them differ.
    const DiagnosticConfig diagnostic = o_.diagnostic_->config();
    if (diagnostic.enabled) AppLog::debugPrint(DiagnosticMode::recordingLine(diagnostic));

    o_.errorMessage_.reset();
    o_.texts_.clear();
    o_.lastSavedRecordId_.reset();
    // A new object instead of a cleared one: whoever still holds the previous dictation's note
    // keeps that one and does not write into this dictation's.
    o_.pasteNote_ = std::make_shared<TranscriptionOrchestrator::PasteNote>();
    o_.stabilizer_->reset();
    // The merger may be absent, so it is reset only when there is one.
    if (o_.live_.dualStreamMerger()) o_.live_.dualStreamMerger()->reset();
    // A corrector result of the previous dictation that arrives from now on
    // is stale: it must not land in this dictation's text, record or paste.
    ++o_.correctorGeneration_;

    QFuture<void> reset = o_.resetOverlayPreview(QStringLiteral("start_recording"));
    co_await reset;

    if (diagnostic.enabled) o_.diagnostic_->apply(diagnostic);

    // The pauses and the voice threshold come from the engine type in use now, so they are looked
    // up at each start and not kept from the last one.
    const SegmentationPolicy policy = SegmentationPolicy::forEngineType(o_.live_.engineType());
    const AudioEngineConfig& base = policy.audioConfig;
    o_.log(QStringLiteral("segmentation policy: engine=") + enumName(o_.live_.engineType()) + QStringLiteral(", vad=") +
           formatReal(base.vadThreshold) + QStringLiteral(", soft=") + QString::number(base.softPauseMs) +
           QStringLiteral("ms, hard=") + QString::number(base.hardPauseMs) + QStringLiteral("ms, greedy=") +
           QString::number(base.greedyThresholdMs) + QStringLiteral("ms"));

    // Copied before the await below, so the device looked up and the source written into the
    // config belong together even if the setting is changed meanwhile.
    const CaptureSource source = o_.captureSource_;
    std::optional<QString> device;
    if (source == CaptureSource::systemAudio) {
        QFuture<std::optional<QString>> systemSource = o_.parts_.audioDevices->systemAudioSourceId();
        // Without a system source the device stays empty and the start goes on instead of failing.
        device = co_await systemSource;
        if (!device) o_.log(QStringLiteral("systemAudio: источник не резолвится → захват дефолтного входа (mic)"));
    } else {
        device = o_.audioInputDeviceId_;
    }
    AudioEngineConfig config = base;
    config.captureSource = source;
    config.deviceId = device;
    // The policy's rows denoise; the user's switch and system audio decide.
    config.denoiseEnabled = config.denoiseEnabled && o_.denoiseEnabled_ && source != CaptureSource::systemAudio;
    o_.log(QStringLiteral("startRecording source=") + enumId(source) + QStringLiteral(" denoise=") +
           boolText(config.denoiseEnabled) + QStringLiteral(" device=") + device.value_or(QStringLiteral("(default)")));

    // Only a warning: the mode changes nothing below, and the recording starts as in realtime.
    if (o_.transcriptionMode_ == TranscriptionMode::batch) {
        o_.print(QStringLiteral("WARN batch-режим ещё не поддержан — запись в realtime"));
    }
    QFuture<bool> capture = o_.parts_.streamController->startRecording(config);
    const bool ok = co_await capture;

    if (ok) {
        // Like the pill, the cue says "speak": it sounds once the microphone
        // is open, and a refused start has only the unavailable cue.
        QFuture<void> cue = o_.playRecordingCue(RecordingCueEvent::start);
        co_await cue;
        // The probe session is opened after the cue has been awaited, so the milliseconds in its
        // id are later than the opening of the microphone.
        const QString sessionId = QStringLiteral("rec-") + QString::number(QDateTime::currentMSecsSinceEpoch());
        o_.parts_.probe->beginSession(sessionId);
        o_.log(QStringLiteral("probe session started: ") + sessionId);
        QFuture<void> tray = o_.updateTray(true);
        co_await tray;
        // Listeners are told last, when the probe session and the tray already show the running
        // dictation.
        o_.notify();
        co_return true;
    }

    o_.log(QStringLiteral("startRecording FAILED"));
    QFuture<void> failedReset = o_.resetOverlayPreview(QStringLiteral("start_recording_failed"));
    co_await failedReset;
    // Both answers are copied before the cue is awaited, so the cue and the message below describe
    // the same failure.
    const std::optional<StartFailureReason> reason = o_.parts_.streamController->lastStartFailure();
    const bool recogniserBusy = o_.parts_.streamController->lastStartRecogniserBusy();
    QFuture<void> unavailable = o_.playUnavailableCue(
        QStringLiteral("startFailure(") +
        (recogniserBusy ? QStringLiteral("recogniserBusy") : reason ? enumName(*reason) : QStringLiteral("unknown")) + u')');
    co_await unavailable;
    // A busy recogniser takes precedence over the stored reason, here as in the cue, and it is the
    // only failure that also raises a notice. Without any reason the cue says unknown and
    // startFailureMessage is given the empty value.
    o_.errorMessage_ = recogniserBusy ? TranscriptionOrchestrator::kRecogniserBusyMessage : TranscriptionOrchestrator::startFailureMessage(reason);
    if (recogniserBusy) o_.tellUser(TranscriptionOrchestrator::Notice::recogniserBusy);
    o_.notify();
    co_return false;
}

}  // namespace varnel
