// Entry point of the screens' desktop tests: a desktop of their own and a
// private session bus first, then one QApplication on that display (xcb),
// so the windows are real windows under a window manager and the
// desktop-portal stand-in is the only portal the application can reach.
#include "ScreensDesktop.h"
#include "core/startup/AppLifecycle.h"
#include "support/TestSupport.h"

#include <QApplication>
#include <QCursor>
#include <QWidget>
#include <QFile>
#include <QThread>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace varnel::test {

namespace {
std::unique_ptr<DesktopSession> gDesktop;
QString gBusAddress;
}  // namespace

DesktopSession& screensDesktop() { return *gDesktop; }
QString screensBusAddress() { return gBusAddress; }

int clickWidgetCentre(QWidget* widget) {
    const QPoint global = widget->mapToGlobal(widget->rect().center());
    const int moved = QCursor::pos() == global
                          ? 0
                          : gDesktop->xdotool({"mousemove", "--sync", std::to_string(global.x()), std::to_string(global.y())});
    settleFor(50);
    return moved | gDesktop->xdotool({"click", "1"});
}

}  // namespace varnel::test

int main(int argc, char** argv) {
    using namespace varnel::test;
    keepAlsaPluginsLoaded();
    gDesktop = std::make_unique<DesktopSession>();
    const std::string busLog = gDesktop->scratchDir() + "/session-bus.txt";
    ChildProcess bus({"dbus-daemon", "--session", "--nofork", "--print-address=1"}, ChildProcess::Options{{}, {}, busLog});
    for (int i = 0; i < 200 && gBusAddress.isEmpty(); ++i) {
        QFile f(QString::fromStdString(busLog));
        if (f.open(QIODevice::ReadOnly)) {
            const QString line = QString::fromUtf8(f.readLine()).trimmed();
            if (line.startsWith(QStringLiteral("unix:"))) gBusAddress = line;
        }
        if (gBusAddress.isEmpty()) QThread::msleep(50);
    }
    if (gBusAddress.isEmpty()) {
        std::fprintf(stderr, "the private session bus did not start (dbus-daemon)\n");
        return 1;
    }
    setenv("DBUS_SESSION_BUS_ADDRESS", gBusAddress.toUtf8().constData(), 1);
    setenv("DISPLAY", gDesktop->display().c_str(), 1);
    unsetenv("XAUTHORITY");
    unsetenv("XDG_CURRENT_DESKTOP");
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    int status = 0;
    {
        QApplication app(argc, argv);
        ::testing::InitGoogleMock(&argc, argv);
        status = RUN_ALL_TESTS();
    }
    bus.stop();
    gDesktop.reset();
    return varnel::AppLifecycle::finishStatics(status);
}
