// AppDelegate over App's real main window: every request to end the program
// becomes one graceful quit with one safety timer; without the window the
// program ends at once.
#include "AppDelegate.h"
#include "MainWindowShell.h"
#include "ShellTestSupport.h"
#include "core/Async.h"
#include "core/startup/AppLifecycle.h"
#include "platform/MethodChannel.h"
#include "screens/MainWindow.h"
#include "support/LogCapture.h"
#include "support/TestSupport.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QTest>
#include <gtest/gtest.h>

using namespace varnel;
using namespace varnel::test;

namespace {

// Runs the delegate with its outside effects replaced by records: timers and exit codes go into
// vectors, channel calls into appCalls. Nothing here reacts to a quit request by quitting, so a
// test sees an exit only when the delegate asks for one. Members are initialised in declaration
// order, so shellOptions has to stand before shell.
struct GracefulQuitTest : ::testing::Test {
    LogCapture log;
    MainWindowShell::Options shellOptions = [] {
        MainWindowShell::Options o;
        o.tracker.displayName = QStringLiteral(":9999");
        return o;
    }();
    MainWindowShell shell{shellOptions};
    // Held by a raw pointer because one test destroys the window early; TearDown deletes whatever
    // is left.
    MainWindow* window = new MainWindow;
    std::vector<int> timers;               // delays of the timers started
    // Callbacks in the same order as timers: fire[i] belongs to the delay timers[i]. They run only
    // when a test calls them, so the 8 s never really pass.
    std::vector<std::function<void()>> fire;
    std::vector<int> exits;
    QStringList appCalls;
    std::unique_ptr<AppDelegate> delegate;

