// The pill as a real window on a desktop of its own (Xvfb + openbox) over
// the target application's focused field: it never takes the focus, its
// buttons answer real pointer clicks, and the window manager keeps it above.
#include "core/Async.h"
#include "DesktopSession.h"
#include "DesktopTarget.h"
#include "OverlayTestSupport.h"
#include "RecordingOverlayPanel.h"

#include <QApplication>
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

// Runs a program on the test desktop; its standard output, trimmed.
QString output(const QString& program, const QStringList& args) {
    QProcess p;
    p.start(program, args);
    if (!p.waitForFinished(20000) || p.exitCode() != 0) {
        ADD_FAILURE() << program.toStdString() << " " << args.join(' ').toStdString() << " failed: "
                      << p.readAllStandardError().toStdString();
        return {};
    }
    return QString::fromLocal8Bit(p.readAllStandardOutput()).trimmed();
}

QString xdotool(const QStringList& args) { return output(QStringLiteral("xdotool"), args); }

QString activeWindow() { return xdotool({QStringLiteral("getactivewindow")}); }

// Lets the event loop run until the condition holds (at most timeoutMs).
bool waitUntil(const std::function<bool()>& condition, int timeoutMs = 10000) {
    QElapsedTimer t;
    t.start();
    while (!condition()) {
        if (t.elapsed() > timeoutMs) return false;
        processEventsOrWait(20);
    }
    return true;
}

void clickAt(const QPoint& global) {
    xdotool({QStringLiteral("mousemove"), QStringLiteral("--sync"), QString::number(global.x()),
             QString::number(global.y()), QStringLiteral("click"), QStringLiteral("1")});
}

// Counts the mouse presses that reach a widget.
class PressCounter : public QObject {
public:
    int count = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::MouseButtonPress) ++count;
        return false;
    }
};

class OverlayDesktopTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(gDesktop, nullptr);
        target = std::make_unique<DesktopTarget>(*gDesktop);
        ASSERT_TRUE(waitUntil([this] {
            QProcess search;
            search.start(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                                    QStringLiteral("--pid"), QString::number(target->pid())});
            search.waitForFinished(20000);
            targetWindow = QString::fromLatin1(search.readAllStandardOutput()).trimmed();
            return !targetWindow.isEmpty();
        })) << "the field's window is not on the desktop";
        ASSERT_FALSE(targetWindow.contains(QLatin1Char('\n'))) << targetWindow.toStdString();
        ASSERT_TRUE(waitUntil([this] { return activeWindow() == targetWindow; })) << "the field is not active";
        // The field fills the lower part of the screen, under the pill.
        xdotool({QStringLiteral("windowmove"), QStringLiteral("--sync"), targetWindow, QStringLiteral("100"),
                 QStringLiteral("300")});
        xdotool({QStringLiteral("windowsize"), QStringLiteral("--sync"), targetWindow, QStringLiteral("1080"),
                 QStringLiteral("480")});
        panel = std::make_unique<RecordingOverlayPanel>();
        panel->setOnStop([this] { ++stops; });
        panel->setOnCancel([this] { ++cancels; });
    }

    void showPanel() {
        panel->showOverlay(QStringLiteral("Диктовка"),
                           OverlayTargetApplication{solidIcon(32, QColor(40, 120, 220)),
                                                    QStringLiteral("varnel-desktop-target"), QString()});
        ASSERT_TRUE(QTest::qWaitForWindowExposed(panel.get()));
        // Managed by the window manager: it has set the panel's state.
        ASSERT_TRUE(waitUntil([this] { return netWmState().contains(QStringLiteral("_NET_WM_STATE_ABOVE")); }));
    }

    QString panelWindow() const { return QString::number(panel->winId()); }
    QString netWmState() const {
        return output(QStringLiteral("xprop"), {QStringLiteral("-id"), panelWindow(), QStringLiteral("_NET_WM_STATE")});
    }

    std::unique_ptr<DesktopTarget> target;
    QString targetWindow;
    std::unique_ptr<RecordingOverlayPanel> panel;
    int stops = 0;
    int cancels = 0;
};

TEST_F(OverlayDesktopTest, ShowLevelsAndClicksLeaveTheFocusInTheField) {
    showPanel();
    EXPECT_EQ(activeWindow(), targetWindow);
    for (int i = 0; i < 20; ++i) {
        panel->updateWaveform(QList<double>(10, (i % 10) / 10.0));
        QCoreApplication::processEvents();
    }
    EXPECT_EQ(activeWindow(), targetWindow);

    const QPoint origin = panel->geometry().topLeft();
    clickAt(origin + QPoint(239, 21));
    ASSERT_TRUE(waitUntil([this] { return stops == 1; })) << "the stop click did not arrive";
    EXPECT_EQ(activeWindow(), targetWindow);

    clickAt(origin + QPoint(20, 21));
    ASSERT_TRUE(waitUntil([this] { return cancels == 1; })) << "the cancel click did not arrive";
    EXPECT_EQ(activeWindow(), targetWindow);
    EXPECT_EQ(stops, 1);

    // A press and release on the background (the drag handle) neither.
    PressCounter presses;
    panel->installEventFilter(&presses);
    clickAt(origin + QPoint(150, 6));
    ASSERT_TRUE(waitUntil([&] { return presses.count == 1; })) << "the press did not arrive";
    EXPECT_EQ(activeWindow(), targetWindow);
    EXPECT_EQ(stops, 1);
    EXPECT_EQ(cancels, 1);

    // The field still takes typing.
    xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("20"), QStringLiteral("ok")});
    EXPECT_TRUE(target->waitForLine("text ok")) << "the field did not get the typing";

    // A drag on the background (past the drag distance, so the panel asks
    // the window manager for a move) leaves the focus and the typing alone.
    const QPoint grab = origin + QPoint(120, 6);
    xdotool({QStringLiteral("mousemove"), QStringLiteral("--sync"), QString::number(grab.x()),
             QString::number(grab.y()), QStringLiteral("mousedown"), QStringLiteral("1")});
    ASSERT_TRUE(waitUntil([&] { return presses.count == 2; })) << "the press did not arrive";
    for (int step = 1; step <= 3; ++step) {
        xdotool({QStringLiteral("mousemove"), QStringLiteral("--sync"), QString::number(grab.x() - 20 * step),
                 QString::number(grab.y() - 30 * step)});
    }
    xdotool({QStringLiteral("mouseup"), QStringLiteral("1")});
    EXPECT_EQ(activeWindow(), targetWindow);
    xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("20"), QStringLiteral("!")});
    EXPECT_TRUE(target->waitForLine("text ok%21")) << "the field did not get the typing after the drag";
}

