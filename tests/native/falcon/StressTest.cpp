// Many registrations in a row on each back end: every one ends its thread
// and releases what it opened (the sanitizer build checks the leaks, the
// test's time limit the hangs).
#include "DesktopSession.h"
#include "FalconTestSupport.h"
#include "InputDevices.h"

#include <dirent.h>
#include <gtest/gtest.h>

using namespace varnel::test;

namespace {

int openDescriptors() {
    int n = 0;
    DIR* d = ::opendir("/proc/self/fd");
    while (d && ::readdir(d)) ++n;
    if (d) ::closedir(d);
    return n;
}

void churn() {
    const int before = openDescriptors();
    void* h = wrapper_hotkey_init(5, &PostRecorder::post);
    ASSERT_NE(h, nullptr);
    for (int i = 0; i < 1000; ++i) {
        ASSERT_EQ(wrapper_hotkey_register(h, i % 2 ? "ctrl+space" : "alt_r"), 0) << "run " << i;
        wrapper_hotkey_unregister(h);
    }
    wrapper_hotkey_free(h);
    for (int i = 0; i < 1000; ++i) {
        void* each = wrapper_hotkey_init(5, &PostRecorder::post);
        ASSERT_EQ(wrapper_hotkey_register(each, "f5"), 0) << "run " << i;
        wrapper_hotkey_free(each);
    }
    EXPECT_EQ(openDescriptors(), before);
    EXPECT_EQ(listenerSwitches(), -1);  // no listener thread is left
}

TEST(StressTest, ThousandRegistrationsOnEvdev) {
    InputDevices devices;
    devices.addKeyboard(0);
    devices.addKeyboard(1);
    ScopedEnv backend{"VARNEL_HOTKEY_BACKEND", "evdev"};
    ScopedEnv input{"VARNEL_INPUT_DIR", devices.inputDir().c_str()};
    ScopedEnv sysfs{"VARNEL_SYSFS_INPUT_DIR", devices.sysfsDir().c_str()};
    PostRecorder posts;
    StderrCapture err;
    churn();
}

TEST(StressTest, ThousandRegistrationsOnX11) {
    DesktopSession desktop(DesktopSession::Options{false, {}});
    ScopedEnv display{"DISPLAY", desktop.display().c_str()};
    ScopedEnv backend{"VARNEL_HOTKEY_BACKEND", "x11"};
    PostRecorder posts;
    StderrCapture err;
    churn();
}

}  // namespace
