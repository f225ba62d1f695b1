/*
 * Gives onboarding tests a live window in which time and slow work move only when the test says
 * so. A test scripts the fields of the fakes and calls open(), which makes a controller if there
 * is none, puts the host into a window and waits until it is exposed and active. From then on
 * click() sends real pointer input, while runClock() and poll() each move one of the two clocks.
 * The fakes read their fields at the time of a call, so a test can change an answer between polls.
 * onComplete and the recording follow-ups add their names to calls in the order they run.
 */
#pragma once

// The onboarding in a real window on the screens' desktop: a frame window
// with the message bar, a controller over a real preferences store in a
// sandbox whose welcome-step work and completion the test scripts, a fake
// permissions port, a manual UI clock and a manual engine clock (the 2 s
// permission poll).
#include "../ManualUiClock.h"
#include "../ScreensDesktop.h"
#include "core/Async.h"
#include "core/Errors.h"
#include "core/UncaughtErrors.h"
#include "core/settings/PreferencesStore.h"
#include "onboarding/OnboardingController.h"
#include "platform/PermissionsPort.h"
#include "runtime/ModelRegistry.h"
#include "screens/kit/SnackBarHost.h"
#include "screens/onboarding/OnboardingHost.h"
#include "support/LogCapture.h"
#include "support/ManualEngineClock.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QPromise>
#include <QScreen>
#include <QVBoxLayout>
#include <QWindow>
#include <gtest/gtest.h>

#include <functional>

namespace varnel::test {

// Answers every query from its fields; a request answers the status it
// is told to grant, and counts.
class FakePermissions : public PermissionsPort {
public:
    PermissionStatus microphone = PermissionStatus::granted;
    PermissionStatus accessibility = PermissionStatus::granted;
    // A gap is reported only while the permission is not granted; once it is, the explain calls
    // answer none whatever is set here.
    PermissionGap microphoneGap = PermissionGap::none;
    PermissionGap accessibilityGap = PermissionGap::none;
    // Left unset, a request changes nothing and answers the present status. When set, the request
    // stores it in microphone, so later checks see it too.
    std::optional<PermissionStatus> microphoneAfterRequest;
    bool settingsOpen = true;
    int microphoneRequests = 0;
    int accessibilityRequests = 0;
    // Counts the microphone settings only; opening the accessibility settings answers false and
    // counts nothing.
    int settingsOpened = 0;
    int checks = 0;

    QFuture<PermissionStatus> checkMicrophone() override {
        ++checks;
        return readyFuture(microphone);
    }
    QFuture<PermissionStatus> checkAccessibility() override { return readyFuture(accessibility); }
    QFuture<PermissionStatus> requestMicrophone() override {
        ++microphoneRequests;
        if (microphoneAfterRequest) microphone = *microphoneAfterRequest;
        return readyFuture(microphone);
    }
    QFuture<PermissionStatus> requestAccessibility() override {
        ++accessibilityRequests;
        return readyFuture(accessibility);
    }
    QFuture<PermissionGap> explainMicrophone() override {
        return readyFuture(microphone == PermissionStatus::granted ? PermissionGap::none : microphoneGap);
    }
    QFuture<PermissionGap> explainAccessibility() override {
        return readyFuture(accessibility == PermissionStatus::granted ? PermissionGap::none : accessibilityGap);
    }
    QFuture<bool> openSettingsMicrophone() override {
        ++settingsOpened;
        return readyFuture(settingsOpen);
    }
    QFuture<bool> openSettingsAccessibility() override { return readyFuture(false); }
};

// The controller with the welcome step's work and the completion
// scripted: the system check may propose a migration; completion succeeds,
// or fails with what the test gives, at once or, held, when the test ends it.
class ScriptedOnboarding : public OnboardingController {
public:
    using OnboardingController::OnboardingController;
    bool proposeMigration = false;
    // Read only when holdCompletion is off; a held completion gets its error from finishCompletion
    // instead.
    std::exception_ptr completionError;
    bool holdCompletion = false;
    int completions = 0;

