// Awaiting futures (coroutines and awaitFuture) and the failures of work
// that nobody awaits.
#include "core/Async.h"
#include "core/Errors.h"
#include "core/UncaughtErrors.h"
#include "core/startup/CoTask.h"
#include "support/LogCapture.h"
#include "support/TestSupport.h"

#include <QFutureWatcher>
#include <QPointer>
#include <QProcess>
#include <QPromise>
#include <QTimer>
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <thread>

using namespace varnel;
using namespace varnel::test;

namespace {

QFuture<int> cancelledWithoutResult() {
    QPromise<int> p;
    p.start();
    p.future().cancel();
    p.finish();
    return p.future();
}

TEST(AsyncTest, ACancelledTypedFutureAwaitedThrowsAClearError) {
    // In a coroutine: the error reaches the coroutine's own future.
    QFuture<void> run = [](QFuture<int> f) -> CoTask {
        const int value = co_await f;
        (void)value;
    }(cancelledWithoutResult());
    try {
        awaitFuture(run, 2000);
        FAIL() << "awaiting a cancelled future must fail";
    } catch (const FutureCancelled& e) {
        EXPECT_STREQ(e.what(), "the awaited future was cancelled and has no result");
    }
    // The same while suspended: the future is cancelled after the await began.
    auto promise = std::make_shared<QPromise<QString>>();
    promise->start();
    QFuture<void> later = [](QFuture<QString> f) -> CoTask { co_await f; }(promise->future());
    EXPECT_FALSE(later.isFinished());
    promise->future().cancel();
    promise->finish();
    EXPECT_THROW(awaitFuture(later, 2000), FutureCancelled);
    // awaitFuture itself, and a stored failure still wins over the cancel.
    EXPECT_THROW(awaitFuture(cancelledWithoutResult(), 2000), FutureCancelled);
    EXPECT_THROW(awaitFuture(failedFuture<int>(std::make_exception_ptr(StateError(QStringLiteral("boom")))), 2000), StateError);
    EXPECT_EQ(awaitFuture(readyFuture(7), 2000), 7);
}

// Counts the destructions of the objects a coroutine holds.
struct Held {
    explicit Held(int* count) : count_(count) {}
    Held(const Held&) = delete;
    ~Held() { ++*count_; }
    int* count_;
};

QFutureWatcher<QString>* newestWatcher() {
    const auto watchers = QCoreApplication::instance()->findChildren<QFutureWatcher<QString>*>(Qt::FindDirectChildrenOnly);
    return watchers.isEmpty() ? nullptr : watchers.last();
}

double threadCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1000.0 + double(t.tv_nsec) / 1e6;
}

// Waiting on the main thread leaves the processor alone: a future finished
// by another thread after a second, the waits of the test helpers, and one
// that times out. Each keeps the main loop's timers running meanwhile. A
// loop that turned the event loop without sleeping spent the whole wait.
TEST(AsyncTest, WaitsOnTheMainThreadSleepUntilTheirEventAndKeepItsTimersRunning) {
    int ticks = 0;
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, [&] { ++ticks; });
    tick.start(100);
    struct Wait {
        const char* name;
        std::function<void()> run;
    };
    const Wait waits[] = {
        {"a future finished by another thread",
         [] {
             QPromise<int> p;
             p.start();
             std::thread finisher([&p] {
                 std::this_thread::sleep_for(std::chrono::milliseconds(1000));
                 p.addResult(7);
                 p.finish();
             });
             EXPECT_EQ(awaitFuture(p.future(), 20000), 7);
             finisher.join();
         }},
        {"settleFor", [] { settleFor(1000); }},
        {"pumpUntil that times out", [] { EXPECT_FALSE(pumpUntil([] { return false; }, 1000)); }},
        {"awaitFuture that times out",
         [] {
             QPromise<int> p;
             p.start();
             EXPECT_THROW(awaitFuture(p.future(), 1000), AwaitTimeout);
             p.finish();
         }},
    };
    for (const Wait& w : waits) {
        SCOPED_TRACE(w.name);
        ticks = 0;
        const double before = threadCpuMs();
        w.run();
        // Spinning takes the core for the whole second; sleeping, a few ms
        // (more under the sanitizers, still far below this).
        EXPECT_LT(threadCpuMs() - before, 250.0);
        EXPECT_GE(ticks, 2) << "the main loop's timers stopped during the wait";
    }
}

