#include "dictation/TranscriptionOrchestrator.h"

#include "audio/AudioEngineV3.h"
#include "core/AppLog.h"
#include "core/Async.h"
#include "core/Errors.h"
#include "core/FileLogger.h"
#include "core/UncaughtErrors.h"
#include "core/diagnostics/DiagnosticMode.h"
#include "core/settings/PreferencesStore.h"
#include "core/text/TextForm.h"
#include "core/text/TextFormat.h"
#include "dictation/AudioQualityWindow.h"
#include "dictation/DictationTextFormatter.h"
#include "dictation/DualStreamMerger.h"
#include "dictation/EngineSelector.h"
#include "dictation/FileTranscriptionController.h"
#include "dictation/OverlayTranscriptPreviewController.h"
#include "dictation/RecordingStreamController.h"
#include "dictation/SegmentationPolicy.h"
#include "dictation/TokenStabilizer.h"
#include "dictation/VadStateTracker.h"
#include "platform/AudioDevicePort.h"
#include "audio/SoundService.h"
#include "standins/StandinStreamingQualityProbe.h"
#include "storage/HistoryService.h"
#include "storage/TermDictionary.h"
#include "storage/TranscriptionRecord.h"
#include "stt/IsolateSttEngine.h"
#include "stt/RealtimeWhisper.h"
#include "stt/SttEngine.h"
#include "stt/SttEngineRegistry.h"

#include <QDateTime>
#include <QElapsedTimer>

