#pragma once

#include "audio/AudioEngineConfig.h"
#include "audio/AudioMetricsV3.h"
#include "core/BroadcastStream.h"
#include "core/diagnostics/DiagnosticConfig.h"
#include "core/enums/Enums.h"
#include "core/startup/CoTask.h"
#include "dictation/DictationTexts.h"
#include "dictation/LiveResultAssembler.h"
#include "dictation/OrchestratorCues.h"
#include "dictation/OrchestratorLog.h"
#include "dictation/QualitySnapshot.h"
#include "dictation/RescoreCallbackResult.h"
#include "dictation/StreamControllerError.h"
#include "stt/FinalResult.h"
#include "stt/PartialResult.h"

#include <QDateTime>
#include <QFuture>
#include <QPromise>
#include <QObject>
#include <QSet>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

namespace varnel {

class AudioDevicePort;
class AudioQualityWindow;
class DiagnosticMode;
class DictationStart;
class DictationStop;
class DualStreamMerger;
class EngineSelector;
class FileTranscriptionController;
class FileTranscriptionRunner;
class FileLogger;
class HistoryService;
class OverlayTranscriptPreviewController;
class PreferencesStore;
class RecordingStreamController;
class SttEngine;
class IsolateSttEngine;
class SoundService;
class StreamingQualityProbe;
class TermDictionary;
class TokenStabilizer;
class VadStateTracker;

// What the orchestrator is built from. Every part is required except the
// two functions, which default to "no meeting is being finalised" and "no
// tray", and the stabilizer and engine selector (none: its own).
struct TranscriptionOrchestratorParts {
    std::shared_ptr<RecordingStreamController> streamController;
    std::shared_ptr<VadStateTracker> vadState;
    std::shared_ptr<AudioQualityWindow> qualityWindow;
    std::shared_ptr<HistoryService> history;
    std::shared_ptr<TermDictionary> terms;
    std::shared_ptr<StreamingQualityProbe> probe;
    std::shared_ptr<SoundService> sound;
    std::shared_ptr<OverlayTranscriptPreviewController> preview;
    std::shared_ptr<AudioDevicePort> audioDevices;
    std::shared_ptr<TokenStabilizer> stabilizer;
    std::shared_ptr<EngineSelector> engineSelector;
    // "diagnostic_config" and "engineAutoSwitch".
    std::shared_ptr<PreferencesStore> prefs;
    // The recognition debug log (tag "orchestrator" and the stabiliser's,
    // the merger's tags).
    std::shared_ptr<FileLogger> debugLog;
    // True while a meeting is being finalised.
    std::function<bool()> meetingPipelineBusy;
    // The tray's start/stop entry follows the flag.
    std::function<QFuture<void>(bool)> updateTrayRecordingState;
    // Transcribes the files the home screen is given; none: every file
    // transcription fails.
    std::shared_ptr<FileTranscriptionRunner> fileRunner;
};

// Owns one dictation from the start request until its text is ready:
// refuses overlapping work, starts the stream controller with the capture
// configuration of the engine and source, turns the live results into its
// texts and the overlay preview, and at stop applies the term dictionary,
// formats (and in corrector mode corrects) the text and saves the record.
// Main loop only; every asynchronous operation completes on it.
class TranscriptionOrchestrator : public QObject {
    Q_OBJECT
public:
    // What the user is told on the desktop (noticeHandler) besides the
    // errorMessage the screens show.
    enum class Notice {
        processingCancelled,     // the wait for the last words was given up; the audio is kept
        refusedWhileProcessing,  // a start while the last dictation is still being processed
        recogniserBusy,          // a start while the recogniser still ends a given-up dictation
    };
    using LlmCallback = std::function<QFuture<std::optional<QString>>(const QString& text, ProcessingMode mode)>;
    using RescoringCallback =
        std::function<QFuture<std::optional<RescoreCallbackResult>>(const QString& text, const QSet<QString>& termWords)>;
    // The corrected text and the number of the dictation it belongs to
    // (correctorGeneration when its floor text was ready); called without
    // waiting.
    using RePasteCallback = std::function<void(const QString& text, int generation)>;
    using EngineLoadTrigger = std::function<QFuture<void>()>;
    using PersistCaptureSource = std::function<void(CaptureSource source)>;
    using AutoStopHandler = std::function<QFuture<void>(RecordingStopReason reason)>;
    // A recogniser for an engine type, or none (the engine selector's switch).
    using EngineProvider = std::function<std::shared_ptr<SttEngine>(SttEngineType type)>;

