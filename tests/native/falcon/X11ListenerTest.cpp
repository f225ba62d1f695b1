// The X11 listener on a desktop of its own (Xvfb + openbox), keys sent
// through XTest by xdotool.
#include "DesktopSession.h"
#include "DesktopTarget.h"
#include "FalconTestSupport.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>

using namespace varnel::test;

namespace {

using Values = std::vector<int64_t>;

class X11ListenerTest : public ::testing::Test {
protected:
    DesktopSession desktop;
    ScopedEnv display{"DISPLAY", desktop.display().c_str()};
    ScopedEnv backend{"VARNEL_HOTKEY_BACKEND", nullptr};
    ScopedEnv wayland{"WAYLAND_DISPLAY", nullptr};
    ScopedEnv session{"XDG_SESSION_TYPE", "x11"};
    PostRecorder posts;
    StderrCapture err;
    void* handle = nullptr;

    void SetUp() override {
        handle = wrapper_hotkey_init(9, &PostRecorder::post);
        ASSERT_NE(handle, nullptr);
    }
    void TearDown() override { wrapper_hotkey_free(handle); }
    void registerX11(const char* combination) {
        ASSERT_EQ(wrapper_hotkey_register(handle, combination), 0) << err.text();
        ASSERT_NE(err.text().find("Слушатель: X11 (XInput 2 raw keys, " + desktop.display() + ")"), std::string::npos);
    }
    void keys(const std::vector<std::string>& args) { ASSERT_EQ(desktop.xdotool(args), 0); }
};

TEST_F(X11ListenerTest, PressThenRelease) {
    registerX11("ctrl+space");
    keys({"keydown", "ctrl", "keydown", "space", "keyup", "space", "keyup", "ctrl"});
    EXPECT_EQ(posts.waitFor(2), (Values{1, 0}));
    EXPECT_EQ(posts.ports(), (Values{9, 9}));
}

TEST_F(X11ListenerTest, ControlShiftSpaceDoesNotFireControlSpace) {
    registerX11("ctrl+space");
    keys({"keydown", "ctrl", "keydown", "shift", "key", "space", "keyup", "shift", "key", "space", "keyup", "ctrl"});
    EXPECT_EQ(posts.waitFor(2), (Values{1, 0}));
}

TEST_F(X11ListenerTest, RightAltAloneAndReleasedWhileLeftAltIsHeld) {
    registerX11("alt_r");
    keys({"key", "Alt_R"});
    EXPECT_EQ(posts.waitFor(2), (Values{1, 0}));
    sleepMs(350);
    // X key codes = evdev codes + 8: left Alt 64, right Alt 108. xdotool
    // would let go of left Alt before pressing the right one.
    ASSERT_TRUE(desktop.fakeKeys({{64, true}, {108, true}}));
    EXPECT_EQ(posts.waitFor(3), (Values{1, 0, 1}));
    sleepMs(350);
    ASSERT_TRUE(desktop.fakeKeys({{108, false}, {64, false}}));
    EXPECT_EQ(posts.waitFor(4), (Values{1, 0, 1, 1}));
}

TEST_F(X11ListenerTest, TwoPressesWithin300MsGiveOneDown) {
    registerX11("space");
    keys({"key", "space", "key", "space"});
    EXPECT_EQ(posts.waitFor(2), (Values{1, 0}));
    EXPECT_TRUE(err.waitFor("[hotkey-linux] Debounce (down): "));
    sleepMs(350);
    keys({"key", "space"});
    EXPECT_EQ(posts.waitFor(4), (Values{1, 0, 1, 0}));
}

TEST_F(X11ListenerTest, ModifiersHeldAtRegistrationAreKnown) {
    // Control is down before the listener starts: read from the keymap.
    keys({"keydown", "ctrl"});
    registerX11("ctrl+space");
    keys({"key", "space", "keyup", "ctrl"});
    EXPECT_EQ(posts.waitFor(2), (Values{1, 0}));
}

TEST_F(X11ListenerTest, TheFocusedApplicationStillGetsEveryKey) {
    DesktopTarget target(desktop);
    registerX11("ctrl+alt+space");
    keys({"keydown", "ctrl", "keydown", "alt", "keydown", "space", "keyup", "space", "keyup", "alt", "keyup", "ctrl"});
    keys({"type", "hello"});
    EXPECT_EQ(posts.waitFor(2), (Values{1, 0}));
    ASSERT_TRUE(target.waitForLine("text hello")) << target.logFile();
    EXPECT_TRUE(target.waitForLine("key press key=0x20 mods=ctrl,alt repeat=0"));
    EXPECT_TRUE(target.waitForLine("key release key=0x20 mods=ctrl,alt repeat=0"));
    EXPECT_TRUE(target.waitForLine("key press key=0x1000021"));  // Control
    EXPECT_TRUE(target.waitForLine("key press key=0x1000023"));  // Alt
    EXPECT_EQ(target.text(), "hello");
}

// Another client holding the keyboard (an open menu, a virtual machine, a
// game) takes no key away from the listener: press and release both arrive,
// so push-to-talk ends when the key comes up.
TEST_F(X11ListenerTest, PressAndReleaseArriveWhileAnotherClientGrabsTheKeyboard) {
    registerX11("ctrl+space");
    Display* grabber = XOpenDisplay(desktop.display().c_str());
    ASSERT_NE(grabber, nullptr);
    ASSERT_EQ(XGrabKeyboard(grabber, DefaultRootWindow(grabber), False, GrabModeAsync, GrabModeAsync, CurrentTime),
              GrabSuccess);
    XSync(grabber, False);
    keys({"keydown", "ctrl", "keydown", "space"});
    EXPECT_EQ(posts.waitFor(1), (Values{1}));
    sleepMs(350);
    keys({"keyup", "space", "keyup", "ctrl"});
    EXPECT_EQ(posts.waitFor(2), (Values{1, 0}));
    XUngrabKeyboard(grabber, CurrentTime);
    XCloseDisplay(grabber);
}

// Control let go before Space ends the hold at once (Space's own release
// under no Control would not match ctrl+space); Space let go later is no
// second release. While the key stays down, no release is made up.
TEST_F(X11ListenerTest, ControlReleasedBeforeSpaceEndsTheHoldAtOnce) {
    registerX11("ctrl+space");
    keys({"keydown", "ctrl", "keydown", "space", "keyup", "ctrl"});
    EXPECT_EQ(posts.waitFor(2), (Values{1, 0}));
    keys({"keyup", "space"});
    sleepMs(350);
    keys({"keydown", "ctrl", "keydown", "space"});
    EXPECT_EQ(posts.waitFor(3), (Values{1, 0, 1}));
    sleepMs(2500);
    EXPECT_EQ(posts.values(), (Values{1, 0, 1}));
    keys({"keyup", "space", "keyup", "ctrl"});
    EXPECT_EQ(posts.waitFor(4), (Values{1, 0, 1, 0}));
    EXPECT_EQ(err.count("Клавиша отпущена без события"), 0) << err.text();
}

TEST_F(X11ListenerTest, AKeyHeldWhenTheConnectionIsLostIsReleased) {
    registerX11("space");
    keys({"keydown", "space"});
    EXPECT_EQ(posts.waitFor(1), (Values{1}));
    desktop.stopServer();
    EXPECT_TRUE(err.waitFor("[hotkey-linux] Слушатель остановлен при нажатой клавише — отпускание\n")) << err.text();
    EXPECT_EQ(posts.waitFor(2), (Values{1, 0}));
}

TEST_F(X11ListenerTest, LostConnectionEndsTheListenerNotTheProcess) {
    registerX11("space");
    desktop.stopServer();
    EXPECT_TRUE(err.waitFor("[hotkey-linux] Соединение с X-сервером потеряно — слушатель остановлен\n")) << err.text();
    EXPECT_TRUE(err.waitFor("[hotkey-linux] Event loop остановлен\n"));
    wrapper_hotkey_unregister(handle);
    EXPECT_TRUE(err.waitFor("[hotkey-linux] Хоткей отменён\n"));
    // Without a server the next registration has no access. (The stopped
    // server's display number is free again, and a test running beside this
    // one may start its own server on it: so ask a display no one serves.)
    ScopedEnv gone{"DISPLAY", ":64999"};
    EXPECT_EQ(wrapper_hotkey_register(handle, "space"), -2);
}

}  // namespace
