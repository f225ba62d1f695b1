// The active window's title from _NET_ACTIVE_WINDOW on a real X server
// (the private Xvfb of the test run).
#include "core/Async.h"
#include "platform/linux/LinuxActiveWindow.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

using namespace varnel;

namespace {

QString testDisplay() { return qEnvironmentVariable("VARNEL_TEST_DISPLAY"); }

TEST(LinuxActiveWindowTest, ReadsTheTitleOfTheActiveWindow) {
    const QString displayName = testDisplay();
    ASSERT_FALSE(displayName.isEmpty()) << "VARNEL_TEST_DISPLAY must name the test run's Xvfb";
    Display* dpy = XOpenDisplay(displayName.toLocal8Bit().constData());
    ASSERT_NE(dpy, nullptr) << "cannot open " << displayName.toStdString();
    const Window root = DefaultRootWindow(dpy);
    const Atom active = XInternAtom(dpy, "_NET_ACTIVE_WINDOW", False);
    // Without a window manager nothing publishes the active window.
    XDeleteProperty(dpy, root, active);
    XSync(dpy, False);
    EXPECT_EQ(LinuxActiveWindow::queryTitle(displayName), std::nullopt);

    // Play the window manager: one window with a UTF-8 title, made active.
    const Window w = XCreateSimpleWindow(dpy, root, 0, 0, 10, 10, 0, 0, 0);
    const QByteArray title = QStringLiteral("Заметки — редактор").toUtf8();
    XChangeProperty(dpy, w, XInternAtom(dpy, "_NET_WM_NAME", False), XInternAtom(dpy, "UTF8_STRING", False), 8,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(title.constData()), title.size());
    long id = static_cast<long>(w);
    XChangeProperty(dpy, root, active, XA_WINDOW, 32, PropModeReplace, reinterpret_cast<unsigned char*>(&id), 1);
    XSync(dpy, False);
    LinuxActiveWindow port(displayName);
    EXPECT_EQ(awaitFuture(port.getActiveWindowTitle(), 5000), QStringLiteral("Заметки — редактор"));

    // An active window that no longer exists gives none, not a crash.
    XDestroyWindow(dpy, w);
    XSync(dpy, False);
    EXPECT_EQ(LinuxActiveWindow::queryTitle(displayName), std::nullopt);
    XDeleteProperty(dpy, root, active);
    XCloseDisplay(dpy);
}

TEST(LinuxActiveWindowTest, NoDisplayGivesNone) {
    EXPECT_EQ(LinuxActiveWindow::queryTitle(QStringLiteral(":987654")), std::nullopt);
}

}  // namespace
