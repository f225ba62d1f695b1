// The whole start-up against the stand-ins, in this process, with the real
// window on the test X server: the order of the steps, the service module's
// registrations, contained and fatal failures, and the first screens.
#include "core/AppLog.h"
#include "core/AppPaths.h"
#include "core/Async.h"
#include "core/ServiceLocator.h"
#include "llm/LlmCoordinator.h"
#include "app/V3Module.h"
#include "audio/AecBindings.h"
#include "audio/EchoCancellerPort.h"
#include "audio/FfiAec.h"
#include "core/settings/PreferencesStore.h"
#include "core/settings/SettingsService.h"
#include "core/startup/AppLifecycle.h"
#include "app/AppStartup.h"
#include "core/startup/SingleInstanceLock.h"
#include "dictation/AudioSession.h"
#include "dictation/BackgroundStyleController.h"
#include "dictation/VisualizerStyleController.h"
#include "platform/HotkeyPort.h"
#include "platform/MethodChannel.h"
#include "platform/linux/RecordingPlayer.h"
#include "screens/AppRoot.h"
#include "screens/AppShell.h"
#include "screens/MainWindow.h"
#include "screens/onboarding/OnboardingHost.h"
#include "onboarding/OnboardingController.h"
#include "core/UncaughtErrors.h"
#include "screens/StartupErrorScreen.h"
#include "storage/security/screens/LockScreen.h"
#include "meetings/FfiDiarization.h"
#include "runtime/DiarizationBindings.h"
#include "dictation/TranscriptionOrchestrator.h"
#include "stt/SttEngine.h"
#include "storage/security/SecuredDataFolder.h"
#include "storage/security/SecurityTestSupport.h"
#include "support/LogCapture.h"
#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QElapsedTimer>
#include <QImage>
#include <gtest/gtest.h>

using namespace varnel;
using namespace varnel::test;

namespace {

// The shell's side of the permissions channel, answering every microphone
// and accessibility method with fixed statuses.
void answerPermissions(const QString& microphone, const QString& accessibility) {
    // Both statuses are captured by value because the handler outlives this call: it answers
    // later, while the start-up asks for permissions.
    MethodChannel::setPlatformHandler(QStringLiteral("com.varnel.app/permissions"),
                                      [microphone, accessibility](const QString& method, const QVariant&) {
                                          // The method is matched by substring, so any name
                                          // containing "Microphone" gets the microphone status,
                                          // and every other name falls through to the
                                          // accessibility status.
                                          if (method.contains(QStringLiteral("Microphone"))) return readyFuture(QVariant(microphone));
                                          return readyFuture(QVariant(accessibility));
                                      });
}

// The folder is made on each call, which does nothing if it already exists. The result of mkpath()
// is not checked here; an unusable folder shows up as a failed save() in the calling case.
QString artifacts() {
    const QString dir = buildDir() + QStringLiteral("/artifacts");
    QDir().mkpath(dir);
    return dir;
}

// A case first prepares what the start-up will find (preferences, files, permission answers), then
// calls start() once, then turns the event loop with waitUntil() or waitForShell() before it
// checks anything. The start-up, the service registry, the lifecycle and the instance lock are
// reached through process-wide accessors rather than owned by the fixture, which is why TearDown()
// has to put parts of them back by hand.
class StartupSequenceTest : public ::testing::Test {
protected:
    // Both permissions are granted by default. A case that wants a denial calls
    // answerPermissions() again before start(), which replaces these answers.
    void SetUp() override {
        answerPermissions(QStringLiteral("granted"), QStringLiteral("granted"));
    }
    // The audio session goes first, then the lock, then the window. The waits use EXPECT rather
    // than ASSERT, so that a timed-out wait is reported and the remaining clean-up still runs. The
    // session is looked up only if an instance already exists, so a start-up that stopped early,
    // on the error or lock screen, is not asked for one here.
    void TearDown() override {
        // The start-up warms the microphone's worker up. A case that is done
        // before it would leave the worker inside the voice-activity model's
        // set-up while the process exits around it; wait it out and release
        // it, as the quit's "audio" step does.
        if (ServiceLocator::hasInstance<AudioSession>()) {
            // This local pointer is what the waiting lambda below uses, so it must stay in scope
            // until the warm-up and the release are both over.
            const auto session = ServiceLocator::get<AudioSession>();
            EXPECT_TRUE(waitUntil([&] { return session->state() != AudioSessionState::warming; }, 120000))
                << "the microphone's warm-up never ended";
            // release() answers with a future. It is polled while the event loop turns instead of
            // being waited on in a blocking way, so work that needs this thread's loop can still
            // finish.
            QFuture<void> released = session->release();
            EXPECT_TRUE(waitUntil([&] { return released.isFinished(); }, 30000)) << "the audio session was never released";
        }
        // The lock is a process-wide instance on a fixed port, so it must not stay bound for the
        // next case. After the graceful-quit case it is already unbound when this runs.
        SingleInstanceLock::instance().close();
        // Closing the window only hides it and leaves window() set, as the first case checks, so
        // the object has to be deleted here. A case without a window has nothing to delete.
        if (AppStartup::instance().window()) delete AppStartup::instance().window();
    }
    std::vector<MainWindow*> createdWindows;  // what the shell was handed
    // Starts as true so that the later check for false can pass only if the windowCreated callback
    // really ran and saw a hidden window.
    bool visibleWhenHanded = true;
    void start(std::function<void()> afterModule = {}) { start(AppStartup::Options(), std::move(afterModule)); }
    // The options are taken by value and three of their callbacks are overwritten: exit,
    // afterServiceModule and windowCreated. Whatever else the caller set, such as the lock and
    // migration presenters, is passed on unchanged. Two of the callbacks capture the fixture, so
    // they must not be called after it is gone.
    void start(AppStartup::Options options, std::function<void()> afterModule = {}) {
        // The status is recorded instead of ending the process. That keeps the test running after
        // a quit and lets a case count the exit calls as well as read their values.
        options.exit = [this](int status) { exits.push_back(status); };
        options.afterServiceModule = std::move(afterModule);
        options.windowCreated = [this](MainWindow* w) {
            createdWindows.push_back(w);
            // Visibility is sampled inside the callback, because by the time the case gets to
            // look, the window has been shown.
            visibleWhenHanded = w->isVisible();
        };
        AppStartup::instance().main({}, options);
    }
    // Runs the event loop until the condition holds. What a case waits for
    // comes in the end, only later on a loaded machine, so the wait lasts up
    // to the case's own time limit rather than a margin of its own.
    bool waitUntil(const std::function<bool()>& condition, int timeoutMs = kEventuallyMs) {
        // The condition is tested before the clock, so one that already holds returns true without
        // processing any events, and one that becomes true in the last round still counts. The
        // limit is checked only between rounds, so a wait can overrun it by one round. A timeout
        // is returned, not reported: the caller decides whether it is fatal, a plain failure or,
        // for a deliberate delay, of no interest.
        QElapsedTimer t;
        t.start();
        while (!condition()) {
            if (t.elapsed() > timeoutMs) return false;
            processEventsOrWait(10);
        }
        return true;
    }
    // Runs the event loop until the start-up has ended (its first frame, or
    // the fatal-error screen) and the root's cross-fade is over.
    bool waitForShell() {
        // The root is tested for null before it is asked about its cross-fade, since polling may
        // begin before it exists. A fatal error also counts as finished, and then shell() is null,
        // so cases that go on to use the shell depend on the start-up having succeeded.
        return waitUntil([] {
            auto* root = AppStartup::instance().root();
            return AppStartup::instance().finished() && root && !root->isCrossFading();
        });
    }
    // The case's time limit (the test's 120 s) less what its other checks
    // take.
    static constexpr int kEventuallyMs = 90000;
    // Each marker must appear after the one before it.
    static void expectInOrder(const QStringList& lines, const QStringList& markers) {
        // This is the index at which the search for the next marker begins. Lines between two
        // matches are ignored, so the list needs only the lines whose order matters. With lines A,
        // B, C and markers A, C, the first search stops at 0 and the second starts there and stops
        // at 2.
        qsizetype at = 0;
        for (const QString& m : markers) {
            qsizetype found = -1;
            for (qsizetype i = at; i < lines.size(); ++i) {
                if (lines[i].contains(m)) {
                    found = i;
                    break;
                }
            }
            // ASSERT leaves only this helper, not the case that called it: the failure is
            // recorded, the remaining markers are skipped and the case goes on with its next
            // check.
            ASSERT_GE(found, 0) << "missing or out of order: " << m.toStdString();
            // The search resumes at the matched line itself, not the one after it, so two
            // neighbouring markers may be satisfied by a single line that contains both.
            at = found;
        }
    }