// While the last words are decoded the pill's cancel still takes a click
// (the stop is not on offer), and the focus stays in the field.
TEST_F(OverlayDesktopTest, TheCancelTakesAClickWhileProcessing) {
    showPanel();
    panel->showProcessingState();
    QCoreApplication::processEvents();
    const QPoint origin = panel->geometry().topLeft();
    clickAt(origin + QPoint(239, 21));
    clickAt(origin + QPoint(20, 21));
    ASSERT_TRUE(waitUntil([this] { return cancels == 1; })) << "the cancel click did not arrive while processing";
    EXPECT_EQ(stops, 0);
    EXPECT_EQ(activeWindow(), targetWindow);
    QImage screen = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
    EXPECT_TRUE(screen.save(artifactPath(QStringLiteral("overlay-desktop-processing-cancel.png"))));
}

TEST_F(OverlayDesktopTest, WindowIsAFloatingNonFocusPillAtTheBottomCentre) {
    showPanel();
    const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
    ASSERT_EQ(available, QRect(0, 0, 1280, 800));
    const QRect expected(640 - 130, 800 - 42 - 42, 260, 42);
    EXPECT_EQ(panel->geometry(), expected);
    const QString info = output(QStringLiteral("xwininfo"), {QStringLiteral("-id"), panelWindow()});
    EXPECT_TRUE(info.contains(QStringLiteral("Absolute upper-left X:  510"))) << info.toStdString();
    EXPECT_TRUE(info.contains(QStringLiteral("Absolute upper-left Y:  716"))) << info.toStdString();
    EXPECT_TRUE(info.contains(QStringLiteral("Width: 260"))) << info.toStdString();
    EXPECT_TRUE(info.contains(QStringLiteral("Height: 42"))) << info.toStdString();

    const QString props = output(QStringLiteral("xprop"), {QStringLiteral("-id"), panelWindow()});
    EXPECT_TRUE(props.contains(QStringLiteral("Client accepts input or input focus: False"))) << props.toStdString();
    const QString state = netWmState();
    for (const char* atom : {"_NET_WM_STATE_ABOVE", "_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_SKIP_PAGER"}) {
        EXPECT_TRUE(state.contains(QLatin1String(atom))) << atom << ": " << state.toStdString();
    }
    EXPECT_TRUE(props.contains(QStringLiteral("_NET_WM_DESKTOP(CARDINAL) = 4294967295"))) << props.toStdString();

    // Above the field in the manager's stacking order.
    const QString stacking =
        output(QStringLiteral("xprop"), {QStringLiteral("-root"), QStringLiteral("_NET_CLIENT_LIST_STACKING")});
    const QStringList ids = stacking.section(QLatin1Char('#'), 1).split(QLatin1Char(','), Qt::SkipEmptyParts);
    qsizetype panelAt = -1;
    qsizetype targetAt = -1;
    for (qsizetype i = 0; i < ids.size(); ++i) {
        const qulonglong id = ids[i].trimmed().toULongLong(nullptr, 16);
        if (id == panel->winId()) panelAt = i;
        if (id == targetWindow.toULongLong()) targetAt = i;
    }
    ASSERT_GE(panelAt, 0) << stacking.toStdString();
    ASSERT_GE(targetAt, 0) << stacking.toStdString();
    EXPECT_GT(panelAt, targetAt) << stacking.toStdString();

    // No compositing manager here: a window mask keeps the corners clear.
    EXPECT_TRUE(panel->usesWindowMask());
    EXPECT_FALSE(panel->mask().contains(QPoint(0, 0)));
    EXPECT_TRUE(panel->mask().contains(QPoint(130, 21)));

    // The whole screen with the pill over the field.
    panel->updateWaveform({0.2, 0.5, 0.8, 1.0, 0.7, 0.4, 0.6, 0.9, 0.3, 0.1});
    panel->updateTimer(42);
    QCoreApplication::processEvents();
    QImage screen;
    ASSERT_TRUE(waitUntil([&] {
        QCoreApplication::processEvents();
        screen = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
        const QColor stop = screen.pixelColor(expected.topLeft() + QPoint(232, 14));
        return stop.red() > 200 && stop.green() < 120;
    })) << "the pill never showed on the screen";
    EXPECT_TRUE(screen.save(artifactPath(QStringLiteral("overlay-desktop-screen.png"))));
    // The corner outside the pill shows the field behind it, not black.
    EXPECT_GT(screen.pixelColor(expected.topLeft() + QPoint(1, 1)).lightness(), 200);
}

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (::testing::GTEST_FLAG(list_tests)) return RUN_ALL_TESTS();
    // One desktop for the run, the application connected to it.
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
