// The back-end choice: X11 in an X11 session, evdev elsewhere (only evdev
// on Wayland), no access at all without either.
#include "DesktopSession.h"
#include "FalconTestSupport.h"
#include "InputDevices.h"

#include <gtest/gtest.h>
#include <linux/input-event-codes.h>

using namespace varnel::test;

namespace {

// Compared in full with the handle's last error and, after the "ОШИБКА" prefix, with the console
// line, so a change of the library's wording has to be made here too.
const std::string kNoAccess =
    "Нет доступа к клавиатуре (Accessibility): нужна X11-сессия с XInput 2 или чтение /dev/input/event* "
    "(группа input и повторный вход в систему).";

// Member order matters: devices comes first because the guards below take its folder paths, and it
// is destroyed after they have put the environment back. The forced back end and WAYLAND_DISPLAY
// are unset so that the desktop running the tests does not influence the choice; each test sets
// the display and session type it needs.
struct AccessTest : ::testing::Test {
    InputDevices devices;
    ScopedEnv backend{"VARNEL_HOTKEY_BACKEND", nullptr};
    ScopedEnv input{"VARNEL_INPUT_DIR", devices.inputDir().c_str()};
    ScopedEnv sysfs{"VARNEL_SYSFS_INPUT_DIR", devices.sysfsDir().c_str()};
    ScopedEnv wayland{"WAYLAND_DISPLAY", nullptr};
    PostRecorder posts;
    StderrCapture err;
};

TEST_F(AccessTest, NoDisplayAndNoKeyboardMeansNoAccess) {
    ScopedEnv display{"DISPLAY", nullptr};
    ScopedEnv session{"XDG_SESSION_TYPE", nullptr};
    EXPECT_EQ(wrapper_hotkey_check_permission(), 0);
    EXPECT_EQ(wrapper_hotkey_request_permission(), 1);
    // Init still gives a usable handle without access; the failure shows at registration, as -2,
    // and its text is read from that handle.
    void* h = wrapper_hotkey_init(1, &PostRecorder::post);
    EXPECT_NE(err.text().find("[hotkey-linux] Accessibility permission DENIED\n"), std::string::npos);
    EXPECT_EQ(wrapper_hotkey_register(h, "ctrl+space"), -2);
    // Fatal on purpose: the next line builds a std::string from the pointer, which must not be
    // null.
    ASSERT_NE(wrapper_hotkey_last_error(h), nullptr);
    EXPECT_EQ(std::string(wrapper_hotkey_last_error(h)), kNoAccess);
    EXPECT_NE(err.text().find("[hotkey-linux] ОШИБКА: " + kNoAccess + "\n"), std::string::npos);
    // The gate recognises an access failure by this word, in any case.
    EXPECT_NE(kNoAccess.find("Accessibility"), std::string::npos);
    wrapper_hotkey_free(h);
}

// A quiet console gets the warnings and errors only; every line again once
// the host turns it back.
TEST_F(AccessTest, QuietConsoleKeepsOnlyWarningsAndErrors) {
    ScopedEnv display{"DISPLAY", nullptr};
    ScopedEnv session{"XDG_SESSION_TYPE", nullptr};
    // The switch takes no handle and so outlives this one; it is turned back below, before the
    // comparisons, so that later output is complete again.
    wrapper_hotkey_set_console_quiet(1);
    void* h = wrapper_hotkey_init(1, &PostRecorder::post);
    // An unknown key gives -1, unlike the -2 for missing access, even though there is no keyboard
    // yet.
    EXPECT_EQ(wrapper_hotkey_register(h, "ctrl+nosuchkey"), -1);
    // With a keyboard present the next registration succeeds, and the exact comparison below
    // proves that it, the unregistering and the freeing printed nothing.
    devices.addKeyboard(0);
    EXPECT_EQ(wrapper_hotkey_register(h, "space"), 0);
    wrapper_hotkey_unregister(h);
    wrapper_hotkey_free(h);
    wrapper_hotkey_set_console_quiet(0);
    const std::string quiet = err.text();
    EXPECT_EQ(quiet,
              "[hotkey-linux] Accessibility permission DENIED\n"
              "[hotkey-linux] XInput 2 / evdev не будет получать события.\n"
              "[hotkey-linux] UI покажет карточку с deep-link на Accessibility.\n"
              "[hotkey-linux] Неизвестная клавиша: \"nosuchkey\"\n"
              "[hotkey-linux] ОШИБКА: Неизвестная клавиша \"nosuchkey\"\n");
    void* verbose = wrapper_hotkey_init(1, &PostRecorder::post);
    // The search starts at the end of the quiet text, so only a line printed after the switch was
    // turned back can match.
    EXPECT_NE(err.text().find("[hotkey-linux] Инициализирован\n", quiet.size()), std::string::npos);
    wrapper_hotkey_free(verbose);
}

TEST_F(AccessTest, WaylandSessionUsesOnlyEvdev) {
    DesktopSession desktop(DesktopSession::Options{false, {}});
    ScopedEnv display{"DISPLAY", desktop.display().c_str()};
    ScopedEnv session{"XDG_SESSION_TYPE", "wayland"};
    // A working X server (XWayland's stand-in) is not used on Wayland.
    EXPECT_EQ(wrapper_hotkey_check_permission(), 0);
    void* h = wrapper_hotkey_init(1, &PostRecorder::post);
    EXPECT_EQ(wrapper_hotkey_register(h, "space"), -2);

    // The same handle is used again: a registration refused for lack of access can succeed once a
    // keyboard appears.
    devices.addKeyboard(0);
    EXPECT_EQ(wrapper_hotkey_check_permission(), 1);
    ASSERT_EQ(wrapper_hotkey_register(h, "space"), 0);
    EXPECT_NE(err.text().find("Слушатель: evdev (" + devices.inputDir() + ", клавиатур: 1)"), std::string::npos);
    ASSERT_TRUE(devices.connect(0));
    devices.write(0, {{KEY_SPACE, 1}, {KEY_SPACE, 0}});
    EXPECT_EQ(posts.waitFor(2), (std::vector<int64_t>{1, 0}));
    wrapper_hotkey_free(h);
}

TEST_F(AccessTest, X11SessionPrefersX11AndFallsBackToEvdev) {
    ScopedEnv session{"XDG_SESSION_TYPE", "x11"};
    // The keyboard is there for both halves, so X11 is chosen first by preference and not because
    // evdev had nothing to read.
    devices.addKeyboard(0);
    {
        // The inner scope ends this X server and restores DISPLAY before the fallback half sets a
        // display of its own.
        DesktopSession desktop(DesktopSession::Options{false, {}});
        ScopedEnv display{"DISPLAY", desktop.display().c_str()};
        void* h = wrapper_hotkey_init(1, &PostRecorder::post);
        ASSERT_EQ(wrapper_hotkey_register(h, "space"), 0);
        EXPECT_NE(err.text().find("Слушатель: X11"), std::string::npos);
        // No reader on the node shows that evdev was not opened alongside X11.
        EXPECT_FALSE(devices.readerPresent(0));
        wrapper_hotkey_free(h);
    }
    // A display that does not open: evdev serves.
    ScopedEnv display{"DISPLAY", ":987654"};
    EXPECT_EQ(wrapper_hotkey_check_permission(), 1);
    void* h = wrapper_hotkey_init(1, &PostRecorder::post);
    ASSERT_EQ(wrapper_hotkey_register(h, "space"), 0);
    EXPECT_TRUE(devices.readerPresent(0));
    wrapper_hotkey_free(h);
}

TEST_F(AccessTest, ForcedBackEndIsTheOnlyOneTried) {
    ScopedEnv display{"DISPLAY", ":987654"};
    ScopedEnv forced{"VARNEL_HOTKEY_BACKEND", "x11"};
    // Evdev could serve this keyboard, as the fallback test above shows, so the refusals below
    // come from the forced choice alone.
    devices.addKeyboard(0);
    EXPECT_EQ(wrapper_hotkey_check_permission(), 0);
    void* h = wrapper_hotkey_init(1, &PostRecorder::post);
    EXPECT_EQ(wrapper_hotkey_register(h, "space"), -2);
    wrapper_hotkey_free(h);
}

}  // namespace