    static constexpr int kCorrectorPhase2TimeoutMs = 1500;
    // Added to errorMessage when a stop could not bring the words into the
    // history and their audio is kept for the next start.
    static inline const QString kAudioKeptNote =
        QStringLiteral(" — аудио сохранено и будет распознано при следующем запуске");
    static inline const QString kProcessingCancelledMessage =
        QStringLiteral("Диктовка отменена во время распознавания — аудио сохранено и будет распознано при следующем запуске");
    static inline const QString kRefusedWhileProcessingMessage =
        QStringLiteral("Предыдущая диктовка ещё распознаётся — новая не начата");
    static inline const QString kRecogniserBusyMessage =
        QStringLiteral("Распознаватель ещё завершает отменённую диктовку — попробуйте через несколько секунд");

    explicit TranscriptionOrchestrator(TranscriptionOrchestratorParts parts, QObject* parent = nullptr);
    ~TranscriptionOrchestrator() override;

    // ---- start, stop, cancel ----
    // True when recording began.
    QFuture<bool> startRecording();
    // Ends capture, lets the last results in, processes and saves the text.
    // Does nothing unless recording; a stop while one runs joins it. A
    // failing stream stop keeps the text and sets errorMessage.
    QFuture<void> stopRecording();
    // Completes once the running stop's text is final (what the caller
    // pastes), while the recording's file and the history record are still
    // being written; carries the stop's failure when it fails before that.
    // At once when no stop runs.
    QFuture<void> stopTextReady() const;
    // Stops without processing. While the stop processes, gives up waiting
    // for the recogniser's last words if it still waits: the dictation ends
    // at once, nothing is pasted, its audio is kept for the next start's
    // recovery and the user is told so. Otherwise does nothing unless
    // recording.
    QFuture<void> cancelRecording();
    // The last stop was given up by a cancel (nothing to paste).
    bool lastStopCancelled() const { return lastStopCancelled_; }
    // A press the caller could not turn into a dictation because one is
    // being processed: the unavailable cue and the notice.
    void refuseWhileProcessing();
    // Records what became of this dictation's paste in its history record
    // (saved already or not yet); bound to the dictation that is current
    // when asked, so a late answer never marks a later one.
    std::function<void(PasteOutcome)> pasteOutcomeSink();
    // The stream controller's request to stop by itself.
    QFuture<void> onAutoStop(RecordingStopReason reason);
    // Capture ended under the recording (the microphone unplugged): through
    // captureLostHandler when installed, else stopRecording.
    QFuture<void> onCaptureLostStop();
    // Runs engineLoadTrigger once; every later caller gets the same future.
    // An engine attached before the first call (the engine switch after the
    // onboarding or from the settings) counts as loaded: the trigger does
    // not run over it.
    QFuture<void> ensureEngineLoaded();
    // Empties the texts of the last dictation and notifies.
    void clearResult();

    // ---- file transcription (its state: fileTranscription()) ----
    QFuture<void> transcribeFile(const QString& path, std::optional<int> audioTrackIndex = std::nullopt,
                                 bool longFileConfirmed = false);
    void cancelFileTranscription();
    FileTranscriptionController& fileTranscription() const { return *fileTranscription_; }

    // ---- engines ----
    void setEngineType(SttEngineType type);
    void attachEngine(std::shared_ptr<SttEngine> recogniser);
    void attachDualStream(std::shared_ptr<SttEngine> primary, std::shared_ptr<IsolateSttEngine> secondary);
    // Forwarded to a realtime-whisper recogniser; ignored by any other.
    void setPushToTalkHeld(bool held);

