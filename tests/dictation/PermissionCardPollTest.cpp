/*
 * Runs a permission poll on a clock moved by hand. Every 2 s tick calls the refresh given to
 * start(), and the future it returns decides whether polling goes on: true ends it, as does the
 * 45th tick. Advancing the clock fires the ticks, and settle() then runs the event loop so that
 * their answers take effect before the checks.
 */
#include "dictation/PermissionCardPoll.h"

#include "core/Async.h"
#include "support/ManualEngineClock.h"
#include "support/TestSupport.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

using namespace varnel;
using namespace varnel::test;
using namespace std::chrono_literals;

namespace {

// Lets the refresh continuations of fired ticks run.
void settle() {
    // Several passes, as handling one answer may queue further events.
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
}

TEST(PermissionCardPollTest, PollsEveryTwoSecondsUntilGrantedOrTheFortyFifthTick) {
    struct Row {
        const char* name;
        int grantedAtTick;  // 0: never
        int ticks;
    };
    const Row rows[] = {
        {"never granted", 0, 45},
        {"granted at the third tick", 3, 3},
        {"granted at the first tick", 1, 1},
        {"granted at the forty-fifth tick", 45, 45},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        auto clock = std::make_shared<ManualEngineClock>();
        PermissionCardPoll poll(clock);
        int refreshed = 0;
        poll.start([&] {
            ++refreshed;
            return readyFuture(r.grantedAtTick > 0 && refreshed >= r.grantedAtTick);
        });
        // One millisecond short of the first tick.
        clock->advance(1999ms);
        settle();
        EXPECT_EQ(refreshed, 0) << "the first tick comes after 2 s";
        // Sixty rounds go well past the limit of 45 ticks, or 90 s, so a poll that failed to stop
        // would show a higher count.
        for (int i = 0; i < 60; ++i) {
            clock->advance(2000ms);
            settle();
        }
        EXPECT_EQ(refreshed, r.ticks);
        EXPECT_EQ(poll.pollCount(), r.ticks);
        EXPECT_FALSE(poll.isActive());
        EXPECT_EQ(clock->activeTimers(), 0);
    }
}

TEST(PermissionCardPollTest, StartingAgainCountsFromZeroAndALateAnswerStopsNothing) {
    auto clock = std::make_shared<ManualEngineClock>();
    PermissionCardPoll poll(clock);
    // Left unanswered so that the first poll still has a refresh under way when the second
    // replaces it.
    QPromise<bool> slow;
    slow.start();
    poll.start([&] { return slow.future(); });
    clock->advance(2000ms);
    ASSERT_EQ(poll.pollCount(), 1);

    int refreshed = 0;
    poll.start([&] {
        ++refreshed;
        return readyFuture(false);
    });
    EXPECT_EQ(poll.pollCount(), 0);
    slow.addResult(true);  // the earlier poll's refresh answers granted only now
    slow.finish();
    settle();
    EXPECT_TRUE(poll.isActive()) << "the new poll goes on";
    // Two periods give exactly two ticks, which also shows that the first poll's timer no longer
    // counts.
    clock->advance(4000ms);
    settle();
    EXPECT_EQ(refreshed, 2);
    EXPECT_EQ(poll.pollCount(), 2);
}

TEST(PermissionCardPollTest, AFailingRefreshCountsAsNotGranted) {
    auto clock = std::make_shared<ManualEngineClock>();
    PermissionCardPoll poll(clock);
    int refreshed = 0;
    poll.start([&]() -> QFuture<bool> {
        // Both ways to fail are covered: the tick at 2 s throws straight from the callback, the
        // one at 4 s returns a failed future.
        if (++refreshed == 1) throw std::runtime_error("window gone");
        return failedFuture<bool>(std::make_exception_ptr(std::runtime_error("no answer")));
    });
    clock->advance(4000ms);
    settle();
    EXPECT_EQ(refreshed, 2);
    EXPECT_TRUE(poll.isActive());
    poll.cancel();
    EXPECT_FALSE(poll.isActive());
    EXPECT_EQ(clock->activeTimers(), 0);
}

}  // namespace
