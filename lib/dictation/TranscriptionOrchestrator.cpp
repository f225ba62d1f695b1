/*
 * Coordinates a dictation from key press to finished text. DictationStart and DictationStop carry
 * out the two ends of it, while partials and finals from the stream controller go to the live
 * assembler once wireStreams() has subscribed to them. Attaching a recogniser also sets the engine
 * type, from which the capture settings are derived. Settings are cached in members and read when
 * they are needed, and notify() tells listeners to look at the state again. Longer operations are
 * coroutines that return futures; where nobody waits for one, it is handed to
 * UncaughtErrors::detach().
 */
#include "dictation/TranscriptionOrchestrator.h"

#include "audio/AudioEngineV3.h"
#include "benchmark/StreamingQualityProbe.h"
#include "core/Async.h"
#include "core/Errors.h"
#include "core/UncaughtErrors.h"
#include "core/diagnostics/DiagnosticMode.h"
#include "core/settings/PreferencesStore.h"
#include "core/text/TextForm.h"
#include "core/text/TextFormat.h"
#include "dictation/AudioQualityWindow.h"
#include "dictation/DictationStart.h"
#include "dictation/DictationStop.h"
#include "dictation/EngineSelector.h"
#include "dictation/FileTranscriptionController.h"
#include "dictation/RecordingStreamController.h"
#include "dictation/SegmentationPolicy.h"
#include "dictation/TokenStabilizer.h"
#include "dictation/VadStateTracker.h"
#include "storage/HistoryService.h"
#include "stt/IsolateSttEngine.h"
#include "stt/RealtimeWhisper.h"
#include "stt/SttEngine.h"
#include "stt/SttEngineRegistry.h"

