/*
 * Builds the whole settings route once per test and tears it down again. SetUp goes from the
 * bottom up: encryption, then the store and settings over it, then the services that use them, and
 * last the shown and activated shell. A test sets the answer fields, calls open() to push a page
 * built from services(), and drives it with click() and runClock(). Engine switches asked by the
 * page come back through scriptedSwitch(), which records them and answers from the queue. The
 * shell and the page share one manual clock.
 */
#pragma once

// The settings route in a real window on the screens' desktop: the
// application frame on a manual clock, a real SettingsService over a
// temporary preferences file with the machine key, the real hotkey service
// over a scripted port, a real orchestrator (its log in a file) and a
// scripted engine switch whose answers the test gives.
#include "../ManualUiClock.h"
#include "../ScreensDesktop.h"
#include "core/AppPaths.h"
#include "core/Async.h"
#include "core/FileLogger.h"
#include "core/ServiceLocator.h"
#include "core/UncaughtErrors.h"
#include "core/settings/EncryptedPreferences.h"
#include "core/settings/PreferencesStore.h"
#include "core/settings/SettingsService.h"
#include "dictation/AutoPasteService.h"
#include "dictation/HotkeyService.h"
#include "dictation/HotkeyTestSupport.h"
#include "dictation/TranscriptionOrchestrator.h"
#include "platform/linux/FileKeyring.h"
#include "runtime/GpuRuntimeController.h"
#include "screens/AppShell.h"
#include "screens/NavigationAdapter.h"
#include "screens/kit/SnackBarHost.h"
#include "screens/settings/SettingsScreen.h"
#include "storage/security/EncryptionService.h"
#include "storage/security/SecurityAuditLog.h"
#include "support/IdleOrchestrator.h"
#include "support/LogCapture.h"
#include "support/TestSupport.h"

#include <QCursor>
#include <QDir>
#include <QFile>
#include <QPromise>
#include <QScreen>
#include <QStackedWidget>
#include <QWindow>
#include <gtest/gtest.h>

#include <deque>

namespace varnel::test {

class SettingsScreenFixture : public ::testing::Test {
protected:
    void SetUp() override {
        QDir().mkpath(AppPaths::dataDir());
        encryption = std::make_shared<EncryptionService>(std::make_shared<FileKeyring>(), std::make_shared<SecurityAuditLog>());
        awaitFuture(encryption->init());
        prefsPath = sandbox.path(QStringLiteral("prefs.json"));
        // Needs prefsPath and encryption, so it comes after both.
        reopenStore();
        logPath = sandbox.path(QStringLiteral("app.log"));
        appLog = FileLogger::openPath(logPath);
        orchestrator = idleOrchestrator(store, appLog);
        port = std::make_shared<ScriptedHotkeyPort>();
        dictation = std::make_shared<ManualDictation>();
        hotkeys = std::make_shared<HotkeyService>();
        awaitFuture(hotkeys->init(dictation, port, nullptr));
        autoPaste = std::make_shared<AutoPasteService>();
        awaitFuture(autoPaste->init(nullptr, settings));
        shell = std::make_unique<AppShell>(AppShell::Inputs{[] { return false; }, nullptr, {}, nullptr, nullptr, &clock});
        shell->resize(1100, 760);
        shell->show();
        shell->activateWindow();
        // The native window has to be up before xdotool can address it by its id. A failed ASSERT
        // here ends SetUp, and gtest then skips the test body but still runs TearDown.
        ASSERT_TRUE(pumpUntil([&] { return shell->windowHandle() && shell->windowHandle()->isExposed(); }));
        window = QString::number(shell->winId());
        ASSERT_EQ(screensDesktop().xdotool({"windowactivate", "--sync", window.toStdString()}), 0);
    }
    // The shell goes first, while the clock and the services its pages use are still there. The
    // reveal request is static, so it would otherwise carry over into the next test.
    void TearDown() override {
        shell.reset();
        GpuRuntimeController::setRevealRequested(false);
        settleFor(50);
    }

    // Reads the same preferences file anew, as a restart would. Only store and settings are
    // replaced: the orchestrator and autoPaste were handed the earlier objects in SetUp, and a
    // page already open keeps the services it was given.
    void reopenStore() {
        store = std::make_shared<PreferencesStore>(prefsPath);
        settings = std::make_shared<SettingsService>(store, std::make_shared<EncryptedPreferences>(store, encryption));
        awaitFuture(settings->initialize());
    }