    void SetUp() override {
        shell.setWindowChannel(kWindowChannel);
        shell.attachWindow(window);
        MethodChannel(kWindowChannel).setMethodCallHandler([this](const QString& method, const QVariant&) {
            appCalls << method;
            return readyFuture(QVariant());
        });
        AppDelegate::Options options;
        options.startTimer = [this](int ms, std::function<void()> f) {
            timers.push_back(ms);
            fire.push_back(std::move(f));
        };
        // Recording the status instead of exiting keeps the test process alive to check it.
        options.exit = [this](int status) { exits.push_back(status); };
        delegate = std::make_unique<AppDelegate>(shell, options);
        delegate->install();
    }
    // The delegate goes before the window it works with. The handler captures this fixture and is
    // registered under the channel's name, not in the temporary MethodChannel object, so it must
    // be cleared before the fixture is gone.
    void TearDown() override {
        delegate.reset();
        MethodChannel(kWindowChannel).setMethodCallHandler(nullptr);
        delete window;
    }
    // Turns the event loop so that queued channel calls arrive; before a check that nothing was
    // sent, it gives a late call time to show up.
    void settle() { QTest::qWait(50); }
};

// Two direct calls and one Quit event make three requests, yet one channel call and one 8000 ms
// timer come out.
TEST_F(GracefulQuitTest, TwoRequestsSendOneRequestGracefulQuitAndStartOneTimer) {
    EXPECT_EQ(delegate->applicationShouldTerminate(), AppDelegate::Reply::terminateLater);
    EXPECT_EQ(delegate->applicationShouldTerminate(), AppDelegate::Reply::terminateLater);
    QEvent quit(QEvent::Quit);
    EXPECT_TRUE(QCoreApplication::sendEvent(QCoreApplication::instance(), &quit));  // taken, not quitting the loop
    settle();
    EXPECT_EQ(appCalls, QStringList{QStringLiteral("requestGracefulQuit")});
    EXPECT_EQ(timers, std::vector<int>{8000});
    EXPECT_TRUE(exits.empty());
    EXPECT_TRUE(delegate->gracefulQuitRequested());
    EXPECT_EQ(log.count(QStringLiteral("[graceful-quit] requestGracefulQuit → App")), 1);

    // App ignores the request: the safety timer ends the program with 0.
    fire.front()();
    EXPECT_EQ(exits, std::vector<int>{0});
    EXPECT_TRUE(log.hasLine(QStringLiteral("[graceful-quit] safety timeout (8s) — форсируем terminate")));
}

TEST_F(GracefulQuitTest, WithoutAWindowChannelNothingIsSentAndTheTimerEndsTheProgram) {
    // The handler from SetUp stays registered, so an empty appCalls shows that nothing was sent,
    // not that nobody listened.
    shell.setWindowChannel(std::nullopt);
    EXPECT_EQ(delegate->applicationShouldTerminate(), AppDelegate::Reply::terminateLater);
    settle();
    EXPECT_TRUE(log.hasLine(QStringLiteral("[graceful-quit] windowChannel == nil — нечем маршрутизировать")));
    EXPECT_TRUE(appCalls.isEmpty());
    // An assertion, since fire.front() on an empty vector would be undefined behaviour.
    ASSERT_EQ(timers, std::vector<int>{8000});
    EXPECT_TRUE(exits.empty());
    fire.front()();
    EXPECT_EQ(exits, std::vector<int>{0});
}

TEST_F(GracefulQuitTest, WithoutTheMainWindowTheProgramEndsAtOnce) {
    delete window;
    // Makes the delete in TearDown a no-op instead of a second delete.
    window = nullptr;
    QEvent quit(QEvent::Quit);
    QCoreApplication::sendEvent(QCoreApplication::instance(), &quit);
    // Checked before settle(): the exit happens inside sendEvent, without waiting for the event
    // loop.
    EXPECT_EQ(exits, std::vector<int>{0});
    EXPECT_TRUE(timers.empty());
    EXPECT_FALSE(delegate->gracefulQuitRequested());
    settle();
    EXPECT_TRUE(appCalls.isEmpty());
    EXPECT_TRUE(log.has(QStringLiteral("[graceful-quit] главное окно не найдено")));
}

TEST_F(GracefulQuitTest, AMainWindowCloseIsARequestUnlessAppTurnsItIntoAHide) {
    window->show();
    // The hiding close has to come first: after a real request gracefulQuitRequested() is true,
    // and its false state could no longer be checked.
    window->setHideOnClose(true);
    window->close();
    settle();
    EXPECT_FALSE(window->isVisible());
    EXPECT_FALSE(delegate->gracefulQuitRequested());
    EXPECT_TRUE(appCalls.isEmpty());

    window->show();
    window->setHideOnClose(false);
    window->close();
    settle();
    EXPECT_TRUE(delegate->gracefulQuitRequested());
    EXPECT_EQ(appCalls, QStringList{QStringLiteral("requestGracefulQuit")});
    EXPECT_EQ(timers, std::vector<int>{8000});
}

// App's stop of a running dictation may take longer than the 8 s: the
// safety timer grows by what that step's own limit exceeds the default by,
// so it does not end the process under a final decode still running.
TEST_F(GracefulQuitTest, TheSafetyTimerWaitsOutATeardownStepWithALongerLimit) {
    // The lifecycle is one instance for the whole process, so steps left by another test would
    // change the delay here, and these steps would change later ones; hence the reset at both
    // ends.
    AppLifecycle::instance().resetForTesting();
    AppLifecycle::instance().registerStep(QStringLiteral("record-stop"), [] { return readyFuture(); }, 15000);
    AppLifecycle::instance().registerStep(QStringLiteral("stt"), [] { return readyFuture(); });
    EXPECT_EQ(delegate->applicationShouldTerminate(), AppDelegate::Reply::terminateLater);
    // The 15000 ms step adds 12000 ms to the usual 8000, which puts the default step limit at 3000
    // ms. The "stt" step keeps that default and adds nothing.
    EXPECT_EQ(timers, std::vector<int>{20000});
    fire.front()();
    EXPECT_EQ(exits, std::vector<int>{0});
    EXPECT_TRUE(log.has(QStringLiteral("[graceful-quit] safety timeout (20s) — форсируем terminate")));
    AppLifecycle::instance().resetForTesting();
}

TEST_F(GracefulQuitTest, TheRealTimerFiresOnTheMainLoop) {
    // startTimer is left unset, so this delegate uses its own timer, shortened to 20 ms, in place
    // of the fixture's recording one.
    AppDelegate::Options options;
    options.safetyTimeoutMs = 20;
    options.exit = [this](int status) { exits.push_back(status); };
    AppDelegate real(shell, options);
    EXPECT_EQ(real.applicationShouldTerminate(), AppDelegate::Reply::terminateLater);
    // The 5000 ms is only an upper bound; the wait turns the event loop, which the timer needs to
    // fire, and ends once an exit is recorded.
    ASSERT_TRUE(QTest::qWaitFor([this] { return !exits.empty(); }, 5000));
    EXPECT_EQ(exits, std::vector<int>{0});
}

}  // namespace
