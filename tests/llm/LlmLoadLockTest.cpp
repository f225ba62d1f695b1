// The process-wide model-load lock: order, no overlap, failures handed back.
#include "llm/LlmLoadLock.h"

#include "core/Async.h"
#include "core/Errors.h"
#include "support/TestSupport.h"

#include <QPromise>
#include <QTest>
#include <gtest/gtest.h>

using namespace varnel;
using namespace varnel::test;

namespace {

// A task the test finishes by hand, recording when it started.
struct HeldTask {
    std::shared_ptr<QPromise<int>> promise = std::make_shared<QPromise<int>>();
    bool started = false;
    std::function<QFuture<int>()> task(QStringList* journal, const QString& name) {
        // The closure holds a bare this and the journal pointer, so both must outlive the moment
        // the lock calls it. Queueing alone leaves started false.
        return [this, journal, name] {
            started = true;
            *journal << name + " start";
            promise->start();
            return promise->future();
        };
    }
    // The end line is written before the promise finishes, because finishing may let the next task
    // start at once and its start line has to come second.
    void finish(QStringList* journal, const QString& name, int value) {
        *journal << name + " end";
        promise->addResult(value);
        promise->finish();
    }
};

TEST(LlmLoadLockTest, TasksRunInRequestOrderOneAtATime) {
    QStringList journal;
    HeldTask a, b, c;
    QFuture<int> fa = LlmLoadLock::synchronized<int>(a.task(&journal, "a"));
    QFuture<int> fb = LlmLoadLock::synchronized<int>(b.task(&journal, "b"));
    QFuture<int> fc = LlmLoadLock::synchronized<int>(c.task(&journal, "c"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return a.started; }, 10000));
    // That nothing happened cannot be waited for, so the event loop gets 100 ms in which a wrongly
    // started b or c would show.
    QTest::qWait(100);
    EXPECT_FALSE(b.started);
    // c is ready first, but waits for b, which waits for a.
    EXPECT_FALSE(c.started);
    a.finish(&journal, "a", 1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return b.started; }, 10000));
    EXPECT_FALSE(c.started);
    b.finish(&journal, "b", 2);
    ASSERT_TRUE(QTest::qWaitFor([&] { return c.started; }, 10000));
    c.finish(&journal, "c", 3);
    EXPECT_EQ(awaitFuture(fa), 1);
    EXPECT_EQ(awaitFuture(fb), 2);
    EXPECT_EQ(awaitFuture(fc), 3);
    EXPECT_EQ(journal, QStringList({"a start", "a end", "b start", "b end", "c start", "c end"}));
}

TEST(LlmLoadLockTest, AFailingTaskHandsBackItsErrorAndTheNextRuns) {
    struct Row {
        const char* name;
        std::function<QFuture<void>()> failing;
    };
    // One row fails through its future, the other throws before it has one. Both must come back as
    // a failed future, since a throw out of synchronized() would miss the try below and end the
    // test.
    const std::vector<Row> rows = {
        {"a failed future", [] { return failedFuture<void>(std::make_exception_ptr(StateError("load failed"))); }},
        {"a throwing task", []() -> QFuture<void> { throw StateError("load failed"); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        QFuture<void> failed = LlmLoadLock::synchronized<void>(row.failing);
        bool ran = false;
        // Queued before the first failure is awaited: if a failed task kept the lock, this one
        // would not run and the wait for next could not succeed.
        QFuture<void> next = LlmLoadLock::synchronized<void>([&ran] {
            ran = true;
            return readyFuture();
        });
        try {
            awaitFuture(failed);
            ADD_FAILURE() << "the failure is the caller's";
        } catch (const StateError& e) {
            EXPECT_EQ(e.message(), "load failed");
        }
        awaitFuture(next);
        EXPECT_TRUE(ran);
    }
}

}  // namespace