namespace varnel {

namespace {

// The first n characters followed by "..." when the text is longer.

// Microseconds since the stopwatch started.
qint64 micros(const QElapsedTimer& watch) { return watch.nsecsElapsed() / 1000; }

const QString kSttNotReadyMessage = QStringLiteral(
    "STT движок не загружен. Откройте онбординг и завершите установку runtime, или установите полную версию приложения.");
const QString kAlreadyRunningMessage = QStringLiteral("Запись уже идёт.");
const QString kDeviceErrorMessage = QStringLiteral("Не удалось запустить запись. Проверьте аудиоустройство.");

QString engineName(const SttEngine& engine) {
    const QString name = engine.name();
    return name.isEmpty() ? SttEngineRegistry::displayName(engine.engineType()) : name;
}

}  // namespace

TranscriptionOrchestrator::TranscriptionOrchestrator(TranscriptionOrchestratorParts parts, QObject* parent)
    : QObject(parent), parts_(std::move(parts)) {
    diagnostic_ = std::make_unique<DiagnosticMode>(parts_.prefs, parts_.streamController.get());
    stabilizer_ = parts_.stabilizer ? parts_.stabilizer : std::make_shared<TokenStabilizer>(parts_.debugLog);
    engineSelector_ = parts_.engineSelector ? parts_.engineSelector : std::make_shared<EngineSelector>();
    if (parts_.prefs) engineAutoSwitch_ = parts_.prefs->getBool(QStringLiteral("engineAutoSwitch")).value_or(false);
    fileTranscription_ = std::make_unique<FileTranscriptionController>(
        *this, parts_.fileRunner, parts_.history, parts_.terms, [this](const QString& text) { finalText_ = text; });
}

TranscriptionOrchestrator::~TranscriptionOrchestrator() = default;

QFuture<void> TranscriptionOrchestrator::transcribeFile(const QString& path, std::optional<int> audioTrackIndex,
                                                        bool longFileConfirmed) {
    return fileTranscription_->transcribeFile(path, audioTrackIndex, longFileConfirmed);
}

void TranscriptionOrchestrator::cancelFileTranscription() { fileTranscription_->cancel(); }

// ---- start ----

QFuture<bool> TranscriptionOrchestrator::startRecording() { return runStart().future(); }

CoResult<bool> TranscriptionOrchestrator::runStart() {
    if (startInFlight_) {
        log(QStringLiteral("startRecording отклонён: уже в полёте"));
        print(QStringLiteral("startRecording отклонён: уже в полёте"));
        co_return false;
    }
    const bool recording = isRecording();
    const bool processing = isProcessing_;
    const bool meeting = isMeetingPipelineBusy();
    if (recording || processing || meeting) {
        log(QStringLiteral("startRecording отклонён: уже занят (recording=") + boolText(recording) +
            QStringLiteral(", processing=") + boolText(processing) + QStringLiteral(", meetingPipeline=") +
            boolText(meeting) + u')');
        QFuture<void> cue = playUnavailableCue(QStringLiteral("busy(recording=") + boolText(recording) +
                                               QStringLiteral(",processing=") + boolText(processing) +
                                               QStringLiteral(",meetingPipeline=") + boolText(meeting) + u')');
        co_await cue;
        print(QStringLiteral("startRecording отклонён: recording=") + boolText(recording) +
              QStringLiteral(", processing=") + boolText(processing) + QStringLiteral(", meetingPipeline=") +
              boolText(meeting));
        // Heard as a cue, and seen: the press was not lost unnoticed.
        if (processing && !recording) tellUser(Notice::refusedWhileProcessing);
        co_return false;
    }
    // A file transcription releases the live recogniser while it runs; a
    // dictation started now would stream into a disposed recogniser.
    if (isTranscribing_) {
        log(QStringLiteral("startRecording отклонён: идёт транскрипция файла"));
        QFuture<void> cue = playUnavailableCue(QStringLiteral("busy(transcribing=true)"));
        co_await cue;
        print(QStringLiteral("startRecording отклонён: идёт транскрипция файла"));
        co_return false;
    }
    startInFlight_ = true;
    bool started = false;
    try {
        QFuture<bool> body = runStartBody().future();
        started = co_await body;
    } catch (...) {
        startInFlight_ = false;
        throw;
    }
    startInFlight_ = false;
    co_return started;
}

CoResult<bool> TranscriptionOrchestrator::runStartBody() {
    logSection(QStringLiteral("startRecording"));
    QFuture<void> load = ensureEngineLoaded();
    co_await load;

    // A recogniser whose worker has ended (a failed engine load, say) would
    // swallow this dictation's audio: a fresh worker comes first, and without
    // one the start is refused with the not-ready message.
    if (auto isolate = std::dynamic_pointer_cast<IsolateSttEngine>(currentEngine()); isolate && isolate->hasEnded()) {
        log(QStringLiteral("recogniser worker has ended — starting a fresh one"));
        print(QStringLiteral("recogniser worker has ended — starting a fresh one"));
        QString failure;
        try {
            QFuture<void> fresh = isolate->restart();
            co_await fresh;
        } catch (...) {
            failure = currentErrorText();
        }
        if (!failure.isEmpty()) {
            log(QStringLiteral("fresh recogniser failed: ") + failure);
            QFuture<void> unavailable = playUnavailableCue(QStringLiteral("startFailure(sttEngineNotReady)"));
            co_await unavailable;
            errorMessage_ = kSttNotReadyMessage;
            notify();
            co_return false;
        }
    }

    const DiagnosticConfig diagnostic = diagnostic_->config();
    if (diagnostic.enabled) AppLog::debugPrint(DiagnosticMode::recordingLine(diagnostic));

    errorMessage_.reset();
    currentText_.clear();
    finalText_.clear();
    confirmedText_.clear();
    hypothesisText_.clear();
    processedText_.reset();
    lastSavedRecordId_.reset();
    rawBeforeRescore_.reset();
    rescoringLatencyMs_.reset();
    hadSelfCorrection_ = false;
    stabilizer_->reset();
    if (dualStreamMerger_) dualStreamMerger_->reset();
    // A corrector result of the previous dictation that arrives from now on
    // is stale: it must not land in this dictation's text, record or paste.
    ++correctorGeneration_;

    QFuture<void> reset = resetOverlayPreview(QStringLiteral("start_recording"));
    co_await reset;

    if (diagnostic.enabled) diagnostic_->apply(diagnostic);

    const SegmentationPolicy policy = SegmentationPolicy::forEngineType(engineType_);
    const AudioEngineConfig& base = policy.audioConfig;
    log(QStringLiteral("segmentation policy: engine=") + enumName(engineType_) + QStringLiteral(", vad=") +
        formatReal(base.vadThreshold) + QStringLiteral(", soft=") + QString::number(base.softPauseMs) +
        QStringLiteral("ms, hard=") + QString::number(base.hardPauseMs) + QStringLiteral("ms, greedy=") +
        QString::number(base.greedyThresholdMs) + QStringLiteral("ms"));

    const CaptureSource source = captureSource_;
    std::optional<QString> device;
    if (source == CaptureSource::systemAudio) {
        QFuture<std::optional<QString>> systemSource = parts_.audioDevices->systemAudioSourceId();
        device = co_await systemSource;
        if (!device) log(QStringLiteral("systemAudio: источник не резолвится → захват дефолтного входа (mic)"));
    } else {
        device = audioInputDeviceId_;
    }
    AudioEngineConfig config = base;
    config.captureSource = source;
    config.deviceId = device;
    // The policy's rows denoise; the user's switch and system audio decide.
    config.denoiseEnabled = config.denoiseEnabled && denoiseEnabled_ && source != CaptureSource::systemAudio;
    log(QStringLiteral("startRecording source=") + enumId(source) + QStringLiteral(" denoise=") +
        boolText(config.denoiseEnabled) + QStringLiteral(" device=") + device.value_or(QStringLiteral("(default)")));

    QFuture<void> cue = playRecordingCue(RecordingCueEvent::start);
    co_await cue;

    if (transcriptionMode_ == TranscriptionMode::batch) {
        print(QStringLiteral("WARN batch-режим ещё не поддержан — запись в realtime"));
    }
    QFuture<bool> capture = parts_.streamController->startRecording(config);
    const bool ok = co_await capture;

    if (ok) {
        const QString sessionId = QStringLiteral("rec-") + QString::number(QDateTime::currentMSecsSinceEpoch());
        parts_.probe->beginSession(sessionId);
        log(QStringLiteral("probe session started: ") + sessionId);
        QFuture<void> tray = updateTray(true);
        co_await tray;
        notify();
        co_return true;
    }

    log(QStringLiteral("startRecording FAILED"));
    QFuture<void> failedReset = resetOverlayPreview(QStringLiteral("start_recording_failed"));
    co_await failedReset;
    const std::optional<StartFailureReason> reason = parts_.streamController->lastStartFailure();
    const bool recogniserBusy = parts_.streamController->lastStartRecogniserBusy();
    QFuture<void> unavailable = playUnavailableCue(
        QStringLiteral("startFailure(") +
        (recogniserBusy ? QStringLiteral("recogniserBusy") : reason ? enumName(*reason) : QStringLiteral("unknown")) + u')');
    co_await unavailable;
    errorMessage_ = recogniserBusy ? kRecogniserBusyMessage : startFailureMessage(reason);
    if (recogniserBusy) tellUser(Notice::recogniserBusy);
    notify();
    co_return false;
}

QString TranscriptionOrchestrator::startFailureMessage(std::optional<StartFailureReason> reason) {
    if (reason == StartFailureReason::sttEngineNotReady) return kSttNotReadyMessage;
    if (reason == StartFailureReason::alreadyRunning) return kAlreadyRunningMessage;
    return kDeviceErrorMessage;
}

QFuture<void> TranscriptionOrchestrator::updateTray(bool recording) {
    if (!parts_.updateTrayRecordingState) return readyFuture();
    return parts_.updateTrayRecordingState(recording);
}

// ---- cancel and auto-stop ----

QFuture<void> TranscriptionOrchestrator::cancelRecording() { return runCancel().future(); }

CoTask TranscriptionOrchestrator::runCancel() {
    if (!isRecording()) {
        // The stop still waits for the recogniser's last words (a slow or
        // hung decode): the user gives up the wait, the stop ends with the
        // audio kept.
        if (!isProcessing_ || !parts_.streamController->isStopping()) co_return;
        logSection(QStringLiteral("cancelRecording"));
        log(QStringLiteral("cancel while the last words are decoded — the stop is given up, the audio kept"));
        processingCancelRequested_ = true;
        parts_.streamController->abandonStop();
        if (stopInFlight_ && !stopInFlight_->isFinished()) {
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
    QFuture<void> cancel = parts_.streamController->cancelStream();
    co_await cancel;
    if (parts_.probe->hasOpenSession()) parts_.probe->endSession();
    currentText_.clear();
    finalText_.clear();
    confirmedText_.clear();
    hypothesisText_.clear();
    processedText_.reset();
    rawBeforeRescore_.reset();
    rescoringLatencyMs_.reset();
    hadSelfCorrection_ = false;
    stabilizer_->reset();
    QFuture<void> reset = resetOverlayPreview(QStringLiteral("cancel_recording"));
    co_await reset;
    QFuture<void> tray = updateTray(false);
    co_await tray;
    print(QStringLiteral("Запись отменена, текст очищен"));
    notify();
}

QFuture<void> TranscriptionOrchestrator::onAutoStop(RecordingStopReason reason) { return runAutoStop(reason).future(); }

CoTask TranscriptionOrchestrator::runAutoStop(RecordingStopReason reason) {
    const QString line = QStringLiteral("auto-stop requested: reason=") + enumTextForm(reason);
    log(line);
    print(line);
    if (autoStopHandler) {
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
    if (isRecording()) {
        QFuture<void> stop = stopRecording();
        co_await stop;
    }
}

QFuture<void> TranscriptionOrchestrator::onCaptureLostStop() {
    return [](TranscriptionOrchestrator* self) -> CoTask {
        self->log(QStringLiteral("capture lost — stopping the dictation with what was captured"));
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

QFuture<void> TranscriptionOrchestrator::ensureEngineLoaded() {
    if (engineLoad_) return *engineLoad_;
    if (!engineLoadTrigger_) return readyFuture();
    try {
        engineLoad_ = engineLoadTrigger_();
    } catch (...) {
        engineLoad_ = failedFuture<void>(std::current_exception());
    }
    return *engineLoad_;
}

void TranscriptionOrchestrator::clearResult() {
    finalText_.clear();
    currentText_.clear();
    confirmedText_.clear();
    hypothesisText_.clear();
    processedText_.reset();
    rawBeforeRescore_.reset();
    rescoringLatencyMs_.reset();
    hadSelfCorrection_ = false;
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
    QFuture<void> stop = runStop().future();
    if (!stop.isFinished()) stopInFlight_ = stop;
    return stop;
}

CoTask TranscriptionOrchestrator::runStop() {
    if (!isRecording()) co_return;
    processingCancelRequested_ = false;
    lastStopCancelled_ = false;
    const std::optional<QString> errorBefore = errorMessage_;
    const std::optional<qint64> savedBefore = lastSavedRecordId_;
    logSection(QStringLiteral("stopRecording"));
    log(QStringLiteral("finalText.length=") + QString::number(finalText_.size()));
    QFuture<void> cue = playRecordingCue(RecordingCueEvent::stop);
    co_await cue;

    isProcessing_ = true;
    QFuture<void> processing = markOverlayPreviewProcessing();
    co_await processing;
    notify();

    try {
        // A stream stop that fails (a recorder that cannot finish its file,
        // say) has still ended capture and the recognisers: the words they
        // handed over are kept, processed, saved and pasted, and the user
        // is told what failed.
        QString streamStopError;
        try {
            QFuture<void> stop = parts_.streamController->stopRecording();
            co_await stop;
        } catch (...) {
            streamStopError = currentErrorText();
        }
        if (!streamStopError.isEmpty()) {
            log(QStringLiteral("stream stop error: ") + streamStopError + QStringLiteral(" — the text is kept"));
            print(QStringLiteral("stream stop error: ") + streamStopError);
            errorMessage_ = QStringLiteral("Ошибка остановки записи: ") + streamStopError;
            notify();
        }
        if (parts_.probe->hasOpenSession()) log(QStringLiteral("probe snapshot: ") + parts_.probe->endSession());

        if (parts_.streamController->lastStopAbandoned()) {
            // Cancelled while the last words were decoded: nothing is pasted
            // or saved now; the whole audio is recognised at the next start.
            const bool kept = parts_.streamController->lastSpillPath().has_value();
            log(QStringLiteral("the stop was given up — ") +
                (kept ? QStringLiteral("the audio is kept for recovery") : QStringLiteral("no audio to keep")));
            print(QStringLiteral("stop given up by the user — ") +
                  (kept ? QStringLiteral("the audio is kept for recovery") : QStringLiteral("nothing kept")));
            lastStopCancelled_ = true;
            finalText_.clear();
            currentText_.clear();
            confirmedText_.clear();
            hypothesisText_.clear();
            processedText_.reset();
            stabilizer_->reset();
            errorMessage_ = kept ? kProcessingCancelledMessage : QStringLiteral("Диктовка отменена");
            QFuture<void> settled = parts_.streamController->settleSpill(true);
            co_await settled;
            QFuture<void> reset = resetOverlayPreview(QStringLiteral("cancel_recording"));
            co_await reset;
            QFuture<void> tray = updateTray(false);
            co_await tray;
            if (kept) tellUser(Notice::processingCancelled);
            isProcessing_ = false;
            notify();
            co_return;
        }

        // No final came back (the recogniser failed or hung past its guard):
        // the newest preview is what the user saw, and it is the text rather
        // than nothing; the audio stays for a complete decode at the next
        // start.
        bool fromPreview = false;
        if (finalText_.trimmed().isEmpty() && parts_.streamController->lastStopMissedFinal() &&
            !currentText_.trimmed().isEmpty()) {
            finalText_ = currentText_.trimmed();
            fromPreview = true;
            log(QStringLiteral("no final came back — the newest preview is the text"));
            print(QStringLiteral("no final came back — the newest preview is the text"));
        }

        if (!finalText_.isEmpty()) {
            const QString replaced = parts_.terms->apply(finalText_);
            if (replaced != finalText_) {
                finalText_ = replaced;
                log(QStringLiteral("TermDictionary applied"));
            }
        }

        if (finalText_.trimmed().isEmpty()) {
            log(QStringLiteral("[FIX:ptt-empty-fastpath] finalText пуст — ранний выход"));
            QFuture<void> kept = settleSpill(errorBefore, savedBefore, false);
            co_await kept;
            QFuture<void> tray = updateTray(false);
            co_await tray;
            isProcessing_ = false;
            notify();
            co_return;
        }

        if (processingMode_ == ProcessingMode::dictation) {
            QFuture<void> finish = finishDictation().future();
            co_await finish;
        }

        const bool rescoringRuns = rescoringCallback && !finalText_.isEmpty() && rescoringEnabled_ &&
                                   processingMode_ != ProcessingMode::rescore &&
                                   processingMode_ != ProcessingMode::dictation;
        if (!rescoringRuns || wordCount(finalText_) < 3) {
            log(QStringLiteral("rescoring skipped"));
        } else {
            try {
                const QSet<QString> words = parts_.terms->termWords();
                log(QStringLiteral("rescoring start: textLen=") + QString::number(finalText_.size()) +
                    QStringLiteral(", termEntities=") + QString::number(words.size()));
                const QString before = finalText_;
                QFuture<std::optional<RescoreCallbackResult>> call = rescoringCallback(finalText_, words);
                const std::optional<RescoreCallbackResult> result = co_await call;
                if (result) {
                    rescoringLatencyMs_ = result->latencyMs;
                    parts_.probe->recordRescore(result->accepted, result->latencyMs);
                    if (result->accepted) {
                        rawBeforeRescore_ = before;
                        finalText_ = result->text;
                        log(QStringLiteral("rescoring accepted: latency=") + QString::number(result->latencyMs) +
                            QStringLiteral("ms, rawLen=") + QString::number(before.size()) + QStringLiteral(", finalLen=") +
                            QString::number(finalText_.size()));
                    } else {
                        rawBeforeRescore_.reset();
                        log(QStringLiteral("rescoring REJECTED: reason=") + result->reason + QStringLiteral(", latency=") +
                            QString::number(result->latencyMs) + QStringLiteral("ms, fallback=raw"));
                    }
                }
            } catch (const std::exception& e) {
                log(QStringLiteral("rescoring exception: ") + errorText(e) + QStringLiteral(" — fallback=raw"));
            }
        }

        if (!llmCallback || finalText_.isEmpty() || processingMode_ == ProcessingMode::dictation) {
            log(QStringLiteral("LLM skipped"));
        } else {
            log(QStringLiteral("LLM start: mode=") + enumName(processingMode_) + QStringLiteral(", text=") +
                QString::number(finalText_.size()) + QStringLiteral("chars"));
            try {
                QFuture<std::optional<QString>> call = llmCallback(finalText_, processingMode_);
                const std::optional<QString> result = co_await call;
                if (result && !result->isEmpty()) {
                    processedText_ = *result;
                    log(QStringLiteral("LLM done: ") + QString::number(result->size()) + QStringLiteral("chars"));
                } else {
                    log(QStringLiteral("LLM returned null/empty"));
                }
            } catch (const std::exception& e) {
                log(QStringLiteral("LLM error: ") + errorText(e));
                errorMessage_ = QStringLiteral("Ошибка обработки текста: ") + errorText(e);
            }
        }

        QFuture<void> save = saveToHistory().future();
        co_await save;
        QFuture<void> kept = settleSpill(errorBefore, savedBefore, fromPreview);
        co_await kept;
        QFuture<void> tray = updateTray(false);
        co_await tray;
    } catch (...) {
        // The words did not reach the history: their audio stays.
        UncaughtErrors::detach(parts_.streamController->settleSpill(true));
        isProcessing_ = false;
        notify();
        throw;
    }
    isProcessing_ = false;
    notify();
}

// The dictation's audio is wiped once its words are in the history, or when
// nothing was said and nothing failed; otherwise (a recogniser that failed,
// a record that could not be saved) it stays for the next start, and the
// user is told so.
QFuture<void> TranscriptionOrchestrator::settleSpill(std::optional<QString> errorBefore, std::optional<qint64> savedBefore,
                                                     bool onlyPreviewSaved) {
    const bool saved = lastSavedRecordId_ && lastSavedRecordId_ != savedBefore;
    const bool failed = errorMessage_ && errorMessage_ != errorBefore;
    const bool keep = onlyPreviewSaved || (!saved && (failed || !finalText_.trimmed().isEmpty()));
    if (keep && parts_.streamController->lastSpillPath()) {
        log(onlyPreviewSaved ? QStringLiteral("only the preview's words are in the history — the audio is kept for recovery")
                             : QStringLiteral("the words are not in the history — the audio is kept for recovery"));
        const QString fallback = onlyPreviewSaved ? QStringLiteral("Распознан только предварительный текст")
                                                  : QStringLiteral("Текст не сохранён");
        errorMessage_ = (failed ? *errorMessage_ : fallback) + kAudioKeptNote;
        notify();
    }
    return parts_.streamController->settleSpill(keep);
}

void TranscriptionOrchestrator::refuseWhileProcessing() {
    log(QStringLiteral("a press while the last dictation is processed — refused"));
    print(QStringLiteral("a press while the last dictation is processed — refused"));
    UncaughtErrors::detach(playUnavailableCue(QStringLiteral("busy(recording=false,processing=true,meetingPipeline=false)")));
    tellUser(Notice::refusedWhileProcessing);
}

void TranscriptionOrchestrator::tellUser(Notice notice) {
    if (!noticeHandler) return;
    try {
        noticeHandler(notice);
    } catch (...) {
        log(QStringLiteral("notice failed: ") + currentErrorText());
    }
}

QString TranscriptionOrchestrator::noticeText(Notice notice, bool russian) {
    switch (notice) {
    case Notice::processingCancelled:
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

CoTask TranscriptionOrchestrator::finishDictation() {
    const QString raw = finalText_;
    if (dictationProcessingMode_ == DictationProcessingMode::full) {
        hadSelfCorrection_ = false;
        QString text = raw;
        if (llmCallback && !raw.isEmpty()) {
            try {
                QFuture<std::optional<QString>> call = llmCallback(raw, ProcessingMode::dictation);
                const std::optional<QString> answer = co_await call;
                if (answer && !answer->isEmpty()) {
                    const auto parsed = DictationTextFormatter::parseSelfCorrectionMarkers(*answer);
                    text = parsed.text;
                    hadSelfCorrection_ = parsed.hadSelfCorrection;
                    log(parsed.hadSelfCorrection ? QStringLiteral("dictation self-correction marker parsed (full mode)")
                                                 : QStringLiteral("dictation self-correction marker NOT found (full mode)"));
                }
            } catch (const std::exception& e) {
                log(QStringLiteral("dictation generative exception: ") + errorText(e) + QStringLiteral(" — fallback=floor"));
                text = raw;
                hadSelfCorrection_ = false;
            }
        }
        const QString formatted = DictationTextFormatter::format(text);
        if (formatted.trimmed() != raw.trimmed()) rawBeforeRescore_ = raw;
        finalText_ = formatted;
        processedText_.reset();
        log(QStringLiteral("dictation done (full): rawLen=") + QString::number(raw.size()) + QStringLiteral(", finalLen=") +
            QString::number(formatted.size()) + QStringLiteral(", hadSelfCorrection=") + boolText(hadSelfCorrection_));
        if (hadSelfCorrection_) {
            QFuture<void> cue = playSelfCorrectionCue();
            co_await cue;
        }
        co_return;
    }

    const QString floor = DictationTextFormatter::format(raw);
    finalText_ = floor;
    processedText_.reset();
    const int generation = ++correctorGeneration_;
    const QString mode = enumName(dictationProcessingMode_);
    log(QStringLiteral("dictation phase1 (floor) ready: mode=") + mode + QStringLiteral(", rawLen=") +
        QString::number(raw.size()) + QStringLiteral(", len=") + QString::number(floor.size()));
    if (dictationProcessingMode_ == DictationProcessingMode::corrector && rescoringCallback && wordCount(raw) > 2) {
        UncaughtErrors::detach(runCorrectorPhase2(generation, floor, raw).future());
    } else {
        log(QStringLiteral("dictation floor-only: mode=") + mode);
    }
}

CoTask TranscriptionOrchestrator::runCorrectorPhase2(int generation, QString floor, QString raw) {
    try {
        const QSet<QString> words = parts_.terms->termWords();
        QFuture<std::optional<RescoreCallbackResult>> call = rescoringCallback(raw, words);
        // An answer that is already there is taken at once (so phase 2 ends
        // before the floor text is saved); otherwise it has 1500 ms.
        if (!call.isFinished()) {
            auto settle = [](const std::optional<RescoreCallbackResult>&) {};
            QFuture<void> settled = call.then(settle);
            QFuture<void> bounded = withTimeout(settled, kCorrectorPhase2TimeoutMs);
            co_await bounded;
        }
        const std::optional<RescoreCallbackResult> result = finishedFutureResult(call);

        if (correctorGeneration_ != generation) {
            log(QStringLiteral("dictation phase2 stale (gen ") + QString::number(generation) + QStringLiteral(" != ") +
                QString::number(correctorGeneration_) + QStringLiteral(") — dropped"));
            co_return;
        }
        if (!result) co_return;
        rescoringLatencyMs_ = result->latencyMs;
        parts_.probe->recordRescore(result->accepted, result->latencyMs);
        if (!result->accepted) {
            log(QStringLiteral("dictation phase2 rejected: ") + result->reason);
            co_return;
        }
        const QString corrected = DictationTextFormatter::format(result->text);
        if (corrected.trimmed() == floor.trimmed()) co_return;
        if (corrected.trimmed() != raw.trimmed()) rawBeforeRescore_ = raw;
        finalText_ = corrected;
        notify();
        log(QStringLiteral("dictation phase2 (corrector) ready: len=") + QString::number(corrected.size()));

        if (lastSavedRecordId_) {
            try {
                QFuture<void> update = parts_.history->updateText(*lastSavedRecordId_, corrected);
                co_await update;
            } catch (const std::exception& e) {
                log(QStringLiteral("dictation phase2 history update failed: ") + errorText(e));
            }
        }
        if (correctorGeneration_ != generation) {
            log(QStringLiteral("dictation phase2 stale after history update (gen ") + QString::number(generation) +
                QStringLiteral(" != ") + QString::number(correctorGeneration_) + QStringLiteral(") — paste dropped"));
            co_return;
        }
        if (rePasteCallback) rePasteCallback(corrected, generation);
    } catch (const TimeoutError&) {
        log(QStringLiteral("dictation phase2 timeout (") + QString::number(kCorrectorPhase2TimeoutMs) +
            QStringLiteral("ms) — floor стоит"));
    } catch (const std::exception& e) {
        log(QStringLiteral("dictation phase2 exception: ") + errorText(e) + QStringLiteral(" — floor стоит"));
    }
}

CoTask TranscriptionOrchestrator::saveToHistory() {
    QDateTime start = parts_.streamController->recordingStartedAt();
    if (!start.isValid() && batchStartedAt_) start = *batchStartedAt_;
    if (finalText_.isEmpty() || !start.isValid()) co_return;

    TranscriptionRecord record;
    record.text = finalText_;
    record.processedText = processedText_;
    record.mode = enumName(processingMode_);
    record.createdAt = LocalDateTime::fromDateTime(start);
    record.durationSeconds = start.msecsTo(QDateTime::currentDateTime()) / 1000;
    record.rawBeforeRescore = rawBeforeRescore_;
    record.rescoringLatencyMs = rescoringLatencyMs_;
    record.sourceKind = TranscriptionSourceKind::live;
    record.audioPath = parts_.streamController->lastRecordingPath();
    if (!record.audioPath) record.audioPath = batchAudioPath_;
    record.pinned = false;
    record.hadSelfCorrection = hadSelfCorrection_;
    try {
        QFuture<qint64> insert = parts_.history->insert(record);
        const qint64 id = co_await insert;
        lastSavedRecordId_ = id;
        // A corrector phase 2 that finished while the insert ran found no id
        // to update: its text goes into the record now.
        if (finalText_ != record.text && !finalText_.isEmpty()) {
            QFuture<void> update = parts_.history->updateText(id, finalText_);
            co_await update;
        }
        log(QStringLiteral("saved: id=") + QString::number(id) + QStringLiteral(", dur=") +
            QString::number(record.durationSeconds) + QStringLiteral("s, text=") + QString::number(record.text.size()) +
            QStringLiteral("chars, rescored=") + boolText(rawBeforeRescore_.has_value()) +
            QStringLiteral(", rescoreLatency=") + QString::number(rescoringLatencyMs_.value_or(0)) +
            QStringLiteral("ms, audioPath=") + boolText(record.audioPath.has_value()) +
            QStringLiteral(", hadSelfCorrection=") + boolText(hadSelfCorrection_));
    } catch (const std::exception& e) {
        log(QStringLiteral("save error: ") + errorText(e));
        errorMessage_ = QStringLiteral("Ошибка сохранения: ") + errorText(e);
    }
}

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
    engineType_ = type;
    if (type == SttEngineType::dualStream) {
        dualStreamMerger_ = std::make_shared<DualStreamMerger>(parts_.debugLog);
        log(QStringLiteral("DualStreamMerger создан"));
    } else {
        dualStreamMerger_.reset();
    }
}

void TranscriptionOrchestrator::attachEngine(std::shared_ptr<SttEngine> recogniser) {
    if (!recogniser) throw ArgumentError(QStringLiteral("attachEngine: нет распознавателя"));
    engineType_ = recogniser->engineType();
    if (engineType_ == SttEngineType::dualStream) {
        dualStreamMerger_ = std::make_shared<DualStreamMerger>(parts_.debugLog);
    } else {
        dualStreamMerger_.reset();
    }
    parts_.streamController->setEngine(std::move(recogniser));
    if (isRecording()) {
        parts_.streamController->reapplySegmentationPolicy(SegmentationPolicy::forEngineType(engineType_).audioConfig);
        log(QStringLiteral("mid-recording engine switch → policy updated for ") + enumName(engineType_));
    }
    notify();
}

void TranscriptionOrchestrator::attachDualStream(std::shared_ptr<SttEngine> primary,
                                                 std::shared_ptr<IsolateSttEngine> secondary) {
    if (!primary || !secondary) throw ArgumentError(QStringLiteral("attachDualStream: нужны оба распознавателя"));
    engineType_ = SttEngineType::dualStream;
    dualStreamMerger_ = std::make_shared<DualStreamMerger>(parts_.debugLog);
    const QString primaryName = engineName(*primary);
    const QString secondaryName = engineName(*secondary);
    parts_.streamController->attachDualStream(std::move(primary), std::move(secondary));
    log(QStringLiteral("dual-stream запущен: primary=") + primaryName + QStringLiteral(", secondary=") + secondaryName);
    notify();
}

void TranscriptionOrchestrator::setPushToTalkHeld(bool held) {
    if (auto* whisper = dynamic_cast<RealtimeWhisper*>(currentEngine().get())) whisper->setPushToTalk(held);
}

// ---- cached settings ----

AudioEngineConfig TranscriptionOrchestrator::microphoneCaptureConfig() const {
    AudioEngineConfig config = SegmentationPolicy::forEngineType(engineType_).audioConfig;
    config.captureSource = CaptureSource::mic;
    config.deviceId = audioInputDeviceId_;
    config.denoiseEnabled = config.denoiseEnabled && denoiseEnabled_;
    return config;
}

void TranscriptionOrchestrator::setAudioInputDevice(const std::optional<QString>& deviceId) {
    if (deviceId == audioInputDeviceId_) return;
    audioInputDeviceId_ = deviceId;
    log(QStringLiteral("audio_input_device cached: ") + deviceId.value_or(QStringLiteral("(default)")));
}

void TranscriptionOrchestrator::setDictationProcessingMode(DictationProcessingMode mode) {
    if (mode == dictationProcessingMode_) return;
    dictationProcessingMode_ = mode;
    log(QStringLiteral("dictation_processing_mode cached: ") + enumName(mode));
}

void TranscriptionOrchestrator::setNotificationSoundEnabled(bool enabled) {
    if (enabled == notificationSoundEnabled_) return;
    notificationSoundEnabled_ = enabled;
    log(QStringLiteral("notification_sound_enabled cached: ") + boolText(enabled));
}

void TranscriptionOrchestrator::setRecordingSoundEnabled(bool enabled) {
    if (enabled == recordingSoundEnabled_) return;
    recordingSoundEnabled_ = enabled;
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
    if (persistCaptureSource) persistCaptureSource(source);
    notify();
}

void TranscriptionOrchestrator::setProcessingMode(ProcessingMode mode) {
    if (mode == processingMode_) return;
    processingMode_ = mode;
    notify();
    if (isRecording() || finalText_.trimmed().isEmpty()) return;
    if (mode == ProcessingMode::dictation) {
        processedText_.reset();
        notify();
        return;
    }
    UncaughtErrors::detach(reprocessOnModeSwitch(mode).future());
}

CoTask TranscriptionOrchestrator::reprocessOnModeSwitch(ProcessingMode mode) {
    if (!llmCallback) co_return;
    try {
        QFuture<std::optional<QString>> call = llmCallback(finalText_, mode);
        const std::optional<QString> result = co_await call;
        if (processingMode_ != mode) co_return;
        if (result && !result->isEmpty()) {
            processedText_ = *result;
            notify();
        }
    } catch (const std::exception& e) {
        log(QStringLiteral("reprocess-on-mode-switch error: ") + errorText(e));
    }
}

void TranscriptionOrchestrator::setEngineAutoSwitch(bool enabled) {
    if (enabled == engineAutoSwitch_) return;
    engineAutoSwitch_ = enabled;
    if (parts_.prefs) UncaughtErrors::detach(parts_.prefs->setBool(QStringLiteral("engineAutoSwitch"), enabled));
}

void TranscriptionOrchestrator::setErrorMessage(const QString& text) {
    errorMessage_ = text;
    notify();
}

void TranscriptionOrchestrator::setProcessedText(const QString& text) {
    processedText_ = text;
    notify();
}

void TranscriptionOrchestrator::setTranscribing(bool transcribing) {
    if (transcribing == isTranscribing_) return;
    isTranscribing_ = transcribing;
    notify();
}

// ---- live result assembly ----

void TranscriptionOrchestrator::wireStreams() {
    if (wired_) return;
    wired_ = true;
    auto& controller = *parts_.streamController;
    controller.onAutoStop = [this](RecordingStopReason reason) { UncaughtErrors::detach(onAutoStop(reason)); };
    controller.onTick = [this] { notify(); };
    controller.onCaptureLost = [this] { UncaughtErrors::detach(onCaptureLostStop()); };
    controller.streamErrors().listen([this](const StreamControllerError& e) { onStreamError(e); }, {}, this);
    controller.primaryPartials().listen([this](const PartialResult& p) { onPartial(p); }, {}, this);
    controller.primaryFinals().listen([this](const FinalResult& f) { onFinal(f); }, {}, this);
    parts_.vadState->states().listen([this](VadState s) { onVadState(s); }, {}, this);
    controller.secondaryPartials().listen([this](const PartialResult& p) { onSecondaryPartial(p); }, {}, this);
    controller.secondaryFinals().listen([this](const FinalResult& f) { onSecondaryFinal(f); }, {}, this);
    parts_.qualityWindow->snapshots().listen([this](const QualitySnapshot& s) { onEngineSelection(s); }, {}, this);
    print(QStringLiteral("EngineSelector подключён к quality snapshots"));
}

bool TranscriptionOrchestrator::stabilizerInUse() const { return !diagnostic_->config().stabilizerBypassed(); }

void TranscriptionOrchestrator::appendFinal(const QString& text) {
    if (!finalText_.isEmpty()) finalText_ += u' ';
    finalText_ += text;
}

void TranscriptionOrchestrator::onFinal(const FinalResult& result) {
    QElapsedTimer watch;
    watch.start();
    const bool debug = isSttDebugEnabled();
    parts_.probe->recordFinal(result);
    if (debug) print(QStringLiteral("final: ") + quotedText(result.text) + QStringLiteral(" (") + enumName(result.decodeType) + u')');
    if (stabilizerInUse()) {
        if (stabilizer_->isDuplicateFinal(result)) {
            if (debug) print(QStringLiteral("дубликат — пропускаем"));
            return;
        }
        stabilizer_->acceptFinal(result);
    } else if (debug) {
        print(QStringLiteral("Final accepted without dedup (stabilizer OFF)"));
    }
    if (!result.text.trimmed().isEmpty()) {
        double confidence = result.confidence;
        if (confidence <= 0) {
            confidence = 0.75;
            if (debug) print(QStringLiteral("quality confidence: 0.75 (heuristic — adapter не дал real)"));
        }
        parts_.qualityWindow->addConfidence(confidence);

        appendFinal(result.text);
        updateOverlayPreview(QStringLiteral("final_update"), QString(), QString(), QString());
        currentText_.clear();
        confirmedText_.clear();
        hypothesisText_.clear();
        if (debug) print(QStringLiteral("finalText теперь: ") + quotedText(cutText(finalText_, 80)));
        notify();
    }
    if (diagnostic_->config().timingsLogged()) {
        AppLog::debugPrint(QStringLiteral("[timing] Final STT→UI: ") + QString::number(micros(watch)) +
                           QStringLiteral("μs, whisper_inference=") +
                           QString::number(std::chrono::duration_cast<std::chrono::milliseconds>(result.processingTime).count()) +
                           QStringLiteral("ms"));
    }
}

void TranscriptionOrchestrator::onPartial(const PartialResult& result) {
    QElapsedTimer watch;
    watch.start();
    const bool timings = diagnostic_->config().timingsLogged();
    parts_.probe->recordPartial(result);
    if (result.isStable && result.confidence > 0) parts_.qualityWindow->addConfidence(result.confidence);

    if (engineType_ == SttEngineType::dualStream && dualStreamMerger_) {
        const auto [confirmed, hypothesis] = dualStreamMerger_->onRnntPartial(result.text);
        confirmedText_ = confirmed;
        hypothesisText_ = hypothesis;
        currentText_ = result.text;
        updateOverlayPreview(QStringLiteral("dual_stream_rnnt_partial"));
        notify();
        if (timings) AppLog::debugPrint(QStringLiteral("[timing] DualStream RNNT→UI: ") + QString::number(micros(watch)) + QStringLiteral("μs"));
        return;
    }
    if (isRealtimeEngine()) {
        if (result.isStable) {
            confirmedText_ = result.text;
            hypothesisText_.clear();
        } else if (!confirmedText_.isEmpty() && result.text.startsWith(confirmedText_)) {
            hypothesisText_ = result.text.mid(confirmedText_.size()).trimmed();
        } else {
            hypothesisText_ = result.text;
        }
        currentText_ = result.text;
        updateOverlayPreview(QStringLiteral("realtime_partial"));
        notify();
        if (timings) AppLog::debugPrint(QStringLiteral("[timing] Partial RT→UI: ") + QString::number(micros(watch)) + QStringLiteral("μs"));
        return;
    }
    if (stabilizerInUse()) {
        currentText_ = stabilizer_->stabilize(result);
        print(QStringLiteral("partial: ") + quotedText(result.text) + QStringLiteral(" → stabilized: ") + quotedText(currentText_));
    } else {
        currentText_ = result.text;
        print(QStringLiteral("partial (stabilizer OFF): ") + quotedText(result.text));
    }
    updateOverlayPreview(QStringLiteral("standard_partial"));
    notify();
    if (timings) AppLog::debugPrint(QStringLiteral("[timing] Partial STT→UI: ") + QString::number(micros(watch)) + QStringLiteral("μs"));
}

void TranscriptionOrchestrator::onSecondaryPartial(const PartialResult& result) {
    if (engineType_ != SttEngineType::dualStream || !dualStreamMerger_ || !result.isStable) return;
    parts_.probe->recordPartial(result);
    dualStreamMerger_->onWhisperConfirmed(result.text);
    confirmedText_ = dualStreamMerger_->confirmed();
    hypothesisText_ = dualStreamMerger_->hypothesis();
    updateOverlayPreview(QStringLiteral("dual_stream_whisper_confirmed"));
    notify();
    log(QStringLiteral("dual-stream whisper confirmed: ") + quotedText(result.text));
}

void TranscriptionOrchestrator::onSecondaryFinal(const FinalResult& result) {
    if (engineType_ != SttEngineType::dualStream || !dualStreamMerger_) return;
    parts_.probe->recordFinal(result);
    dualStreamMerger_->onWhisperConfirmed(result.text);
    log(QStringLiteral("dual-stream whisper final: ") + quotedText(result.text));
    if (result.text.isEmpty()) return;
    appendFinal(result.text);
    updateOverlayPreview(QStringLiteral("dual_stream_whisper_final"), QString(), QString(), QString());
    currentText_.clear();
    confirmedText_.clear();
    hypothesisText_.clear();
    dualStreamMerger_->reset();
    notify();
}

void TranscriptionOrchestrator::onVadState(VadState state) {
    if (state == VadState::speaking) parts_.probe->markAudioStart();
    notify();
}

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
    const QString c = confirmed.value_or(confirmedText_);
    const QString t = current.value_or(currentText_);
    const QString h = hypothesis.value_or(hypothesisText_);
    log(QStringLiteral("overlay preview text: reason=") + reason + QStringLiteral(" engine=") + enumName(engineType_) +
        QStringLiteral(" finalLen=") + QString::number(finalText_.size()) + QStringLiteral(" currentLen=") +
        QString::number(t.size()) + QStringLiteral(" confirmedLen=") + QString::number(c.size()) +
        QStringLiteral(" hypothesisLen=") + QString::number(h.size()));
    QFuture<void> update;
    try {
        update = parts_.preview->updateTexts(c, t, finalText_, h);
    } catch (const std::exception& e) {
        update = failedFuture<void>(std::current_exception());
    }
    auto failed = [this, reason](const std::exception& e) {
        log(QStringLiteral("WARN overlay preview text failed: reason=") + reason + QStringLiteral(" error=") + errorText(e));
    };
    update.onFailed(this, failed);
}

void TranscriptionOrchestrator::onEngineSelection(const QualitySnapshot& snapshot) {
    if (!engineAutoSwitch_) return;
    const EngineRecommendation recommendation = EngineSelector::recommend(snapshot);
    print(QStringLiteral("EngineSelector: snr=") + formatFixed(snapshot.snr, 1) + QStringLiteral(" conf=") +
          (snapshot.conf ? formatFixed(*snapshot.conf, 2) : QStringLiteral("n/a")) + QStringLiteral(" → ") +
          enumName(recommendation.engine) + QStringLiteral(" (") + recommendation.reason + QStringLiteral(") confidence=") +
          formatFixed(recommendation.confidence, 2));
    if (recommendation.engine == engineType_ || recommendation.confidence <= 0.7) return;
    print(QStringLiteral("EngineSelector: auto-switching ") + enumName(engineType_) + QStringLiteral(" → ") +
          enumName(recommendation.engine));
    std::shared_ptr<SttEngine> recogniser = engineProvider ? engineProvider(recommendation.engine) : nullptr;
    if (!recogniser) {
        print(QStringLiteral("EngineSelector: не удалось создать ") + enumName(recommendation.engine));
        return;
    }
    const QString name = engineName(*recogniser);
    engineType_ = recommendation.engine;
    attachEngine(std::move(recogniser));
    print(QStringLiteral("EngineSelector: switched to ") + name);
}

QFuture<void> TranscriptionOrchestrator::loadDiagnosticConfig() { return diagnostic_->load(); }

QFuture<void> TranscriptionOrchestrator::setDiagnosticConfig(const DiagnosticConfig& config, bool persist) {
    QFuture<void> done = diagnostic_->setConfig(config, persist);
    notify();
    return done;
}

// ---- cues and preview hooks ----

QFuture<void> TranscriptionOrchestrator::playRecordingCue(RecordingCueEvent event) { return runRecordingCue(event).future(); }

CoTask TranscriptionOrchestrator::runRecordingCue(RecordingCueEvent event) {
    if (!recordingSoundEnabled_) {
        log(QStringLiteral("recording cue skipped by setting: ") + enumName(event));
        co_return;
    }
    log(QStringLiteral("recording cue requested: ") + enumName(event));
    try {
        QFuture<void> cue = parts_.sound->playRecordingCue(event);
        co_await cue;
    } catch (const std::exception& e) {
        log(QStringLiteral("recording cue failed: ") + errorText(e));
    }
}

QFuture<void> TranscriptionOrchestrator::playUnavailableCue(const QString& reason) { return runUnavailableCue(reason).future(); }

CoTask TranscriptionOrchestrator::runUnavailableCue(QString reason) {
    if (!notificationSoundEnabled_) {
        log(QStringLiteral("notification cue skipped by setting: recordingUnavailable reason=") + reason);
        co_return;
    }
    log(QStringLiteral("notification cue requested: recordingUnavailable reason=") + reason);
    try {
        QFuture<void> cue = parts_.sound->playRecordingUnavailable();
        co_await cue;
    } catch (const std::exception& e) {
        log(QStringLiteral("notification cue failed: ") + errorText(e));
    }
}

QFuture<void> TranscriptionOrchestrator::playSelfCorrectionCue() { return runSelfCorrectionCue().future(); }

CoTask TranscriptionOrchestrator::runSelfCorrectionCue() {
    if (!notificationSoundEnabled_) {
        log(QStringLiteral("self-correction cue skipped by setting"));
        co_return;
    }
    log(QStringLiteral("self-correction cue requested (playSuccess)"));
    try {
        QFuture<void> cue = parts_.sound->playSuccess();
        co_await cue;
    } catch (const std::exception& e) {
        log(QStringLiteral("self-correction cue failed: ") + errorText(e));
    }
}

QFuture<void> TranscriptionOrchestrator::resetOverlayPreview(const QString& reason) { return runResetPreview(reason).future(); }

CoTask TranscriptionOrchestrator::runResetPreview(QString reason) {
    log(QStringLiteral("overlay preview reset: reason=") + reason);
    try {
        QFuture<void> reset = parts_.preview->reset(reason == QLatin1String("cancel_recording") ? QStringLiteral("recording_cancelled")
                                                                                                : QStringLiteral("recording_started"));
        co_await reset;
    } catch (const std::exception& e) {
        log(QStringLiteral("WARN overlay preview reset failed: reason=") + reason + QStringLiteral(" error=") + errorText(e));
    }
}

QFuture<void> TranscriptionOrchestrator::markOverlayPreviewProcessing() { return runMarkProcessing().future(); }

CoTask TranscriptionOrchestrator::runMarkProcessing() {
    log(QStringLiteral("overlay preview processing reset: engine=") + enumName(engineType_));
    try {
        QFuture<void> reset = parts_.preview->reset(QStringLiteral("processing_started"));
        co_await reset;
    } catch (const std::exception& e) {
        log(QStringLiteral("WARN overlay preview processing failed: error=") + errorText(e));
    }
}

void TranscriptionOrchestrator::logSection(const QString& name) { log(QStringLiteral("=== ") + name + QStringLiteral(" ===")); }

// ---- state ----

bool TranscriptionOrchestrator::isRecording() const { return parts_.streamController->isRecording(); }

bool TranscriptionOrchestrator::isMeetingPipelineBusy() const { return parts_.meetingPipelineBusy && parts_.meetingPipelineBusy(); }

bool TranscriptionOrchestrator::hasEngine() const { return parts_.streamController->primaryEngine() != nullptr; }

std::shared_ptr<SttEngine> TranscriptionOrchestrator::currentEngine() const { return parts_.streamController->primaryEngine(); }

bool TranscriptionOrchestrator::isRealtimeEngine() const {
    return engineType_ == SttEngineType::realtimeWhisper || engineType_ == SttEngineType::dualStream ||
           engineType_ == SttEngineType::realtimeZedoravu;
}

int TranscriptionOrchestrator::elapsedSeconds() const { return parts_.streamController->elapsedSeconds(); }

BroadcastStream<AudioMetricsV3>& TranscriptionOrchestrator::audioMetrics() {
    return parts_.streamController->audioEngine().metrics();
}

const DiagnosticConfig& TranscriptionOrchestrator::diagnosticConfig() const { return diagnostic_->config(); }

void TranscriptionOrchestrator::log(const QString& line) const {
    if (parts_.debugLog) parts_.debugLog->log(QStringLiteral("orchestrator"), line);
}

void TranscriptionOrchestrator::print(const QString& line) { AppLog::debugPrint(QStringLiteral("[orchestrator] ") + line); }

}  // namespace varnel
