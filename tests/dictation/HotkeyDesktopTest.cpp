// The hotkey from the key to the paste request: the real libfalcon on a
// desktop of its own (keys by xdotool), registered by the registration gate,
// the hotkey service and the real overlay service on a window channel whose
// shell side records every call. The dictation answers at once with a
// scripted text.
#include "DesktopSession.h"
#include "HotkeyTestSupport.h"
#include "core/Async.h"
#include "core/settings/EncryptedPreferences.h"
#include "core/settings/PreferencesStore.h"
#include "core/settings/SettingsService.h"
#include "dictation/AutoPasteService.h"
#include "dictation/HotkeyRegisterGate.h"
#include "dictation/HotkeyService.h"
#include "dictation/OverlayPresentationPort.h"
#include "dictation/OverlayService.h"
#include "platform/MethodChannel.h"
#include "platform/linux/LinuxHotkey.h"
#include "platform/linux/LinuxNativeLoader.h"
#include "runtime/FfiLoader.h"
#include "support/LogCapture.h"
#include "support/TestSupport.h"

#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <X11/Xlib.h>

using namespace varnel;
using namespace varnel::test;

namespace {

const QString kWindow = QStringLiteral("com.varnel.app/window");

// A key press travels from xdotool through the port to the service, which drives the dictation and
// the overlay. What comes out is read from the window channel, whose handler fills shell and
// pastes.
struct HotkeyDesktopTest : ::testing::Test {
    UserDirsSandbox sandbox;
    DesktopSession desktop;
    EnvGuard env;
    LogCapture log;
    QTemporaryDir runtime;
    // Method names in the order they were called, so comparing two positions tells which call came
    // first.
    QStringList shell;
    QList<QVariantMap> pastes;
    std::shared_ptr<PreferencesStore> prefs = std::make_shared<PreferencesStore>(sandbox.path(QStringLiteral("prefs.json")));
    std::shared_ptr<SettingsService> settings =
        std::make_shared<SettingsService>(prefs, std::make_shared<EncryptedPreferences>(prefs, nullptr));
    std::shared_ptr<AutoPasteService> autoPaste = std::make_shared<AutoPasteService>();
    std::shared_ptr<OverlayService> overlay = std::make_shared<OverlayService>();
    std::shared_ptr<ManualDictation> dictation = std::make_shared<ManualDictation>();
    std::shared_ptr<LinuxHotkey> port;
    std::shared_ptr<HotkeyService> service = std::make_shared<HotkeyService>();

    // The environment is switched to the test's own X display before the port is created, and
    // WAYLAND_DISPLAY is removed so that the session reads as plain X11. The window handler is in
    // place before the overlay starts, so no call from its init is missed.
    void SetUp() override {
        env.set("DISPLAY", QString::fromStdString(desktop.display()));
        env.unset("WAYLAND_DISPLAY");
        env.set("XDG_SESSION_TYPE", QStringLiteral("x11"));
        MethodChannel::setPlatformHandler(kWindow, [this](const QString& method, const QVariant& arguments) {
            shell << method;
            if (method == QLatin1String("finishRecordingAndPaste")) pastes << arguments.toMap();
            return readyFuture(QVariant());
        });
        overlay->attachPresentationPort(std::make_shared<OverlayPresentationPort>());
        awaitFuture(overlay->init());
        awaitFuture(autoPaste->init(nullptr, settings));
        port = std::make_shared<LinuxHotkey>(std::make_shared<FfiLoader>(
            std::make_shared<LinuxNativeLoader>(), RuntimePathResolver(runtime.path(), buildDir() + QStringLiteral("/assets/"))));
        // A failed assertion here skips the test body, but TearDown still runs.
        ASSERT_TRUE(port->isSupported()) << log.text().toStdString();
        service->setAutoPasteService(autoPaste);
        // Set before the service receives the dictation, so that the first stop already has a text
        // to give.
        dictation->autoComplete = true;
        dictation->nextFinal = QStringLiteral("scripted dictation text");
        awaitFuture(service->init(dictation, port, overlay));
        service->setOnboardingCompleted(true);
    }
    // The service goes before the overlay it was given. The handler is removed last, so calls made
    // while disposing still have a receiver, and it must be removed because it captures this
    // fixture.
    void TearDown() override {
        awaitFuture(service->dispose());
        awaitFuture(overlay->dispose());
        MethodChannel::setPlatformHandler(kWindow, {});
    }

