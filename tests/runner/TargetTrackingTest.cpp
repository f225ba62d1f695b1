// The target application on a desktop of its own: capture from the active
// window, the fallback when ours is in front, tracking of activations while
// the pill is up, and no target without an X display.
#include "DesktopSession.h"
#include "MainWindowShell.h"
#include "ShellTestSupport.h"
#include "XRootProperty.h"
#include "support/LogCapture.h"
#include "support/TestSupport.h"

#include <QFile>
#include <QTest>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <unistd.h>

using namespace varnel;
using namespace varnel::test;

namespace {

// One run of the X11 test client: an application with one or more windows.
class Client {
public:
    // Starts the client and returns only once it has reported its window ids, so a test can use
    // windows straight away. The counter gives each client a log file of its own, even when
    // several run on one desktop.
    Client(const DesktopSession& session, const std::vector<std::string>& args) {
        static int n = 0;
        logFile_ = session.scratchDir() + "/client-" + std::to_string(++n) + ".log";
        std::vector<std::string> argv{buildPath(VARNEL_SHELL_TEST_CLIENT).toStdString()};
        argv.insert(argv.end(), args.begin(), args.end());
        process_ = session.start(argv, logFile_);
        // Up to 600 rounds of 50 ms, about 30 seconds. The log is opened anew and read from its
        // start each round, and the ids count only after the word "ready".
        for (int i = 0; i < 600 && windows.empty(); ++i) {
            std::ifstream in(logFile_);
            std::string word;
            if (in >> word && word == "ready") {
                unsigned long id = 0;
                while (in >> id) windows.push_back(id);
            }
            if (windows.empty()) usleep(50000);
        }
        // No ids in time: the client's output and the window manager's log go into the exception,
        // since either may hold the reason and the constructor has no other way to report it.
        if (windows.empty()) {
            std::ifstream in(logFile_);
            std::stringstream text;
            text << in.rdbuf();
            std::ifstream wm(session.scratchDir() + "/openbox.log");
            std::stringstream wmText;
            wmText << wm.rdbuf();
            throw std::runtime_error("test client did not come up: " + text.str() + " / window manager: " + wmText.str() + " / session " + session.display());
        }
    }
    std::vector<unsigned long> windows;

private:
    std::string logFile_;
    ChildProcess process_;
};

// A desktop, a log and a shell for each test. The shell is declared last and so destroyed first,
// while the display it tracks and the log are still there.
struct TargetTrackingTest : ::testing::Test {
    DesktopSession desktop;
    LogCapture log;
    // Borrowed from the shell, which owns the pill; null until the shell calls makePanel.
    RecordingPanel* panel = nullptr;
    std::unique_ptr<MainWindowShell> shell;

    void SetUp() override {
        MainWindowShell::Options o;
        // The tracker is pointed at the test's own display by name, so it does not depend on the
        // display the tests were started from.
        o.tracker.displayName = QString::fromStdString(desktop.display());
        // Windows of this class count as ours; the tests give it to a client to play the shell's
        // own window.
        o.tracker.ownClass = QStringLiteral("varnel");
        o.makePanel = [this] {
            auto p = std::make_unique<RecordingPanel>();
            panel = p.get();
            return p;
        };
        shell = std::make_unique<MainWindowShell>(o);
    }
    void activate(unsigned long window) {
        // Waits until the window is the active one, so activations made in a row reach the desktop
        // in that order.
        ASSERT_EQ(desktop.xdotool({"windowactivate", "--sync", std::to_string(window)}), 0);
    }
    // xdotool's --sync does not wait for a minimize: it returns once the
    // request is sent, before the window manager has marked the window
    // hidden. Wait for that mark, which is what the tracker reads.
    void minimize(unsigned long window) {
        ASSERT_EQ(desktop.xdotool({"windowminimize", std::to_string(window)}), 0);
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return windowHasState(desktop.display(), window, "_NET_WM_STATE_HIDDEN"); }, 10000))
            << "the window manager did not mark window " << window << " hidden";
    }
    // Lines written when the target moves to another application. Their number tells how often
    // that happened, as a move within one application writes none.
    QStringList liveLines() const { return log.matching(QStringLiteral("Live-обновление активного приложения")); }
    bool waitForLiveLines(int count) {
        // Runs the event loop while it waits. It is content with more lines than asked for, so
        // tests that need an exact number compare the size afterwards.
        return QTest::qWaitFor([&] { return liveLines().size() >= count; }, 10000);
    }
};

