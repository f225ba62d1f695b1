#include "app/V3Module.h"

#include "app/TrayService.h"
#include "audio/AudioServices.h"
#include "core/AppLog.h"
#include "core/FileLogger.h"
#include "core/ServiceLocator.h"
#include "core/ServiceRows.h"
#include "core/settings/PreferencesStore.h"
#include "core/settings/SettingsService.h"
#include "core/settings/SettingsServices.h"
#include "core/settings/TextCipher.h"
#include "core/startup/CoTask.h"
#include "dictation/DictationServices.h"
#include "dictation/TranscriptionOrchestrator.h"
#include "llm/LlmServices.h"
#include "platform/AppPathsPort.h"
#include "platform/NativeLoaderPort.h"
#include "onboarding/OnboardingController.h"
#include "onboarding/OnboardingServices.h"
#include "platform/PlatformModule.h"
#include "runtime/ModelDownloadService.h"
#include "runtime/ModelManager.h"
#include "runtime/ModelRegistry.h"
#include "runtime/NativeRuntimeServices.h"
#include "runtime/RuntimePathResolver.h"
#include "runtime/RuntimeUpdateCheckService.h"
#include "screens/history/PlaybackServices.h"
#include "standins/StandinServiceRows.h"
#include "storage/StorageServices.h"
#include "storage/security/EncryptionService.h"
#include "storage/security/SecurityServices.h"
#include "stt/SttServices.h"
#include "updates/UpdateServices.h"

#include <QApplication>
#include <QLocale>
#include <QWidget>

namespace varnel {

namespace {

// The update flow's probes over the dictation, the runtime update service
// and the main window; each asks the registry when it runs.
UpdateFlowHooks updateFlowHooks() {
    UpdateFlowHooks hooks;
    hooks.dictationBusy = [] {
        if (!ServiceLocator::isRegistered<TranscriptionOrchestrator>()) return false;
        auto orchestrator = ServiceLocator::get<TranscriptionOrchestrator>();
        return orchestrator->isRecording() || orchestrator->isProcessing();
    };
    hooks.runtimeUpdateBusy = [] {
        return ServiceLocator::isRegistered<RuntimeUpdateCheckService>() &&
               ServiceLocator::get<RuntimeUpdateCheckService>()->isBusy();
    };
    hooks.windowVisible = [] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (w->objectName() == QLatin1String("main-window") && w->isVisible() && !w->isMinimized()) return true;
        }
        return false;
    };
    hooks.notificationText = [](const QString& version) {
        return QLocale().language() == QLocale::Russian ? QStringLiteral("Обновлено до v") + version
                                                        : QStringLiteral("Updated to v") + version;
    };
    hooks.subscribeBusyChanges = [](std::function<void()> listener) {
        if (ServiceLocator::isRegistered<TranscriptionOrchestrator>()) {
            auto orchestrator = ServiceLocator::get<TranscriptionOrchestrator>();
            QObject::connect(orchestrator.get(), &TranscriptionOrchestrator::changed, orchestrator.get(), listener);
        }
        if (ServiceLocator::isRegistered<RuntimeUpdateCheckService>()) {
            auto runtime = ServiceLocator::get<RuntimeUpdateCheckService>();
            QObject::connect(runtime.get(), &RuntimeUpdateCheckService::changed, runtime.get(), listener);
        }
    };
    return hooks;
}
QStringList& order() {
    static QStringList names;
    return names;
}

// Each block's rows are registered by their subsystems' register functions,
// called here in the module's fixed order; a new service is a row in its
// subsystem's function (a new subsystem: one function and one line here).
CoTask run(std::shared_ptr<V3Module::Context> ctx) {
    ServiceRows rows(order());

    // Preparation.
    ctx->log = ServiceLocator::get<FileLogger>();
    const QStringList ports = PlatformModule::registerPorts();
    rows.note(ports);
    ctx->paths = ServiceLocator::get<AppPathsPort>();
    const QString appData = ctx->paths->appDataDir();
    ModelManager::init(ctx->paths);
    // The model registry gets its folders, then loads the signed catalogue
    // overlay (cached copy, else the server) once.
    std::shared_ptr<ModelRegistry> modelRegistry = ModelRegistry::instance();
    modelRegistry->init(ctx->paths);
    QFuture<void> loading = modelRegistry->ensureLoaded();
    co_await loading;
    ServiceLocator::registerInstance<ModelRegistry>(modelRegistry);
    ModelDownloadService::setAppPaths(ctx->paths);

    // Block A: native runtime, native bindings and security.
    registerVramBudget(rows, ctx->log);
    registerSecurityAuditLog(rows, ctx->paths);
    ctx->nativeLoader = ServiceLocator::get<NativeLoaderPort>();
    ctx->resolver = registerNativeLoader(rows, ctx->nativeLoader, appData);
    co_await registerNativeBindings(rows, registerAudioBindings);
    registerAudioEngine(rows);
    registerAudioSession(rows);
    registerTokenStabilizer(rows);
    registerPromptBuilder(rows);
    registerWhisperBindings(rows);
    const MeetingBindings meetingBindings = registerMeetingBindings(rows);
    ctx->diarization = meetingBindings.diarization;
    ctx->aec = registerEchoCancellation(rows);
    registerSttEngineServices(rows);
    registerEncryptionServices(rows, ctx->paths);

    // The preferences store, obtained once.
    ctx->prefs = PreferencesStore::openDefault();
    ServiceLocator::registerInstance<PreferencesStore>(ctx->prefs);

    // Block B: preferences and settings. The settings seal their sensitive
    // values with the data key's encryption.
    registerEncryptedPreferences(rows, ctx->prefs,
                                 []() -> std::shared_ptr<TextCipher> { return ServiceLocator::get<EncryptionService>(); });
    registerMasterPasswordMigration(rows, ctx->paths);
    registerSettingsService(rows, ctx->prefs);
    registerAutoSelectors(rows);

    // Block C: audio, history, terms, files and meetings.
    registerCaptureServices(rows, ctx->paths);
    registerPlaybackServices(rows);
    registerRecordingStreamController(rows);
    registerTermServices(rows, ctx->paths);
    registerFileAndMeetingServices(rows);
    registerStreamingQualityProbe(rows);

    // Block D: overlay, dictation flow, hotkeys, paste, updates, sound cues, feedback.
    DictationServiceInputs dictation;
    dictation.prefs = ctx->prefs;
    dictation.updateTrayRecordingState = [](bool recording) {
        return ServiceLocator::isRegistered<TrayService>() ? ServiceLocator::get<TrayService>()->updateRecordingState(recording)
                                                           : readyFuture();
    };
    ctx->settings = registerDictationServices(rows, std::move(dictation));
    registerLlmServices(rows, ctx->prefs);
    registerUpdateCheckService(rows, ctx->prefs, updateFlowHooks());
    registerUpdateAndFeedbackServices(rows);

    // Block E: benchmark and calibration; block F: runtime components and
    // onboarding (their factories are the runtime services').
    registerBenchmarkServices(rows);
    registerRuntimeComponentServices(rows, [] {
        if (ServiceLocator::isRegistered<OnboardingController>()) {
            ServiceLocator::get<OnboardingController>()->resetRuntimeGate();
        }
    });
    registerOnboardingServices(rows, ctx->prefs);
    noteRuntimeUpdateServices(rows);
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
