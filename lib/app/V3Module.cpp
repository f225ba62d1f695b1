#include "app/V3Module.h"

#include "core/AppLog.h"
#include "core/Errors.h"
#include "audio/AudioEngineV3.h"
#include "core/FileLogger.h"
#include "core/ServiceLocator.h"
#include "core/UncaughtErrors.h"
#include "core/settings/EncryptedPreferences.h"
#include "core/settings/PreferencesStore.h"
#include "core/settings/SettingsService.h"
#include "core/startup/CoTask.h"
#include "dictation/AdaptiveVadThreshold.h"
#include "dictation/AudioQualityWindow.h"
#include "dictation/AudioSession.h"
#include "app/TrayService.h"
#include "dictation/AutoPasteService.h"
#include "dictation/HotkeyService.h"
#include "dictation/OverlayPresentationPort.h"
#include "dictation/OverlayService.h"
#include "dictation/OverlayTranscriptPreviewController.h"
#include "dictation/PasteReplacementPort.h"
#include "dictation/TranscriptionOrchestrator.h"
#include "dictation/TranscriptPreviewSink.h"
#include "dictation/RecordingStreamController.h"
#include "dictation/VadStateTracker.h"
#include "platform/AppPathsPort.h"
#include "platform/AudioDevicePort.h"
#include "platform/AudioPlayerPort.h"
#include "platform/ClipboardPort.h"
#include "platform/ActiveWindowPort.h"
#include "platform/GpuInfoPort.h"
#include "platform/KeyringPort.h"
#include "platform/NativeLoaderPort.h"
#include "platform/PermissionsPort.h"
#include "platform/PlatformModule.h"
#include "platform/SystemFontPort.h"
#include "platform/SystemInfoPort.h"
#include "platform/UpdateApplyPort.h"
#include "platform/NotificationPort.h"
#include "runtime/FfiLoader.h"
#include "runtime/RuntimePathResolver.h"
#include "runtime/RuntimeServices.h"
#include "runtime/SttEngineBindings.h"
#include "runtime/VramBudget.h"
#include "runtime/WhisperBindings.h"
#include "runtime/standins/BenchmarkRunner.h"
#include "runtime/standins/ComponentDownloader.h"
#include "runtime/standins/DependencyInstaller.h"
#include "runtime/standins/GpuRuntimeController.h"
#include "runtime/standins/LinuxDistroDetector.h"
#include "runtime/standins/ManifestService.h"
#include "runtime/standins/ModelDownloadService.h"
#include "runtime/standins/MonolithicInstallMigrator.h"
#include "runtime/standins/OnboardingRuntimeToken.h"
#include "runtime/standins/RuntimeIntegrityChecker.h"
#include "runtime/standins/RuntimeUpdateCheckService.h"
#include "runtime/standins/SystemRequirementsChecker.h"
#include "standins/StandinAudioRecorderService.h"
#include "standins/StandinBindings.h"
#include "standins/StandinErrorInterceptor.h"
#include "standins/StandinLlmCoordinator.h"
#include "standins/StandinMasterPasswordService.h"
#include "standins/StandinModelRegistry.h"
#include "standins/StandinOnboardingController.h"
#include "standins/StandinServices.h"
#include "standins/StandinSoundService.h"
#include "standins/StandinStreamingQualityProbe.h"
#include "storage/HistoryRepo.h"
#include "dictation/BackgroundStyleController.h"
#include "dictation/VisualizerStyleController.h"
#include "storage/HistoryService.h"
#include "storage/TermDictionary.h"
#include "stt/ExperimentalGate.h"
#include "stt/SttEngineFactory.h"
#include "stt/SttEngineRegistry.h"
#include "core/AppPaths.h"
#include "core/l10n/AppLocaleController.h"
#include "storage/TermRepo.h"
#include "storage/security/EncryptionService.h"
#include "storage/security/SecurityAuditLog.h"

