/*
 * Registers the dictation's services and wires them to one another. The builders fetch their
 * dependencies from the service locator when they run, so a row may name a service whose own row
 * is added later, as long as it exists by the first request. The exceptions are the objects made
 * on the spot, which are the overlay, its presentation port, the hotkey service and the paste
 * service, and the settings service, which registerDictationServices() requests directly and which
 * must therefore be registered before that call. Two listeners tie the pieces together at run
 * time: late decodes go to the overlay, and changed settings go to the transcript preview.
 */
#include "dictation/DictationServices.h"

#include "audio/AudioRecorderService.h"
#include "audio/SoundService.h"
#include "audio/AudioEngineV3.h"
#include "benchmark/StreamingQualityProbe.h"
#include "core/AppLog.h"
#include "core/Async.h"
#include "core/Errors.h"
#include "core/FileLogger.h"
#include "core/ServiceRows.h"
#include "core/UncaughtErrors.h"
#include "core/settings/PreferencesStore.h"
#include "core/settings/SettingsService.h"
#include "dictation/AdaptiveVadThreshold.h"
#include "dictation/AudioQualityWindow.h"
#include "dictation/AudioSession.h"
#include "dictation/AutoPasteService.h"
#include "dictation/BackgroundStyleController.h"
#include "dictation/BatchDecodeCoordinator.h"
#include "dictation/EngineSelector.h"
#include "dictation/HotkeyService.h"
#include "dictation/OverlayPresentationPort.h"
#include "dictation/OverlayService.h"
#include "dictation/OverlayTranscriptPreviewController.h"
#include "dictation/PasteReplacementPort.h"
#include "dictation/DictationSpill.h"
#include "dictation/RecordingStreamController.h"
#include "dictation/TokenStabilizer.h"
#include "dictation/TranscriptPreviewSink.h"
#include "dictation/TranscriptionOrchestrator.h"
#include "dictation/VadStateTracker.h"
#include "dictation/VisualizerStyleController.h"
#include "meetings/MeetingPipelineBusy.h"
#include "meetings/FileTranscriptionRunner.h"
#include "meetings/FileTranscriptionWorkerRunner.h"
#include "meetings/WorkerFileTranscriptionRunner.h"
#include "platform/AppPathsPort.h"
#include "platform/AudioDevicePort.h"
#include "standins/StandinServices.h"
#include "storage/HistoryRepo.h"
#include "storage/HistoryService.h"
#include "storage/TermDictionary.h"
#include "storage/security/EncryptionService.h"