    QFuture<void> completeOnboarding() override {
        ++completions;
        // Each held call makes a new promise, so finishCompletion ends the latest one.
        if (holdCompletion) {
            heldCompletion = std::make_shared<QPromise<void>>();
            heldCompletion->start();
            return heldCompletion->future();
        }
        if (completionError) return failedFuture<void>(completionError);
        return readyFuture();
    }
    // Ends the held completion, with the error when one is given.
    void finishCompletion(std::exception_ptr error = nullptr) {
        // Needs a held completion, as heldCompletion is null until completeOnboarding has run with
        // holdCompletion set. The error goes in before finish, because a finished promise takes no
        // more.
        if (error) heldCompletion->setException(error);
        heldCompletion->finish();
    }
    std::shared_ptr<QPromise<void>> heldCompletion;
    void offerMigration() {
        LegacyMigrationProposal proposal;
        LegacyArtifact artifact;
        artifact.file = QStringLiteral("/opt/old/models/ggml-base.bin");
        artifact.sizeBytes = 1000;
        proposal.artifacts << artifact;
        proposal.totalBytes = 1000;
        setMigrationProposal(proposal);
    }

protected:
    QFuture<void> runSystemCheck() override {
        setRequirementResults({});
        // The results and the step status are set before the ready future is returned, so the
        // check is over when the call comes back, and a proposal is in place by then.
        setStepStatus(OnboardingStep::systemDeps, StepStatus::completed);
        if (proposeMigration) offerMigration();
        return readyFuture();
    }
    QFuture<void> ensureRuntimeStateChecked() override { return readyFuture(); }
};

class OnboardingFixture : public ::testing::Test {
protected:
    void SetUp() override {
        store = std::make_shared<PreferencesStore>(sandbox.path(QStringLiteral("prefs/preferences.json")));
    }
    void TearDown() override {
        // The window goes first because the host in it works with the controller. host and
        // snackBars are its children, so their pointers must not be used after this.
        window.reset();
        controller.reset();
        settleFor(50);
    }

    void storeStep(OnboardingStep step) { ASSERT_TRUE(awaitFuture(store->setString(QStringLiteral("onboarding_current_step"), enumName(step)))); }

    // The controller is returned, not kept: a test that wants its own assigns it to the controller
    // member before open(), which otherwise makes one with the fake permissions.
    std::shared_ptr<ScriptedOnboarding> makeController(std::shared_ptr<PermissionsPort> port = {}) {
        OnboardingController::Services s;
        s.prefs = store;
        s.permissions = port ? port : permissions;
        s.models = registry;
        s.clock = engineClock;
        s.runtimeDir = sandbox.path(QStringLiteral("runtime"));
        return std::make_shared<ScriptedOnboarding>(std::move(s));
    }

    // The frame window: the message bar and the onboarding host, shown at
    // the given size in the given language.
    OnboardingHost* open(int width = 1280, int height = 800, bool russian = false,
                         std::optional<OnboardingHost::FollowUps> followUps = std::nullopt) {
        if (!controller) controller = makeController();
        if (!followUps) followUps = recordingFollowUps();
        window = std::make_unique<QWidget>();
        window->setObjectName(QStringLiteral("onboarding-window"));
        window->setWindowTitle(QStringLiteral("Varnel"));
        // Set before the children are made, so that they inherit the language from the window.
        window->setLocale(russian ? QLocale(QLocale::Russian, QLocale::Russia) : QLocale(QLocale::English, QLocale::UnitedStates));
        auto* layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        host = new OnboardingHost(controller, [this] { calls << QStringLiteral("onComplete"); }, clock, followUps, window.get());
        layout->addWidget(host);
        // Not put into the layout, so it takes no room from the host; made after it, it is stacked
        // above.
        snackBars = new SnackBarHost(clock, window.get());
        window->resize(width, height);
        window->show();
        window->activateWindow();
        EXPECT_TRUE(pumpUntil([&] { return window->windowHandle() && window->windowHandle()->isExposed(); }));
        EXPECT_EQ(screensDesktop().xdotool({"windowactivate", "--sync", std::to_string(window->winId())}), 0);
        settleFor(100);
        return host;
    }