    // The mode reaches the gate only through the preferences, so the write is awaited before the
    // gate runs. The mode also decides the combination: the tests find alt_r for push-to-talk and
    // ctrl+alt+space for toggle.
    bool register_(HotkeyActivationMode mode) {
        awaitFuture(prefs->setString(QStringLiteral("hotkey.activation_mode"), enumId(mode)));
        return awaitFuture(HotkeyRegisterGate::run(port, service, std::make_shared<FixedPermissions>(), prefs));
    }
    // Events are processed while waiting, so work queued to the test's thread can run. A plain
    // sleep would block it.
    static bool waitFor(const std::function<bool()>& condition) { return QTest::qWaitFor(condition, 15000); }
};

TEST_F(HotkeyDesktopTest, HoldingRightAltRecordsAndReleasingItPastesTheText) {
    ASSERT_TRUE(register_(HotkeyActivationMode::pushToTalk)) << log.text().toStdString();
    EXPECT_EQ(service->currentCombination(), QStringLiteral("alt_r"));

    ASSERT_EQ(desktop.xdotool({"keydown", "Alt_R"}), 0);
    // Waits for the waveform feed as well as the recording, so that the key is not released while
    // the start is still under way.
    ASSERT_TRUE(waitFor([&] { return dictation->recording && service->hasWaveformFeed(); })) << log.text().toStdString();
    EXPECT_TRUE(overlay->isInOverlayMode());
    EXPECT_TRUE(shell.contains(QStringLiteral("showRecordingOverlay")));
    EXPECT_TRUE(pastes.isEmpty());

    ASSERT_EQ(desktop.xdotool({"keyup", "Alt_R"}), 0);
    ASSERT_TRUE(waitFor([&] { return !pastes.isEmpty(); })) << log.text().toStdString();
    EXPECT_EQ(pastes.first().value(QStringLiteral("text")), QStringLiteral("scripted dictation text"));
    // The whole list is compared, which pins the order: the held flag and the source are set
    // before the start, and the flag is dropped before the stop.
    EXPECT_EQ(dictation->calls, (QStringList{QStringLiteral("held=true"), QStringLiteral("source=mic"), QStringLiteral("start"),
                                             QStringLiteral("held=false"), QStringLiteral("stop")}));
    EXPECT_LT(shell.indexOf(QStringLiteral("showOverlayProcessing")), shell.indexOf(QStringLiteral("finishRecordingAndPaste")));
    // The overlay may leave its mode only after the paste request was seen, so this is awaited,
    // not read once.
    EXPECT_TRUE(waitFor([&] { return !overlay->isInOverlayMode(); }));
}

// An open menu, a virtual machine or a game holds the keyboard: the
// push-to-talk key still starts the recording, and its release still ends
// it (a lost release would leave the recording running).
TEST_F(HotkeyDesktopTest, PushToTalkWorksWhileAnotherProgramGrabsTheKeyboard) {
    ASSERT_TRUE(register_(HotkeyActivationMode::pushToTalk)) << log.text().toStdString();
    // A second X connection, owned by the test, plays the other program.
    Display* grabber = XOpenDisplay(desktop.display().c_str());
    ASSERT_NE(grabber, nullptr);
    // Without a successful grab the test would prove nothing. XSync then returns once the server
    // has handled this connection's requests, so the grab is in force before the key goes down.
    ASSERT_EQ(XGrabKeyboard(grabber, DefaultRootWindow(grabber), False, GrabModeAsync, GrabModeAsync, CurrentTime),
              GrabSuccess);
    XSync(grabber, False);
    ASSERT_EQ(desktop.xdotool({"keydown", "Alt_R"}), 0);
    // The waits under the grab are EXPECTs, so a timeout still goes on to the key release and to
    // the ungrab below.
    EXPECT_TRUE(waitFor([&] { return dictation->recording; })) << log.text().toStdString();
    QTest::qWait(350);
    ASSERT_EQ(desktop.xdotool({"keyup", "Alt_R"}), 0);
    EXPECT_TRUE(waitFor([&] { return !pastes.isEmpty(); })) << log.text().toStdString();
    EXPECT_EQ(dictation->calls.count(QStringLiteral("stop")), 1);
    XUngrabKeyboard(grabber, CurrentTime);
    XCloseDisplay(grabber);
}

TEST_F(HotkeyDesktopTest, TwoTogglePressesRecordThenPasteTheText) {
    ASSERT_TRUE(register_(HotkeyActivationMode::toggle)) << log.text().toStdString();
    EXPECT_EQ(service->currentCombination(), QStringLiteral("ctrl+alt+space"));

    // "key" sends press and release in one go, so the release has already been sent when the
    // recording is checked.
    ASSERT_EQ(desktop.xdotool({"key", "ctrl+alt+space"}), 0);
    ASSERT_TRUE(waitFor([&] { return dictation->recording && service->hasWaveformFeed(); })) << log.text().toStdString();
    EXPECT_TRUE(shell.contains(QStringLiteral("showRecordingOverlay")));
    // The release of a toggle press changes nothing.
    QTest::qWait(200);
    EXPECT_TRUE(dictation->recording);
    EXPECT_TRUE(pastes.isEmpty());

    // The library drops a repeat of one direction within 300 ms.
    QTest::qWait(400);
    // The two waits put at least 600 ms between the presses, well over the library's limit.
    ASSERT_EQ(desktop.xdotool({"key", "ctrl+alt+space"}), 0);
    ASSERT_TRUE(waitFor([&] { return !pastes.isEmpty(); })) << log.text().toStdString();
    EXPECT_EQ(pastes.first().value(QStringLiteral("text")), QStringLiteral("scripted dictation text"));
    // One start and one stop show that the second press ended the running dictation and did not
    // begin another.
    EXPECT_EQ(dictation->calls.count(QStringLiteral("start")), 1);
    EXPECT_EQ(dictation->calls.count(QStringLiteral("stop")), 1);
}

}  // namespace