#include <QFileInfo>

namespace varnel {

namespace {
QStringList& order() {
    static QStringList names;
    return names;
}

template <typename T>
void lazy(std::function<std::shared_ptr<T>()> factory, const QString& name = QString()) {
    ServiceLocator::registerFactory<T>(std::move(factory));
    order() << (name.isEmpty() ? typeName<T>() : name);
}

template <typename T>
std::shared_ptr<void> part() {
    return std::static_pointer_cast<void>(ServiceLocator::get<T>());
}

// A stand-in built from the named collaborators, requested in order.
template <typename S, typename... Deps>
void standin(const QString& name) {
    lazy<S>([] { return std::make_shared<S>(std::vector<std::shared_ptr<void>>{part<Deps>()...}); }, name);
}

// Binds a native library over the registered loader; a failure prints the
// warning and what is disabled, then passes on.
template <typename B>
std::shared_ptr<B> bindOrWarn(const QString& name, const QString& disabledLine) {
    auto loader = ServiceLocator::get<FfiLoader>();
    try {
        return std::make_shared<B>(*loader);
    } catch (const std::exception& e) {
        AppLog::debugPrint(QStringLiteral("[di] ВНИМАНИЕ: ") + name + QStringLiteral(" недоступны: ") + errorText(e));
        AppLog::debugPrint(disabledLine);
        throw;
    }
}

CoTask run(std::shared_ptr<V3Module::Context> ctx) {
    // Preparation.
    ctx->log = ServiceLocator::get<FileLogger>();
    const QStringList ports = PlatformModule::registerPorts();
    order() << ports;
    ctx->paths = ServiceLocator::get<AppPathsPort>();
    const QString appData = ctx->paths->appDataDir();
    AppLog::debugPrint(QStringLiteral("[ModelManager] init (llmModelsDir=") + appData + QStringLiteral("/models/llm)"));
    auto modelRegistry = std::make_shared<StandinModelRegistry>();
    co_await modelRegistry->load();
    ServiceLocator::registerInstance<StandinModelRegistry>(modelRegistry);

    // Block A: native runtime, native bindings and security.
    auto writer = [log = ctx->log](const QString& tag, const QString& message) { log->log(tag, message); };
    lazy<VramBudget>([writer] {
        auto gpu = ServiceLocator::get<GpuInfoPort>();
        return std::make_shared<VramBudget>([gpu] { return gpu->vramMb(); }, writer);
    });
    lazy<SecurityAuditLog>([ctx] { return std::make_shared<SecurityAuditLog>(ctx->paths->appDataDir() + QStringLiteral("/logs")); });
    AppLog::debugPrint(QStringLiteral("[di] SecurityAuditLog зарегистрирован"));

    ctx->nativeLoader = ServiceLocator::get<NativeLoaderPort>();
    ctx->resolver = std::make_shared<RuntimePathResolver>(appData + QStringLiteral("/runtime"), ctx->nativeLoader->resolveBaseDir(),
                                                          [](const QString& p) { return QFileInfo::exists(p); });
    ServiceLocator::registerInstance<RuntimePathResolver>(ctx->resolver);
    order() << QStringLiteral("RuntimePathResolver");
    lazy<FfiLoader>([ctx] { return std::make_shared<FfiLoader>(ctx->nativeLoader, *ctx->resolver); });
    {
        auto loader = ServiceLocator::get<FfiLoader>();
        auto audit = ServiceLocator::get<SecurityAuditLog>();
        // A named sink: GCC 12 destroys a lambda (or aggregate) temporary of a
        // co_await expression twice, which released `audit` once too often.
        IntegrityAuditSink toAuditLog = [audit](AuditEventType type, AuditSeverity severity, const QVariantMap& details) {
            OrderedJson json = OrderedJson::object();
            for (auto it = details.cbegin(); it != details.cend(); ++it) {
                json[it.key().toStdString()] = it.value().toString().toStdString();
            }
            audit->log(type, severity, json);
        };
        co_await FfiLoader::wireIntegrity(loader, std::move(toAuditLog));
    }
    standin<StandinAudioBindings, FfiLoader>(QStringLiteral("AudioBindings"));
    lazy<SttEngineBindings>([] {
        try {
            return bindOrWarn<SttEngineBindings>(QStringLiteral("SttEngineBindings"), QStringLiteral("[di] GigaAM STT будет отключён"));
        } catch (const std::exception&) {
            return SttEngineBindings::unbound();
        }
    });
    lazy<AudioEngineV3>([] {
        return std::make_shared<AudioEngineV3>(ServiceLocator::get<FileLogger>(), *ServiceLocator::get<RuntimePathResolver>());
    }, QStringLiteral("AudioEngineV3"));
    lazy<AudioSession>([] {
        return std::make_shared<AudioSession>(ServiceLocator::get<AudioEngineV3>(), ServiceLocator::get<AudioDevicePort>());
    }, QStringLiteral("AudioSession"));
    order() << QStringLiteral("TokenStabilizer");
    standin<StandinDomainPromptBuilder, FileLogger>(QStringLiteral("DomainPromptBuilder"));
    lazy<WhisperBindings>([] {
        return bindOrWarn<WhisperBindings>(QStringLiteral("WhisperBindings"), QStringLiteral("[di] Whisper STT будет отключён"));
    });
    try {
        auto bindings = std::make_shared<StandinDiarizationBindings>(*ServiceLocator::get<FfiLoader>(), &FfiLoader::loadDiarization);
        ServiceLocator::registerInstance<StandinDiarizationBindings>(bindings);
        order() << QStringLiteral("DiarizationBindings");
        ctx->diarization = bindings;
    } catch (const std::exception& e) {
        AppLog::debugPrint(QStringLiteral("[di] ВНИМАНИЕ: DiarizationBindings недоступны: ") + errorText(e));
        AppLog::debugPrint(QStringLiteral("[di] Диаризация сценария «Встреча» будет отключена"));
    }
    lazy<StandinDiarizationPort>([ctx] {
        return std::make_shared<StandinDiarizationPort>(
            std::vector<std::shared_ptr<void>>{ctx->diarization, part<ModelDownloadService>()});
    }, QStringLiteral("DiarizationPort"));
    try {
        auto loader = ServiceLocator::get<FfiLoader>();
        auto bindings = std::make_shared<StandinAecBindings>(*loader, &FfiLoader::loadAec);
        AppLog::debugPrint(QStringLiteral("[AecBindings] загружена: ") + loader->baseDir());
        ServiceLocator::registerInstance<StandinAecBindings>(bindings);
        order() << QStringLiteral("AecBindings");
        ctx->aec = bindings;
    } catch (const std::exception& e) {
        AppLog::debugPrint(QStringLiteral("[di] ВНИМАНИЕ: AecBindings недоступны: ") + errorText(e));
    }
    lazy<StandinEchoCancellerPort>([ctx] { return std::make_shared<StandinEchoCancellerPort>(std::vector<std::shared_ptr<void>>{ctx->aec}); },
                                   QStringLiteral("EchoCancellerPort"));
    lazy<ExperimentalGate>([] {
        return std::make_shared<ExperimentalGate>(ServiceLocator::get<FileLogger>(), SttEngineRegistry::kExperimentalRuntimes);
    }, QStringLiteral("ExperimentalGate"));
    lazy<SttEngineFactory>([] {
        auto loader = ServiceLocator::get<FfiLoader>();
        SttEngineFactory::Options options;
        options.termDictionary = ServiceLocator::get<TermDictionary>();
        (void)part<StandinDomainPromptBuilder>();
        options.gate = ServiceLocator::get<ExperimentalGate>();
        options.logger = ServiceLocator::get<FileLogger>();
        options.spillDirectory = AppPaths::sessionsCacheDir();
        // Configurations without a language take the interface language.
        options.interfaceLanguage = [] {
            return ServiceLocator::isRegistered<AppLocaleController>()
                       ? ServiceLocator::get<AppLocaleController>()->languageCode()
                       : QString();
        };
        return std::make_shared<SttEngineFactory>(std::move(loader), std::move(options));
    }, QStringLiteral("SttEngineFactory"));
    lazy<EncryptionService>([] {
        return std::make_shared<EncryptionService>(ServiceLocator::get<KeyringPort>(), ServiceLocator::get<SecurityAuditLog>());
    });
    AppLog::debugPrint(QStringLiteral("[di] EncryptionService зарегистрирован (DI paths + keyring + audit)"));
    lazy<StandinMasterPasswordService>([] {
        ServiceLocator::get<SecurityAuditLog>();
        return std::make_shared<StandinMasterPasswordService>();
    }, QStringLiteral("MasterPasswordService"));
    AppLog::debugPrint(QStringLiteral("[di] MasterPasswordService зарегистрирован"));

    // The preferences store, obtained once.
    ctx->prefs = PreferencesStore::openDefault();
    ServiceLocator::registerInstance<PreferencesStore>(ctx->prefs);

    // Block B: preferences and settings.
    lazy<EncryptedPreferences>([ctx] { return std::make_shared<EncryptedPreferences>(ctx->prefs, ServiceLocator::get<EncryptionService>()); });
    AppLog::debugPrint(QStringLiteral("[di] EncryptedPreferences зарегистрирован"));
    standin<StandinMigrationMarker, AppPathsPort>(QStringLiteral("MigrationMarker"));
    AppLog::debugPrint(QStringLiteral("[di] MigrationMarker зарегистрирован"));
    standin<StandinMasterPasswordMigrationService, StandinMasterPasswordService, EncryptionService, HistoryRepo,
            TermRepo, EncryptedPreferences, StandinMigrationMarker, SecurityAuditLog>(QStringLiteral("MasterPasswordMigrationService"));
    AppLog::debugPrint(QStringLiteral("[di] MasterPasswordMigrationService зарегистрирован"));
    lazy<SettingsService>([ctx] { return std::make_shared<SettingsService>(ctx->prefs, ServiceLocator::get<EncryptedPreferences>()); });
    AppLog::debugPrint(QStringLiteral("[di] SettingsService зарегистрирован (encrypted sensitive keys)"));
    standin<StandinSttAutoSelector, GpuInfoPort>(QStringLiteral("SttAutoSelector"));
    standin<StandinLlmAutoSelector, GpuInfoPort>(QStringLiteral("LlmAutoSelector"));

    // Block C: audio, history, terms, files and meetings.
    ServiceLocator::registerFactory<HistoryRepo>([ctx] { return std::make_shared<HistoryRepo>(ctx->paths); });  // process-wide
    lazy<VadStateTracker>([] { return std::make_shared<VadStateTracker>(); }, QStringLiteral("VadStateTracker"));
    lazy<HistoryService>([] { return std::make_shared<HistoryService>(ServiceLocator::get<HistoryRepo>()); }, QStringLiteral("HistoryService"));
    lazy<AudioQualityWindow>([] { return std::make_shared<AudioQualityWindow>(); }, QStringLiteral("AudioQualityWindow"));
    lazy<AdaptiveVadThreshold>([] { return std::make_shared<AdaptiveVadThreshold>(); },
                               QStringLiteral("AdaptiveVadThreshold"));
    order() << QStringLiteral("EngineSelector");
    lazy<StandinAudioRecorderService>([] {
        return std::make_shared<StandinAudioRecorderService>(
            std::vector<std::shared_ptr<void>>{part<EncryptionService>(), part<SettingsService>()});
    }, QStringLiteral("AudioRecorderService"));
    AppLog::debugPrint(QStringLiteral("[di] AudioRecorderService зарегистрирован"));
    standin<StandinPlaybackCoordinator>(QStringLiteral("PlaybackCoordinator"));
    standin<StandinRecordPlaybackService, StandinPlaybackCoordinator>(QStringLiteral("RecordPlaybackService"));
    lazy<RecordingStreamController>([] {
        return std::make_shared<RecordingStreamController>(
            ServiceLocator::get<AudioEngineV3>(), ServiceLocator::get<AudioSession>(), ServiceLocator::get<VadStateTracker>(),
            ServiceLocator::get<AudioQualityWindow>(), ServiceLocator::get<AdaptiveVadThreshold>(),
            ServiceLocator::get<StandinAudioRecorderService>(), ServiceLocator::get<FileLogger>());
    }, QStringLiteral("RecordingStreamController"));
    lazy<TermRepo>([ctx] { return std::make_shared<TermRepo>(ctx->paths); }, QStringLiteral("TermRepo"));
    lazy<TermDictionary>([] { return std::make_shared<TermDictionary>(ServiceLocator::get<TermRepo>()); }, QStringLiteral("TermDictionary"));
    standin<StandinSpellCheckService>(QStringLiteral("SpellCheckService"));
    standin<StandinExportService, SystemFontPort, FileLogger>(QStringLiteral("ExportService"));
    standin<StandinFfmpegRunner, AppPathsPort>(QStringLiteral("FfmpegRunner"));
    standin<StandinFileTranscriptionService, StandinFfmpegRunner>(QStringLiteral("FileTranscriptionService"));
    AppLog::debugPrint(QStringLiteral("[di] FileTranscriptionService зарегистрирован"));
    standin<StandinFileTranscriptionDispatch, FfiLoader>(QStringLiteral("FileTranscriptionDispatch"));
    standin<StandinLiveEngineHandoff, SttEngineFactory, FfiLoader>(QStringLiteral("LiveEngineHandoff"));
    standin<StandinFileTranscriptionWorkerRunner, StandinFileTranscriptionDispatch, StandinLiveEngineHandoff>(
        QStringLiteral("FileTranscriptionWorkerRunner"));
    AppLog::debugPrint(QStringLiteral("[di] FileTranscriptionWorkerRunner зарегистрирован"));
    lazy<StandinMeetingCaptureController>([] {
        // Two audio engines of its own, neither the registered one.
        auto log = ServiceLocator::get<FileLogger>();
        auto resolver = ServiceLocator::get<RuntimePathResolver>();
        auto mic = std::make_shared<AudioEngineV3>(log, *resolver);
        auto system = std::make_shared<AudioEngineV3>(log, *resolver);
        auto engines = std::make_shared<StandinLiveMeetingEngineFactory>(
            std::vector<std::shared_ptr<void>>{part<SttEngineFactory>(), part<StandinEchoCancellerPort>()});
        auto decoder = std::make_shared<StandinSystemSnapshotDecoder>(std::vector<std::shared_ptr<void>>{part<SttEngineFactory>()});
        return std::make_shared<StandinMeetingCaptureController>(std::vector<std::shared_ptr<void>>{
            mic, part<StandinAudioRecorderService>(), part<AudioDevicePort>(), engines, decoder, system});
    }, QStringLiteral("MeetingCaptureController"));
    standin<StandinMeetingPipelineState>(QStringLiteral("MeetingPipelineState"));
    standin<StandinMeetingSummary, StandinLlmCoordinator>(QStringLiteral("MeetingSummary"));
    standin<StandinMeetingTranscriptionRunner, StandinFileTranscriptionWorkerRunner, HistoryService, StandinDiarizationPort,
            StandinEchoCancellerPort, StandinMeetingSummary>(QStringLiteral("MeetingTranscriptionRunner"));
    standin<StandinLiveMeetingFinalizer, StandinMeetingTranscriptionRunner, HistoryService, StandinMeetingSummary,
            StandinMeetingPipelineState>(QStringLiteral("LiveMeetingFinalizer"));
    standin<StandinMeetingScreenController, StandinMeetingCaptureController, StandinMeetingTranscriptionRunner,
            StandinLiveMeetingFinalizer, EncryptionService, StandinMeetingPipelineState>(QStringLiteral("MeetingScreenController"));
    AppLog::debugPrint(QStringLiteral("[di] MeetingCaptureController + MeetingTranscriptionRunner + MeetingScreenController зарегистрированы"));
    lazy<StandinStreamingQualityProbe>([] { return std::make_shared<StandinStreamingQualityProbe>(ServiceLocator::get<FileLogger>()); },
                                       QStringLiteral("StreamingQualityProbe"));
    AppLog::debugPrint(QStringLiteral("[V3Module] StreamingQualityProbe registered"));

    // Block D: overlay, dictation flow, hotkeys, paste, updates, sound cues, feedback.
    auto overlay = std::make_shared<OverlayService>();
    ServiceLocator::registerInstance<OverlayService>(overlay);
    order() << QStringLiteral("OverlayService");
    auto presentation = std::make_shared<OverlayPresentationPort>();
    ServiceLocator::registerInstance<OverlayPresentationPort>(presentation);
    overlay->attachPresentationPort(presentation);
    lazy<TranscriptPreviewSink>([] { return ServiceLocator::get<OverlayService>(); },
                                QStringLiteral("OverlayTranscriptPreviewSink"));
    ctx->settings = ServiceLocator::get<SettingsService>();
    // The settings listener reaches the controller only once it exists.
    auto previewController = std::make_shared<std::weak_ptr<OverlayTranscriptPreviewController>>();
    lazy<OverlayTranscriptPreviewController>([ctx, previewController] {
        auto controller = std::make_shared<OverlayTranscriptPreviewController>(
            ServiceLocator::get<TranscriptPreviewSink>(), ServiceLocator::get<FileLogger>(),
            ctx->settings->overlayPillStyle() == OverlayPillStylePreference::transcript,
            ctx->settings->overlayTranscriptPreviewLines());
        *previewController = controller;
        return controller;
    }, QStringLiteral("OverlayTranscriptPreviewController"));
    // The connection lives on the settings object, so it may use it plainly;
    // it holds nothing else of the registry's.
    SettingsService* settings = ctx->settings.get();
    QObject::connect(settings, &SettingsService::changed, settings, [settings, previewController] {
        auto controller = previewController->lock();
        if (!controller) return;
        UncaughtErrors::detach(controller->updateSettings(
            settings->overlayPillStyle() == OverlayPillStylePreference::transcript,
            settings->overlayTranscriptPreviewLines()));
    });
    AppLog::debugPrint(QStringLiteral("[di] OverlayService зарегистрирован"));
    AppLog::debugPrint(QStringLiteral("[di] OverlayPresentationPort зарегистрирован"));
    AppLog::debugPrint(QStringLiteral("[di] OverlayTranscriptPreviewController зарегистрирован"));
    standin<StandinBatchRecordingSession, AudioSession, AudioEngineV3, StandinAudioRecorderService>(
        QStringLiteral("BatchRecordingSession"));
    standin<StandinBatchDecodeCoordinator, StandinAudioRecorderService, StandinFileTranscriptionWorkerRunner>(
        QStringLiteral("BatchDecodeCoordinator"));
    lazy<TranscriptionOrchestrator>([] {
        for (auto dep : {part<StandinBatchDecodeCoordinator>(), part<StandinBatchRecordingSession>(),
                         part<StandinFileTranscriptionWorkerRunner>()}) {
            (void)dep;
        }
        TranscriptionOrchestratorParts parts;
        parts.audioDevices = ServiceLocator::get<AudioDevicePort>();
        parts.meetingPipelineBusy = [] { return false; };
        parts.history = ServiceLocator::get<HistoryService>();
        parts.preview = ServiceLocator::get<OverlayTranscriptPreviewController>();
        parts.qualityWindow = ServiceLocator::get<AudioQualityWindow>();
        parts.probe = ServiceLocator::get<StandinStreamingQualityProbe>();
        parts.sound = ServiceLocator::get<StandinSoundService>();
        parts.streamController = ServiceLocator::get<RecordingStreamController>();
        parts.terms = ServiceLocator::get<TermDictionary>();
        parts.vadState = ServiceLocator::get<VadStateTracker>();
        parts.prefs = ServiceLocator::get<PreferencesStore>();
        parts.debugLog = ServiceLocator::get<FileLogger>();
        parts.updateTrayRecordingState = [](bool recording) {
            return ServiceLocator::isRegistered<TrayService>()
                       ? ServiceLocator::get<TrayService>()->updateRecordingState(recording)
                       : readyFuture();
        };
        return std::make_shared<TranscriptionOrchestrator>(std::move(parts));
    }, QStringLiteral("TranscriptionOrchestrator"));
    lazy<StandinLlmCoordinator>([] {
        part<ClipboardPort>();
        part<ActiveWindowPort>();
        part<RuntimePathResolver>();
        return std::make_shared<StandinLlmCoordinator>();
    }, QStringLiteral("LlmCoordinator"));
    ServiceLocator::registerInstance<HotkeyService>(std::make_shared<HotkeyService>());
    order() << QStringLiteral("HotkeyService");
    ServiceLocator::registerInstance<AutoPasteService>(std::make_shared<AutoPasteService>());
    order() << QStringLiteral("AutoPasteService");
    AppLog::debugPrint(QStringLiteral("[di] HotkeyService зарегистрирован"));
    AppLog::debugPrint(QStringLiteral("[di] AutoPasteService зарегистрирован"));
    lazy<PasteReplacementPort>([] { return ServiceLocator::get<OverlayService>(); }, QStringLiteral("PasteReplacementPort"));
    AppLog::debugPrint(QStringLiteral("[di] PasteReplacementPort зарегистрирован"));
    // The screens' visual styles: made with their defaults, loaded by start-up.
    lazy<BackgroundStyleController>([ctx] { return std::make_shared<BackgroundStyleController>(ctx->prefs); });
    lazy<VisualizerStyleController>([ctx] { return std::make_shared<VisualizerStyleController>(ctx->prefs); });
    standin<StandinUpdateCheckService, UpdateApplyPort, NotificationPort>(QStringLiteral("UpdateCheckService"));
    AppLog::debugPrint(QStringLiteral("[di] UpdateCheckService зарегистрирован"));
    lazy<StandinSoundService>([] { return std::make_shared<StandinSoundService>(ServiceLocator::get<FileLogger>()); },
                              QStringLiteral("SoundService"));
    standin<StandinFeedbackSystemInfoCollector, SystemInfoPort>(QStringLiteral("FeedbackSystemInfoCollector"));
    standin<StandinFeedbackLogCollector>(QStringLiteral("FeedbackLogCollector"));
    standin<StandinFeedbackReportBuilder, StandinFeedbackSystemInfoCollector, StandinFeedbackLogCollector, FileLogger>(
        QStringLiteral("FeedbackReportBuilder"));
    standin<StandinFeedbackArchiveBuilder, FileLogger>(QStringLiteral("FeedbackArchiveBuilder"));
    standin<StandinFeedbackSender, FileLogger>(QStringLiteral("FeedbackSender"));
    lazy<StandinErrorInterceptor>([] { return std::make_shared<StandinErrorInterceptor>(); }, QStringLiteral("ErrorInterceptor"));
    ServiceLocator::get<StandinErrorInterceptor>();
    AppLog::debugPrint(QStringLiteral("[di] Feedback сервисы зарегистрированы"));

    // Block E: benchmark and calibration; block F: runtime components and
    // onboarding (their factories are the runtime services').
    standin<StandinCalibrationService, AudioEngineV3, AudioSession, SttEngineBindings>(QStringLiteral("CalibrationService"));
    standin<StandinBenchmarkService>(QStringLiteral("BenchmarkService"));
    standin<StandinEngineComparisonService, SttEngineFactory, StandinFileTranscriptionService, FfiLoader>(
        QStringLiteral("EngineComparisonService"));
    RuntimeServices::registerFactories(RuntimeServices::Inputs{
        [] { return ServiceLocator::get<GpuInfoPort>()->vramMb(); },
        [] {
            if (ServiceLocator::isRegistered<StandinOnboardingController>()) {
                ServiceLocator::get<StandinOnboardingController>()->resetRuntimeGate();
            }
        }});
    order() << QStringLiteral("BenchmarkRunner");
    AppLog::debugPrint(QStringLiteral("[di] CalibrationService зарегистрирован"));
    AppLog::debugPrint(QStringLiteral("[di] BenchmarkService зарегистрирован"));
    AppLog::debugPrint(QStringLiteral("[di] EngineComparisonService зарегистрирован"));
    AppLog::debugPrint(QStringLiteral("[di] autotune.BenchmarkRunner зарегистрирован"));
    order() << QStringList{QStringLiteral("SystemRequirementsChecker"), QStringLiteral("ModelDownloadService"),
                           QStringLiteral("LinuxDistroDetector"), QStringLiteral("OnboardingRuntimeToken"),
                           QStringLiteral("DependencyInstaller"), QStringLiteral("MonolithicInstallMigrator"),
                           QStringLiteral("RuntimeIntegrityChecker"), QStringLiteral("ManifestService"),
                           QStringLiteral("ComponentDownloader")};
    lazy<StandinOnboardingController>([ctx] {
        for (auto dep : {part<SystemRequirementsChecker>(), part<ModelDownloadService>(), part<DependencyInstaller>(),
                         part<MonolithicInstallMigrator>(), part<RuntimeIntegrityChecker>(), part<ManifestService>(),
                         part<ComponentDownloader>(), part<StandinLlmAutoSelector>(), part<StandinSttAutoSelector>(),
                         part<SettingsService>(), part<TranscriptionOrchestrator>(), part<SttEngineFactory>(),
                         part<FfiLoader>(), part<LinuxDistroDetector>(), part<OnboardingRuntimeToken>()}) {
            (void)dep;
        }
        return std::make_shared<StandinOnboardingController>(ctx->prefs, ServiceLocator::get<PermissionsPort>());
    }, QStringLiteral("OnboardingController"));
    AppLog::debugPrint(QStringLiteral("[di] Onboarding зарегистрирован (RUNTIME_MANIFEST_URL=null, резолв ленивый)"));
    order() << QStringLiteral("RuntimeUpdateCheckService");
    AppLog::debugPrint(QStringLiteral("[di] RuntimeUpdateCheckService зарегистрирован"));
    order() << QStringLiteral("GpuRuntimeController");
    AppLog::debugPrint(QStringLiteral("[di] GpuRuntimeController зарегистрирован"));
}
}  // namespace

QFuture<void> V3Module::registerServices() {
    order().clear();
    // The registry is the context's one owner, as it is of the services the
    // context holds: clearing the registry releases them together. A copy
    // kept anywhere else would outlive the registry it was built from.
    auto ctx = std::make_shared<Context>();
    ServiceLocator::registerInstance<Context>(ctx);
    return run(std::move(ctx));
}

QStringList V3Module::registrationOrder() { return order(); }

std::shared_ptr<V3Module::Context> V3Module::context() {
    return ServiceLocator::isRegistered<Context>() ? ServiceLocator::get<Context>() : nullptr;
}

}  // namespace varnel