TEST(AsyncTest, ASuspendedCoroutineGoesWithItsWatcherAndAResumedOneOnlyOnce) {
    // The application going away while the awaited future still runs (its
    // watcher is destroyed first): the coroutine is destroyed with what it
    // holds, instead of being left suspended for ever.
    int released = 0;
    auto never = std::make_shared<QPromise<QString>>();
    never->start();
    QFuture<void> abandoned = [](QFuture<QString> f, int* count) -> CoTask {
        Held held(count);
        co_await f;
        ADD_FAILURE() << "nothing finished the future: the coroutine must not resume";
    }(never->future(), &released);
    QFutureWatcher<QString>* watcher = newestWatcher();
    ASSERT_NE(watcher, nullptr);
    EXPECT_EQ(released, 0);
    delete watcher;
    EXPECT_EQ(released, 1);
    // Its own future ends cancelled: no one waits on it for ever.
    EXPECT_TRUE(abandoned.isCanceled());
    never->finish();

    // A coroutine resumed by its future is not destroyed again when its
    // watcher goes afterwards (AddressSanitizer sees a second destruction).
    int finished = 0;
    auto later = std::make_shared<QPromise<QString>>();
    later->start();
    QFuture<void> resumed = [](QFuture<QString> f, int* count) -> CoTask {
        Held held(count);
        co_await f;
    }(later->future(), &finished);
    QPointer<QFutureWatcher<QString>> resumedWatcher = newestWatcher();
    ASSERT_FALSE(resumedWatcher.isNull());
    later->addResult(QStringLiteral("done"));
    later->finish();
    awaitFuture(resumed, 2000);
    EXPECT_EQ(finished, 1);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(resumedWatcher.isNull());
    EXPECT_EQ(finished, 1);
}

class UncaughtErrorsTest : public ::testing::Test {
protected:
    void TearDown() override { UncaughtErrors::setHandler({}); }
};

TEST_F(UncaughtErrorsTest, DetachedFailuresReachTheHandler) {
    QStringList reported;
    UncaughtErrors::setHandler([&reported](const QString& error, const QString&) { reported << error; });
    // Failed already, failing later, succeeding, cancelled: only the failures count.
    UncaughtErrors::detach(failedFuture<int>(std::make_exception_ptr(StateError(QStringLiteral("failed at once")))));
    auto later = std::make_shared<QPromise<void>>();
    later->start();
    UncaughtErrors::detach(later->future());
    UncaughtErrors::detach(readyFuture(1));
    UncaughtErrors::detach(cancelledWithoutResult());
    UncaughtErrors::detach([]() -> CoTask {
        co_await delayMs(5);
        throw std::runtime_error("coroutine failed after a while");
    }().future());
    EXPECT_EQ(reported, QStringList{QStringLiteral("failed at once")});
    later->setException(std::make_exception_ptr(ArgumentError(QStringLiteral("failed later"))));
    later->finish();
    for (int turn = 0; turn < 500 && reported.size() < 3; ++turn) awaitFuture(delayMs(10));
    EXPECT_EQ(reported, (QStringList{QStringLiteral("failed at once"), QStringLiteral("failed later"),
                                     QStringLiteral("coroutine failed after a while")}));
}

TEST_F(UncaughtErrorsTest, WithoutAHandlerTheFailureIsPrinted) {
    LogCapture log;
    UncaughtErrors::detach(failedFuture<void>(std::make_exception_ptr(StateError(QStringLiteral("nobody listens")))));
    EXPECT_TRUE(log.hasLine(QStringLiteral("[error-intercept] Zone error: nobody listens"))) << log.text().toStdString();
}

// The program's QApplication in a process of its own: an exception thrown
// by a slot is reported and the program goes on.
TEST(GuardedApplicationTest, AnExceptionEscapingASlotIsReportedAndTheProgramGoesOn) {
    QProcess host;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    host.setProcessEnvironment(env);
    host.setProcessChannelMode(QProcess::MergedChannels);
    host.start(buildPath(GUARDED_APP_HOST), {});
    ASSERT_TRUE(host.waitForFinished(10000));
    const QString out = QString::fromUtf8(host.readAll());
    EXPECT_EQ(host.exitStatus(), QProcess::NormalExit) << out.toStdString();
    EXPECT_EQ(host.exitCode(), 0) << out.toStdString();
    EXPECT_TRUE(out.contains(QStringLiteral("[host] reported: slot failed on purpose"))) << out.toStdString();
    EXPECT_TRUE(out.contains(QStringLiteral("[host] reported: event handler failed on purpose"))) << out.toStdString();
    EXPECT_TRUE(out.contains(QStringLiteral("[host] still running"))) << out.toStdString();
}

}  // namespace