    // The engine switch answers in the order the test queued them; each
    // answer waits until released when held.
    struct PendingSwitch {
        SttEngineType type;
        bool domainPrompt;
        std::optional<QString> model;
        // Shared because QPromise can only be moved. This copy also keeps a held switch pending: a
        // promise destroyed unfinished would cancel its future.
        std::shared_ptr<QPromise<EngineSwitchResult>> promise;
    };
    // Unless held, the switch is answered before the future is returned, so the caller gets one
    // that is already finished.
    QFuture<EngineSwitchResult> scriptedSwitch(SttEngineType type, bool prompt, std::optional<QString> model) {
        auto promise = std::make_shared<QPromise<EngineSwitchResult>>();
        promise->start();
        switches.push_back({type, prompt, model, promise});
        if (!holdSwitches) answer(switches.back());
        return promise->future();
    }
    // Takes the next answer when the switch is answered, not when it is asked: with two held and
    // index 1 released first, index 1 gets the front of the queue. An empty queue means success.
    void answer(PendingSwitch& s) {
        EngineSwitchResult r;
        if (!switchAnswers.empty()) {
            r = switchAnswers.front();
            switchAnswers.pop_front();
        } else {
            r.kind = EngineSwitchResult::Kind::SwitchSucceeded;
        }
        // A successful switch also stores the engine type, and starts doing so before the promise
        // finishes. Other results leave the setting alone.
        if (r.kind == EngineSwitchResult::Kind::SwitchSucceeded) UncaughtErrors::detach(settings->setSttEngineType(s.type));
        s.promise->addResult(r);
        s.promise->finish();
    }
    // The index counts every switch asked in this test, since answered ones stay in the list.
    // Release each once: a second release would still use up a queued answer.
    void releaseSwitch(size_t index) { answer(switches.at(index)); }

    SettingsScreenState::Services services() {
        SettingsScreenState::Services s;
        s.settings = settings;
        s.orchestrator = orchestrator;
        s.hotkeys = hotkeys;
        s.hotkeyPort = port;
        s.autoPaste = autoPaste;
        s.encryption = encryption;
        s.switchEngine = [this](SttEngineType t, bool p, std::optional<QString> m) { return scriptedSwitch(t, p, m); };
        s.listAppModels = [this] { return readyFuture(appModels); };
        s.listLlmModels = [this] { return readyFuture(listedModels); };
        // Whether there is a profile is decided here, so set it before open(). The model lists and
        // confirmHeavy are read at each call and can change later.
        if (profile) s.deviceProfile = [this] { return readyFuture(*profile); };
        s.confirmHeavyModel = [this] {
            ++heavyQuestions;
            return readyFuture(confirmHeavy);
        };
        return s;
    }

    // Pass changed Services to replace some of the defaults. A page that does not load in time
    // fails the test but is still returned.
    SettingsScreen* open(std::optional<SettingsScreenState::Services> s = std::nullopt) {
        auto* page = new SettingsScreen(s ? *s : services(), clock);
        NavigationAdapter::of(shell.get()).push(shell->navigator()->currentWidget(), page);
        EXPECT_TRUE(pumpUntil([&] { return page->state().isLoaded() && page->isVisible(); }));
        settleFor(100);
        return page;
    }

    // A file that cannot be opened reads as empty text.
    QString fileText(const QString& path) {
        FileLogger::flushAll();
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }
    QString prefsText() {
        store->flush();
        return fileText(prefsPath);
    }
    QString snack() const { return shell->snackBars()->currentText(); }
    void setRussian(bool russian) {
        shell->setLocale(russian ? QLocale(QLocale::Russian, QLocale::Russia) : QLocale(QLocale::English, QLocale::UnitedStates));
        settleFor(100);
    }
    void picture(const QString& name) {
        settleFor(250);
        EXPECT_TRUE(shell->screen()->grabWindow(shell->winId()).toImage().save(screensArtifactsDir() + u'/' + name));
    }
    int click(QWidget* widget) { return clickWidgetCentre(widget); }
    // Runs the manual clock forward in frames so animations step.
    void runClock(qint64 ms) {
        // Whole steps of 16 ms, rounded up: runClock(100) takes seven and moves the clock by 112
        // ms.
        for (qint64 t = 0; t < ms; t += 16) clock.advanceBy(16);
        settleFor(20);
    }

    // Declared first and so destroyed last, after the members that work on its files.
    UserDirsSandbox sandbox;
    ManualUiClock clock;
    QString prefsPath;
    QString logPath;
    std::shared_ptr<EncryptionService> encryption;
    std::shared_ptr<PreferencesStore> store;
    std::shared_ptr<SettingsService> settings;
    std::shared_ptr<FileLogger> appLog;
    std::shared_ptr<TranscriptionOrchestrator> orchestrator;
    std::shared_ptr<ScriptedHotkeyPort> port;
    std::shared_ptr<ManualDictation> dictation;
    std::shared_ptr<HotkeyService> hotkeys;
    std::shared_ptr<AutoPasteService> autoPaste;
    std::unique_ptr<AppShell> shell;
    QString window;
    std::deque<EngineSwitchResult> switchAnswers;
    std::vector<PendingSwitch> switches;
    bool holdSwitches = false;
    QList<LlmModelFile> appModels;
    QList<LlmModelFile> listedModels;
    std::optional<DeviceProfile> profile;
    bool confirmHeavy = false;
    int heavyQuestions = 0;
};

}  // namespace varnel::test