TEST_F(TargetTrackingTest, ActivationsMoveTheTargetWithItsLineAndIcon) {
    Client editor(desktop, {"--class", "EditorApp", "--name", "editor", "--windows", "2", "--icon", "32"});
    Client browser(desktop, {"--class", "BrowserApp", "--name", "browser", "--icon", "16", "--type", "dialog"});
    // The active window must be settled before the show, because the show captures whatever is
    // active at that moment.
    activate(editor.windows[0]);
    shell->showRecordingOverlay(QStringLiteral("dictation"));
    EXPECT_TRUE(log.hasLine(QStringLiteral("[overlay-channel] Захвачено приложение: editor-1 (EditorApp)")));
    ASSERT_TRUE(shell->capturedApp());
    EXPECT_EQ(shell->capturedApp()->windowId, editor.windows[0]);
    EXPECT_GT(shell->capturedApp()->pid, 0);
    ASSERT_EQ(panel->targets.size(), 1u);
    // The size asked for with --icon 32, so the icon came from the client's window and was not
    // scaled.
    EXPECT_EQ(panel->targets[0]->icon.size(), QSize(32, 32));

    activate(browser.windows[0]);
    ASSERT_TRUE(waitForLiveLines(1)) << log.text().toStdString();
    EXPECT_EQ(liveLines(), QStringList{QStringLiteral(
                               "[overlay-channel] Live-обновление активного приложения: browser-1 (BrowserApp)")});
    // Entry 0 came with the show, entry 1 from the live update.
    ASSERT_EQ(panel->targets.size(), 2u);
    EXPECT_EQ(panel->targets[1]->icon.size(), QSize(16, 16));
    // pixel() gives alpha, red, green and blue from the top byte down, so this also checks that
    // the channels were not swapped on the way.
    EXPECT_EQ(panel->targets[1]->icon.pixel(3, 3), 0xff2060c0u);

    activate(editor.windows[1]);
    ASSERT_TRUE(waitForLiveLines(2));
    EXPECT_EQ(liveLines().last(), QStringLiteral("[overlay-channel] Live-обновление активного приложения: editor-2 (EditorApp)"));

    // Another window of the same application: no line, no new icon, but the target is that window now.
    activate(editor.windows[0]);
    // There is no line to wait for here, so the captured window id itself is polled.
    ASSERT_TRUE(QTest::qWaitFor([&] { return shell->capturedApp()->windowId == editor.windows[0]; }, 10000));
    EXPECT_EQ(liveLines().size(), 2);
    // Still the three from before: the show, browser-1 and editor-2.
    EXPECT_EQ(panel->targets.size(), 3u);

    // A second show keeps one observer: one line per activation.
    shell->showRecordingOverlay(QStringLiteral("dictation"));
    activate(browser.windows[0]);
    ASSERT_TRUE(waitForLiveLines(3));
    activate(editor.windows[1]);
    ASSERT_TRUE(waitForLiveLines(4));
    // A second observer would write its own lines, perhaps a little later. The wait lets them turn
    // up before the exact count, which waitForLiveLines does not check.
    QTest::qWait(200);
    EXPECT_EQ(liveLines().size(), 4) << log.text().toStdString();
    EXPECT_EQ(log.count(QStringLiteral("Создаю RecordingOverlayPanel (lazy-init)")), 1);

    // Hidden again: nothing follows the user any more.
    shell->hideRecordingOverlay();
    activate(browser.windows[0]);
    // Time for a late update to arrive; without the wait the unchanged count would prove little.
    QTest::qWait(300);
    EXPECT_EQ(liveLines().size(), 4);
    // Hiding stops the tracking but keeps the last target, editor-2, so there is still an
    // application to refer to after the pill is gone.
    EXPECT_EQ(shell->capturedApp()->appClass, QStringLiteral("EditorApp"));
}

// Each window that must be ignored comes to the front between the show and one ordinary
// activation. Had one of them counted, it would have left a line or a target of its own.
TEST_F(TargetTrackingTest, UtilityHiddenAndOwnWindowsLeaveTheTarget) {
    Client editor(desktop, {"--class", "EditorApp", "--name", "editor"});
    Client utility(desktop, {"--class", "UtilApp", "--name", "utility", "--type", "utility"});
    Client ownByClass(desktop, {"--class", "varnel", "--name", "own-class"});
    // The class is a foreign one; only the process id, set to this test's, makes the window ours.
    Client ownByPid(desktop, {"--class", "Other", "--name", "own-pid", "--pid", std::to_string(getpid())});
    Client iconic(desktop, {"--class", "IconApp", "--name", "iconic"});
    Client browser(desktop, {"--class", "BrowserApp", "--name", "browser"});
    activate(editor.windows[0]);
    shell->showRecordingOverlay(QStringLiteral("dictation"));
    EXPECT_EQ(shell->capturedApp()->appClass, QStringLiteral("EditorApp"));

    activate(utility.windows[0]);
    activate(ownByClass.windows[0]);
    activate(ownByPid.windows[0]);
    minimize(iconic.windows[0]);
    // Activating the window through the window manager would bring it back from its minimized
    // state. Writing the property directly names a window that is active and hidden at once.
    ASSERT_TRUE(setActiveWindowProperty(desktop.display(), iconic.windows[0]));
    // Lets the tracker see the hidden window before the next activation replaces it in the
    // property.
    QTest::qWait(200);
    activate(browser.windows[0]);  // the one activation that counts
    ASSERT_TRUE(waitForLiveLines(1)) << log.text().toStdString();
    QTest::qWait(100);
    EXPECT_EQ(liveLines(), QStringList{QStringLiteral(
                               "[overlay-channel] Live-обновление активного приложения: browser-1 (BrowserApp)")});
    // The one from the show and the one for the browser.
    EXPECT_EQ(panel->targets.size(), 2u);
}