namespace varnel {

namespace {

const QString kSttNotReadyMessage = QStringLiteral(
    "STT движок не загружен. Откройте онбординг и завершите установку runtime, или установите полную версию приложения.");
const QString kAlreadyRunningMessage = QStringLiteral("Запись уже идёт.");
const QString kDeviceErrorMessage = QStringLiteral("Не удалось запустить запись. Проверьте аудиоустройство.");

// An engine without a name of its own is shown under the registry's name for its type.
QString engineName(const SttEngine& engine) {
    const QString name = engine.name();
    return name.isEmpty() ? SttEngineRegistry::displayName(engine.engineType()) : name;
}

}  // namespace

// The initialisers read parts_ rather than the parameter, which has already been moved from when
// they run.
TranscriptionOrchestrator::TranscriptionOrchestrator(TranscriptionOrchestratorParts parts, QObject* parent)
    : QObject(parent),
      parts_(std::move(parts)),
      log_(parts_.debugLog),
      diagnostic_(std::make_unique<DiagnosticMode>(parts_.prefs, parts_.streamController.get())),
      stabilizer_(parts_.stabilizer ? parts_.stabilizer : std::make_shared<TokenStabilizer>(parts_.debugLog)),
      cues_(parts_.sound, parts_.preview, log_),
      live_(texts_, LiveResultAssemblerParts{parts_.probe, parts_.qualityWindow, parts_.preview, stabilizer_,
                                             parts_.debugLog, diagnostic_.get(), this, log_, [this] { notify(); }}),
      start_(std::make_unique<DictationStart>(*this)),
      stop_(std::make_unique<DictationStop>(*this)) {
    engineSelector_ = parts_.engineSelector ? parts_.engineSelector : std::make_shared<EngineSelector>();
    // A store without this key gives false, so switching engines by itself has to be turned on
    // explicitly.
    if (parts_.prefs) engineAutoSwitch_ = parts_.prefs->getBool(QStringLiteral("engineAutoSwitch")).value_or(false);
    // A transcribed file puts its text into the same finalText a dictation uses, so it replaces
    // the previous result there.
    fileTranscription_ = std::make_unique<FileTranscriptionController>(
        *this, parts_.fileRunner, parts_.history, parts_.terms, [this](const QString& text) { texts_.finalText = text; });
}

// Defined in this file because the helpers held by unique_ptr must be complete types where they
// are destroyed.
TranscriptionOrchestrator::~TranscriptionOrchestrator() = default;

QFuture<void> TranscriptionOrchestrator::transcribeFile(const QString& path, std::optional<int> audioTrackIndex,
                                                        bool longFileConfirmed) {
    return fileTranscription_->transcribeFile(path, audioTrackIndex, longFileConfirmed);
}

void TranscriptionOrchestrator::cancelFileTranscription() { fileTranscription_->cancel(); }

// ---- start ----

QFuture<bool> TranscriptionOrchestrator::startRecording() { return start_->run().future(); }

// A missing reason, and any reason other than the two tested here, gives the message about the
// audio device.
QString TranscriptionOrchestrator::startFailureMessage(std::optional<StartFailureReason> reason) {
    if (reason == StartFailureReason::sttEngineNotReady) return kSttNotReadyMessage;
    if (reason == StartFailureReason::alreadyRunning) return kAlreadyRunningMessage;
    return kDeviceErrorMessage;
}

// Without a tray hook the future is already finished, so callers can wait for it unconditionally.
QFuture<void> TranscriptionOrchestrator::updateTray(bool recording) {
    if (!parts_.updateTrayRecordingState) return readyFuture();
    return parts_.updateTrayRecordingState(recording);
}

// ---- cancel and auto-stop ----

QFuture<void> TranscriptionOrchestrator::cancelRecording() { return runCancel().future(); }

// There are two separate cases: during a recording the dictation and its texts are thrown away,
// while after it only a stop that is still waiting for the recogniser can be given up. In any
// other state the call does nothing.
CoTask TranscriptionOrchestrator::runCancel() {
    if (!isRecording()) {
        // The stop still waits for the recogniser's last words (a slow or
        // hung decode): the user gives up the wait, the stop ends with the
        // audio kept.
        if (!isProcessing_ || !parts_.streamController->isStopping()) co_return;
        logSection(QStringLiteral("cancelRecording"));
        log(QStringLiteral("cancel while the last words are decoded — the stop is given up, the audio kept"));
        // Set before abandonStop(), so that the flag already stands if that call lets the waiting
        // stop continue at once.
        processingCancelRequested_ = true;
        parts_.streamController->abandonStop();
        if (stopInFlight_ && !stopInFlight_->isFinished()) {
            // A copy of the future is awaited, since stopInFlight_ may be reset or replaced during
            // the wait.
            QFuture<void> stop = *stopInFlight_;
            try {
                co_await stop;
            } catch (...) {
                // The stop's own caller hears of it.
            }
        }
        co_return;
    }
    logSection(QStringLiteral("cancelRecording"));
    // The stream is cancelled and waited for before the texts are cleared; in the opposite order,
    // a result arriving during the wait could fill them again.
    QFuture<void> cancel = parts_.streamController->cancelStream();
    co_await cancel;
    if (parts_.probe->hasOpenSession()) parts_.probe->endSession();
    texts_.clear();
    // A full reset() rather than softReset(): it also forgets the last accepted final, so the same
    // words spoken in the next dictation are not dropped as a duplicate.
    stabilizer_->reset();
    QFuture<void> reset = resetOverlayPreview(QStringLiteral("cancel_recording"));
    co_await reset;
    QFuture<void> tray = updateTray(false);
    co_await tray;
    print(QStringLiteral("Запись отменена, текст очищен"));
    // Listeners are told last, when the texts, the preview and the tray have all been dealt with.
    notify();
}

QFuture<void> TranscriptionOrchestrator::onAutoStop(RecordingStopReason reason) { return runAutoStop(reason).future(); }

// Gives the installed handler the first chance to end the recording and falls back to a plain stop
// when there is none or it fails with a std::exception. An exception of another type leaves the
// coroutine through its future.
CoTask TranscriptionOrchestrator::runAutoStop(RecordingStopReason reason) {
    const QString line = QStringLiteral("auto-stop requested: reason=") + enumTextForm(reason);
    log(line);
    print(line);
    if (autoStopHandler) {
        // Carries the outcome out of the try block, because co_await is not allowed inside a catch
        // handler and the fallback stop needs it.
        bool handled = false;
        try {
            QFuture<void> handler = autoStopHandler(reason);
            co_await handler;
            handled = true;
        } catch (const std::exception& e) {
            log(QStringLiteral("auto-stop handler failed: ") + errorText(e));
            errorMessage_ = QStringLiteral("Ошибка автоостановки записи: ") + errorText(e);
            notify();
        }
        if (handled) co_return;
    }
    // Checked again here, as a handler may have ended the recording before it failed.
    if (isRecording()) {
        QFuture<void> stop = stopRecording();
        co_await stop;
    }
}

QFuture<void> TranscriptionOrchestrator::onCaptureLostStop() {
    // The orchestrator is passed as a parameter instead of being captured: the lambda object is
    // gone at the end of this statement, and a suspended coroutine would then reach for captures
    // that no longer exist, while parameters live in its own frame.
    return [](TranscriptionOrchestrator* self) -> CoTask {
        self->log(QStringLiteral("capture lost — stopping the dictation with what was captured"));
        // The handler takes the place of the stop altogether. If it fails, its error goes into the
        // future, without the fallback runAutoStop() has.
        if (self->captureLostHandler) {
            // The hotkey service stops and pastes, as for the user's stop.
            QFuture<void> handled = self->captureLostHandler();
            co_await handled;
        } else if (self->isRecording()) {
            QFuture<void> stop = self->stopRecording();
            co_await stop;
        }
    }(this);
}

// Runs the load trigger at most once while engineLoad_ is set: the stored future answers later
// callers too, whether it is pending, finished or failed.
QFuture<void> TranscriptionOrchestrator::ensureEngineLoaded() {
    if (engineLoad_) return *engineLoad_;
    // Nothing is recorded in this case, so a trigger installed later still gets its run.
    if (!engineLoadTrigger_) return readyFuture();
    try {
        engineLoad_ = engineLoadTrigger_();
    } catch (...) {
        // A trigger that throws straight away is turned into a failed future, which leaves callers
        // one way to learn of a failure.
        engineLoad_ = failedFuture<void>(std::current_exception());
    }
    return *engineLoad_;
}

// An engine attached directly counts as a finished load, so that a later ensureEngineLoaded() does
// not start the trigger as well.
void TranscriptionOrchestrator::markEngineAttached() {
    // Within the trigger's own run the load is already recorded and stays.
    if (!engineLoad_) engineLoad_ = readyFuture();
}

void TranscriptionOrchestrator::clearResult() {
    texts_.clear();
    notify();
}

// ---- stop and final-text processing ----

QFuture<void> TranscriptionOrchestrator::stopRecording() {
    // One stop per dictation: a second request while it runs (the key's
    // release and the pill's stop button, say) waits for the same stop.
    if (stopInFlight_ && !stopInFlight_->isFinished()) {
        log(QStringLiteral("stopRecording: a stop is already running — joining it"));
        return *stopInFlight_;
    }
    stopInFlight_.reset();
    QFuture<void> stop = stop_->run().future();
    // A stop that completed without suspending is not kept, as there is nothing left for a second
    // request to join.
    if (!stop.isFinished()) stopInFlight_ = stop;
    return stop;
}

// Callers may wait without checking first: with no stop running, or with stopTextReady_ not yet
// set up, the future is already finished.
QFuture<void> TranscriptionOrchestrator::stopTextReady() const {
    if (!stopInFlight_ || stopInFlight_->isFinished() || !stopTextReady_) return readyFuture();
    return stopTextReady_->future();
}

void TranscriptionOrchestrator::refuseWhileProcessing() {
    log(QStringLiteral("a press while the last dictation is processed — refused"));
    print(QStringLiteral("a press while the last dictation is processed — refused"));
    // The cue is not waited for, so the notice below does not depend on how long the sound takes
    // or whether it fails.
    UncaughtErrors::detach(playUnavailableCue(QStringLiteral("busy(recording=false,processing=true,meetingPipeline=false)")));
    tellUser(Notice::refusedWhileProcessing);
}

// The sink copies the pointers to the note and the history instead of capturing the orchestrator.
// If pasteNote_ later points to another note, a sink handed out earlier still reports to the one
// it was made with.
std::function<void(PasteOutcome)> TranscriptionOrchestrator::pasteOutcomeSink() {
    return [note = pasteNote_, history = parts_.history](PasteOutcome outcome) {
        // A repeated outcome is ignored, which spares the history a second write of the same
        // value.
        if (note->outcome == outcome) return;
        note->outcome = outcome;
        // Without a record id the outcome is only kept in the note, and nothing is written from
        // here.
        if (note->recordId && history) UncaughtErrors::detach(history->setPasteOutcome(*note->recordId, outcome));
    };
}

// An exception from the handler is logged and goes no further, so a notice that cannot be shown
// does not interrupt the operation that reported it.
void TranscriptionOrchestrator::tellUser(Notice notice) {
    if (!noticeHandler) return;
    try {
        noticeHandler(notice);
    } catch (...) {
        log(QStringLiteral("notice failed: ") + currentErrorText());
    }
}

QString TranscriptionOrchestrator::noticeText(Notice notice, bool russian) {
    // There is no default case, which lets a compiler that checks switches point out a new Notice
    // without a text. The return after it covers values outside the enum.
    switch (notice) {
    case Notice::processingCancelled:
        // The Russian constants hold no final full stop, so it is added here; the English texts
        // already have theirs.
        return russian ? kProcessingCancelledMessage + u'.'
                       : QStringLiteral("The dictation was cancelled while it was being recognised. Its audio is kept "
                                        "and will be recognised at the next start.");
    case Notice::refusedWhileProcessing:
        return russian ? kRefusedWhileProcessingMessage + u'.'
                       : QStringLiteral("The previous dictation is still being recognised, so no new one was started.");
    case Notice::recogniserBusy:
        return russian ? kRecogniserBusyMessage + u'.'
                       : QStringLiteral("The recogniser is still finishing a cancelled dictation. Try again in a few seconds.");
    }
    return {};
}

// Counts the steps from white space to anything else, so leading, trailing and doubled blanks add
// nothing. Punctuation standing alone is a word: "да, нет" gives 2, but "да — нет" gives 3.
int TranscriptionOrchestrator::wordCount(const QString& text) {
    int count = 0;
    bool inWord = false;
    for (const QChar c : text) {
        if (c.isSpace()) {
            inWord = false;
        } else if (!inWord) {
            inWord = true;
            ++count;
        }
    }
    return count;
}

// ---- engines ----

void TranscriptionOrchestrator::setEngineType(SttEngineType type) {
    // Changes only the type the assembler goes by; the recogniser in the stream controller stays
    // as it is, unlike in attachEngine().
    live_.setEngineType(type);
    if (type == SttEngineType::dualStream) log(QStringLiteral("DualStreamMerger создан"));
}

void TranscriptionOrchestrator::attachEngine(std::shared_ptr<SttEngine> recogniser) {
    // Checked before anything is changed, so a refused call leaves the current engine and its type
    // in place.
    if (!recogniser) throw ArgumentError(QStringLiteral("attachEngine: нет распознавателя"));
    markEngineAttached();
    // The type has to be read before the pointer is moved into the controller two steps later,
    // after which recogniser is empty.
    live_.setEngineType(recogniser->engineType());
    parts_.streamController->setEngine(std::move(recogniser));
    // A running capture was started with the previous engine's pauses and is handed the new row:
    // from transducer to whisper, for instance, the hard pause goes from 1500 to 3200 ms.
    // Otherwise microphoneCaptureConfig() works the row out from the new type when it is called.
    if (isRecording()) {
        parts_.streamController->reapplySegmentationPolicy(SegmentationPolicy::forEngineType(live_.engineType()).audioConfig);
        log(QStringLiteral("mid-recording engine switch → policy updated for ") + enumName(live_.engineType()));
    }
    notify();
}

void TranscriptionOrchestrator::attachDualStream(std::shared_ptr<SttEngine> primary,
                                                 std::shared_ptr<IsolateSttEngine> secondary) {
    if (!primary || !secondary) throw ArgumentError(QStringLiteral("attachDualStream: нужны оба распознавателя"));
    markEngineAttached();
    live_.setEngineType(SttEngineType::dualStream);
    // Both names are taken while the pointers are still held here, since they are moved away
    // before the log line is written.
    const QString primaryName = engineName(*primary);
    const QString secondaryName = engineName(*secondary);
    parts_.streamController->attachDualStream(std::move(primary), std::move(secondary));
    log(QStringLiteral("dual-stream запущен: primary=") + primaryName + QStringLiteral(", secondary=") + secondaryName);
    notify();
}

void TranscriptionOrchestrator::setPushToTalkHeld(bool held) {
    // With no engine, or one of another class, the cast gives null and the key state is ignored.
    if (auto* whisper = dynamic_cast<RealtimeWhisper*>(currentEngine().get())) whisper->setPushToTalk(held);
}

// ---- cached settings ----

AudioEngineConfig TranscriptionOrchestrator::microphoneCaptureConfig() const {
    // Starts from a copy of the row for the current engine and lays the user's cached settings
    // over it.
    AudioEngineConfig config = SegmentationPolicy::forEngineType(live_.engineType()).audioConfig;
    // The microphone is set whatever captureSource_ holds.
    config.captureSource = CaptureSource::mic;
    config.deviceId = audioInputDeviceId_;
    // The user's setting can turn noise reduction off but cannot turn it on where the row has it
    // off.
    config.denoiseEnabled = config.denoiseEnabled && denoiseEnabled_;
    return config;
}

void TranscriptionOrchestrator::setAudioInputDevice(const std::optional<QString>& deviceId) {
    if (deviceId == audioInputDeviceId_) return;
    // Only the cached value changes; it takes effect with the next configuration that
    // microphoneCaptureConfig() builds.
    audioInputDeviceId_ = deviceId;
    log(QStringLiteral("audio_input_device cached: ") + deviceId.value_or(QStringLiteral("(default)")));
}

void TranscriptionOrchestrator::setDictationProcessingMode(DictationProcessingMode mode) {
    if (mode == dictationProcessingMode_) return;
    dictationProcessingMode_ = mode;
    log(QStringLiteral("dictation_processing_mode cached: ") + enumName(mode));
}

void TranscriptionOrchestrator::setNotificationSoundEnabled(bool enabled) {
    if (enabled == cues_.notificationSoundEnabled()) return;
    cues_.setNotificationSoundEnabled(enabled);
    log(QStringLiteral("notification_sound_enabled cached: ") + boolText(enabled));
}

void TranscriptionOrchestrator::setRecordingSoundEnabled(bool enabled) {
    if (enabled == cues_.recordingSoundEnabled()) return;
    cues_.setRecordingSoundEnabled(enabled);
    log(QStringLiteral("recording_sound_enabled cached: ") + boolText(enabled));
}

void TranscriptionOrchestrator::setDenoiseEnabled(bool enabled) {
    if (enabled == denoiseEnabled_) return;
    denoiseEnabled_ = enabled;
    log(QStringLiteral("denoise_enabled cached: ") + boolText(enabled));
}

void TranscriptionOrchestrator::setRescoringEnabled(bool enabled) {
    if (enabled == rescoringEnabled_) return;
    rescoringEnabled_ = enabled;
    log(QStringLiteral("rescoring_enabled cached: ") + boolText(enabled));
}

void TranscriptionOrchestrator::setCaptureSource(CaptureSource source) {
    if (source == captureSource_) return;
    captureSource_ = source;
    log(QStringLiteral("capture_source cached: ") + enumId(source));
    // The value goes to the persist hook, if one is installed, before listeners are told. An
    // unchanged value has already returned above and causes neither.
    if (persistCaptureSource) persistCaptureSource(source);
    notify();
}

void TranscriptionOrchestrator::setProcessingMode(ProcessingMode mode) {
    if (mode == processingMode_) return;
    processingMode_ = mode;
    notify();
    // During a recording, or without a final text, there is nothing to process again, so only the
    // mode changes.
    if (isRecording() || texts_.finalText.trimmed().isEmpty()) return;
    if (mode == ProcessingMode::dictation) {
        // Plain dictation shows the recognised text itself, so the result of an earlier mode is
        // dropped without a call to the language model.
        texts_.processedText.reset();
        notify();
        return;
    }
    UncaughtErrors::detach(reprocessOnModeSwitch(mode).future());
}

CoTask TranscriptionOrchestrator::reprocessOnModeSwitch(ProcessingMode mode) {
    if (!llmCallback) co_return;
    try {
        QFuture<std::optional<QString>> call = llmCallback(texts_.finalText, mode);
        const std::optional<QString> result = co_await call;
        // The mode may have been switched again during the wait. An answer for the earlier mode is
        // then discarded, so it cannot overwrite the text of the one now chosen.
        if (processingMode_ != mode) co_return;
        // An absent or empty answer leaves the previous processed text standing.
        if (result && !result->isEmpty()) {
            texts_.processedText = *result;
            notify();
        }
    } catch (const std::exception& e) {
        log(QStringLiteral("reprocess-on-mode-switch error: ") + errorText(e));
    }
}

void TranscriptionOrchestrator::setEngineAutoSwitch(bool enabled) {
    if (enabled == engineAutoSwitch_) return;
    engineAutoSwitch_ = enabled;
    // Uses the key the constructor reads. The new value applies at once, without waiting for the
    // write.
    if (parts_.prefs) UncaughtErrors::detach(parts_.prefs->setBool(QStringLiteral("engineAutoSwitch"), enabled));
}

void TranscriptionOrchestrator::setErrorMessage(const QString& text) {
    errorMessage_ = text;
    notify();
}

void TranscriptionOrchestrator::setProcessedText(const QString& text) {
    texts_.processedText = text;
    notify();
}

void TranscriptionOrchestrator::setTranscribing(bool transcribing) {
    if (transcribing == isTranscribing_) return;
    isTranscribing_ = transcribing;
    notify();
}

// ---- live result assembly ----

void TranscriptionOrchestrator::wireStreams() {
    // Subscribing happens once per orchestrator; with a second set of listeners each partial and
    // final would be handled twice.
    if (wired_) return;
    wired_ = true;
    auto& controller = *parts_.streamController;
    // The controller's callbacks do not wait for a result, so the futures are detached here and at
    // onCaptureLost.
    controller.onAutoStop = [this](RecordingStopReason reason) { UncaughtErrors::detach(onAutoStop(reason)); };
    // A tick changes nothing here; it makes listeners read values such as elapsedSeconds() again.
    controller.onTick = [this] { notify(); };
    controller.onCaptureLost = [this] { UncaughtErrors::detach(onCaptureLostStop()); };
    controller.streamErrors().listen([this](const StreamControllerError& e) { onStreamError(e); }, {}, this);
    controller.primaryPartials().listen([this](const PartialResult& p) { live_.onPartial(p); }, {}, this);
    controller.primaryFinals().listen([this](const FinalResult& f) { live_.onFinal(f); }, {}, this);
    parts_.vadState->states().listen([this](VadState s) { onVadState(s); }, {}, this);
    controller.secondaryPartials().listen([this](const PartialResult& p) { live_.onSecondaryPartial(p); }, {}, this);
    controller.secondaryFinals().listen([this](const FinalResult& f) { live_.onSecondaryFinal(f); }, {}, this);
    parts_.qualityWindow->snapshots().listen([this](const QualitySnapshot& s) { onEngineSelection(s); }, {}, this);
    print(QStringLiteral("EngineSelector подключён к quality snapshots"));
}

void TranscriptionOrchestrator::onVadState(VadState state) {
    if (state == VadState::speaking) parts_.probe->markAudioStart();
    notify();
}

// Only records the message and tells listeners. Ending the recording after a lost capture is the
// job of the separate onCaptureLost callback.
void TranscriptionOrchestrator::onStreamError(const StreamControllerError& error) {
    log(QStringLiteral("stream error from ") + error.code + QStringLiteral(": ") + error.message);
    // A lost capture says in the audio worker's own words what happened.
    errorMessage_ = error.code == StreamControllerError::captureLostCode()
                        ? error.message
                        : QStringLiteral("Ошибка ") + error.code + QStringLiteral(": ") + error.message;
    notify();
}

void TranscriptionOrchestrator::updateOverlayPreview(const QString& reason, std::optional<QString> confirmed,
                                                     std::optional<QString> current, std::optional<QString> hypothesis) {
    live_.updateOverlayPreview(reason, std::move(confirmed), std::move(current), std::move(hypothesis));
}

void TranscriptionOrchestrator::onEngineSelection(const QualitySnapshot& snapshot) {
    // Tested at each snapshot, so the setting can be turned on or off without subscribing again.
    if (!engineAutoSwitch_) return;
    const EngineRecommendation recommendation = EngineSelector::recommend(snapshot);
    print(QStringLiteral("EngineSelector: snr=") + formatFixed(snapshot.snr, 1) + QStringLiteral(" conf=") +
          (snapshot.conf ? formatFixed(*snapshot.conf, 2) : QStringLiteral("n/a")) + QStringLiteral(" → ") +
          enumName(recommendation.engine) + QStringLiteral(" (") + recommendation.reason + QStringLiteral(") confidence=") +
          formatFixed(recommendation.confidence, 2));
    // The limit itself does not count: a confidence of 0.7 keeps the current engine, 0.71
    // switches.
    if (recommendation.engine == live_.engineType() || recommendation.confidence <= 0.7) return;
    print(QStringLiteral("EngineSelector: auto-switching ") + enumName(live_.engineType()) + QStringLiteral(" → ") +
          enumName(recommendation.engine));
    // A missing provider is treated like one that returned nothing, and the current engine stays.
    std::shared_ptr<SttEngine> recogniser = engineProvider ? engineProvider(recommendation.engine) : nullptr;
    if (!recogniser) {
        print(QStringLiteral("EngineSelector: не удалось создать ") + enumName(recommendation.engine));
        return;
    }
    const QString name = engineName(*recogniser);
    // attachEngine() also hands over the new capture settings if a recording is running, so the
    // switch may happen in the middle of one.
    attachEngine(std::move(recogniser));
    print(QStringLiteral("EngineSelector: switched to ") + name);
}

QFuture<void> TranscriptionOrchestrator::loadDiagnosticConfig() { return diagnostic_->load(); }

QFuture<void> TranscriptionOrchestrator::setDiagnosticConfig(const DiagnosticConfig& config, bool persist) {
    QFuture<void> done = diagnostic_->setConfig(config, persist);
    // Listeners are told without waiting for the returned future, which may still be pending.
    notify();
    return done;
}

// ---- cues and preview hooks ----

QFuture<void> TranscriptionOrchestrator::playRecordingCue(RecordingCueEvent event) { return cues_.playRecordingCue(event); }

QFuture<void> TranscriptionOrchestrator::playUnavailableCue(const QString& reason) { return cues_.playUnavailableCue(reason); }

QFuture<void> TranscriptionOrchestrator::playSelfCorrectionCue() { return cues_.playSelfCorrectionCue(); }

QFuture<void> TranscriptionOrchestrator::resetOverlayPreview(const QString& reason) { return cues_.resetOverlayPreview(reason); }

QFuture<void> TranscriptionOrchestrator::markOverlayPreviewProcessing() {
    return cues_.markOverlayPreviewProcessing(live_.engineType());
}

void TranscriptionOrchestrator::logSection(const QString& name) { log_.section(name); }

// ---- state ----

bool TranscriptionOrchestrator::isRecording() const { return parts_.streamController->isRecording(); }

// Without a hook to ask, the meeting pipeline counts as idle.
bool TranscriptionOrchestrator::isMeetingPipelineBusy() const { return parts_.meetingPipelineBusy && parts_.meetingPipelineBusy(); }

bool TranscriptionOrchestrator::hasEngine() const { return parts_.streamController->primaryEngine() != nullptr; }

std::shared_ptr<SttEngine> TranscriptionOrchestrator::currentEngine() const { return parts_.streamController->primaryEngine(); }

bool TranscriptionOrchestrator::isRealtimeEngine() const { return live_.isRealtimeEngine(); }

int TranscriptionOrchestrator::elapsedSeconds() const { return parts_.streamController->elapsedSeconds(); }

// The reference points into the stream controller's audio engine, so a caller must not keep it
// beyond the life of that engine.
BroadcastStream<AudioMetricsV3>& TranscriptionOrchestrator::audioMetrics() {
    return parts_.streamController->audioEngine().metrics();
}

const DiagnosticConfig& TranscriptionOrchestrator::diagnosticConfig() const { return diagnostic_->config(); }

void TranscriptionOrchestrator::log(const QString& line) const { log_.log(line); }

// A separate output from log(), which is why runAutoStop() sends its line to both.
void TranscriptionOrchestrator::print(const QString& line) { OrchestratorLog::print(line); }

}  // namespace varnel