    // ---- cached settings (no notification) ----
    void setAudioInputDevice(const std::optional<QString>& deviceId);
    // The capture a microphone dictation would start now: the engine's
    // segmentation, the chosen microphone and the noise suppression. The
    // start-up warm-up arms it, so the first press does not reopen the device.
    AudioEngineConfig microphoneCaptureConfig() const;
    void setDictationProcessingMode(DictationProcessingMode mode);
    void setNotificationSoundEnabled(bool enabled);
    void setRecordingSoundEnabled(bool enabled);
    // The user's noise suppression ("denoise_enabled"); system audio is
    // never denoised.
    void setDenoiseEnabled(bool enabled);
    void setRescoringEnabled(bool enabled);
    // Stored, persisted through persistCaptureSource, notified.
    void setCaptureSource(CaptureSource source);
    void setProcessingMode(ProcessingMode mode);
    void setTranscriptionMode(TranscriptionMode mode) { transcriptionMode_ = mode; }
    // The settings screen's switch; also writes "engineAutoSwitch".
    void setEngineAutoSwitch(bool enabled);
    void setErrorMessage(const QString& text);
    void clearError() { errorMessage_.reset(); }
    void setProcessedText(const QString& text);
    // Written by the file transcription and the batch decode while they run.
    void setTranscribing(bool transcribing);

    // ---- live result assembly ----
    // Installs the stream controller's callbacks and the result listeners;
    // once, right after creation.
    void wireStreams();
    QFuture<void> loadDiagnosticConfig();
    QFuture<void> setDiagnosticConfig(const DiagnosticConfig& config, bool persist = true);
    // The preview of the running texts, each defaulting to its field.
    void updateOverlayPreview(const QString& reason, std::optional<QString> confirmed = std::nullopt,
                              std::optional<QString> current = std::nullopt,
                              std::optional<QString> hypothesis = std::nullopt);
    void onEngineSelection(const QualitySnapshot& snapshot);

    // ---- cues and preview hooks (never fail their caller) ----
    QFuture<void> playRecordingCue(RecordingCueEvent event);
    QFuture<void> playUnavailableCue(const QString& reason);
    QFuture<void> playSelfCorrectionCue();
    QFuture<void> resetOverlayPreview(const QString& reason);
    QFuture<void> markOverlayPreviewProcessing();
    // "=== <name> ===" in the recognition log.
    void logSection(const QString& name);

    // ---- state ----
    bool isRecording() const;
    bool isProcessing() const { return isProcessing_; }
    bool isTranscribing() const { return isTranscribing_; }
    bool startInFlight() const { return startInFlight_; }
    bool isMeetingPipelineBusy() const;
    bool hasEngine() const;
    std::shared_ptr<SttEngine> currentEngine() const;
    bool isRealtimeEngine() const;
    int elapsedSeconds() const;
    BroadcastStream<AudioMetricsV3>& audioMetrics();

    const QString& finalText() const { return texts_.finalText; }
    const std::optional<QString>& processedText() const { return texts_.processedText; }
    const QString& currentText() const { return texts_.currentText; }
    const QString& confirmedText() const { return texts_.confirmedText; }
    const QString& hypothesisText() const { return texts_.hypothesisText; }
    const std::optional<QString>& errorMessage() const { return errorMessage_; }
    ProcessingMode processingMode() const { return processingMode_; }
    DictationProcessingMode dictationProcessingMode() const { return dictationProcessingMode_; }
    CaptureSource captureSource() const { return captureSource_; }
    const std::optional<QString>& audioInputDeviceId() const { return audioInputDeviceId_; }
    SttEngineType engineType() const { return live_.engineType(); }
    TranscriptionMode transcriptionMode() const { return transcriptionMode_; }
    const DiagnosticConfig& diagnosticConfig() const;
    bool rescoringEnabled() const { return rescoringEnabled_; }
    bool recordingSoundEnabled() const { return cues_.recordingSoundEnabled(); }
    bool denoiseEnabled() const { return denoiseEnabled_; }
    bool notificationSoundEnabled() const { return cues_.notificationSoundEnabled(); }
    bool engineAutoSwitch() const { return engineAutoSwitch_; }
    bool hasDualStreamMerger() const { return live_.dualStreamMerger() != nullptr; }
    const std::optional<qint64>& lastSavedRecordId() const { return lastSavedRecordId_; }
    const std::optional<QString>& rawBeforeRescore() const { return texts_.rawBeforeRescore; }
    bool hadSelfCorrection() const { return texts_.hadSelfCorrection; }
    const std::optional<qint64>& rescoringLatencyMs() const { return texts_.rescoringLatencyMs; }
    int correctorGeneration() const { return correctorGeneration_; }
    TokenStabilizer& tokenStabilizer() { return *stabilizer_; }
    DualStreamMerger* dualStreamMerger() { return live_.dualStreamMerger(); }