    // As a member it is built before SetUp() and destroyed after TearDown(), so it covers the
    // whole run of a case. A model file written below its root() is the one the start-up
    // discovers.
    UserDirsSandbox sandbox;
    // Many checks look for the program's messages by their literal text, Russian wording included.
    // Rewording a log message in the program therefore means updating the cases that search for
    // it.
    LogCapture log;
    // The statuses passed to the exit hook, in call order. Empty means the program never asked to
    // end.
    std::vector<int> exits;
};

// With no stored preferences the onboarding counts as not completed. The case follows the window
// through two stages: the splash right after the first frame, and the first content once the
// start-up has finished.
TEST_F(StartupSequenceTest, EmptyStoreShowsTheSplashThenTheOnboarding) {
    start();
    // A negative firstFrameMs() is taken as "no frame yet". The window is tested for null as well,
    // since the lines below use it directly.
    ASSERT_TRUE(waitUntil([] { return AppStartup::instance().window() && AppStartup::instance().firstFrameMs() >= 0; }));
    MainWindow* window = AppStartup::instance().window();
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Varnel"));
    EXPECT_EQ(window->size(), QSize(1280, 720));
    EXPECT_EQ(window->minimumSize(), QSize(800, 500));
    // The condition never holds, so this is a plain half-second delay with the event loop turning,
    // and its false result is ignored on purpose.
    waitUntil([] { return false; }, 500);  // the splash has entered
    EXPECT_EQ(AppStartup::instance().root()->shownKey(), QStringLiteral("startup-splash"));
    ASSERT_TRUE(window->grab().toImage().save(artifacts() + QStringLiteral("/startup-1-splash.png")));

    ASSERT_TRUE(waitForShell()) << log.lines.join(u'\n').toStdString();
    // The number in the key matches the generation 1 that the root logs when it switches to its
    // first content.
    EXPECT_EQ(AppStartup::instance().root()->shownKey(), QStringLiteral("content-1"));
    EXPECT_EQ(AppStartup::instance().shell()->homeName(), QStringLiteral("onboarding-host"));
    ASSERT_TRUE(window->grab().toImage().save(artifacts() + QStringLiteral("/startup-2-onboarding.png")));
    EXPECT_TRUE(exits.empty());
    // A fresh start puts the bundled VAD model in place.
    EXPECT_TRUE(log.has(QStringLiteral("[vad-installer] Silero VAD установлена: ") + AppPaths::dataDir() +
                        QStringLiteral("/models/stt/silero-vad-v5.onnx")));
    // Not completed: no early engine attach and no runtime-update line.
    EXPECT_FALSE(log.has(QStringLiteral("[main] auto-update")));
    EXPECT_FALSE(log.has(QStringLiteral("[main] Инициализация STT")));
    // After the onboarding's first frame the hardware scan runs, once.
    EXPECT_TRUE(waitUntil([&] { return log.has(QStringLiteral("[OnboardingController] Фоновый скан железа")); }))
        << log.lines.join(u'\n').toStdString();
    EXPECT_EQ(log.count(QStringLiteral("[OnboardingController] Фоновый скан железа")), 1);
    // There is no tray on the test display, so the close is not turned into
    // a hide: it goes on to the shell (none here), and App itself ends
    // nothing.
    EXPECT_FALSE(window->hidesOnClose());
    // The window object survives the close, so window() stays set, and no exit status may have
    // been recorded by then.
    window->close();
    EXPECT_FALSE(window->isVisible());
    EXPECT_TRUE(AppStartup::instance().window() != nullptr);
    EXPECT_TRUE(exits.empty());
}

// The stale copy has to exist before start(), because the case is about what the start-up does
// with files it finds, not with files it made.
TEST_F(StartupSequenceTest, PlaybackCopiesAKilledRunLeftAreWipedAtTheStart) {
    EnvGuard env;
    // By the XDG base directory rules a runtime folder belongs to its user alone, with read, write
    // and search rights for the owner only. The folder is given those rights before the variable
    // points at it.
    QDir().mkpath(sandbox.path(QStringLiteral("run")));
    QFile::setPermissions(sandbox.path(QStringLiteral("run")), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    // Set before playbackFolder() is asked for its path and before start(), so the case and the
    // program work out the folder under the same environment.
    env.set("XDG_RUNTIME_DIR", sandbox.path(QStringLiteral("run")));
    const QString stale = RecordingPlayer::playbackFolder() + QStringLiteral("/playback_1734480000000000.wav");
    ASSERT_TRUE(writeFile(stale, QByteArray("RIFF decrypted audio of a killed run")));
    start();
    ASSERT_TRUE(waitForShell()) << log.lines.join(u'\n').toStdString();
    // The shell being up does not mean the wipe is over, so the file's disappearance is waited for
    // instead of being checked once.
    EXPECT_TRUE(waitUntil([&] { return !QFile::exists(stale); })) << "the copy is still there";
    EXPECT_TRUE(log.has(QStringLiteral("стёрта копия прошлого запуска: ") + stale));
}

TEST_F(StartupSequenceTest, CompletedOnboardingWithPermissionsShowsTheHome) {
    // The temporary store is gone at the end of this statement, so the program later opens the
    // preferences file by itself and finds the flag in it.
    PreferencesStore(PreferencesStore::defaultFilePath()).setBool(QStringLiteral("onboarding_completed"), true);
    start();
    ASSERT_TRUE(waitForShell()) << log.lines.join(u'\n').toStdString();
    EXPECT_EQ(AppStartup::instance().shell()->homeName(), QStringLiteral("home-screen"));
    ASSERT_TRUE(AppStartup::instance().window()->grab().toImage().save(artifacts() + QStringLiteral("/startup-3-home.png")));
    // This line is not tied to the first frame, so it may come after waitForShell() has returned
    // and has to be waited for.
    EXPECT_TRUE(waitUntil([this] { return log.has(QStringLiteral("[main] auto-update: пропускаем (manifest URL не сконфигурирован)")); }));
    // The early attach ran the trigger: nothing chosen, so the bundled default.
    EXPECT_TRUE(waitUntil([this] { return log.has(QStringLiteral("присоединён (загрузка в фоне)")); }));
    EXPECT_TRUE(log.has(QStringLiteral("[main] STT движок не выбран → дефолт на скачанную модель: realtimeWhisper (whisper=base-q8_0)")))
        << log.lines.join(u'\n').toStdString();
    EXPECT_TRUE(log.has(QStringLiteral("[main] STT движок (Realtime Whisper) присоединён (загрузка в фоне)")));
    // The engine worker loads the real model; the test ends only after it
    // came up and was disposed, so no worker outlives the test.
    EXPECT_TRUE(waitUntil([this] { return log.has(QStringLiteral("[main] STT движок (Realtime Whisper) готов")); }, 120000))
        << log.lines.join(u'\n').toStdString();
    // The engine is fetched only after its "ready" line, and checked for null before dispose() is
    // called through it.
    auto engine = ServiceLocator::get<TranscriptionOrchestrator>()->currentEngine();
    ASSERT_NE(engine, nullptr);
    awaitFuture(engine->dispose(), 30000);
    // A line that must be absent is best checked last: after the long engine wait above, a scan
    // started by mistake would have had time to log.
    EXPECT_FALSE(log.has(QStringLiteral("[OnboardingController] Фоновый скан железа"))) << "no onboarding, no scan";
}

// Neither stored style is the default. Without preferences the program loads blobRays and
// staticBars, as the order case shows, so seeing sphere3d and neon proves that the stored values
// were read.
TEST_F(StartupSequenceTest, StoredVisualStylesAreLoadedAndOfferedThroughTheRegistry) {
    {
        // The inner scope ends this store before start(), so only the program's own store is open
        // on the file during the run.
        PreferencesStore store(PreferencesStore::defaultFilePath());
        store.setString(QStringLiteral("visualizer_style"), QStringLiteral("neon"));
        store.setString(QStringLiteral("background_style"), QStringLiteral("sphere3d"));
    }
    start();
    ASSERT_TRUE(waitForShell()) << log.lines.join(u'\n').toStdString();
    expectInOrder(log.lines, {QStringLiteral("[bg_style] loaded: sphere3d"), QStringLiteral("[viz_style] loaded: neon")});
    auto visualizer = ServiceLocator::get<VisualizerStyleController>();
    EXPECT_EQ(visualizer->style(), VisualizerStyle::neon);
    // Comparing the raw pointers shows that the registry hands out one shared controller. A fresh
    // one per request could have the same style and still miss later changes.
    EXPECT_EQ(visualizer.get(), ServiceLocator::get<VisualizerStyleController>().get());
    EXPECT_EQ(ServiceLocator::get<BackgroundStyleController>()->style(), BackgroundStyle::sphere3d);
}

TEST_F(StartupSequenceTest, TheShellIsHandedTheOneMainWindowBeforeItIsShown) {
    start();
    ASSERT_TRUE(waitForShell());
    // The size is asserted first, since front() on an empty vector is undefined.
    ASSERT_EQ(createdWindows.size(), 1u);
    EXPECT_EQ(createdWindows.front(), AppStartup::instance().window());
    EXPECT_FALSE(visibleWhenHanded);
}

TEST_F(StartupSequenceTest, RevokedPermissionForcesTheOnboardingAgain) {
    // Replaces the answers given in SetUp(). Only the microphone is denied: one missing permission
    // is enough to bring the onboarding back although the stored flag says it was completed.
    answerPermissions(QStringLiteral("denied"), QStringLiteral("granted"));
    PreferencesStore(PreferencesStore::defaultFilePath()).setBool(QStringLiteral("onboarding_completed"), true);
    start();
    ASSERT_TRUE(waitForShell());
    EXPECT_EQ(AppStartup::instance().shell()->homeName(), QStringLiteral("onboarding-host"));
    EXPECT_TRUE(log.has(QStringLiteral("[main] startup permissions gate: TCC сброшено — forced re-onboarding на permissions step")));
}

TEST_F(StartupSequenceTest, CompletingTheOnboardingStoresItAndLetsTheHotkeyStartDictation) {
    start();
    ASSERT_TRUE(waitForShell());
    // The flag is first seen as false, so the later line with true marks a change made by
    // completing the onboarding and not the initial state.
    EXPECT_TRUE(log.hasLine(QStringLiteral("[hotkey] onboardingCompleted=false")));
    // The summary's confirmation is the frame's next handler on the summary step.
    auto* host = AppStartup::instance().shell()->findChild<OnboardingHost*>(QStringLiteral("onboarding-host"));
    ASSERT_NE(host, nullptr);
    // Jumps straight to the last step, so that next() below acts as the summary's confirmation
    // without walking through the steps before it.
    ServiceLocator::get<OnboardingController>()->goToStep(OnboardingStep::summary);
    // The result of next() is not awaited. The case watches the shell's home instead, which is
    // what the user would see change.
    UncaughtErrors::detach(host->next());
    EXPECT_TRUE(waitUntil([] { return AppStartup::instance().shell()->homeName() == QStringLiteral("home-screen"); }))
        << log.lines.join(u'\n').toStdString();
    EXPECT_TRUE(log.has(QStringLiteral("[OnboardingController] Онбординг завершён")));
    // The completion's follow-ups run after the home is shown, unawaited.
    EXPECT_TRUE(waitUntil([this] { return log.hasLine(QStringLiteral("[hotkey] onboardingCompleted=true")); }))
        << log.lines.join(u'\n').toStdString();
    // Read from the running service's own store, the one the program uses, without opening the
    // preferences file a second time.
    EXPECT_EQ(ServiceLocator::get<SettingsService>()->store().getBool(QStringLiteral("onboarding_completed")), true);
}

// Three kinds of order are pinned here: selected log lines with gaps allowed, the "[di]" lines
// with no gaps, and the registry's own list of registrations, partly exact and partly by pairs.
TEST_F(StartupSequenceTest, StepsAndRegistrationsRunInTheirOrder) {
    start();
    ASSERT_TRUE(waitForShell());
    // A marker stops before any part that differs between machines or runs, such as the tray
    // icon's path or the resolved locale. A new step may log between two markers without breaking
    // the list, but moving a listed step past its neighbour fails.
    expectInOrder(log.lines, {
        QStringLiteral("[main] Приложение запускается..."),
        QStringLiteral("[main] build flavor: BuildFlavor.prod"),
        QStringLiteral("[main] single-instance port: 45821"),
        QStringLiteral("[main] build mode: launcher (runtime download required)"),
        QStringLiteral("[main] l10n supported locales: en, ru"),
        QStringLiteral("[main] Single-instance lock получен (порт 45821)"),
        QStringLiteral("[main] SQLite FFI инициализирован"),
        QStringLiteral("[TrayService] Иконка: "),
        QStringLiteral("[TrayService] Трей инициализирован"),
        QStringLiteral("[main] App-логирование: "),
        QStringLiteral("[PlatformModule] register (platform=linux)"),
        QStringLiteral("[PlatformModule] зарегистрировано 16 портов"),
        QStringLiteral("[ModelManager] init (llmModelsDir="),
        QStringLiteral("[overlay] presentation port attached (transcript=true, nativePaste=true, ownsLifecycle=true)"),
        QStringLiteral("[di] GpuRuntimeController зарегистрирован"),
        QStringLiteral("[error-intercept] Перехватчики ошибок установлены"),
        QStringLiteral("[native-backend] "),
        QStringLiteral("[orchestrator] EngineSelector подключён к quality snapshots"),
        QStringLiteral("[Encryption] Инициализация завершена"),
        QStringLiteral("[EncryptedPrefs] Миграция завершена"),
        QStringLiteral("[SettingsService] initialized"),
        QStringLiteral("[ThemeController] INFO loaded theme=dark, accent=blue, density=comfortable"),
        QStringLiteral("[main] resolved UI locale: "),
        QStringLiteral("[HistoryRepo] Миграция: нет plaintext-записей"),
        QStringLiteral("[TermRepo] Миграция: нет plaintext-записей"),
        QStringLiteral("[term_dict] Предзаполнение словаря (31 терминов)"),
        QStringLiteral("[term_dict] Загружено 31 замен"),
        QStringLiteral("[overlay] OverlayService инициализирован (platform=linux)"),
        QStringLiteral("[overlay] linux: подписка на overlay callbacks"),
        QStringLiteral("[auto-paste] Инициализация AutoPasteService"),
        QStringLiteral("[auto-paste] enabled=true, pastePort=OK, settings=OK, isSupported=true"),
        QStringLiteral("[main] AutoPasteService инициализирован"),
        QStringLiteral("[main] HotkeyPort загружен: LinuxHotkey, isSupported=true"),
        QStringLiteral("[hotkey] Инициализация HotkeyService"),
        QStringLiteral("[hotkey] HotkeyPort: LinuxHotkey, isSupported=true"),
        QStringLiteral("[hotkey] Инициализирован (overlay=true, port=true)"),
        QStringLiteral("[hotkey-register-gate] Accessibility granted → register"),
        QStringLiteral("[hotkey] Зарегистрирован: ctrl+alt+space (mode=toggle)"),
        QStringLiteral("[hotkey-register-gate] Hotkey зарегистрирован: ctrl+alt+space (режим=toggle, попыток: 1)"),
        QStringLiteral("[AppLifecycle] шаг зарегистрирован: record-stop (timeout 15000мс)"),
        QStringLiteral("[AppLifecycle] шаг зарегистрирован: socket (timeout 500мс)"),
        QStringLiteral("[main] Audio warmup gate: warmedUp=true"),
        QStringLiteral("[bg_style] loaded: blobRays"),
        QStringLiteral("[viz_style] loaded: staticBars"),
        QStringLiteral("[AppRoot] setContent: переключаю фазу (generation 1)"),
    });
    // Unlike the list above, this one must be complete. A service that logs a new "[di]" line
    // needs a row at the matching place in the expected list, or the size check fails.
    const QStringList di = log.matching(QStringLiteral("[di] "));
    const QStringList expectedDi = {
        QStringLiteral("[di] SecurityAuditLog зарегистрирован"),
        QStringLiteral("[di] T5 integrity: "),
        QStringLiteral("[di] EncryptionService зарегистрирован (DI paths + keyring + audit)"),
        QStringLiteral("[di] MasterPasswordService зарегистрирован"),
        QStringLiteral("[di] EncryptedPreferences зарегистрирован"),
        QStringLiteral("[di] MigrationMarker зарегистрирован"),
        QStringLiteral("[di] MasterPasswordMigrationService зарегистрирован"),
        QStringLiteral("[di] SettingsService зарегистрирован (encrypted sensitive keys)"),
        QStringLiteral("[di] AudioRecorderService зарегистрирован"),
        QStringLiteral("[di] FileTranscriptionService зарегистрирован"),
        QStringLiteral("[di] FileTranscriptionWorkerRunner зарегистрирован"),
        QStringLiteral("[di] MeetingCaptureController + MeetingTranscriptionRunner + MeetingScreenController зарегистрированы"),
        QStringLiteral("[di] OverlayService зарегистрирован"),
        QStringLiteral("[di] OverlayPresentationPort зарегистрирован"),
        QStringLiteral("[di] OverlayTranscriptPreviewController зарегистрирован"),
        QStringLiteral("[di] HotkeyService зарегистрирован"),
        QStringLiteral("[di] AutoPasteService зарегистрирован"),
        QStringLiteral("[di] PasteReplacementPort зарегистрирован"),
        QStringLiteral("[di] UpdateCheckService зарегистрирован"),
        QStringLiteral("[di] Feedback сервисы зарегистрированы"),
        QStringLiteral("[di] CalibrationService зарегистрирован"),
        QStringLiteral("[di] BenchmarkService зарегистрирован"),
        QStringLiteral("[di] EngineComparisonService зарегистрирован"),
        QStringLiteral("[di] autotune.BenchmarkRunner зарегистрирован"),
        QStringLiteral("[di] Onboarding зарегистрирован (RUNTIME_MANIFEST_URL=null, резолв ленивый)"),
        QStringLiteral("[di] RuntimeUpdateCheckService зарегистрирован"),
        QStringLiteral("[di] GpuRuntimeController зарегистрирован"),
    };
    // This has to be an ASSERT, because the loop below uses one index for both lists and would run
    // past the end of the shorter one.
    ASSERT_EQ(di.size(), expectedDi.size()) << di.join(u'\n').toStdString();
    // Rows are compared by prefix, so a line may go on after the expected text, as the integrity
    // line does with its result.
    for (qsizetype i = 0; i < di.size(); ++i) EXPECT_TRUE(di[i].startsWith(expectedDi[i])) << di[i].toStdString();

    // The registry's list also names services for which no "[di]" line is expected, such as the
    // platform ports and the native bindings, so it covers what the log alone does not.
    const QStringList order = V3Module::registrationOrder();
    ASSERT_GE(order.size(), 17);
    // The platform ports come first, and all 17 are compared as one joined string. A port added,
    // dropped or swapped within this block therefore fails as a single readable difference.
    EXPECT_EQ(order.mid(0, 17).join(u','),
              QStringLiteral("AppPathsPort,NativeLoaderPort,GpuInfoPort,HotkeyPort,ClipboardPort,ActiveWindowPort,"
                             "SystemInfoPort,SystemFontPort,PastePort,KeyringPort,PermissionsPort,AudioDevicePort,"
                             "AudioVolumePort,AudioMeterPort,UpdateApplyPort,NotificationPort,AudioPlayerPort"));
    // Gives the position of a name in the registration list. Past the first 17 entries mostly
    // pairs are pinned, for example SettingsService somewhere before VadStateTracker, so unrelated
    // services can be inserted between them freely.
    auto indexOf = [&order](const char* name) { return order.indexOf(QString::fromLatin1(name)); };
    EXPECT_LT(indexOf("VramBudget"), indexOf("SecurityAuditLog"));
    EXPECT_LT(indexOf("FfiLoader"), indexOf("SttEngineBindings"));
    EXPECT_LT(indexOf("MasterPasswordService"), indexOf("EncryptedPreferences"));
    EXPECT_LT(indexOf("SettingsService"), indexOf("VadStateTracker"));
    EXPECT_LT(indexOf("StreamingQualityProbe"), indexOf("OverlayService"));
    EXPECT_LT(indexOf("ErrorInterceptor"), indexOf("CalibrationService"));
    EXPECT_EQ(order.last(), QStringLiteral("GpuRuntimeController"));
    // The staged libsnipe binds, with ONNX Runtime preloaded from libs-stt.
    EXPECT_TRUE(log.has(QStringLiteral("[DiarizationBindings] загружены")));
    // The port must take the very next place after its bindings: with the bindings at position n,
    // the port is at n + 1.
    EXPECT_EQ(indexOf("DiarizationPort"), indexOf("DiarizationBindings") + 1);
    EXPECT_TRUE(ServiceLocator::isRegistered<DiarizationBindings>());
    // The port is registered under its interface. The cast shows that the native implementation
    // stands behind it, and hasBindings() that this one was given the loaded library.
    auto diarization = std::dynamic_pointer_cast<FfiDiarization>(ServiceLocator::get<DiarizationPort>());
    ASSERT_NE(diarization, nullptr);
    EXPECT_TRUE(diarization->hasBindings());
    // The staged libkite binds; the echo canceller's port follows its
    // bindings, right after the diarization's rows.
    EXPECT_TRUE(log.has(QStringLiteral("[AecBindings] загружена: ")));
    EXPECT_GT(indexOf("AecBindings"), indexOf("DiarizationPort"));
    EXPECT_EQ(indexOf("EchoCancellerPort"), indexOf("AecBindings") + 1);
    EXPECT_TRUE(ServiceLocator::isRegistered<AecBindings>());
    auto canceller = std::dynamic_pointer_cast<FfiAec>(ServiceLocator::get<EchoCancellerPort>());
    ASSERT_NE(canceller, nullptr);
    EXPECT_TRUE(canceller->hasBindings());
    // The teardown steps, in order.
    EXPECT_EQ(AppLifecycle::instance().stepNames().join(u','),
              QStringLiteral("record-stop,stt,audio,llm,overlay-preview,overlay,hotkey,socket"));
}

TEST_F(StartupSequenceTest, ContainedFailureIsLoggedAndStartupGoesOn) {
    // The hook runs after the service module, so this factory takes the place of the registration
    // made there. The failure then appears where the start-up first asks for the port, not while
    // the services are being registered.
    start([] {
        ServiceLocator::registerFactory<HotkeyPort>([]() -> std::shared_ptr<HotkeyPort> {
            throw std::runtime_error("hotkey library missing");
        });
    });
    ASSERT_TRUE(waitForShell());
    // The exception's own text must reach the log line, so the cause of the disabled hotkeys can
    // be read from the log.
    EXPECT_TRUE(log.has(QStringLiteral("[main] ВНИМАНИЕ: HotkeyPort недоступен: hotkey library missing")));
    EXPECT_TRUE(log.has(QStringLiteral("[main] Глобальные хоткеи будут отключены")));
    EXPECT_EQ(AppStartup::instance().root()->shownKey(), QStringLiteral("content-1"));
    // All eight teardown steps are still registered, the same number as in a start-up without a
    // failure.
    EXPECT_EQ(AppLifecycle::instance().stepNames().size(), 8);
}

// The counterpart of the contained failure: the same hook breaks a service the start-up cannot do
// without, so there is no shell, no teardown step and no exit, only the error screen.
TEST_F(StartupSequenceTest, FatalFailureShowsTheErrorScreenAndRegistersNoTeardownStep) {
    start([] {
        ServiceLocator::registerFactory<TranscriptionOrchestrator>([]() -> std::shared_ptr<TranscriptionOrchestrator> {
            throw StateError(QStringLiteral("orchestrator factory failed"));
        });
    });
    ASSERT_TRUE(waitUntil([] { return AppStartup::instance().finished(); }));
    // The cross-fade is waited for separately, so that the key, the child and the saved picture
    // below belong to the settled error screen.
    ASSERT_TRUE(waitUntil([] { return !AppStartup::instance().root()->isCrossFading(); }));
    // The marker ends with a line break, so the message has to be followed directly by a new line.
    EXPECT_TRUE(log.has(QStringLiteral("[main] Необработанная ошибка startup init: orchestrator factory failed\n")));
    EXPECT_TRUE(log.has(QStringLiteral("[AppRoot] setFatalError: orchestrator factory failed")));
    AppRoot* root = AppStartup::instance().root();
    EXPECT_EQ(root->shownKey(), QStringLiteral("startup-error"));
    // The cast gives null if the shown child is another screen, which is why it is asserted before
    // the error text is read.
    auto* error = qobject_cast<StartupErrorScreen*>(root->shownChild());
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->errorText(), QStringLiteral("orchestrator factory failed"));
    // A stop this early comes before the steps are registered, so there is nothing for a teardown
    // to run.
    EXPECT_TRUE(AppLifecycle::instance().stepNames().isEmpty());
    EXPECT_EQ(AppStartup::instance().shell(), nullptr);
    EXPECT_TRUE(exits.empty());  // the program stays open with the error screen
    ASSERT_TRUE(AppStartup::instance().window()->grab().toImage().save(artifacts() + QStringLiteral("/startup-4-error.png")));
}

TEST_F(StartupSequenceTest, DiscoveredModelPathIsStoredButNotLogged) {
    // The file goes where the program looks for models under the sandbox's home. Its size of
    // 104857601 bytes is 100 × 1024 × 1024 plus one, just over the limit.
    const QString model = sandbox.root() + QStringLiteral("/.local/share/varnel/models/llm/qwen-test.gguf");
    // Above the 100 MiB a listed model must have (sparse).
    ASSERT_TRUE(writeModelFile(model, 104857601));
    start();
    ASSERT_TRUE(waitForShell()) << log.text().toStdString();
    EXPECT_TRUE(log.has(QStringLiteral("[main] LLM модель авто-обнаружена: modelPath=set (enabled=true)")));
    // The full path contains the user's home folder, so no captured line may show it. The log says
    // only that a path is set.
    for (const QString& line : log.lines) EXPECT_FALSE(line.contains(model)) << line.toStdString();
    // The policy is the one the migrator gave this machine (from its GPU
    // memory); without preload it is not alwaysLoaded.
    const QString startup = QStringLiteral("[main] LLM startup: setEnabled(true, preload=false), policy=");
    // This line may come after the shell is up. The policy is read only once it has appeared, so
    // the value compared below is the one the start-up applied.
    EXPECT_TRUE(waitUntil([&] { return log.has(startup); }));
    const QString policy = enumName(ServiceLocator::get<LlmCoordinator>()->memoryPolicy());
    EXPECT_NE(policy, QStringLiteral("alwaysLoaded"));
    // The policy depends on the machine, so the expected line is put together from the value in
    // force instead of a fixed name.
    EXPECT_TRUE(log.hasLine(startup + policy)) << log.matching(startup).join(u'\n').toStdString();
    EXPECT_TRUE(ServiceLocator::get<LlmCoordinator>()->enabled());
}

// Two quit requests arrive back to back. The first starts the teardown and the second joins it,
// yet each ends in its own exit call: two statuses of 0, but one teardown of 8 steps.
TEST_F(StartupSequenceTest, GracefulQuitFromTheShellRunsTheTeardownOnceAndExitsZero) {
    start();
    ASSERT_TRUE(waitForShell());
    MethodChannel::invokeFromPlatform(QStringLiteral("com.varnel.app/window"), QStringLiteral("requestGracefulQuit"));
    MethodChannel::invokeFromPlatform(QStringLiteral("com.varnel.app/window"), QStringLiteral("requestGracefulQuit"));
    // Waiting for both statuses is possible only because the exit hook records them. A real exit
    // would end the process at the first one.
    ASSERT_TRUE(waitUntil([this] { return exits.size() == 2; })) << log.lines.join(u'\n').toStdString();
    EXPECT_EQ(exits, (std::vector<int>{0, 0}));
    EXPECT_EQ(log.count(QStringLiteral("[AppLifecycle] graceful teardown старт: 8 шагов")), 1);
    EXPECT_EQ(log.count(QStringLiteral("[AppLifecycle] shutdown() повторный вызов — ждём текущий teardown")), 1);
    EXPECT_TRUE(log.has(QStringLiteral("[hotkey] dispose()")));
    EXPECT_TRUE(log.has(QStringLiteral("[AppLifecycle] ✓ socket (")));
    // The teardown's last step, "socket", has let go of the port by now, before TearDown() closes
    // the lock.
    EXPECT_FALSE(SingleInstanceLock::instance().isBound());
}

TEST_F(StartupSequenceTest, ATogglePressedBeforeTheHandlerExistsRunsOnceItIsSet) {
    // The toggle arrives right after the service module, long before step 35.
    start([] { SingleInstanceLock::instance().handleBlock(QByteArray(1, SingleInstanceLock::kToggleByte)); });
    ASSERT_TRUE(waitForShell()) << log.text().toStdString();
    EXPECT_TRUE(log.has(QStringLiteral("[main] toggle-recording: обработчик ещё не готов — сигнал поставлен в очередь")));
    // With an empty store the onboarding is not completed, so the hotkey service refuses the
    // toggle. The refusal is still the proof wanted here: it is logged only when the queued signal
    // reaches the handler.
    const QString blocked = QStringLiteral("[hotkey] Нажат: ЗАБЛОКИРОВАН (онбординг не завершён)");
    ASSERT_TRUE(waitUntil([&] { return log.has(blocked); })) << log.text().toStdString();
    EXPECT_EQ(log.count(blocked), 1);
    // The signal is queued first, the services it needs come up next, and only then is the queue
    // of one run. Running it earlier would reach a hotkey service that is not initialised yet.
    expectInOrder(log.lines, {QStringLiteral("сигнал поставлен в очередь"), QStringLiteral("[main] AutoPasteService инициализирован"),
                              QStringLiteral("[hotkey] Инициализирован"), QStringLiteral("выполняю отложенные сигналы: 1"), blocked});
    // The signal must also leave the queue, or it could be run a second time.
    EXPECT_EQ(SingleInstanceLock::instance().queuedTogglesForTesting(), 0);
}

TEST_F(StartupSequenceTest, AVadModelThatCannotBeInstalledIsReportedAndStartupGoesOn) {
    // A file where the models folder should be: the bundled model cannot be
    // copied in, so the install fails.
    ASSERT_TRUE(QDir().mkpath(AppPaths::dataDir() + "/models"));
    {
        // Opening for writing creates an empty file, and the scope closes it before the start-up
        // runs. Its parent folder is made above, because open() does not create folders.
        QFile blocker(AppPaths::dataDir() + "/models/stt");
        ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    }
    start();
    ASSERT_TRUE(waitForShell()) << log.text().toStdString();
    EXPECT_TRUE(log.has(QStringLiteral("[vad-installer] ОШИБКА установки VAD (best-effort): cannot create ") +
                        AppPaths::dataDir() + QStringLiteral("/models/stt")))
        << log.text().toStdString();
    // The installer is best effort: it reports and never fails the step.
    EXPECT_FALSE(log.has(QStringLiteral("[main] ВНИМАНИЕ: установка VAD-модели не удалась")));
    // The gate's value is left out of the marker, unlike in the order case: what counts here is
    // that the start-up gets past the failed install to the warm-up.
    expectInOrder(log.lines, {QStringLiteral("[vad-installer] ОШИБКА установки VAD"), QStringLiteral("[main] Audio warmup gate: warmedUp=")});
    EXPECT_EQ(AppStartup::instance().root()->shownKey(), QStringLiteral("content-1"));
}

// ---------------------------------------------------------------- security

// The two master-password screens as test presenters: each notes when it is
// shown and whether a data key was loaded by then.
struct SecurityScreens {
    // Names are added in the order the presenters are called, so a comparison with the whole list
    // checks which screens came, how often and in what order.
    QStringList shown;
    // Starts as true, so the check for false passes only if the lock presenter ran and found no
    // key.
    bool keyLoadedWhenLocked = true;
    // Stays empty unless the migration screen was asked for; then it holds the marker the program
    // passed to it.
    std::optional<MigrationMarkerInfo> marker;
    // What the lock presenter enters. It must equal the password that the case set with enable(),
    // otherwise the unlock fails.
    QString password = kFirstPassword;

