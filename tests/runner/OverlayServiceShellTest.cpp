// App's overlay service over the real shell on a desktop of its own (Xvfb +
// openbox, the fixture's target field in front): the timer reaches the
// pill, clicks on its controls come back as the shell's callbacks, the main
// window's state hides and re-shows the pill, and the shell's quit request
// runs the installed quit.
#include "AppDelegate.h"
#include "DesktopSession.h"
#include "DesktopTarget.h"
#include "MainWindowShell.h"
#include "PermissionsHandler.h"
#include "PillOverlayPanel.h"
#include "core/Async.h"
#include "app/AppStartup.h"
#include "dictation/OverlayPresentationPort.h"
#include "dictation/OverlayService.h"
#include "screens/MainWindow.h"
#include "support/LogCapture.h"
#include "support/TestSupport.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QPixmap>
#include <QProcess>
#include <QScreen>
#include <QTest>
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>

using namespace varnel;
using namespace varnel::test;

namespace {

DesktopSession* gDesktop = nullptr;

QString xdotool(const QStringList& args) {
    QProcess p;
    p.start(QStringLiteral("xdotool"), args);
    if (!p.waitForFinished(20000) || p.exitCode() != 0) {
        ADD_FAILURE() << "xdotool " << args.join(' ').toStdString() << " failed: " << p.readAllStandardError().toStdString();
        return {};
    }
    return QString::fromLocal8Bit(p.readAllStandardOutput()).trimmed();
}

// The window manager's view of a window ("Normal" or "Iconic"). Qt learns of
// a minimise or restore from the window manager some time after asking for it;
// a test that goes on before the manager answered sees that state change late.
QString wmState(const QWidget* window) {
    QProcess p;
    p.start(QStringLiteral("xprop"), {QStringLiteral("-id"), QString::number(window->winId()), QStringLiteral("WM_STATE")});
    p.waitForFinished(5000);
    return QString::fromLocal8Bit(p.readAllStandardOutput());
}

void clickAt(const QPoint& global) {
    xdotool({QStringLiteral("mousemove"), QStringLiteral("--sync"), QString::number(global.x()),
             QString::number(global.y()), QStringLiteral("click"), QStringLiteral("1")});
}

QString artifact(const QString& name) {
    const QString dir = buildDir() + QStringLiteral("/artifacts");
    QDir().mkpath(dir);
    return dir + QLatin1Char('/') + name;
}

TEST(OverlayServiceShellTest, TimerClicksWindowStateAndQuitThroughTheRealShell) {
    ASSERT_NE(gDesktop, nullptr);
    LogCapture log;
    DesktopTarget target(*gDesktop);

    MainWindowShell shell;
    PermissionsHandler permissions;
    shell.openChannels(permissions);
    ASSERT_EQ(shell.windowChannel(), QString(OverlayService::kChannel));
    auto* window = new MainWindow;
    std::unique_ptr<MainWindow> ownWindow(window);
    window->setHideOnClose(true);
    shell.attachWindow(window);
    window->resize(640, 400);
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));

    OverlayService overlay;
    overlay.attachPresentationPort(std::make_shared<OverlayPresentationPort>());
    awaitFuture(overlay.init(), 5000);
    AppStartup::connectWindowToOverlay(window, &overlay);
    overlay.setRecordingLabelProvider([] { return std::optional<QString>(QStringLiteral("Диктовка")); });
    int stops = 0;
    int cancels = 0;
    int quits = 0;
    overlay.setOnStop([&] { ++stops; });
    overlay.setOnCancel([&] { ++cancels; });
    overlay.setGracefulQuitCallback([&] {
        ++quits;
        return readyFuture();
    });

    // The user types in the field; the dictation starts there.
    xdotool({QStringLiteral("search"), QStringLiteral("--sync"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"),
             QString::fromStdString(target.title()), QStringLiteral("windowactivate"), QStringLiteral("--sync")});
    ASSERT_TRUE(pumpUntil([&] { return !window->isActiveWindow(); }));

    awaitFuture(overlay.enterOverlayMode(), 10000);
    auto* pill = dynamic_cast<PillOverlayPanel*>(shell.overlayPanel());
    ASSERT_NE(pill, nullptr);
    RecordingOverlayPanel& panel = pill->panel();
    ASSERT_TRUE(pumpUntil([&] { return panel.isVisible(); })) << "the pill did not show";
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));
    ASSERT_TRUE(pumpUntil([&] { return window->isMinimized() && wmState(window).contains(QStringLiteral("Iconic")); }))
        << "the shell did not minimise the main window";

    // The application-side timer reaches the pill's label.
    ASSERT_TRUE(pumpUntil([&] { return panel.state().timerLabel.text == QStringLiteral("00:01"); }))
        << panel.state().timerLabel.text.toStdString();

    QImage screen;
    const QRect frame = panel.geometry();
    ASSERT_TRUE(pumpUntil([&] {
        QCoreApplication::processEvents();
        screen = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
        const QColor stop = screen.pixelColor(frame.topLeft() + QPoint(232, 14));
        return stop.red() > 200 && stop.green() < 120;
    })) << "the pill never showed on the screen";
    EXPECT_TRUE(screen.save(artifact(QStringLiteral("overlay-service-shell.png"))));

    // Clicks on the pill's controls come back over the channel.
    clickAt(frame.topLeft() + QPoint(20, 21));
    ASSERT_TRUE(pumpUntil([&] { return cancels == 1; })) << "the cancel click did not come back";
    EXPECT_TRUE(log.hasLine(QStringLiteral("[overlay] Native callback: onOverlayCancel")));
    clickAt(frame.topLeft() + QPoint(239, 21));
    ASSERT_TRUE(pumpUntil([&] { return stops == 1; })) << "the stop click did not come back";
    EXPECT_TRUE(log.hasLine(QStringLiteral("[overlay] Native callback: onOverlayStop")));
    EXPECT_EQ(cancels, 1);

    // The rendered mode icon is taken by the shell as it is.
    const std::optional<ModeIconImage> icon = OverlayService::renderModeIcon(ProcessingMode::dictation);
    ASSERT_TRUE(icon.has_value());
    awaitFuture(overlay.setModeIcon(icon->rgba, icon->width, icon->height), 5000);
    ASSERT_TRUE(pumpUntil([&] { return panel.state().modeIcon.visible && !panel.state().modeIcon.image.isNull(); }))
        << "the mode icon did not reach the pill";
    EXPECT_EQ(panel.state().modeIcon.image.size(), QSize(40, 40));
    EXPECT_FALSE(log.has(QStringLiteral("setOverlayModeIcon: размер данных не совпадает")));
    ASSERT_TRUE(pumpUntil([&] {
        QCoreApplication::processEvents();
        const QRect now = panel.geometry();
        screen = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
        const QColor stop = screen.pixelColor(now.topRight() + QPoint(-28, 14));
        return stop.red() > 200 && stop.green() < 120;
    }));
    EXPECT_TRUE(screen.save(artifact(QStringLiteral("overlay-service-shell-icon.png"))));

    // Restored as far as the window manager and Qt are concerned: mapped,
    // active, and no minimise still on its way.
    const auto restored = [&] {
        return wmState(window).contains(QStringLiteral("Normal")) && window->isActiveWindow() && !window->isMinimized();
    };
    // The main window brought back hides the pill; minimised again, the
    // pill comes back with its label. Counted from here: on a loaded run the
    // window was once restored and minimised an extra time before these.
    const QString expandedLine = QStringLiteral("[overlay] окно развёрнуто → пилюля скрыта (не дублируем UI)");
    const QString showLine = QStringLiteral("[overlay-channel] showRecordingOverlay: mode=Диктовка");
    const QString hideLine = QStringLiteral("[overlay-channel] hideRecordingOverlay");
    const int expandedBefore = log.count(expandedLine);
    const int showsBefore = log.count(showLine);
    const int hidesBefore = log.count(hideLine);
    window->showNormal();
    window->activateWindow();
    ASSERT_TRUE(pumpUntil([&] { return !panel.isVisible() && restored(); })) << "the pill stayed up over the main window";
    EXPECT_EQ(log.count(expandedLine), expandedBefore + 1);
    window->showMinimized();
    ASSERT_TRUE(pumpUntil([&] { return panel.isVisible() && wmState(window).contains(QStringLiteral("Iconic")); }))
        << "the pill did not come back";
    EXPECT_TRUE(log.hasLine(QStringLiteral("[overlay] окно свёрнуто → пилюля показана (mode=Диктовка)")));
    EXPECT_EQ(log.count(showLine), showsBefore + 1);
    EXPECT_EQ(log.count(hideLine), hidesBefore + 1);
    // Closed to the tray, the window shows nothing of the dictation: the pill does.
    window->showNormal();
    window->activateWindow();
    ASSERT_TRUE(pumpUntil([&] { return !panel.isVisible() && restored(); }));
    window->close();
    EXPECT_FALSE(window->isVisible());
    ASSERT_TRUE(pumpUntil([&] { return panel.isVisible(); })) << "the pill did not come back after the close";
    EXPECT_EQ(log.count(showLine), showsBefore + 2);
    EXPECT_TRUE(overlay.isInOverlayMode());

    // The shell's quit request runs the installed quit.
    AppDelegate::Options options;
    std::vector<int> exits;
    options.startTimer = [](int, std::function<void()>) {};
    options.exit = [&](int status) { exits.push_back(status); };
    AppDelegate delegate(shell, options);
    EXPECT_EQ(delegate.applicationShouldTerminate(), AppDelegate::Reply::terminateLater);
    ASSERT_TRUE(pumpUntil([&] { return quits == 1; })) << "the quit request did not reach the overlay";
    EXPECT_TRUE(log.hasLine(QStringLiteral("[overlay] Native callback: requestGracefulQuit")));
    EXPECT_TRUE(exits.empty());

    awaitFuture(overlay.exitOverlayMode(), 10000);
    ASSERT_TRUE(pumpUntil([&] { return !panel.isVisible(); }));
    MethodChannel(OverlayService::kChannel).setMethodCallHandler(nullptr);
}

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (::testing::GTEST_FLAG(list_tests)) return RUN_ALL_TESTS();
    DesktopSession desktop;
    gDesktop = &desktop;
    ::setenv("DISPLAY", desktop.display().c_str(), 1);
    ::unsetenv("XAUTHORITY");
    ::unsetenv("WAYLAND_DISPLAY");
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    QApplication app(argc, argv);
    const int rc = RUN_ALL_TESTS();
    gDesktop = nullptr;
    return rc;
}