TEST_F(TargetTrackingTest, OursInFrontFallsBackToTheTopmostOtherRegularWindow) {
    Client browser(desktop, {"--class", "BrowserApp", "--name", "browser"});
    Client editor(desktop, {"--class", "EditorApp", "--name", "editor"});
    Client iconic(desktop, {"--class", "IconApp", "--name", "iconic"});
    Client utility(desktop, {"--class", "UtilApp", "--name", "utility", "--type", "utility"});
    Client own(desktop, {"--class", "varnel", "--name", "own"});
    // The order of activation builds the stack: browser at the bottom, then editor, then iconic.
    // With iconic minimized and utility and own raised above, the search from the top must pass
    // own, utility and iconic and stop at editor, not at browser.
    for (unsigned long w : {browser.windows[0], editor.windows[0], iconic.windows[0]}) activate(w);
    minimize(iconic.windows[0]);
    activate(utility.windows[0]);
    activate(own.windows[0]);
    shell->showRecordingOverlay(QStringLiteral("dictation"));
    // The window in front is logged as captured even though it is ours; the fallback follows with
    // a line of its own and decides the target.
    EXPECT_TRUE(log.hasLine(QStringLiteral("[overlay-channel] Захвачено приложение: own-1 (varnel)")));
    EXPECT_TRUE(log.hasLine(QStringLiteral("[overlay-channel] Frontmost — мы сами, fallback: editor-1 (EditorApp)")))
        << log.text().toStdString();
    EXPECT_EQ(shell->capturedApp()->windowId, editor.windows[0]);
    auto app = [](qint64 pid, const QString& appClass) {
        TargetApp a;
        a.pid = pid;
        a.appClass = appClass;
        return a;
    };
    // Either mark is enough: the class with no process id, or this process's id with a foreign
    // class. An empty or absent application matches neither and is not ours.
    EXPECT_TRUE(shell->isOwnApp(app(0, QStringLiteral("varnel"))));
    EXPECT_TRUE(shell->isOwnApp(app(getpid(), QStringLiteral("Other"))));
    EXPECT_FALSE(shell->isOwnApp(app(1, QStringLiteral("Other"))));
    EXPECT_FALSE(shell->isOwnApp(TargetApp{}));
    EXPECT_FALSE(shell->isOwnApp(std::nullopt));
}

// On a bare X server nobody maintains the active window property, so a working display still
// yields no target. An absent target is not ours, which is why the fallback is not tried either.
TEST(TargetTrackingWithoutAWindowManagerTest, NoActiveWindowPropertyMeansNoTarget) {
    DesktopSession::Options bare;
    bare.windowManager = false;
    DesktopSession desktop(bare);
    LogCapture log;
    MainWindowShell::Options o;
    o.tracker.displayName = QString::fromStdString(desktop.display());
    MainWindowShell shell(o);
    shell.showRecordingOverlay(QStringLiteral("dictation"));
    EXPECT_TRUE(log.hasLine(QStringLiteral("[overlay-channel] Захвачено приложение: nil (nil)")));
    EXPECT_FALSE(shell.capturedApp());
    EXPECT_FALSE(log.has(QStringLiteral("fallback")));
}

TEST(TargetTrackingWithoutAWindowManagerTest, AWaylandSessionWithoutXWaylandHasNoTarget) {
    EnvGuard env;
    // The environment is changed before the shell is built. The shell gets no display name in its
    // options here, so these variables are all that describe the session.
    env.unset("DISPLAY");
    env.set("WAYLAND_DISPLAY", QStringLiteral("wayland-0"));
    env.set("XDG_SESSION_TYPE", QStringLiteral("wayland"));
    LogCapture log;
    MainWindowShell shell;
    shell.showRecordingOverlay(QStringLiteral("dictation"));
    EXPECT_FALSE(shell.tracker().isAvailable());
    EXPECT_TRUE(log.hasLine(QStringLiteral("[linux] X11-дисплея нет — приложение для вставки не отслеживается")));
    EXPECT_TRUE(log.hasLine(QStringLiteral("[overlay-channel] Захвачено приложение: nil (nil)")));
    EXPECT_FALSE(shell.capturedApp());
    EXPECT_FALSE(shell.checkAccessibilityPermission());
}

}  // namespace
