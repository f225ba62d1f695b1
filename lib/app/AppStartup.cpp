/*
 * Runs the program's start-up: it hands on a toggle request or takes the single-instance lock,
 * shows a window with a splash, brings up the services in a fixed order and then swaps in the
 * application frame. AppStartup::main() fills in unset options and starts AppStartupRun::run(), a
 * coroutine that awaits one step after another. The steps pass results on through the run's
 * fields, so a step may use a field only after the step that sets it. An exception in the guarded
 * block skips the remaining steps and is shown on the root. Work that can wait for the screen is
 * queued last, behind the next painted frame.
 */
#include "app/AppStartup.h"

#include "app/DevErrorHook.h"
#include "app/LlmDictationLink.h"
#include "app/MasterPasswordScreens.h"
#include "audio/AudioRecorderService.h"
#include "benchmark/CalibrationService.h"
#include "core/AppLog.h"
#include "core/AppPaths.h"
#include "runtime/RuntimeEndpoints.h"
#include "core/Errors.h"
#include "core/FileLogger.h"
#include "core/ServiceLocator.h"
#include "core/TypeName.h"
#include "core/UncaughtErrors.h"
#include "core/l10n/AppLocaleController.h"
#include "app/V3Module.h"
#include "core/settings/EncryptedPreferences.h"
#include "core/settings/PreferencesStore.h"
#include "core/settings/SettingsService.h"
#include "core/startup/AppLifecycle.h"
#include "core/startup/CoTask.h"
#include "core/startup/SingleInstanceLock.h"
#include "app/SttEngineTrigger.h"
#include "core/text/TextFormat.h"
#include "app/TrayService.h"
#include "dictation/AudioQualityWindow.h"
#include "dictation/AudioSession.h"
#include "dictation/AudioWarmupGate.h"
#include "dictation/AutoPasteService.h"
#include "dictation/BackgroundStyleController.h"
#include "dictation/DictationSpillRecovery.h"
#include "dictation/HotkeyRegisterGate.h"
#include "dictation/HotkeyService.h"
#include "dictation/OrchestratorSettingsFollower.h"
#include "dictation/OverlayService.h"
#include "dictation/OverlayTranscriptPreviewController.h"
#include "dictation/PasteReplacementPort.h"
#include "dictation/RePasteGate.h"
#include "dictation/RecordingStreamController.h"
#include "dictation/TranscriptionOrchestrator.h"
#include "dictation/VisualizerStyleController.h"
#include "platform/AppPathsPort.h"
#include "platform/linux/UpdateApplier.h"
#include "platform/GpuInfoPort.h"
#include "platform/HotkeyPort.h"
#include "platform/NativeLoaderPort.h"
#include "platform/PastePort.h"
#include "platform/linux/RecordingPlayer.h"
#include "platform/PermissionsPort.h"
#include "platform/linux/LinuxPaths.h"
#include "llm/LlmCoordinator.h"
#include "llm/LlmNCtxMigrator.h"
#include "llm/LlmPolicyMigrator.h"
#include "platform/GpuInfoPort.h"
#include "platform/SystemInfoPort.h"
#include "runtime/FfiLoader.h"
#include "runtime/RuntimeServices.h"
#include "runtime/SttEngineBindings.h"
#include "runtime/VramBudget.h"
#include "runtime/ModelDownloadService.h"
#include "runtime/ModelManager.h"
#include "runtime/RuntimeUpdateCheckService.h"
#include "onboarding/OnboardingController.h"
#include "onboarding/SystemRequirementsChecker.h"
#include "screens/AppRoot.h"
#include "screens/AppShell.h"
#include "screens/FeedbackDialogServices.h"
#include "screens/FeedbackForm.h"
#include "screens/MainWindow.h"
#include "screens/ThemeController.h"
#include "screens/UiClock.h"
#include "screens/settings/FeedbackSection.h"
#include "standins/StandinServices.h"
#include "updates/ErrorInterceptor.h"
#include "updates/UpdateCheckService.h"
#include "platform/NotificationPort.h"
#include "stt/SessionSpillCleaner.h"
#include "stt/SileroVadInstaller.h"
#include "storage/HistoryRepo.h"
#include "storage/HistoryService.h"
#include "storage/SpellCheckService.h"
#include "storage/TermDictionary.h"
#include "storage/TermRepo.h"
#include "storage/security/EncryptionService.h"
#include "storage/security/MasterPasswordMigrationService.h"
#include "storage/security/MasterPasswordService.h"
#include "storage/security/MigrationMarker.h"
#include "storage/security/SecurityStatus.h"
#include "storage/security/SecurityAuditLog.h"

#include <QFileInfo>
#include <QFile>
#include <QTimer>

#include <cerrno>
#include <cstring>
#include <unistd.h>

#include <sqlite3.h>

namespace varnel {

namespace {
// Logs the failure of a future that nobody awaits.
template <typename T, typename F>
void onFailure(QFuture<T> f, F report) {
    // The application object is the context, so the report runs in its thread. Only failures
    // derived from std::exception match this handler.
    f.onFailed(QCoreApplication::instance(), [report](const std::exception& e) { report(errorText(e)); });
}
}  // namespace

// One start-up run: its steps, in their order, and what they hand on to the
// later ones.
struct AppStartupRun {
    AppStartupRun(AppStartup* self, AppStartup::Options opt) : self(self), opt(std::move(opt)) {}
    // The run object lives in this coroutine's frame and is gone once start-up ends. Callbacks
    // that the steps install therefore copy the fields they need and do not capture the run
    // itself; keep to that when adding one.
    static CoTask run(AppStartup* self, QStringList args, AppStartup::Options opt);

    // Phase 1: forwarding of --toggle-recording, the start lines and the
    // single-instance guard; false when this process exits.
    CoResult<bool> forwardToggleOrAcquireInstance(QStringList args);
    // What an interrupted update left: finished, undone, or (the first start
    // of the new version) kept for the commit after the first frame.
    void recoverInterruptedUpdate(const QStringList& args);
    // Phase 2: SQLite, the main window and the root with the splash.
    void showWindowAndRoot();
    // Phase 3, guarded.
    CoTask initTray();
    void openLogs();                  // the app log and the debug log (the registry's FileLogger)
    CoTask registerServices();        // the service module, the error interceptor
    CoTask runRuntimeSteps();         // spill clean-up, VRAM budget, backend, the engine's reservation
    CoTask migrateLlmSettings();
    CoTask prepareDictationServices();  // the orchestrator and the services it starts with
    CoTask openEncryption();          // master password, migration marker, data key, encrypted preferences
    CoTask initSettings();
    void applyThemeAndLocale();       // theme, interface language, tray and overlay labels
    CoTask migrateHistoryAndTerms();  // sealing, retention clean-up, security report, terms, overlay
    CoTask setUpLanguageModel();      // memory report, re-paste gate, the model found at start
    void configureOrchestrator();     // the orchestrator's cached settings
    CoTask initAutoPaste();
    CoTask initHotkeys();             // port, service, registration gate, tray and instance toggles
    void registerTeardownSteps();
    CoTask prepareAudio();            // VAD model, audio warm-up
    void applyCalibration();          // the engine bindings and the saved mel statistics
    void installEngineTrigger();
    CoTask loadStyles();
    CoTask checkOnboarding();
    void interceptUncaughtErrors();
    CoTask showApplicationFrame();
    void addPostFrameHooks();
    void showFatalError(std::exception_ptr failure);