    // Both presenters capture this object, so it has to stay alive for as long as the start-up can
    // still call them. The cases declare it before start() in the same scope.
    AppStartup::Options options() {
        AppStartup::Options o;
        o.migrationErrorPresenter = [this](const MigrationMarkerInfo& info) {
            shown << QStringLiteral("migration-error");
            marker = info;
            // The user continues at risk.
            return ServiceLocator::get<MasterPasswordMigrationService>()->acknowledgeCrash();
        };
        o.lockPresenter = [this](std::shared_ptr<MasterPasswordService> service) {
            shown << QStringLiteral("lock");
            // Sampled before unlock() is called, since a successful unlock is what brings the key
            // in.
            keyLoadedWhenLocked = ServiceLocator::get<EncryptionService>()->hasKey();
            // unlock() reports a refused password as a result value, not as an exception. The
            // continuation turns it into one, so the future handed to the start-up fails instead
            // of looking like a successful unlock.
            return service->unlock(password).then([](const UnlockResult& r) {
                if (!r.ok()) throw VarnelError(QStringLiteral("unlock failed: ") + r.name());
            });
        };
        return o;
    }
};

// A second audit log object over the program's log folder, through which the cases read back the
// events written during the run.
SecurityAuditLog appAuditLog() { return SecurityAuditLog(AppPaths::dataDir() + QStringLiteral("/logs")); }

TEST_F(StartupSequenceTest, WithoutMasterPasswordNoScreenIsShownAndTheMachineKeyIsLoadedOnce) {
    SecurityScreens screens;
    start(screens.options());
    ASSERT_TRUE(waitForShell()) << log.lines.join(u'\n').toStdString();
    EXPECT_TRUE(screens.shown.isEmpty());
    // Counts the key set-ups in the audit log. Each must name "generated" as its source, as no key
    // was stored before, and the total must be one, since a second set-up would mean the key was
    // loaded twice.
    int inits = 0;
    for (const Json& e : auditEvents(appAuditLog())) {
        if (e["type"] == "encryptionInit") {
            ++inits;
            EXPECT_EQ(e["details"]["keySource"], "generated");
        }
    }
    EXPECT_EQ(inits, 1);
    EXPECT_TRUE(log.has(QStringLiteral("[SecurityStatus] Encryption: ACTIVE")));
    // The master-password check comes before the encryption, and the encryption before the
    // preferences and the two repositories that depend on it.
    expectInOrder(log.lines, {QStringLiteral("[MasterPassword] Конфиг не найден — disabled"), QStringLiteral("[Encryption] Инициализация..."),
                              QStringLiteral("[EncryptedPrefs] Инициализация"), QStringLiteral("[HistoryRepo] Шифрование установлено"),
                              QStringLiteral("[TermRepo] Шифрование установлено"), QStringLiteral("[SecurityStatus] Encryption: ACTIVE")});
}

TEST_F(StartupSequenceTest, AMasterPasswordIsAskedForBeforeAnyKeyAndTheRecordsOpenUnderTheDerivedKey) {
    {
        // The inner scope ends these services before start(), so the program opens the folder
        // afresh, as after a restart. fill() provides the records and the model name that are read
        // back at the end.
        SecuredDataFolder data;
        data.open();
        data.fill();
        ASSERT_EQ(awaitFuture(data.migration->enable(kFirstPassword), 120000), SetupResult::success());
    }
    SecurityScreens screens;
    start(screens.options());
    ASSERT_TRUE(waitForShell()) << log.lines.join(u'\n').toStdString();
    EXPECT_EQ(screens.shown, QStringList{QStringLiteral("lock")});
    EXPECT_FALSE(screens.keyLoadedWhenLocked) << "nothing can be decrypted before the unlock";
    // The key reaches the encryption only after the unlock, and the repositories are switched to
    // it after that. Another order would have them ask for a key that is not there.
    expectInOrder(log.lines, {QStringLiteral("[main] Master password enabled → показываем LockScreen"),
                              QStringLiteral("[MasterPassword] unlock: success"), QStringLiteral("[Encryption] External key loaded"),
                              QStringLiteral("[HistoryRepo] Шифрование установлено"), QStringLiteral("[SecurityStatus] Encryption: ACTIVE")});
    auto encryption = ServiceLocator::get<EncryptionService>();
    // Shows that the key in use came from the password and is not one the machine generated for
    // itself.
    EXPECT_TRUE(encryption->isExternalKey());
    const QList<TranscriptionRecord> records = awaitFuture(ServiceLocator::get<HistoryRepo>()->all());
    ASSERT_EQ(records.size(), kRecordCount);
    // The texts are collected first and then looked up one by one, so the case does not depend on
    // the order in which all() returns the records.
    QStringList texts;
    for (const TranscriptionRecord& r : records) texts << r.text;
    for (int i = 1; i <= kRecordCount; ++i) EXPECT_TRUE(texts.contains(recordText(i))) << i;
    // A sensitive setting is read as well, so the derived key is shown to open the preferences and
    // not only the history.
    EXPECT_EQ(ServiceLocator::get<SettingsService>()->llmModelName(), std::optional<QString>(kModelName));
}

TEST_F(StartupSequenceTest, AnInterruptedMoveBringsTheMigrationScreenFirstThenTheLock) {
    {
        // The master password is really switched on here, because the lock must follow the
        // migration screen. No records are written, as none are read back.
        SecuredDataFolder data;
        data.open();
        ASSERT_EQ(awaitFuture(data.migration->enable(kFirstPassword), 120000), SetupResult::success());
    }
    const QString marker = AppPaths::keysDir() + QStringLiteral("/.master_password_migration.json");
    ASSERT_TRUE(writeFile(marker, R"({"scenario":"change","stage":"history","startedAt":"2026-01-02T03:04:05.006"})"));
    SecurityScreens screens;
    start(screens.options());
    ASSERT_TRUE(waitForShell()) << log.lines.join(u'\n').toStdString();
    // One comparison covers both the order and the absence of a repeat: the migration question is
    // settled before the password is asked for.
    EXPECT_EQ(screens.shown, (QStringList{QStringLiteral("migration-error"), QStringLiteral("lock")}));
    ASSERT_TRUE(screens.marker);
    EXPECT_EQ(screens.marker->toString(), QStringLiteral("MigrationMarker(scenario=change, stage=history, startedAt=2026-01-02T03:04:05.006)"));
    EXPECT_FALSE(QFile::exists(marker)) << "continuing at risk removes the marker";
    // Continuing at risk must leave exactly one trace in the audit log.
    EXPECT_EQ(auditEventsNamed(appAuditLog(), "migrationCrashAcknowledged").size(), 1u);
}

TEST_F(StartupSequenceTest, AFinishedMovesMarkerIsRemovedWithoutAScreen) {
    const QString marker = AppPaths::keysDir() + QStringLiteral("/.master_password_migration.json");
    // The stage "done" is what sets this marker apart from the interrupted one above, which
    // stopped at "history". No master password was enabled, so no lock screen is due either.
    ASSERT_TRUE(writeFile(marker, R"({"scenario":"setup","stage":"done","startedAt":"2026-01-02T03:04:05.006"})"));
    SecurityScreens screens;
    start(screens.options());
    ASSERT_TRUE(waitForShell()) << log.lines.join(u'\n').toStdString();
    EXPECT_TRUE(screens.shown.isEmpty());
    EXPECT_FALSE(QFile::exists(marker));
}

TEST_F(StartupSequenceTest, AKeyThatCannotBeStoredIsStillUsedForThisRun) {
    // The keys folder cannot be made: neither the keyring nor the key file
    // takes the new key.
    ASSERT_TRUE(writeFile(AppPaths::keysDir(), "not a folder"));
    SecurityScreens screens;
    start(screens.options());
    ASSERT_TRUE(waitForShell()) << log.lines.join(u'\n').toStdString();
    // The log has to say that the key lives in memory only and is lost on restart, since whatever
    // is encrypted under it cannot be opened in the next run.
    EXPECT_TRUE(log.has(QStringLiteral("(ключ в памяти, будет утерян при рестарте)"))) << log.text().toStdString();
    EXPECT_TRUE(log.has(QStringLiteral("[SecurityStatus] Encryption: ACTIVE")));
}

TEST_F(StartupSequenceTest, WithoutPresentersALockedStartWaitsOnTheProgramsLockScreen) {
    {
        SecuredDataFolder data;
        data.open();
        ASSERT_EQ(awaitFuture(data.migration->enable(kFirstPassword), 120000), SetupResult::success());
    }
    // Enabling the password above ran the same kinds of services, whose lines could satisfy or
    // spoil the checks below, above all the one for a line that must be absent.
    log.lines.clear();  // only the program's own lines from here
    start();
    // waitForShell() would time out here, because the start-up does not finish until a password is
    // entered. The lock screen is recognised by its type, and the cast simply gives null while
    // another child is shown.
    ASSERT_TRUE(waitUntil([] {
        AppRoot* root = AppStartup::instance().root();
        return root && qobject_cast<LockScreen*>(root->shownChild()) != nullptr;
    }));
    EXPECT_EQ(AppStartup::instance().window()->windowTitle(), LockScreen::frameTitle());
    EXPECT_FALSE(AppStartup::instance().finished()) << "start-up waits for the password";
    // No key and no repository encryption line: the services that read protected data have not
    // been started behind the lock screen.
    EXPECT_FALSE(ServiceLocator::get<EncryptionService>()->hasKey());
    EXPECT_FALSE(log.has(QStringLiteral("[HistoryRepo] Шифрование установлено")));
}

}  // namespace
