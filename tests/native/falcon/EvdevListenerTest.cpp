// The evdev listener on stand-in keyboards (named pipes fed with
// input_event records): matching, the modifier rules, debounce, hot-plug and
// unplug, several devices.
#include "FalconTestSupport.h"
#include "InputDevices.h"

#include <gtest/gtest.h>
#include <linux/input-event-codes.h>

using namespace varnel::test;

namespace {

using Values = std::vector<int64_t>;

class EvdevListenerTest : public ::testing::Test {
protected:
    InputDevices devices;
    ScopedEnv backend{"VARNEL_HOTKEY_BACKEND", "evdev"};
    ScopedEnv input{"VARNEL_INPUT_DIR", devices.inputDir().c_str()};
    ScopedEnv sysfs{"VARNEL_SYSFS_INPUT_DIR", devices.sysfsDir().c_str()};
    PostRecorder posts;
    StderrCapture err;
    void* handle = nullptr;

    void SetUp() override {
        devices.addKeyboard(0);
        handle = wrapper_hotkey_init(42, &PostRecorder::post);
        ASSERT_NE(handle, nullptr);
    }
    void TearDown() override { wrapper_hotkey_free(handle); }

    void registerAndConnect(const char* combination) {
        ASSERT_EQ(wrapper_hotkey_register(handle, combination), 0) << err.text();
        ASSERT_TRUE(devices.connect(0)) << err.text();
    }
    // Moves past the debounce window of the last passed-on event.
    static void pastDebounce() { sleepMs(350); }
};

TEST_F(EvdevListenerTest, PressAndReleaseArePostedAsIntegerMessages) {
    registerAndConnect("ctrl+space");
    devices.write(0, {{KEY_LEFTCTRL, 1}, {KEY_SPACE, 1}, {KEY_SPACE, 0}, {KEY_LEFTCTRL, 0}});
    EXPECT_EQ(posts.waitFor(2), (Values{1, 0}));
    EXPECT_EQ(posts.ports(), (Values{42, 42}));
    EXPECT_EQ(posts.kinds(), (std::vector<int32_t>{3, 3}));
    EXPECT_TRUE(err.waitFor("[hotkey-linux] KeyDown: keycode=49\n"));
    EXPECT_TRUE(err.waitFor("[hotkey-linux] KeyUp: keycode=49\n"));
    EXPECT_TRUE(err.waitFor("[hotkey-linux] Post: port=42, value=0, result=1\n"));
}

TEST_F(EvdevListenerTest, ExtraModifierDoesNotMatch) {
    registerAndConnect("ctrl+space");
    // Control+Shift+Space first, then Control+Space: only the second fires.
    devices.write(0, {{KEY_LEFTCTRL, 1}, {KEY_LEFTSHIFT, 1}, {KEY_SPACE, 1}, {KEY_SPACE, 0}, {KEY_LEFTSHIFT, 0},
                      {KEY_RIGHTCTRL, 1}, {KEY_SPACE, 1}, {KEY_SPACE, 0}, {KEY_LEFTCTRL, 0}, {KEY_RIGHTCTRL, 0}});
    EXPECT_EQ(posts.waitFor(2), (Values{1, 0}));
    // Caps Lock does not take part.
    pastDebounce();
    devices.write(0, {{KEY_CAPSLOCK, 1}, {KEY_LEFTCTRL, 1}, {KEY_SPACE, 1}, {KEY_SPACE, 0}, {KEY_LEFTCTRL, 0}});
    EXPECT_EQ(posts.waitFor(4), (Values{1, 0, 1, 0}));
}

// Letting go of any key of a held combination ends the hold at once (a
// modifier first, or the key itself); the other keys' releases then are no
// second release. Another modifier's release changes nothing.
TEST_F(EvdevListenerTest, TheReleaseOfAnyKeyOfTheCombinationEndsTheHold) {
    registerAndConnect("ctrl+alt+space");
    // Another modifier pressed and let go meanwhile changes nothing.
    devices.write(0, {{KEY_LEFTCTRL, 1}, {KEY_LEFTALT, 1}, {KEY_SPACE, 1}, {KEY_RIGHTSHIFT, 1}, {KEY_RIGHTSHIFT, 0}});
    EXPECT_EQ(posts.waitFor(1), (Values{1}));
    devices.write(0, {{KEY_LEFTALT, 0}});  // Space and Control still down
    EXPECT_EQ(posts.waitFor(2), (Values{1, 0}));
    devices.write(0, {{KEY_LEFTCTRL, 0}, {KEY_SPACE, 0}});
    pastDebounce();
    // Space first, under both modifiers.
    devices.write(0, {{KEY_LEFTCTRL, 1}, {KEY_LEFTALT, 1}, {KEY_SPACE, 1}, {KEY_SPACE, 0}});
    EXPECT_EQ(posts.waitFor(4), (Values{1, 0, 1, 0}));
    devices.write(0, {{KEY_LEFTALT, 0}, {KEY_LEFTCTRL, 0}});
    pastDebounce();
    // Control first, Space and Alt still down.
    devices.write(0, {{KEY_LEFTCTRL, 1}, {KEY_LEFTALT, 1}, {KEY_SPACE, 1}, {KEY_LEFTCTRL, 0}});
    EXPECT_EQ(posts.waitFor(6), (Values{1, 0, 1, 0, 1, 0}));
    devices.write(0, {{KEY_SPACE, 0}, {KEY_LEFTALT, 0}});
    EXPECT_FALSE(err.waitFor("Клавиша отпущена без события", 0)) << err.text();
}

// A keyboard unplugged while its key is down never sends the release: the
// listener finds the key up and releases it.
TEST_F(EvdevListenerTest, AKeyHeldOnAnUnpluggedKeyboardIsReleased) {
    registerAndConnect("space");
    devices.write(0, {{KEY_SPACE, 1}});
    EXPECT_EQ(posts.waitFor(1), (Values{1}));
    // Held: the check finds it down and makes no release up.
    sleepMs(2500);
    EXPECT_EQ(posts.values(), (Values{1}));
    devices.closeWriter(0);
    ASSERT_TRUE(err.waitFor("Клавиатура отключена: " + devices.inputDir() + "/event0\n")) << err.text();
    EXPECT_EQ(posts.waitFor(2), (Values{1, 0}));
}

TEST_F(EvdevListenerTest, RightAltAloneAndReleasedWhileLeftAltIsHeld) {
    registerAndConnect("alt_r");
    devices.write(0, {{KEY_RIGHTALT, 1}, {KEY_RIGHTALT, 0}});
    EXPECT_EQ(posts.waitFor(2), (Values{1, 0}));
    pastDebounce();
    // Left Alt held: releasing the right one still shows Option, so it is
    // reported as a down; left Alt itself never matches.
    devices.write(0, {{KEY_LEFTALT, 1}, {KEY_RIGHTALT, 1}});
    EXPECT_EQ(posts.waitFor(3), (Values{1, 0, 1}));
    pastDebounce();
    devices.write(0, {{KEY_RIGHTALT, 0}, {KEY_LEFTALT, 0}});
    EXPECT_EQ(posts.waitFor(4), (Values{1, 0, 1, 1}));
    pastDebounce();
    devices.write(0, {{KEY_RIGHTALT, 1}, {KEY_RIGHTALT, 0}});
    EXPECT_EQ(posts.waitFor(6), (Values{1, 0, 1, 1, 1, 0}));
}

TEST_F(EvdevListenerTest, ModifierFlagsAreIgnoredForAModifierKey) {
    registerAndConnect("shift+alt_r");
    devices.write(0, {{KEY_RIGHTALT, 1}, {KEY_RIGHTALT, 0}});
    EXPECT_EQ(posts.waitFor(2), (Values{1, 0}));
}

TEST_F(EvdevListenerTest, TwoPressesWithin300MsGiveOneDownAndOneUp) {
    registerAndConnect("space");
    devices.write(0, {{KEY_SPACE, 1}, {KEY_SPACE, 0}, {KEY_SPACE, 1}, {KEY_SPACE, 0}});
    EXPECT_EQ(posts.waitFor(2), (Values{1, 0}));
    EXPECT_TRUE(err.waitFor("[hotkey-linux] Debounce (down): "));
    EXPECT_TRUE(err.waitFor("[hotkey-linux] Debounce (up): "));
    pastDebounce();
    devices.write(0, {{KEY_SPACE, 1}});
    EXPECT_EQ(posts.waitFor(3), (Values{1, 0, 1}));
}

// Holding a toggle combination a little long repeats its key: a repeat is
// never a new press (which would stop the dictation it just started), for
// the main key as for a modifier.
TEST_F(EvdevListenerTest, AutoRepeatIsNeverANewPress) {
    registerAndConnect("ctrl+alt+space");
    devices.write(0, {{KEY_LEFTCTRL, 1}, {KEY_LEFTALT, 1}, {KEY_SPACE, 1}});
    EXPECT_EQ(posts.waitFor(1), (Values{1}));
    // Repeats at the usual rate, well past the debounce window.
    for (int i = 0; i < 12; ++i) {
        sleepMs(50);
        devices.write(0, {{KEY_SPACE, 2}});
    }
    ASSERT_TRUE(devices.waitDrained(0));
    devices.write(0, {{KEY_SPACE, 0}, {KEY_LEFTALT, 0}, {KEY_LEFTCTRL, 0}});
    EXPECT_EQ(posts.waitFor(2), (Values{1, 0}));
    sleepMs(100);
    EXPECT_EQ(posts.values(), (Values{1, 0}));

    // A new registration opens the node again while the writer stays: no
    // reconnect, which would close the writer and so unplug the stand-in
    // keyboard whenever the listener saw the end of file first.
    ASSERT_EQ(wrapper_hotkey_register(handle, "ctrl_l"), 0);
    ASSERT_TRUE(devices.readerPresent(0));
    pastDebounce();
    devices.write(0, {{KEY_LEFTCTRL, 1}});
    EXPECT_EQ(posts.waitFor(3), (Values{1, 0, 1}));
    pastDebounce();
    devices.write(0, {{KEY_LEFTCTRL, 2}, {KEY_LEFTCTRL, 0}});
    EXPECT_EQ(posts.waitFor(4), (Values{1, 0, 1, 0}));
}

TEST_F(EvdevListenerTest, ModifierOnOneDeviceAndKeyOnAnother) {
    devices.addKeyboard(1, "Second keyboard");
    registerAndConnect("ctrl+space");
    ASSERT_TRUE(devices.connect(1));
    devices.key(0, KEY_LEFTCTRL, 1);
    ASSERT_TRUE(devices.waitDrained(0));
    devices.write(1, {{KEY_SPACE, 1}, {KEY_SPACE, 0}});
    EXPECT_EQ(posts.waitFor(2), (Values{1, 0}));
}

TEST_F(EvdevListenerTest, KeyboardPluggedInAfterRegister) {
    registerAndConnect("space");
    devices.addKeyboard(7, "Plugged later");
    ASSERT_TRUE(devices.connect(7)) << "the new node was never opened: " << err.text();
    devices.write(7, {{KEY_SPACE, 1}, {KEY_SPACE, 0}});
    EXPECT_EQ(posts.waitFor(2), (Values{1, 0}));
    EXPECT_TRUE(err.waitFor("Клавиатура подключена: " + devices.inputDir() + "/event7\n"));
}

TEST_F(EvdevListenerTest, UnpluggedKeyboardIsDroppedWithoutABusyLoop) {
    devices.addKeyboard(1, "Second keyboard");
    registerAndConnect("space");
    ASSERT_TRUE(devices.connect(1));
    // A closed writer is an unplug: end of file drops the node.
    devices.closeWriter(0);
    ASSERT_TRUE(err.waitFor("Клавиатура отключена: " + devices.inputDir() + "/event0\n")) << err.text();
    // A removed node is dropped too.
    devices.remove(1);
    ASSERT_TRUE(err.waitFor("Клавиатура отключена: " + devices.inputDir() + "/event1\n")) << err.text();
    // The listener sleeps in poll() rather than spinning on a dead node.
    const long before = listenerSwitches();
    ASSERT_GE(before, 0);
    sleepMs(300);
    EXPECT_LT(listenerSwitches() - before, 5);
    // And still serves a keyboard plugged in afterwards.
    devices.addKeyboard(2);
    ASSERT_TRUE(devices.connect(2));
    devices.write(2, {{KEY_SPACE, 1}, {KEY_SPACE, 0}});
    EXPECT_EQ(posts.waitFor(2), (Values{1, 0}));
}

TEST_F(EvdevListenerTest, NodeWithoutKeyBitsIsIgnored) {
    devices.addDevice(3, "Stand-in mouse", "0");
    devices.addDevice(4, "Power button", "10000000000000 0");
    registerAndConnect("space");
    // The folder was read during the registration: only event0 is open.
    EXPECT_FALSE(devices.readerPresent(3));
    EXPECT_FALSE(devices.readerPresent(4));
    EXPECT_TRUE(devices.readerPresent(0));
}

TEST_F(EvdevListenerTest, NullCombinationKeepsTheRegistrationAndAParseFailureRemovesIt) {
    registerAndConnect("space");
    devices.write(0, {{KEY_SPACE, 1}, {KEY_SPACE, 0}});
    EXPECT_EQ(posts.waitFor(2), (Values{1, 0}));
    EXPECT_EQ(wrapper_hotkey_register(handle, nullptr), -1);
    pastDebounce();
    devices.write(0, {{KEY_SPACE, 1}, {KEY_SPACE, 0}});
    EXPECT_EQ(posts.waitFor(4), (Values{1, 0, 1, 0}));
    EXPECT_EQ(wrapper_hotkey_register(handle, "ctrl+"), -1);
    // The listener is gone: it let go of the node.
    EXPECT_FALSE(devices.readerPresent(0));
    EXPECT_TRUE(err.waitFor("[hotkey-linux] Event loop thread завершён\n"));
}

TEST_F(EvdevListenerTest, UnregisterLeavesTheHandleReusable) {
    registerAndConnect("space");
    wrapper_hotkey_unregister(handle);
    EXPECT_TRUE(err.waitFor("[hotkey-linux] Хоткей отменён\n"));
    EXPECT_FALSE(devices.readerPresent(0));
    devices.closeWriter(0);
    registerAndConnect("space");
    devices.write(0, {{KEY_SPACE, 1}, {KEY_SPACE, 0}});
    EXPECT_EQ(posts.waitFor(2), (Values{1, 0}));
}

}  // namespace