    // A plain pointer that callbacks installed by the steps also capture, so the AppStartup object
    // has to outlive them.
    AppStartup* self;
    AppStartup::Options opt;
    // Plain pointer for use while the steps run. A callback that may fire later, such as the
    // tray's, asks self->window_ instead, which can report that the window is gone.
    MainWindow* window = nullptr;
    AppRoot* root = nullptr;
    std::shared_ptr<TrayService> tray;
    // An update this run is the first start of: committed once it stays up.
    std::shared_ptr<UpdateApplier> triedUpdate;
    std::shared_ptr<LinuxPaths> startupPaths;
    std::shared_ptr<FileLogger> debugLog;
    std::function<void(const QString&)> debug;  // a line of the debug log
    // Set by registerServices(). The data folder, the preferences, the log for the migrations and
    // the native loader are taken from it, so it is null for steps placed earlier.
    std::shared_ptr<V3Module::Context> ctx;
    QString appData;
    std::shared_ptr<TranscriptionOrchestrator> orchestrator;
    std::shared_ptr<LlmCoordinator> llm;
    std::shared_ptr<TermDictionary> terms;
    std::shared_ptr<OverlayService> overlay;
    std::shared_ptr<EncryptionService> encryption;
    std::shared_ptr<SettingsService> settings;
    std::shared_ptr<PreferencesStore> prefs;
    ThemeController* theme = nullptr;
    std::shared_ptr<AppLocaleController> locale;
    // Taken from the settings, but setUpLanguageModel() switches it on when it finds a model by
    // itself. addPostFrameHooks() decides by it whether the language model is started at all.
    bool llmEnabled = false;
    std::shared_ptr<HotkeyService> hotkeys;
    std::shared_ptr<OnboardingController> onboarding;
    // True only when onboarding was completed and the permissions still hold. It chooses between
    // the hardware scan and the loading of the recogniser after the first frame.
    bool onboardingDone = false;
};

// A function-local static: built on the first call, with that construction guarded by the language
// against concurrent callers.
AppStartup& AppStartup::instance() {
    static AppStartup startup;
    return startup;
}

// The three accessors can return null: window and root are stored in phase 2, the shell only near
// the end of phase 3, and a start that fails in between leaves no shell.
MainWindow* AppStartup::window() const { return window_.data(); }
AppRoot* AppStartup::root() const { return root_.data(); }
AppShell* AppStartup::shell() const { return shell_.data(); }

// The clock starts on the first call, not at process creation. main() calls it before anything
// else so that the frame times in the log count from there; a later first call would make them too
// short.
QElapsedTimer& AppStartup::processClock() {
    static QElapsedTimer clock = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    return clock;
}

// Translates the window's signals into the overlay's event values. The overlay is the context
// object of each connection, so Qt drops the connections with it and the raw pointer in the
// lambdas is not used afterwards.
void AppStartup::connectWindowToOverlay(MainWindow* window, OverlayService* overlay) {
    using E = OverlayService::WindowEvent;
    QObject::connect(window, &MainWindow::activated, overlay, [overlay] { overlay->onWindowEvent(E::focus); });
    QObject::connect(window, &MainWindow::restored, overlay, [overlay] { overlay->onWindowEvent(E::restore); });
    QObject::connect(window, &MainWindow::minimized, overlay, [overlay] { overlay->onWindowEvent(E::minimize); });
    QObject::connect(window, &MainWindow::hiddenOnClose, overlay, [overlay] { overlay->onWindowEvent(E::close); });
}

// Joins orchestrator, overlay and gate without a cycle of owners: each callback holds its target
// weakly. The caller must keep the returned gate, as setUpLanguageModel() does through the
// registry. If it is released, the callbacks find nothing to lock and corrected texts are no
// longer submitted.
std::shared_ptr<RePasteGate> AppStartup::connectRePasteGate(const std::shared_ptr<TranscriptionOrchestrator>& orchestrator,
                                                            OverlayService& overlay,
                                                            std::function<QFuture<bool>(const QString&)> replace) {
    auto gate = std::make_shared<RePasteGate>(std::move(replace));
    gate->setGenerationProvider([weak = std::weak_ptr<TranscriptionOrchestrator>(orchestrator)] {
        auto orchestrator = weak.lock();
        // Generation 0 stands in when the orchestrator is already gone.
        return orchestrator ? orchestrator->correctorGeneration() : 0;
    });
    // Every finish the overlay sends carries the current dictation's text.
    overlay.setPasteSentListener([weakGate = std::weak_ptr<RePasteGate>(gate)] {
        if (auto gate = weakGate.lock()) gate->notePasteSent();
    });
    // The generation travels with the text, so the gate can compare it with the one from its
    // provider. The future of submit() is not awaited here; detach() takes charge of it.
    orchestrator->rePasteCallback = [weakGate = std::weak_ptr<RePasteGate>(gate)](const QString& text, int generation) {
        if (auto gate = weakGate.lock()) UncaughtErrors::detach(gate->submit(text, generation));
    };
    return gate;
}

// Builds the start/stop action that initHotkeys() gives to the tray. The recording state is read
// at each press, not when the action is built. The action holds orchestrator and overlay strongly,
// so whoever stores it keeps both alive.
std::function<void()> AppStartup::recordingToggle(std::shared_ptr<TranscriptionOrchestrator> orchestrator,
                                                  std::shared_ptr<OverlayService> overlay) {
    return [orchestrator, overlay] {
        if (orchestrator->isRecording()) {
            // The overlay leaves its mode after the stop has finished. If stopRecording() fails,
            // this continuation is skipped and the failure goes to detach().
            UncaughtErrors::detach(orchestrator->stopRecording().then(QCoreApplication::instance(),
                                                                      [overlay] { overlay->exitOverlayModeIfActive(); }));
        } else {
            UncaughtErrors::detach(orchestrator->startRecording());
        }
    };
}

// Each option left empty gets its real implementation here, so a caller can replace the exit, the
// clock or the blocking screens one by one. Exit and clock must be filled in before the two
// presenters, because the presenter lambdas copy them at the moment they are created.
QFuture<void> AppStartup::main(QStringList arguments, Options options) {
    processClock();
    if (!options.exit) options.exit = &AppLifecycle::exitProcess;
    if (!options.clock) options.clock = &UiClock::system();
    if (!options.migrationErrorPresenter) {
        // The root is asked for inside the lambda: at this point it does not exist yet, as phase 2
        // creates it.
        options.migrationErrorPresenter = [self = this, clock = options.clock, exit = options.exit](const MigrationMarkerInfo& marker) {
            return MasterPasswordScreens::showMigrationError(self->root(), marker,
                                                             ServiceLocator::get<MasterPasswordMigrationService>(), *clock, exit);
        };
    }
    if (!options.lockPresenter) {
        options.lockPresenter = [self = this, clock = options.clock](std::shared_ptr<MasterPasswordService> service) {
            return MasterPasswordScreens::showLock(self->root(), std::move(service), *clock);
        };
    }
    // Arguments and options are passed by value, so the coroutine frame owns them and they stay
    // valid after this function has returned.
    return AppStartupRun::run(this, std::move(arguments), std::move(options));
}

// Start-up, step by step. A new step is one function here and one line in
// the sequence of run().
CoTask AppStartupRun::run(AppStartup* self, QStringList args, AppStartup::Options opt) {
    // Member coroutines called on this object use it across their suspensions. That holds because
    // each one is awaited before the next begins and before the frame is released.
    AppStartupRun s(self, std::move(opt));
    // Phase 1: arguments and the single-instance guard.
    if (!co_await s.forwardToggleOrAcquireInstance(args)) co_return;
    // Phase 2: the window and the root.
    s.showWindowAndRoot();
    // Phase 3: the guarded block.
    std::exception_ptr failure;
    // The first exception ends the sequence, so later fields may still be null when
    // showFatalError() runs. Phases 1 and 2 lie outside the block, and a failure there does not
    // reach that screen.
    try {
        co_await s.initTray().future();
        // Has to precede the steps that write through debug: until openLogs() assigns it, it is an
        // empty std::function, and calling that throws std::bad_function_call.
        s.openLogs();
        co_await s.registerServices().future();
        co_await s.runRuntimeSteps().future();
        co_await s.migrateLlmSettings().future();
        co_await s.prepareDictationServices().future();
        // Encryption comes before the settings, the history and the terms, which hold encrypted
        // values. The lock screen is also waited for here, so nothing below runs while the data is
        // locked.
        co_await s.openEncryption().future();
        co_await s.initSettings().future();
        // Needs the tray, the overlay and the initialized settings, and sets locale, which the
        // notice handler in initHotkeys() and the shell copy later.
        s.applyThemeAndLocale();
        co_await s.migrateHistoryAndTerms().future();
        co_await s.setUpLanguageModel().future();
        s.configureOrchestrator();
        co_await s.initAutoPaste().future();
        co_await s.initHotkeys().future();
        s.registerTeardownSteps();
        co_await s.prepareAudio().future();
        s.applyCalibration();
        s.installEngineTrigger();
        co_await s.loadStyles().future();
        co_await s.checkOnboarding().future();
        s.interceptUncaughtErrors();
        co_await s.showApplicationFrame().future();
        // Comes last because the hooks depend on triedUpdate, onboardingDone and llmEnabled having
        // their final values.
        s.addPostFrameHooks();
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) s.showFatalError(failure);
}

// A start with the toggle flag does nothing but forward: no start lines, no update recovery and no
// lock. It exits with 0 once the forwarding has been awaited. The returned false matters as well,
// since opt.exit may be a replacement that comes back.
CoResult<bool> AppStartupRun::forwardToggleOrAcquireInstance(QStringList args) {
    // Matches a whole argument exactly; --toggle-recording=1 would count as an ordinary start.
    if (args.contains(QStringLiteral("--toggle-recording"))) {
        co_await SingleInstanceLock::forwardToggle();
        opt.exit(0);
        co_return false;
    }
    AppLog::debugPrint(QStringLiteral("[main] Приложение запускается..."));
    AppLog::debugPrint(QStringLiteral("[main] build flavor: BuildFlavor.prod"));
    AppLog::debugPrint(QStringLiteral("[main] single-instance port: 45821"));
    AppLog::debugPrint(QStringLiteral("[main] build mode: launcher (runtime download required)"));
    AppLog::debugPrint(QStringLiteral("[main] l10n supported locales: en, ru"));
    // Done before acquire(), so a process that replaces itself with the restored version has not
    // yet taken the lock that the new program will ask for.
    recoverInterruptedUpdate(args);
    const bool primary = co_await SingleInstanceLock::instance().acquire();
    if (!primary) {
        AppLog::debugPrint(QStringLiteral("[main] Уже запущен другой экземпляр — выход"));
        opt.exit(0);
        co_return false;
    }
    co_return true;
}

// Acts on what recoverAtStart() reports. For tried, the applier is kept for a later commit; for
// rolledBack, this process is replaced by the restored program; for other results, start-up simply
// goes on.
void AppStartupRun::recoverInterruptedUpdate(const QStringList& args) {
    UpdateApplier::Settings settings;
    settings.cacheFolder = AppPaths::cacheDir();
    settings.currentVersion = RuntimeEndpoints::version();
    auto applier = std::make_shared<UpdateApplier>(settings);
    const UpdateApplier::Recovery recovery = applier->recoverAtStart();
    if (recovery == UpdateApplier::Recovery::tried) triedUpdate = applier;
    if (recovery != UpdateApplier::Recovery::rolledBack) return;
    // The previous version is back under the bundle's name: run it instead.
    const QByteArray program = QFile::encodeName(applier->appBundlePath());
    // Owns the bytes that argv points into, so it must stay alive and unchanged until execv() is
    // called.
    QList<QByteArray> kept;
    kept << program;
    // Starts at 1 because the restored program's path takes the place of the old first argument.
    // Started as "app --x", the new process gets the program path and "--x".
    for (qsizetype i = 1; i < args.size(); ++i) kept << args[i].toLocal8Bit();
    std::vector<char*> argv;
    // Iterates by reference: data() of a loop copy would point into bytes that are freed at the
    // end of each pass.
    for (QByteArray& a : kept) argv.push_back(a.data());
    // execv() finds the end of the list by this null pointer.
    argv.push_back(nullptr);
    ::execv(program.constData(), argv.data());
    // Reached only when execv() failed, since on success it does not return. The process that is
    // already running then carries on with its start.
    AppLog::debugPrint(QStringLiteral("[update-apply] не удалось запустить восстановленную версию: ") +
                       QString::fromLocal8Bit(std::strerror(errno)));
}

// Gets something on screen before the slow steps. The pointers are stored in self right after
// creation, because the presenters and the fatal error display find the root through it.
void AppStartupRun::showWindowAndRoot() {
    sqlite3_initialize();
    AppLog::debugPrint(QStringLiteral("[main] SQLite FFI инициализирован"));
    window = new MainWindow;
    self->window_ = window;
    // The caller's hook sees the window before it is prepared, before it has a root and before it
    // is shown.
    if (opt.windowCreated) opt.windowCreated(window);
    window->prepareToShow();
    // The splash appears before the settings are open, so its language comes from the environment:
    // a value beginning with "ru", such as ru_RU, gives Russian, anything else does not. The saved
    // choice takes over in applyThemeAndLocale().
    const bool russian = AppLocaleController::environmentLocale().startsWith(QStringLiteral("ru"));
    root = new AppRoot(*opt.clock, russian);
    self->root_ = root;
    window->setRoot(root);
    // Connected before the window is shown so that its first paint is not missed.
    QObject::connect(window, &MainWindow::framePainted, window, [self = self] {
        // A negative value means that no frame was measured yet; later paints leave the first
        // figure alone.
        if (self->firstFrameMs_ >= 0) return;
        self->firstFrameMs_ = AppStartup::processClock().elapsed();
        AppLog::debugPrint(QStringLiteral("[main] первый кадр окна: ") + QString::number(self->firstFrameMs_) +
              QStringLiteral("мс от запуска"));
    });
    window->showAndFocus();
    // The lock is a process-wide object and may outlive the window, hence the QPointer: once the
    // window is deleted the handler does nothing.
    SingleInstanceLock::instance().setShowHandler([w = QPointer<MainWindow>(window)] {
        if (w) w->showAndFocus();
    });
}

// A tray that cannot start is not fatal. A std::exception from init() is logged and the object
// stays registered, so later steps can set its callbacks without checking for it.
CoTask AppStartupRun::initTray() {
    // With a tray a close hides the window (the tray brings it back);
    // without one the close goes on to the shell, which asks for the
    // orderly quit.
    window->setHideOnCloseWhen(&TrayService::isTrayAvailable);
    tray = std::make_shared<TrayService>();
    // Exit and window access are set before init(), so they are in place as soon as the tray can
    // be used.
    tray->exit = opt.exit;
    tray->window = [self = self] { return self->window_.data(); };
    ServiceLocator::registerInstance<TrayService>(tray);
    try {
        co_await tray->init();
    } catch (const std::exception& e) {
        AppLog::debugPrint(QStringLiteral("[main] ВНИМАНИЕ: TrayService.init() не удался: ") + errorText(e));
    }
}

void AppStartupRun::openLogs() {
    // A paths object of its own, because the service registry is filled in the next step.
    // runRuntimeSteps() takes the cache folder from it.
    startupPaths = std::make_shared<LinuxPaths>();

    auto appLog = FileLogger::createAppLog();
    appLog->hookDebugPrint();
    // The static reference keeps the app log alive until the process ends, independent of this run
    // and of the registry.
    static std::shared_ptr<FileLogger> keepAppLog;
    keepAppLog = appLog;
    if (appLog->hasSink()) {
        AppLog::debugPrint(QStringLiteral("[main] App-логирование: ") + appLog->path());
    } else {
        AppLog::debugPrint(QStringLiteral("[main] App-логирование: файла нет, только консоль (") + appLog->openError() + u')');
    }
    const bool sttDebug = isSttDebugEnabled();
    // Created and registered whether or not STT debugging is on, so users of the registry's
    // FileLogger need not ask first. The flag is handed to the log itself.
    debugLog = FileLogger::createDebugLog(sttDebug);
    if (sttDebug) AppLog::debugPrint(QStringLiteral("[main] Extended STT debug-логирование включено (STT_DEBUG)"));
    ServiceLocator::registerInstance<FileLogger>(debugLog);
    // The lambda owns a share of the log. Copies of debug held by background callbacks therefore
    // still work after the run is over.
    debug = [debugLog = debugLog](const QString& message) { debugLog->log(QStringLiteral("main"), message); };
}

// Fills the registry that almost all later steps look their services up in. Before this, only the
// tray and the debug log have been registered here.
CoTask AppStartupRun::registerServices() {
    co_await V3Module::registerServices();
    // The caller's hook runs between the filling of the registry and the first lookups of this
    // run, so what it changes there counts for the steps that follow.
    if (opt.afterServiceModule) opt.afterServiceModule();
    ctx = V3Module::context();
    appData = ctx->paths->appDataDir();

    ServiceLocator::get<ErrorInterceptor>()->install();
}

// Starts two clean-ups without waiting for them, then awaits the runtime steps. Their results are
// logged only when something was removed, which keeps ordinary starts quiet in the debug log.
CoTask AppStartupRun::runRuntimeSteps() {
    // Background: plain copies of sealed recordings that a killed run left.
    RecordingPlayer::wipeStaleCopies().then(QCoreApplication::instance(), [debug = debug](int wiped) {
        if (wiped > 0) debug(QStringLiteral("playback cleanup: wiped ") + QString::number(wiped) + QStringLiteral(" stale copies"));
    });
    // Background: stale session spill files.
    SessionSpillCleaner::cleanupStaleSessionSpills(startupPaths->cacheDir() + QStringLiteral("/sessions"))
        .then(QCoreApplication::instance(), [debug = debug](int removed) {
            if (removed > 0) debug(QStringLiteral("draft cleanup: removed ") + QString::number(removed) + QStringLiteral(" stale PCM files"));
        })
        .onFailed(QCoreApplication::instance(), [debug = debug](const std::exception& e) {
            debug(QStringLiteral("draft cleanup failed (non-fatal): ") + errorText(e));
        });

    // The runtime steps: VRAM budget, backend folders, the engine's reservation.
    auto budget = ServiceLocator::get<VramBudget>();
    auto loader = ServiceLocator::get<FfiLoader>();
    // The first backend in the loader's list is the one used; an empty list means the CPU.
    const QList<GpuBackend> backends = ctx->nativeLoader->availableGpuBackends();
    // The video memory size is passed as a function, so it is queried only if the steps ask for
    // it. Budget and loader go in as references, and the local shared pointers keep them alive
    // during the wait.
    co_await RuntimeServices::runStartupSteps(
        *budget, [] { return ServiceLocator::get<GpuInfoPort>()->vramMb(); }, *loader,
        backends.isEmpty() ? GpuBackend::cpu : backends.first());
}

// The two migrations work on the same preferences and run strictly one after the other. Both are
// finished before initSettings() initializes the settings service.
CoTask AppStartupRun::migrateLlmSettings() {
    debug(QStringLiteral("LLM policy migration: start"));
    QFuture<void> policy = LlmPolicyMigrator::migrate(ServiceLocator::get<GpuInfoPort>(), ctx->log, ctx->prefs);
    co_await policy;
    debug(QStringLiteral("LLM policy migration: end"));
    debug(QStringLiteral("LLM n_ctx migration: start"));
    QFuture<void> nCtx = LlmNCtxMigrator::migrate(ctx->log, ctx->prefs, ServiceLocator::get<SystemInfoPort>());
    co_await nCtx;
    debug(QStringLiteral("LLM n_ctx migration: end"));
}

// Fetches the services that later steps share. The orchestrator's streams are wired before its
// diagnostic configuration is awaited, so they are in place at the first suspension.
CoTask AppStartupRun::prepareDictationServices() {
    orchestrator = ServiceLocator::get<TranscriptionOrchestrator>();
    orchestrator->wireStreams();
    co_await orchestrator->loadDiagnosticConfig();
    llm = ServiceLocator::get<LlmCoordinator>();
    // The result is dropped on purpose: the request itself makes the registry provide the service
    // now. The same goes for the other bare get() calls in the steps.
    ServiceLocator::get<AudioQualityWindow>();
    ServiceLocator::get<HistoryService>();
    terms = ServiceLocator::get<TermDictionary>();
    ServiceLocator::get<SpellCheckService>();
    overlay = ServiceLocator::get<OverlayService>();
}

// Chooses the key that opens the data. The order is fixed: master password state, leftover
// migration marker, lock screen, key, and only then the plain preferences. A failure in any of
// these stops the start, because the following steps would otherwise work on data without a valid
// key.
CoTask AppStartupRun::openEncryption() {
    auto masterPassword = ServiceLocator::get<MasterPasswordService>();
    co_await masterPassword->init();
    auto migration = ServiceLocator::get<MasterPasswordMigrationService>();
    // Checked before the lock screen, since a half-finished move puts in doubt which key the
    // stored data needs.
    const MigrationCheckResult marker = co_await migration->checkStaleMarker();
    if (marker.kind == MigrationCheckResult::Kind::partial) {
        AppLog::debugPrint(QStringLiteral("[main] PARTIAL migration detected → blocking startup"));
        // Waits until the user continues at risk (the crash acknowledged),
        // finishes the move, or closes the program.
        co_await opt.migrationErrorPresenter(marker.info);
    }
    encryption = ServiceLocator::get<EncryptionService>();
    if (masterPassword->state() == MasterPasswordState::locked) {
        AppLog::debugPrint(QStringLiteral("[main] Master password enabled → показываем LockScreen"));
        // Waits for the right password: nothing encrypted is opened before.
        co_await opt.lockPresenter(masterPassword);
    }
    // The presenter's future can finish without an unlock. Without this check a locked state would
    // fall into the last branch and start the encryption with the machine key, although a master
    // password is set.
    if (masterPassword->state() == MasterPasswordState::locked) {
        throw StateError(QStringLiteral("the lock screen finished without an unlock"));
    }
    if (masterPassword->state() == MasterPasswordState::unlocked) {
        // Unlocked without a derived key is the state after a reset on the lock screen; the data
        // is then opened with the machine key, as it is without a master password.
        if (const auto key = masterPassword->derivedKey()) {
            co_await encryption->useExternalKey(*key);
        } else {
            AppLog::debugPrint(QStringLiteral("[main] Reset выполнен → machine-key init"));
            co_await encryption->init();
        }
    } else {
        co_await encryption->init();
    }
    // Needs the encryption opened above, and must be done before initSettings() starts reading
    // settings.
    co_await ServiceLocator::get<EncryptedPreferences>()->migratePlaintext();
}

CoTask AppStartupRun::initSettings() {
    settings = ServiceLocator::get<SettingsService>();
    co_await settings->initialize();
    // Tells the settings whether a history database is already present. Only the existence of the
    // file counts, not its contents.
    const bool historyDbExists = QFileInfo::exists(appData + QStringLiteral("/transcriptions.db"));
    // The device profile is handed over as a function, so the requirements checker is consulted
    // only if the settings service calls it.
    co_await settings->resolveTranscriptionModeDefault(
        [] { return ServiceLocator::get<SystemRequirementsChecker>()->deviceProfile(); }, historyDbExists);
}

void AppStartupRun::applyThemeAndLocale() {
    prefs = ctx->prefs;
    theme = ThemeController::fromSettings(*settings, window);
    // From here the language follows the saved settings instead of the environment guess used for
    // the splash.
    locale = std::make_shared<AppLocaleController>(settings);
    ServiceLocator::registerInstance<AppLocaleController>(locale);
    AppLog::debugPrint(QStringLiteral("[main] resolved UI locale: ") + locale->languageCode());

    // Tray and overlay get functions rather than fixed texts, so a change of language shows the
    // next time they ask. A code other than "ru" yields the English labels.
    tray->languageCode = [locale = locale] { return locale->languageCode(); };
    overlay->setRecordingLabelProvider([locale = locale]() -> std::optional<QString> {
        return locale->languageCode() == QLatin1String("ru") ? QStringLiteral("Диктовка") : QStringLiteral("Dictate");
    });
    overlay->setProcessingLabelProvider([locale = locale]() -> std::optional<QString> {
        return locale->languageCode() == QLatin1String("ru") ? QStringLiteral("Обработка") : QStringLiteral("Processing");
    });
}

CoTask AppStartupRun::migrateHistoryAndTerms() {
    auto audit = ServiceLocator::get<SecurityAuditLog>();
    auto historyRepo = ServiceLocator::get<HistoryRepo>();
    // Both repositories must have the encryption and the audit log before their migration, which
    // uses them. The migrations are awaited, so retention clean-up and the dictionary's init()
    // start on repositories that are already converted.
    historyRepo->setEncryption(encryption);
    historyRepo->setAuditLog(audit);
    co_await historyRepo->migratePlaintextToEncrypted();
    auto termRepo = ServiceLocator::get<TermRepo>();
    termRepo->setEncryption(encryption);
    termRepo->setAuditLog(audit);
    co_await termRepo->migratePlaintextToEncrypted();
    // Runs in the background, so a long clean-up does not hold up the start.
    ServiceLocator::get<HistoryService>()
        ->cleanupByRetentionPolicy(settings->audioRetentionPolicy(), settings->audioRetentionDays())
        .then(QCoreApplication::instance(), [debug = debug](int count) {
            if (count > 0) debug(QStringLiteral("audio retention cleanup: ") + QString::number(count) + QStringLiteral(" записей"));
        })
        .onFailed(QCoreApplication::instance(), [debug = debug](const std::exception& e) {
            // Handling the failure here turns the chain back into a successful one, so the wipe of
            // leftover audio below runs after a failed clean-up too.
            debug(QStringLiteral("audio retention cleanup failed (non-fatal): ") + errorText(e));
        })
        // Raw audio a crash left behind, once the retention rules ran.
        .then(QCoreApplication::instance(), [recorder = std::weak_ptr(ServiceLocator::get<AudioRecorderService>())] {
            // The recorder is held weakly because the clean-up may end after the registry has let
            // go of it.
            if (auto r = recorder.lock()) UncaughtErrors::detach(r->wipeLeftoverTemporaryFiles());
        });
    SecurityStatus(encryption).report();
    co_await terms->init();
    // Comes after applyThemeAndLocale() has set the label providers, so the overlay has its texts
    // from the beginning.
    co_await overlay->init();
}

// Connects the language model to the memory budget and to dictation, then settles which model file
// to use. Nothing is loaded here; that is left to a hook behind the first application frame.
CoTask AppStartupRun::setUpLanguageModel() {
    // Language model and orchestrator callbacks.
    // The coordinator keeps this callback, so the callback holds it weakly.
    llm->onLoadedChanged = [weakLlm = std::weak_ptr<LlmCoordinator>(llm)](bool loaded) {
        auto llm = weakLlm.lock();
        if (!llm) return;
        auto budget = ServiceLocator::get<VramBudget>();
        if (!loaded) {
            // An unloaded model reports 0, which gives its share back to the budget.
            budget->reportUsage(GpuComponent::llm, 0);
            return;
        }
        const QFileInfo model(llm->modelPath.value_or(QString()));
        // The estimate is the file size plus 314572800 bytes (300 MiB): a file of 4000000000 bytes
        // is reported as 4314572800. Without a path or an existing file, a flat 3221225472 bytes
        // (3 GiB) is reported instead.
        budget->reportUsage(GpuComponent::llm,
                            llm->modelPath && model.exists() ? model.size() + 314572800LL : 3221225472LL);
    };
    LlmDictationLink::connect(*orchestrator, llm);
    // A corrected text goes through the gate, which sends it only behind its
    // own dictation's paste.
    ServiceLocator::registerInstance<RePasteGate>(AppStartup::connectRePasteGate(
        orchestrator, *overlay,
        [](const QString& text) { return ServiceLocator::get<PasteReplacementPort>()->replaceRecentPaste(text); }));
    llmEnabled = settings->llmEnabled();
    std::optional<QString> modelPath = settings->llmModelPath();
    std::optional<QString> modelName = settings->llmModelName();
    // The search runs only while no path is stored. A found model is saved at once, so later
    // starts skip this block and keep whatever the user has chosen since.
    if (!modelPath || modelPath->isEmpty()) {
        const auto models = co_await ModelManager::listAppModels();
        if (!models.isEmpty()) {
            // The first entry of the list wins when there are several models.
            modelPath = models.first().path;
            modelName = models.first().name;
            co_await settings->setLlmModelPath(modelPath);
            co_await settings->setLlmModelName(modelName);
            // Finding a model switches the language model on even if the setting was off. The
            // setting is written only when it changes, while the local flag is set either way.
            if (!llmEnabled) co_await settings->setLlmEnabled(true);
            llmEnabled = true;
            // The path is stored encrypted; the log only says that it is set.
            AppLog::debugPrint(QStringLiteral("[main] LLM модель авто-обнаружена: modelPath=set (enabled=true)"));
        }
    }
    llm->modelPath = modelPath;
    if (modelName) llm->setModelDisplayName(*modelName);
    // Read here for the log line alone; the hook after the frame reads it again when it acts on
    // it.
    const bool preloadOnStartup = prefs->getBool(QStringLiteral("llm_preload_on_startup")).value_or(false);
    debug(QStringLiteral("LLM preload deferred to post-frame: enabled=") + boolText(llmEnabled) +
          QStringLiteral(", preloadOnStartup=") + boolText(preloadOnStartup) + QStringLiteral(", modelPath=") +
          (modelPath ? QStringLiteral("set") : QStringLiteral("null")));
}

void AppStartupRun::configureOrchestrator() {
    // Noise suppression, the cues, rescoring and the input device follow
    // the settings from here on: a change counts from the next dictation.
    OrchestratorSettingsFollower::follow(settings, orchestrator);
    // Lets the orchestrator store a changed source without knowing the settings service. The write
    // is not awaited.
    orchestrator->persistCaptureSource = [settings = settings](CaptureSource source) {
        UncaughtErrors::detach(settings->setCaptureSource(source));
    };
    const CaptureSource captureSource = settings->captureSource();
    // A saved source of file is not resumed: the start uses the microphone instead. Other saved
    // sources are taken over as they are.
    orchestrator->setCaptureSource(captureSource == CaptureSource::file ? CaptureSource::mic : captureSource);
    if (const auto mode = settings->dictationProcessingModeName()) {
        // A missing name or one that matches no enum value leaves the orchestrator's own mode in
        // place.
        if (const auto value = enumFromName<DictationProcessingMode>(*mode)) orchestrator->setDictationProcessingMode(*value);
    }
    orchestrator->setTranscriptionMode(settings->transcriptionMode());
}

// There is no local catch here, unlike for the hotkeys and the audio: a failure goes to run() and
// ends the start.
CoTask AppStartupRun::initAutoPaste() {
    QFuture<void> autoPasteReady = ServiceLocator::get<AutoPasteService>()->init(ServiceLocator::get<PastePort>(), settings);
    co_await autoPasteReady;
    AppLog::debugPrint(QStringLiteral("[main] AutoPasteService инициализирован"));
}

CoTask AppStartupRun::initHotkeys() {
    // Stays null when the port cannot be found or initialized. The service, the gate and the
    // toggles are still set up, so recording can be controlled from the tray without global
    // hotkeys.
    std::shared_ptr<HotkeyPort> hotkeyPort;
    try {
        hotkeyPort = ServiceLocator::get<HotkeyPort>();
        AppLog::debugPrint(QStringLiteral("[main] HotkeyPort загружен: ") + hotkeyPort->implementationName() +
              QStringLiteral(", isSupported=") + boolText(hotkeyPort->isSupported()));
    } catch (const std::exception& e) {
        AppLog::debugPrint(QStringLiteral("[main] ВНИМАНИЕ: HotkeyPort недоступен: ") + errorText(e));
        AppLog::debugPrint(QStringLiteral("[main] Глобальные хоткеи будут отключены"));
    }
    if (hotkeyPort) {
        try {
            co_await hotkeyPort->initialize();
        } catch (const std::exception& e) {
            AppLog::debugPrint(QStringLiteral("[main] ВНИМАНИЕ: HotkeyPort недоступен: ") + errorText(e));
            AppLog::debugPrint(QStringLiteral("[main] Глобальные хоткеи будут отключены"));
            // Dropping the port makes a failed initialization look the same as a missing port to
            // everything below.
            hotkeyPort.reset();
        }
    }
    hotkeys = ServiceLocator::get<HotkeyService>();
    QFuture<void> hotkeysReady = hotkeys->init(orchestrator, hotkeyPort, overlay);
    co_await hotkeysReady;
    // The gate's answer is not used here; the wait only ensures that registration has been dealt
    // with before start-up continues.
    QFuture<bool> hotkeyGate = HotkeyRegisterGate::run(hotkeyPort, hotkeys, ServiceLocator::get<PermissionsPort>(), prefs);
    co_await hotkeyGate;
    tray->toggleRecording = AppStartup::recordingToggle(orchestrator, overlay);
    // A lost microphone ends the dictation as the user's stop would: decoded,
    // saved and pasted.
    orchestrator->captureLostHandler = [weakHotkeys = std::weak_ptr<HotkeyService>(hotkeys)] {
        // The hotkey service was initialized with the orchestrator, so a strong reference in the
        // orchestrator's handler could keep both alive for good. If the service is gone, a
        // finished future answers the caller.
        if (auto hotkeys = weakHotkeys.lock()) return hotkeys->stopAndPaste();
        return readyFuture();
    };
    // What the orchestrator tells the user beside the pill (a cancelled wait
    // for the last words, a press refused while one is processed) is a
    // desktop notification in the interface language.
    orchestrator->noticeHandler = [locale = locale](TranscriptionOrchestrator::Notice notice) {
        std::shared_ptr<NotificationPort> notifications;
        try {
            // Looked up when a notice arrives. Without a notification port the notice is dropped,
            // as it must not disturb the dictation that raised it.
            notifications = ServiceLocator::get<NotificationPort>();
        } catch (...) {
            return;
        }
        const bool russian = locale->languageCode() == QLatin1String("ru");
        UncaughtErrors::detach(notifications->show(TranscriptionOrchestrator::noticeText(notice, russian),
                                                   QStringLiteral("Varnel")));
    };
    // The lock and the lifecycle outlive the registry: they hold the hotkey service weakly.
    SingleInstanceLock::instance().setToggleHandler([weakHotkeys = std::weak_ptr<HotkeyService>(hotkeys)] {
        // A toggle forwarded by another start of the program takes the same path as a press of the
        // hotkey.
        if (auto hotkeys = weakHotkeys.lock()) UncaughtErrors::detach(hotkeys->onTogglePressed());
    });
}

void AppStartupRun::registerTeardownSteps() {
    // Teardown steps, in their order.
    auto& life = AppLifecycle::instance();
    // A dictation running at quit (or SIGTERM) is finished as the user's stop
    // finishes it: decoded, saved and pasted (or left on the clipboard); one
    // already stopping is waited for. Its limit covers a final decode: the
    // recogniser's end of stream (5 s), the drain (2 s), the save and the
    // paste, with room to spare on a busy machine.
    constexpr int kRecordStopLimitMs = 15000;
    // This step is registered first because finishing a dictation still needs the recogniser, the
    // audio session and the overlay, which later steps shut down. Keep new steps that release any
    // of these behind it.
    life.registerStep(QStringLiteral("record-stop"),
                      [orchestrator = orchestrator, weakHotkeys = std::weak_ptr<HotkeyService>(hotkeys)] {
                          if (orchestrator->isRecording()) {
                              // Without the hotkey service the recording is still stopped through
                              // the orchestrator, only without the paste that stopAndPaste() adds.
                              if (auto hotkeys = weakHotkeys.lock()) return hotkeys->stopAndPaste();
                              return orchestrator->stopRecording();
                          }
                          // Joins the stop that runs, if any.
                          return orchestrator->isProcessing() ? orchestrator->stopRecording() : readyFuture();
                      },
                      kRecordStopLimitMs);
    // Services are looked up when the step runs, so the teardown list does not itself keep these
    // two alive.
    life.registerStep(QStringLiteral("stt"), [] { return ServiceLocator::get<RecordingStreamController>()->shutdown(); });
    life.registerStep(QStringLiteral("audio"), [] { return ServiceLocator::get<AudioSession>()->release(); });
    life.registerStep(QStringLiteral("llm"), [llm = llm] { return llm->dispose(); });
    // The 500 is this step's own limit in milliseconds, like the 15000 of record-stop; steps
    // without a third argument use the default of registerStep().
    life.registerStep(QStringLiteral("overlay-preview"),
                      [] {
                          ServiceLocator::get<OverlayTranscriptPreviewController>()->dispose();
                          return readyFuture();
                      }, 500);
    life.registerStep(QStringLiteral("overlay"), [overlay = overlay] { return overlay->dispose(); });
    life.registerStep(QStringLiteral("hotkey"), [weakHotkeys = std::weak_ptr<HotkeyService>(hotkeys)] {
        if (auto hotkeys = weakHotkeys.lock()) UncaughtErrors::detach(hotkeys->dispose());  // started, not awaited
        return readyFuture();
    });
    life.registerStep(QStringLiteral("socket"), [] { return SingleInstanceLock::instance().close(); }, 500);
    // Ties the tray's quit to the teardown steps above. The overlay's quit goes through the tray
    // as well, so both ways out run the same sequence.
    tray->beforeQuit = [] { return AppLifecycle::instance().shutdown(); };
    // The tray's toggle callback holds the overlay, so the overlay holds the tray weakly.
    overlay->setGracefulQuitCallback([weakTray = std::weak_ptr<TrayService>(tray)] {
        if (auto tray = weakTray.lock()) return tray->quit();
        return readyFuture();
    });
}

// Two separate try blocks: a VAD model that cannot be installed does not prevent the warm-up, and
// neither failure stops the program from starting.
CoTask AppStartupRun::prepareAudio() {
    try {
        co_await SileroVadInstaller::installSileroVad(appData, ctx->nativeLoader->resolveBaseDir());
    } catch (const std::exception& e) {
        AppLog::debugPrint(QStringLiteral("[main] ВНИМАНИЕ: установка VAD-модели не удалась: ") + errorText(e));
    }
    try {
        auto session = ServiceLocator::get<AudioSession>();
        auto permissions = ServiceLocator::get<PermissionsPort>();
        // The capture configuration is read after configureOrchestrator() has applied the
        // settings, so the warm-up uses the source chosen there.
        QFuture<bool> armed =
            AudioWarmupGate::armIfMicrophoneGranted(*permissions, *session, orchestrator->microphoneCaptureConfig());
        const bool warmed = co_await armed;
        AppLog::debugPrint(QStringLiteral("[main] Audio warmup gate: warmedUp=") + boolText(warmed));
    } catch (const std::exception& e) {
        AppLog::debugPrint(QStringLiteral("[main] ВНИМАНИЕ: AudioEngine warmup не удался: ") + errorText(e));
    }
}

// Comes before installEngineTrigger(), so the saved statistics are applied before an engine can be
// loaded through the trigger.
void AppStartupRun::applyCalibration() {
    // The first request binds the speech engine library (or hands out
    // unbound bindings). The statistics are process-wide in the library, so
    // they are in force before any engine decodes. Reading the small file
    // never fails the start: every problem is logged and leaves the
    // built-in statistics.
    auto bindings = ServiceLocator::get<SttEngineBindings>();
    CalibrationService::applySavedMelStats(*bindings);
}

// Gives the orchestrator a way to load its engine later; no engine is created here. Type and
// Whisper model are read once, so the trigger carries the values stored at this start.
void AppStartupRun::installEngineTrigger() {
    const std::optional<QString> engineType = prefs->getString(QStringLiteral("stt_engine_type"));
    const std::optional<QString> whisperModel = prefs->getString(QStringLiteral("whisper_model"));
    {
        // The orchestrator keeps the trigger, so the trigger holds it weakly.
        const std::weak_ptr<TranscriptionOrchestrator> weak = orchestrator;
        SttEngineTrigger::Attachment attachment;
        attachment.attachEngine = [weak](std::shared_ptr<SttEngine> engine) {
            // If the orchestrator is gone by the time an engine is ready, the engine is not
            // attached and is released with the last reference to it.
            if (auto o = weak.lock()) o->attachEngine(std::move(engine));
        };
        attachment.setEngineType = [weak](SttEngineType type) {
            if (auto o = weak.lock()) o->setEngineType(type);
        };
        attachment.attachDualStream = [weak](std::shared_ptr<SttEngine> primary, std::shared_ptr<IsolateSttEngine> secondary) {
            if (auto o = weak.lock()) o->attachDualStream(std::move(primary), std::move(secondary));
        };
        // The registry is consulted inside the lambda, when the trigger asks for it, and not
        // during start-up.
        orchestrator->setEngineLoadTrigger(SttEngineTrigger::lazyTrigger(
            [attachment] { return SttEngineTrigger::fromRegistry(attachment); }, engineType, whisperModel));
    }
    debug(QStringLiteral("STT lazy trigger registered: type=") +
          (engineType && !engineType->isEmpty() ? *engineType : QStringLiteral("(unset)")) +
          QStringLiteral(", preferredWhisperModel=") + whisperModel.value_or(QStringLiteral("(none)")));
}

// Loads both styles one after the other and waits for them, so they are ready before
// showApplicationFrame() builds the shell.
CoTask AppStartupRun::loadStyles() {
    auto backgroundStyle = ServiceLocator::get<BackgroundStyleController>();
    QFuture<void> backgroundLoaded = backgroundStyle->load();
    co_await backgroundLoaded;
    auto visualizerStyle = ServiceLocator::get<VisualizerStyleController>();
    QFuture<void> visualizerLoaded = visualizerStyle->load();
    co_await visualizerLoaded;
}

CoTask AppStartupRun::checkOnboarding() {
    onboarding = ServiceLocator::get<OnboardingController>();
    ServiceLocator::get<ModelDownloadService>();
    // The runtime gate is reset before the permissions are checked, and both are awaited so that
    // the result below rests on the current state.
    co_await onboarding->resetRuntimeGate();
    co_await onboarding->checkStartupPermissions();
    if (onboarding->permissionsNeedAttention()) {
        AppLog::debugPrint(QStringLiteral("[main] startup permissions gate: TCC сброшено — forced re-onboarding на permissions step"));
    }
    // An onboarding completed earlier does not count while permissions are missing: completed but
    // needing attention gives false, so the hotkeys stay in their onboarding state and the
    // recogniser is not loaded after the frame.
    onboardingDone = onboarding->isCompleted() && !onboarding->permissionsNeedAttention();
    hotkeys->setOnboardingCompleted(onboardingDone);
}

// Sends each such failure to three places: the debug log, the app log and the error interceptor.
// The interceptor is looked up when a failure arrives.
void AppStartupRun::interceptUncaughtErrors() {
    // Failures nobody awaits (detached futures, exceptions escaping slots).
    UncaughtErrors::setHandler([debugLog = debugLog](const QString& error, const QString& stack) {
        debugLog->log(QStringLiteral("error-intercept"), QStringLiteral("Zone error: ") + error);
        AppLog::debugPrint(QStringLiteral("[error-intercept] Zone error: ") + error);
        ServiceLocator::get<ErrorInterceptor>()->report(error, stack);
    });
}

CoTask AppStartupRun::showApplicationFrame() {
    // The application frame.
    AppShell::Inputs inputs;
    inputs.needsOnboarding = [onboarding = onboarding] { return onboarding->needsOnboarding(); };
    // A plain pointer to the controller; the shared pointer in inputs.onboarding keeps the object
    // alive for it.
    inputs.onboardingNotifier = onboarding.get();
    // The onboarding frame completes the flow and starts its follow-ups
    // itself; the switch to the main window follows the controller.
    inputs.onboarding = onboarding;
    inputs.onOnboardingCompleted = [] {};
    inputs.theme = theme;
    inputs.locale = locale.get();
    auto* shell = new AppShell(inputs);
    self->shell_ = shell;
    // Error dialog and runtime updates are attached before the shell becomes the root's content,
    // so they are ready when it is first shown.
    shell->attachErrorDialog();
    shell->attachRuntimeUpdates();
    FeedbackSection::setFormOpener([](QWidget* context) {
        // The services of the form may be missing from the registry. That ends in a log line
        // instead of an exception leaving the button's handler.
        try {
            FeedbackForm::show(context, FeedbackDialogServices::fromLocator());
            AppLog::debugPrint(QStringLiteral("[settings] feedback form opened"));
        } catch (const std::exception& e) {
            AppLog::debugPrint(QStringLiteral("[settings] feedback form: ") + QString::fromUtf8(e.what()));
        }
    });
    // Connected only now that the overlay is initialized; window events during the splash do not
    // reach it.
    AppStartup::connectWindowToOverlay(window, overlay.get());
    // Awaited so that the next frame, which the hooks of addPostFrameHooks() wait for, belongs to
    // the application and not to the splash.
    co_await root->setContent(shell);
}

// Queues work that must not delay the first application frame. The run ends right after this, so
// each hook copies what it needs. The hooks for a finished and an unfinished onboarding exclude
// each other.
void AppStartupRun::addPostFrameHooks() {
    if (triedUpdate) {
        window->runAfterNextFrame([tried = triedUpdate] {
            // The update counts as good only if the event loop is still running three seconds
            // after the frame. A crash before that leaves it uncommitted for the recovery at the
            // next start.
            QTimer::singleShot(3000, QCoreApplication::instance(), [tried] { tried->commit(); });
        });
    }
    window->runAfterNextFrame([] { DevErrorHook::armIfAsked(); });
    if (!onboardingDone) {
        // The onboarding's first frame is on screen: the hardware scan that
        // its model recommendation needs starts once, in the background.
        window->runAfterNextFrame([onboarding = onboarding] { UncaughtErrors::detach(onboarding->scanHardware()); });
    }
    if (onboardingDone) {
        window->runAfterNextFrame([orchestrator = orchestrator, encryption = encryption, locale = locale] {
            QFuture<void> load = orchestrator->ensureEngineLoaded();
            onFailure(load, [](const QString& e) {
                AppLog::debugPrint(QStringLiteral("[main] STT early-attach (post-frame) не удался: ") + e);
            });
            // What a crash or a failed recogniser left of a dictation is decoded
            // once the recogniser is ready.
            load.then(QCoreApplication::instance(), [orchestrator, encryption, locale] {
                DictationSpillRecoveryParts parts;
                parts.orchestrator = orchestrator;
                parts.history = ServiceLocator::get<HistoryService>();
                parts.encryption = encryption;
                parts.spill = ServiceLocator::get<RecordingStreamController>()->spill();
                // Without a spill store there is nothing to recover from.
                if (!parts.spill) return;
                parts.recorder = ServiceLocator::get<AudioRecorderService>();
                try {
                    // Notifications are optional for the recovery: if the port cannot be had, the
                    // field stays unset and the recovery still runs.
                    parts.notifications = ServiceLocator::get<NotificationPort>();
                } catch (...) {
                }
                parts.russian = [locale] { return locale->languageCode() == QLatin1String("ru"); };
                auto recovery = std::make_shared<DictationSpillRecovery>(std::move(parts));
                // The empty continuation is there for its capture: it keeps the recovery object
                // alive until its asynchronous run has finished.
                recovery->run().then(QCoreApplication::instance(), [recovery](int) {});
            });
        });
        window->runAfterNextFrame([] {
            auto runtimeUpdates = ServiceLocator::get<RuntimeUpdateCheckService>();
            if (!runtimeUpdates->isConfigured()) {
                AppLog::debugPrint(QStringLiteral("[main] auto-update: пропускаем (manifest URL не сконфигурирован)"));
                return;
            }
            // The service is the timer's context object, so if it is destroyed within the five
            // seconds the call is dropped and the raw pointer is not touched.
            QTimer::singleShot(5000, runtimeUpdates.get(), [updates = runtimeUpdates.get()] {
                AppLog::debugPrint(QStringLiteral("[main] auto-update: запускаем checkForUpdates"));
                UncaughtErrors::detach(updates->check());
            });
        });
    }
    if (llmEnabled) {
        window->runAfterNextFrame([llm = llm, prefs = prefs, debug = debug, settings = settings] {
            // A model known only by path (or by the placeholder name) takes the
            // display name of the matching model of the app's own folder.
            const std::optional<QString> shownName = llm->modelDisplayName();
            if (llm->modelPath && (!shownName || *shownName == QLatin1String("LLM (Ollama)"))) {
                // Model and settings are passed as parameters, not captured. The lambda object is
                // destroyed right after the call, and its captures with it, while parameters live
                // in the coroutine frame across the awaits.
                UncaughtErrors::detach([](std::shared_ptr<LlmCoordinator> llm, std::shared_ptr<SettingsService> settings) -> CoTask {
                    const auto models = co_await ModelManager::listAppModels();
                    for (const auto& m : models) {
                        // Paths must be equal character for character. With no match the name
                        // stays as it was and nothing is saved.
                        if (m.path != *llm->modelPath) continue;
                        llm->setModelDisplayName(m.name);
                        co_await settings->setLlmModelName(m.name);
                        break;
                    }
                }(llm, settings).future());
            }
            const bool preload = prefs->getBool(QStringLiteral("llm_preload_on_startup")).value_or(false);
            const QString policy = enumName(llm->memoryPolicy());
            AppLog::debugPrint(QStringLiteral("[main] LLM startup: setEnabled(true, preload=") + boolText(preload) +
                  QStringLiteral("), policy=") + policy);
            debug(QStringLiteral("LLM startup: setEnabled(true, preload=") + boolText(preload) +
                  QStringLiteral("), policy=") + policy);
            // Called only after the frame is up, so a model that is to be preloaded does not hold
            // back the window.
            llm->setEnabled(true, preload);
        });
    }
    window->runAfterNextFrame([prefs = prefs, self = self] {
        AppLog::debugPrint(QStringLiteral("[main] первый кадр приложения: ") + QString::number(AppStartup::processClock().elapsed()) +
              QStringLiteral("мс от запуска"));
        // Marks the normal end of the start, on the first frame of the application.
        self->finished_ = true;
        // The check is on unless the user switched it off: a preference that was never stored
        // counts as true.
        if (prefs->getBool(QStringLiteral("update_check_enabled")).value_or(true)) {
            QTimer::singleShot(5000, QCoreApplication::instance(),
                               [] { UncaughtErrors::detach(ServiceLocator::get<UpdateCheckService>()->check()); });
        }
    });
}

// Relies only on what phase 2 created, since any step of phase 3 may be the one that failed. The
// window stays open and shows the error.
void AppStartupRun::showFatalError(std::exception_ptr failure) {
    const QString error = describeException(failure);
    AppLog::debugPrint(QStringLiteral("[main] Необработанная ошибка startup init: ") + error + u'\n' + QStringLiteral("(stack trace unavailable)"));
    AppLog::debugPrint(QStringLiteral("(stack trace unavailable)"));
    if (self->root_) self->root_->setFatalError(error);
    // Also set after a failure: it means that start-up has ended, not that it succeeded.
    self->finished_ = true;
}

}  // namespace varnel
