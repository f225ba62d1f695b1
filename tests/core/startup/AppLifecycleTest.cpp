// Teardown steps and the toggle debounce, in process.
#include "core/AppLog.h"
#include "support/LogCapture.h"
#include "core/Async.h"
#include "core/startup/AppLifecycle.h"
#include "core/startup/CoTask.h"
#include "core/startup/SingleInstanceLock.h"
#include "core/WorkerPort.h"

#include <atomic>
#include <cstdlib>
#include <thread>
#include <unistd.h>

#include <QElapsedTimer>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

using namespace varnel;
using namespace varnel::test;

namespace {

class AppLifecycleTest : public ::testing::Test {
protected:
    void SetUp() override { AppLifecycle::instance().resetForTesting(); }
    void TearDown() override { AppLifecycle::instance().resetForTesting(); }
};

TEST_F(AppLifecycleTest, RegisteringANameAgainMovesItToTheEnd) {
    LogCapture log;
    auto& life = AppLifecycle::instance();
    QStringList ran;
    life.registerStep(QStringLiteral("socket"), [&ran] { ran << QStringLiteral("socket-old"); return readyFuture(); }, 500);
    life.registerStep(QStringLiteral("stt"), [&ran] { ran << QStringLiteral("stt"); return readyFuture(); });
    life.registerStep(QStringLiteral("socket"), [&ran] { ran << QStringLiteral("socket-new"); return readyFuture(); }, 500);
    EXPECT_EQ(life.stepNames(), (QStringList{QStringLiteral("stt"), QStringLiteral("socket")}));
    EXPECT_EQ(log.count(QStringLiteral("[AppLifecycle] шаг зарегистрирован: socket (timeout 500мс)")), 2);
    EXPECT_TRUE(log.lines.contains(QStringLiteral("[AppLifecycle] шаг зарегистрирован: stt (timeout 3000мс)")));
    awaitFuture(life.shutdown(), 5000);
    EXPECT_EQ(ran, (QStringList{QStringLiteral("stt"), QStringLiteral("socket-new")}));
}

TEST_F(AppLifecycleTest, ShutdownRunsOnceAndLaterCallsShareTheRun) {
    LogCapture log;
    auto& life = AppLifecycle::instance();
    int runs = 0;
    life.registerStep(QStringLiteral("llm"), [&runs] { ++runs; return delayMs(30); });
    QFuture<void> first = life.shutdown();
    QFuture<void> second = life.shutdown();
    awaitFuture(first, 5000);
    awaitFuture(second, 5000);
    QFuture<void> third = life.shutdown();  // also after the run has finished
    EXPECT_TRUE(third.isFinished());
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(log.count(QStringLiteral("[AppLifecycle] shutdown() повторный вызов — ждём текущий teardown")), 2);
    EXPECT_EQ(log.count(QStringLiteral("[AppLifecycle] graceful teardown старт: 1 шагов")), 1);
}

TEST_F(AppLifecycleTest, FailingThrowingAndLateStepsAreLoggedAndSkipped) {
    LogCapture log;
    auto& life = AppLifecycle::instance();
    QStringList ran;
    life.registerStep(QStringLiteral("throws"), [&ran]() -> QFuture<void> { ran << QStringLiteral("throws"); throw std::runtime_error("boom"); });
    life.registerStep(QStringLiteral("fails"), [&ran] {
        ran << QStringLiteral("fails");
        return failedFuture<void>(std::make_exception_ptr(std::runtime_error("disposal failed")));
    });
    auto hang = std::make_shared<QPromise<void>>();
    hang->start();
    life.registerStep(QStringLiteral("late"), [&ran, hang] { ran << QStringLiteral("late"); return hang->future(); }, 80);
    life.registerStep(QStringLiteral("after"), [&ran] { ran << QStringLiteral("after"); return readyFuture(); });
    EXPECT_NO_THROW(awaitFuture(life.shutdown(), 5000));
    EXPECT_EQ(ran, (QStringList{QStringLiteral("throws"), QStringLiteral("fails"), QStringLiteral("late"), QStringLiteral("after")}));
    EXPECT_EQ(log.count(QStringLiteral("[AppLifecycle] ✗ throws ошибка/таймаут (")), 1);
    EXPECT_EQ(log.count(QStringLiteral("[AppLifecycle] ✗ fails ошибка/таймаут (")), 1);
    EXPECT_EQ(log.count(QStringLiteral("[AppLifecycle] ✗ late ошибка/таймаут (")), 1);
    EXPECT_EQ(log.count(QStringLiteral("[AppLifecycle] ✓ after (")), 1);
    const QString late = log.lines.filter(QStringLiteral("✗ late")).value(0);
    EXPECT_TRUE(late.contains(QStringLiteral("мс, лимит 80мс): ")));
    EXPECT_TRUE(late.endsWith(QStringLiteral(" — продолжаем")));
    EXPECT_TRUE(log.lines.filter(QStringLiteral("✗ fails")).value(0).contains(QStringLiteral("disposal failed")));
    hang->finish();
}

TEST_F(AppLifecycleTest, WithoutStepsOnlyTheStartAndEndLines) {
    LogCapture log;
    awaitFuture(AppLifecycle::instance().shutdown(), 5000);
    ASSERT_EQ(log.lines.size(), 2);
    EXPECT_EQ(log.lines[0], QStringLiteral("[AppLifecycle] graceful teardown старт: 0 шагов"));
    EXPECT_TRUE(log.lines[1].startsWith(QStringLiteral("[AppLifecycle] teardown завершён за ")));
}

TEST_F(AppLifecycleTest, SignalPathExitsWithItsStatusAfterTheTeardown) {
    LogCapture log;
    auto& life = AppLifecycle::instance();
    std::vector<int> exits;
    life.setExitFunction([&exits](int s) { exits.push_back(s); });
    life.registerStep(QStringLiteral("record-stop"), [] { return delayMs(20); });
    life.onTerminationSignal(QStringLiteral("SIGINT"), 130);
    life.onTerminationSignal(QStringLiteral("SIGTERM"), 0);  // second signal: at once
    EXPECT_EQ(exits, std::vector<int>{0});
    const QElapsedTimer started = [] { QElapsedTimer t; t.start(); return t; }();
    while (exits.size() < 2 && started.elapsed() < 3000) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    EXPECT_EQ(exits, (std::vector<int>{0, 130}));
    EXPECT_EQ(log.count(QStringLiteral("[main] SIGINT получен — завершаем приложение")), 1);
}

// SIGTERM during a dictation: its stop may need longer than the usual 3 s,
// and the signal waits as long as that step's own limit allows; a step at the
// default limit is still cut at 3 s.
TEST_F(AppLifecycleTest, ASignalWaitsForAStepUpToItsOwnLongerLimit) {
    struct Case {
        const char* name;
        int limitMs;
        bool finishes;
    };
    for (const Case c : {Case{"a longer limit", 6000, true}, Case{"the default limit", 3000, false}}) {
        SCOPED_TRACE(c.name);
        AppLifecycle::instance().resetForTesting();
        LogCapture log;
        auto& life = AppLifecycle::instance();
        std::vector<int> exits;
        life.setExitFunction([&exits](int s) { exits.push_back(s); });
        life.registerStep(QStringLiteral("record-stop"), [] { return delayMs(4000); }, c.limitMs);
        QElapsedTimer clock;
        clock.start();
        life.onTerminationSignal(QStringLiteral("SIGTERM"), 0);
        while (exits.empty() && clock.elapsed() < 10000) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        ASSERT_EQ(exits, std::vector<int>{0});
        EXPECT_EQ(log.lines.filter(QStringLiteral("[AppLifecycle] ✓ record-stop")).size(), c.finishes ? 1 : 0)
            << log.text().toStdString();
        // Past the 3 s the signal used to allow (the timer may fire a little early).
        if (c.finishes) {
            EXPECT_GT(clock.elapsed(), 3000);
        }
    }
}

// A static destructor that reports itself by its exit status: a run of the
// statics ends the process with 99 instead of the status main answered.
struct StaticsRunSpy {
    ~StaticsRunSpy() { ::_exit(99); }
};

// One of main's own objects (the application, the window): it says on
// stderr that it was destroyed.
struct MainObjectSpy {
    ~MainObjectSpy() { std::fputs("main's objects destroyed\n", stderr); }
};

// main's end in a process of its own, the way the program's main ends. A
// worker abandoned inside a long call (it never returns) makes finishMain end
// the process with main's status before any destructor. Once the toolkit's
// audio engine was started, main's objects are destroyed and finishStatics
// ends it before the statics. A worker that ended, or none, lets them all run.
void endMainWith(bool stuckWorker, bool finishedWorker, bool toolkitAudio = false) {
    static StaticsRunSpy spy;
    int status = 7;
    {
        MainObjectSpy mainObject;
        if (toolkitAudio) AppLifecycle::noteToolkitAudioStarted();
        if (stuckWorker) {
            auto port = WorkerPort::spawn("stuck", [](WorkerContext&) {
                for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));  // a native call that never returns
            });
            port->abandon();
        }
        if (finishedWorker) {
            auto ended = std::make_shared<std::atomic<bool>>(false);
            auto port = WorkerPort::spawn("quick", [ended](WorkerContext&) { ended->store(true); });
            port->abandon();
            while (!ended->load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        status = AppLifecycle::finishMain(status);
    }
    std::exit(AppLifecycle::finishStatics(status));
}

TEST(AppLifecycleExitTest, AnAbandonedWorkerOrTheToolkitsAudioEngineEndsTheProcessWithoutDestructors) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case {
        const char* name;
        bool stuckWorker, finishedWorker, toolkitAudio;
        int exitCode;
        bool mainObjectsDestroyed;
    };
    const Case cases[] = {
        {"a stuck worker: no destructor runs", true, false, false, 7, false},
        {"an ended worker: every destructor runs", false, true, false, 99, true},
        {"no worker: every destructor runs", false, false, false, 99, true},
        {"the toolkit's audio engine: main's objects go, the statics stay", false, false, true, 7, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto destroyed = ::testing::HasSubstr("main's objects destroyed");
        EXPECT_EXIT(endMainWith(c.stuckWorker, c.finishedWorker, c.toolkitAudio), ::testing::ExitedWithCode(c.exitCode),
                    c.mainObjectsDestroyed ? ::testing::Matcher<const std::string&>(destroyed)
                                           : ::testing::Matcher<const std::string&>(::testing::Not(destroyed)));
    }
}

class ToggleDebounceTest : public ::testing::Test {
protected:
    void SetUp() override {
        lock.setMonotonicClockForTesting([this] { return now; });
        lock.resetDebounceForTesting();
        lock.setToggleHandler([this] { ++toggles; });
        lock.setShowHandler([this] { ++shows; });
    }
    void TearDown() override {
        lock.setToggleHandler(nullptr);
        lock.setShowHandler(nullptr);
        lock.resetDebounceForTesting();
    }
    void settle() { QCoreApplication::processEvents(); }
    SingleInstanceLock& lock = SingleInstanceLock::instance();
    qint64 now = 10000;
    int toggles = 0;
    int shows = 0;
};

TEST_F(ToggleDebounceTest, WindowCountsFromTheLastAcceptedToggle) {
    LogCapture log;
    const QByteArray toggle(1, SingleInstanceLock::kToggleByte);
    lock.handleBlock(toggle);  // accepted at 0
    for (int i = 1; i <= 5; ++i) {
        now += 70;  // 70..350 ms after the accepted one
        lock.handleBlock(toggle);
    }
    now = 10000 + 399;
    lock.handleBlock(toggle);  // still inside: 6 dropped
    now = 10000 + 400;
    lock.handleBlock(toggle);  // exactly 400 ms: accepted
    settle();
    EXPECT_EQ(toggles, 2);
    EXPECT_EQ(log.count(QStringLiteral("[main] toggle-recording отброшен: ")), 1);
    EXPECT_TRUE(log.lines.filter(QStringLiteral("отброшен")).value(0).startsWith(QStringLiteral("[main] toggle-recording отброшен: 70мс с предыдущего (<400мс)")));
    EXPECT_TRUE(log.lines.contains(QStringLiteral("[main] toggle-recording: подавлено дублей — 6")));
    // A steady stream every 100 ms is accepted about every 400 ms, not starved.
    toggles = 0;
    for (int i = 1; i <= 12; ++i) {
        now += 100;
        lock.handleBlock(toggle);
    }
    settle();
    EXPECT_EQ(toggles, 3);
}

TEST_F(ToggleDebounceTest, OtherBytesShowTheWindow) {
    LogCapture log;
    lock.handleBlock(QByteArray(1, SingleInstanceLock::kShowByte));
    lock.handleBlock(QByteArray(1, 7));
    lock.handleBlock(QByteArray("\x07\x02", 2));  // the first byte decides
    settle();
    EXPECT_EQ(shows, 3);
    EXPECT_EQ(toggles, 0);
    EXPECT_EQ(log.count(QStringLiteral("[main] Получен сигнал повторного запуска — показываем окно")), 3);
}

}  // namespace