    // The errorMessage of a start the stream controller refused for reason.
    static QString startFailureMessage(std::optional<StartFailureReason> reason);
    // The desktop notice's text in the interface language.
    static QString noticeText(Notice notice, bool russian);
    // The number of non-empty pieces of the trimmed text split at white space.
    static int wordCount(const QString& text);

    // ---- installed by start-up (and by the hotkey service) ----
    LlmCallback llmCallback;
    RescoringCallback rescoringCallback;
    // Told when a rescoring call is no longer waited for (the corrector's
    // phase 2 past its time), so the model stops working on it.
    std::function<void()> rescoringAbandoned;
    RePasteCallback rePasteCallback;
    PersistCaptureSource persistCaptureSource;
    AutoStopHandler autoStopHandler;
    // Start-up installs the hotkey service's stop-and-paste.
    std::function<QFuture<void>()> captureLostHandler;
    // Start-up shows each notice as a desktop notification.
    std::function<void(Notice)> noticeHandler;
    // The engine selector's switch asks it for a recogniser; none by default.
    EngineProvider engineProvider;
    void setEngineLoadTrigger(EngineLoadTrigger trigger) { engineLoadTrigger_ = std::move(trigger); }
    bool hasEngineLoadTrigger() const { return static_cast<bool>(engineLoadTrigger_); }

Q_SIGNALS:
    void changed();

private:
    // The start and the stop are parts of their own, working on the state here.
    friend class DictationStart;
    friend class DictationStop;

    CoTask runCancel();
    void markEngineAttached();
    CoTask runAutoStop(RecordingStopReason reason);
    CoTask reprocessOnModeSwitch(ProcessingMode mode);
    QFuture<void> updateTray(bool recording);

    void onVadState(VadState state);
    void onStreamError(const StreamControllerError& error);

    void log(const QString& line) const;    // recognition log, tag "orchestrator"
    static void print(const QString& line);  // console: "[orchestrator] " + line
    void notify() { Q_EMIT changed(); }
    void tellUser(Notice notice);

    TranscriptionOrchestratorParts parts_;
    OrchestratorLog log_;
    std::unique_ptr<DiagnosticMode> diagnostic_;
    std::unique_ptr<FileTranscriptionController> fileTranscription_;
    std::shared_ptr<TokenStabilizer> stabilizer_;
    std::shared_ptr<EngineSelector> engineSelector_;
    DictationTexts texts_;
    OrchestratorCues cues_;
    // Knows the engine type and owns the dual-stream merger.
    LiveResultAssembler live_;
    std::unique_ptr<DictationStart> start_;
    std::unique_ptr<DictationStop> stop_;
    EngineLoadTrigger engineLoadTrigger_;
    std::optional<QFuture<void>> engineLoad_;
    std::optional<QFuture<void>> stopInFlight_;
    std::shared_ptr<QPromise<void>> stopTextReady_;  // the running stop's
    bool processingCancelRequested_ = false;
    bool lastStopCancelled_ = false;
    bool wired_ = false;

    bool startInFlight_ = false;
    bool isProcessing_ = false;
    bool isTranscribing_ = false;
    std::optional<QString> errorMessage_;
    ProcessingMode processingMode_ = ProcessingMode::dictation;
    DictationProcessingMode dictationProcessingMode_ = DictationProcessingMode::corrector;
    CaptureSource captureSource_ = CaptureSource::mic;
    std::optional<QString> audioInputDeviceId_;
    TranscriptionMode transcriptionMode_ = TranscriptionMode::realtime;
    bool rescoringEnabled_ = false;
    bool denoiseEnabled_ = true;
    bool engineAutoSwitch_ = false;
    std::optional<qint64> lastSavedRecordId_;
    // The paste outcome of one dictation and its record, which may be saved
    // before or after the shell answers.
    struct PasteNote {
        std::optional<qint64> recordId;
        std::optional<PasteOutcome> outcome;
    };
    std::shared_ptr<PasteNote> pasteNote_ = std::make_shared<PasteNote>();
    int correctorGeneration_ = 0;
    std::optional<QDateTime> batchStartedAt_;
    std::optional<QString> batchAudioPath_;
};

}  // namespace varnel