namespace varnel {

void registerAudioSession(ServiceRows& rows) {
    rows.lazy<AudioSession>([] {
        return std::make_shared<AudioSession>(ServiceLocator::get<AudioEngineV3>(), ServiceLocator::get<AudioDevicePort>());
    }, QStringLiteral("AudioSession"));
}

void registerTokenStabilizer(ServiceRows& rows) {
    rows.lazy<TokenStabilizer>([] { return std::make_shared<TokenStabilizer>(ServiceLocator::get<FileLogger>()); },
                               QStringLiteral("TokenStabilizer"));
}

void registerCaptureServices(ServiceRows& rows, std::shared_ptr<AppPathsPort> paths) {
    // The factory keeps its own reference to the paths, so they live as long as the registration
    // does.
    ServiceLocator::registerFactory<HistoryRepo>([paths] { return std::make_shared<HistoryRepo>(paths); });  // process-wide
    rows.lazy<VadStateTracker>([] { return std::make_shared<VadStateTracker>(); }, QStringLiteral("VadStateTracker"));
    rows.lazy<HistoryService>([] { return std::make_shared<HistoryService>(ServiceLocator::get<HistoryRepo>()); },
                              QStringLiteral("HistoryService"));
    rows.lazy<AudioQualityWindow>([] { return std::make_shared<AudioQualityWindow>(); }, QStringLiteral("AudioQualityWindow"));
    rows.lazy<AdaptiveVadThreshold>([] { return std::make_shared<AdaptiveVadThreshold>(); },
                                    QStringLiteral("AdaptiveVadThreshold"));
    rows.lazy<EngineSelector>([] { return std::make_shared<EngineSelector>(); }, QStringLiteral("EngineSelector"));
    // The recorder takes the encryption and the settings from the locator, so both must be
    // registered before it is first requested.
    rows.lazy<AudioRecorderService>([] {
        return std::make_shared<AudioRecorderService>(ServiceLocator::get<EncryptionService>(), ServiceLocator::get<SettingsService>());
    }, QStringLiteral("AudioRecorderService"));
    AppLog::debugPrint(QStringLiteral("[di] AudioRecorderService зарегистрирован"));
}

void registerRecordingStreamController(ServiceRows& rows) {
    // The spill file and the overlay listener are attached before the controller is handed out, so
    // whoever requests it gets it complete.
    rows.lazy<RecordingStreamController>([] {
        auto controller = std::make_shared<RecordingStreamController>(
            ServiceLocator::get<AudioEngineV3>(), ServiceLocator::get<AudioSession>(), ServiceLocator::get<VadStateTracker>(),
            ServiceLocator::get<AudioQualityWindow>(), ServiceLocator::get<AdaptiveVadThreshold>(),
            ServiceLocator::get<AudioRecorderService>(), ServiceLocator::get<FileLogger>());
        // Every dictation's audio, sealed like the recordings, until its words are in the history.
        controller->setSpill(std::make_shared<DictationSpill>(ServiceLocator::get<EncryptionService>()));
        // Decodes behind real time show on the pill while the user dictates.
        QObject::connect(controller.get(), &RecordingStreamController::decodesBehindChanged, controller.get(),
                         [](bool behind, qint64) {
                             // Asked on each signal, because the overlay's row is added by another
                             // function; without that row the signal is simply dropped.
                             if (!ServiceLocator::isRegistered<OverlayService>()) return;
                             // A slot cannot wait for the returned future, so it is handed over to
                             // be followed elsewhere.
                             UncaughtErrors::detach(ServiceLocator::get<OverlayService>()->setDecodesBehind(behind));
                         });
        return controller;
    }, QStringLiteral("RecordingStreamController"));
}

void registerStreamingQualityProbe(ServiceRows& rows) {
    rows.lazy<StreamingQualityProbe>([] { return std::make_shared<StreamingQualityProbe>(ServiceLocator::get<FileLogger>()); },
                                            QStringLiteral("StreamingQualityProbe"));
    AppLog::debugPrint(QStringLiteral("[V3Module] StreamingQualityProbe registered"));
}

std::shared_ptr<SettingsService> registerDictationServices(ServiceRows& rows, DictationServiceInputs inputs) {
    // One overlay object is made here and requested again below under two interfaces, the preview
    // sink and the paste replacement port. It is registered before those rows so that their
    // builders find it.
    auto overlay = std::make_shared<OverlayService>();
    rows.instance<OverlayService>(overlay, QStringLiteral("OverlayService"));
    auto presentation = std::make_shared<OverlayPresentationPort>();
    ServiceLocator::registerInstance<OverlayPresentationPort>(presentation);
    // The port is attached right away, before any other service can ask for the overlay.
    overlay->attachPresentationPort(presentation);
    // The pointer converts to the interface, so text sent to the sink arrives at the overlay
    // itself.
    rows.lazy<TranscriptPreviewSink>([] { return ServiceLocator::get<OverlayService>(); },
                                     QStringLiteral("OverlayTranscriptPreviewSink"));
    // Requested only now, after the overlay's rows; the preview builder and the listener below use
    // this same object, and the caller gets it back at the end.
    auto settingsService = ServiceLocator::get<SettingsService>();
    // The settings listener reaches the controller only once it exists.
    auto previewController = std::make_shared<std::weak_ptr<OverlayTranscriptPreviewController>>();
    // The pill style and the line count are read when the builder runs, so a change made before
    // that is already in the first values; later changes come through the listener below. The
    // shared holder gets a weak pointer, which lets the listener find the controller without
    // owning it.
    rows.lazy<OverlayTranscriptPreviewController>([settings = settingsService, previewController] {
        auto controller = std::make_shared<OverlayTranscriptPreviewController>(
            ServiceLocator::get<TranscriptPreviewSink>(), ServiceLocator::get<FileLogger>(),
            settings->overlayPillStyle() == OverlayPillStylePreference::transcript,
            settings->overlayTranscriptPreviewLines());
        *previewController = controller;
        return controller;
    }, QStringLiteral("OverlayTranscriptPreviewController"));
    // The connection lives on the settings object, so it may use it plainly;
    // it holds nothing else of the registry's.
    SettingsService* settings = settingsService.get();
    // The slot captures a raw pointer on purpose: a shared one would be stored in the settings'
    // own connection, and the settings would then keep themselves alive for good.
    QObject::connect(settings, &SettingsService::changed, settings, [settings, previewController] {
        // The lock holds the controller for the length of the call.
        auto controller = previewController->lock();
        // Not built yet, or already gone: nothing is lost, since the builder reads the current
        // values.
        if (!controller) return;
        // Both values are sent whichever setting has changed, because the signal is taken without
        // asking what it was about.
        UncaughtErrors::detach(controller->updateSettings(
            settings->overlayPillStyle() == OverlayPillStylePreference::transcript,
            settings->overlayTranscriptPreviewLines()));
    });
    AppLog::debugPrint(QStringLiteral("[di] OverlayService зарегистрирован"));
    AppLog::debugPrint(QStringLiteral("[di] OverlayPresentationPort зарегистрирован"));
    AppLog::debugPrint(QStringLiteral("[di] OverlayTranscriptPreviewController зарегистрирован"));
    rows.standin<StandinBatchRecordingSession, AudioSession, AudioEngineV3, AudioRecorderService>(
        QStringLiteral("BatchRecordingSession"));
    // No log and no clock are passed, so the coordinator falls back to the application log and the
    // system clock.
    rows.lazy<BatchDecodeCoordinator>([] {
        return std::make_shared<BatchDecodeCoordinator>(ServiceLocator::get<AudioRecorderService>(),
                                                        ServiceLocator::get<FileTranscriptionWorkerRunner>());
    }, QStringLiteral("BatchDecodeCoordinator"));
    // The file transcription of the home screen, in the worker.
    rows.lazy<FileTranscriptionRunner>([] {
        // Requests the same worker runner type as the batch coordinator above.
        return std::make_shared<WorkerFileTranscriptionRunner>(ServiceLocator::get<FileTranscriptionWorkerRunner>());
    }, QStringLiteral("FileTranscriptionRunner"));
    // The tray callback moves out of inputs into the builder; from here on only inputs.prefs may
    // still be used.
    rows.lazy<TranscriptionOrchestrator>([updateTray = std::move(inputs.updateTrayRecordingState)] {
        for (auto dep : {ServiceRows::part<BatchDecodeCoordinator>(), ServiceRows::part<StandinBatchRecordingSession>(),
                         ServiceRows::part<FileTranscriptionWorkerRunner>()}) {
            (void)dep;
        }
        TranscriptionOrchestratorParts parts;
        parts.audioDevices = ServiceLocator::get<AudioDevicePort>();
        // Looked up at each start: the meeting rows may come later.
        parts.meetingPipelineBusy = [] {
            // The registration is checked first, so the lookup happens only when there is a row;
            // with none the answer is "not busy".
            return ServiceLocator::isRegistered<MeetingPipelineBusy>() && ServiceLocator::get<MeetingPipelineBusy>()->value();
        };
        // These lookups run when the orchestrator is first requested and may in turn build the
        // services they name, so the rows of all of them must be in place by then, including those
        // added by the other functions here.
        parts.history = ServiceLocator::get<HistoryService>();
        parts.preview = ServiceLocator::get<OverlayTranscriptPreviewController>();
        parts.qualityWindow = ServiceLocator::get<AudioQualityWindow>();
        parts.probe = ServiceLocator::get<StreamingQualityProbe>();
        parts.sound = ServiceLocator::get<SoundService>();
        parts.streamController = ServiceLocator::get<RecordingStreamController>();
        parts.terms = ServiceLocator::get<TermDictionary>();
        parts.vadState = ServiceLocator::get<VadStateTracker>();
        parts.stabilizer = ServiceLocator::get<TokenStabilizer>();
        parts.engineSelector = ServiceLocator::get<EngineSelector>();
        parts.prefs = ServiceLocator::get<PreferencesStore>();
        parts.debugLog = ServiceLocator::get<FileLogger>();
        // A copy, not a move: the builder keeps its own callback.
        parts.updateTrayRecordingState = updateTray;
        // Taken through the interface whose row stands just above, so the orchestrator does not
        // depend on the worker class.
        parts.fileRunner = ServiceLocator::get<FileTranscriptionRunner>();
        return std::make_shared<TranscriptionOrchestrator>(std::move(parts));
    }, QStringLiteral("TranscriptionOrchestrator"));
    rows.instance<HotkeyService>(std::make_shared<HotkeyService>(), QStringLiteral("HotkeyService"));
    // Made without a port or settings: until its init() has run, the switch reads as off and the
    // options are the defaults.
    rows.instance<AutoPasteService>(std::make_shared<AutoPasteService>(), QStringLiteral("AutoPasteService"));
    AppLog::debugPrint(QStringLiteral("[di] HotkeyService зарегистрирован"));
    AppLog::debugPrint(QStringLiteral("[di] AutoPasteService зарегистрирован"));
    // The second interface of the overlay made at the top, again by pointer conversion.
    rows.lazy<PasteReplacementPort>([] { return ServiceLocator::get<OverlayService>(); }, QStringLiteral("PasteReplacementPort"));
    AppLog::debugPrint(QStringLiteral("[di] PasteReplacementPort зарегистрирован"));
    // The screens' visual styles: made with their defaults, loaded by start-up.
    auto prefs = std::move(inputs.prefs);
    // Both style controllers share one preferences store. No QObject parent is passed, because the
    // shared pointer owns the controller and a parent would delete it a second time.
    rows.lazy<BackgroundStyleController>([prefs] { return std::make_shared<BackgroundStyleController>(prefs); });
    rows.lazy<VisualizerStyleController>([prefs] { return std::make_shared<VisualizerStyleController>(prefs); });
    return settingsService;
}

}  // namespace varnel