    // Follow-ups that record their names and never finish.
    OnboardingHost::FollowUps recordingFollowUps() {
        OnboardingHost::FollowUps f;
        f.markHotkeysCompleted = [this] { calls << QStringLiteral("setOnboardingCompleted"); };
        f.loadEngine = [this] {
            calls << QStringLiteral("loadSttAfterOnboarding");
            return pending<void>();
        };
        f.armAudio = [this] {
            calls << QStringLiteral("armIfMicrophoneGranted");
            return pending<bool>();
        };
        f.registerHotkey = [this] {
            calls << QStringLiteral("HotkeyRegisterGate::run");
            return pending<bool>();
        };
        return f;
    }
    // held keeps each promise alive, since destroying an unfinished QPromise would cancel its
    // future. The cast to a void pointer lets different result types share one list, and each is
    // still deleted as its own type.
    template <typename T>
    QFuture<T> pending() {
        auto promise = std::make_shared<QPromise<T>>();
        promise->start();
        held.push_back(std::static_pointer_cast<void>(promise));
        return promise->future();
    }

    // Runs the UI clock forward in 16 ms frames.
    void runClock(qint64 ms) {
        // Whole frames only, so the time is rounded up: runClock(100) makes 7 steps and moves the
        // clock by 112 ms. Small steps let animations pass through their middle states.
        for (qint64 t = 0; t < ms; t += 16) clock.advanceBy(16);
        settleFor(20);
    }
    // The engine clock's 2 s poll, once.
    void poll() {
        engineClock->advance(std::chrono::milliseconds(OnboardingController::kPollIntervalMs));
        settleFor(30);
    }
    QImage grab() { return window->screen()->grabWindow(window->winId()).toImage(); }
    void picture(const QString& name) {
        settleFor(150);
        const QString dir = screensArtifactsDir() + QStringLiteral("/onboarding");
        QDir().mkpath(dir);
        EXPECT_TRUE(grab().save(dir + u'/' + name + QStringLiteral(".png")));
    }
    // Clicks with the real pointer on the centre of the widget, so whatever lies on top there gets
    // it. The pause after the move lets the hover arrive before the press. The result is 0 only if
    // both commands ended with 0.
    int click(QWidget* widget) {
        const QPoint global = widget->mapToGlobal(widget->rect().center());
        const int moved = screensDesktop().xdotool({"mousemove", "--sync", std::to_string(global.x()), std::to_string(global.y())});
        settleFor(50);
        const int clicked = screensDesktop().xdotool({"click", "1"});
        settleFor(80);
        return moved | clicked;
    }

    UserDirsSandbox sandbox;
    LogCapture log;
    ManualUiClock clock;
    std::shared_ptr<ManualEngineClock> engineClock = std::make_shared<ManualEngineClock>();
    std::shared_ptr<PreferencesStore> store;
    std::shared_ptr<FakePermissions> permissions = std::make_shared<FakePermissions>();
    std::shared_ptr<ModelRegistry> registry = std::make_shared<ModelRegistry>();
    std::shared_ptr<ScriptedOnboarding> controller;
    std::unique_ptr<QWidget> window;
    // Owned by window, like snackBars; a second open() replaces the window and sets both pointers
    // anew.
    OnboardingHost* host = nullptr;
    SnackBarHost* snackBars = nullptr;
    QStringList calls;
    std::vector<std::shared_ptr<void>> held;
};

}  // namespace varnel::test
