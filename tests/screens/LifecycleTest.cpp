// The release rule and the small animations: the background's frame step,
// the onboarding entrances, the idle-timeout position, a guarded control
// removed with a delay queued, a future pending and a stream emitting, the
// message bar's durations and the splash's timelines.
#include "ManualUiClock.h"
#include "screens/AppShell.h"
#include "screens/StartupSplash.h"
#include "screens/kit/ControlLifetime.h"
#include "screens/kit/EntranceAnimations.h"
#include "screens/kit/KitControl.h"
#include "screens/kit/LlmIdleTimeoutField.h"
#include "screens/kit/ReactiveBackgroundMotion.h"
#include "screens/kit/SnackBarHost.h"
#include "support/TestSupport.h"

#include <QPointer>
#include <QStackedWidget>
#include <QTimer>
#include <QPromise>
#include <QTest>
#include <gtest/gtest.h>

using namespace varnel;
using namespace varnel::test;

namespace {

TEST(ReactiveBackgroundMotionTest, AStalledFrameAdvancesAtMostATenthOfASecond) {
    // Times are absolute seconds. The second argument is the starting time, and step() works out
    // the elapsed time from the frame before.
    ReactiveBackgroundMotion motion(ReactiveBackgroundMotion::blobRays(), 0.0);
    motion.step(1.0 / 60, true);
    const double before = motion.time();
    motion.step(1.0 / 60 + 60.0, true);  // hidden for a minute
    EXPECT_NEAR(motion.time() - before, 0.1, 1e-12);
    // The real time is stored, not the capped one. The next frame is measured from here, so the
    // lost minute is not caught up in later steps.
    EXPECT_DOUBLE_EQ(motion.lastFrame(), 1.0 / 60 + 60.0);
    // A clock that went back moves nothing.
    const double t = motion.time();
    motion.step(10.0, true);
    EXPECT_DOUBLE_EQ(motion.time(), t);
}

TEST(ReactiveBackgroundMotionTest, BurstDecaysAtItsRateAt60Fps) {
    struct Row {
        const char* name;
        ReactiveBackgroundMotion::Rates rates;
        double after100ms;
    };
    // (1 - rate/60)^6
    const Row rows[] = {{"blob rays", ReactiveBackgroundMotion::blobRays(), 0.4749},
                        {"sphere", ReactiveBackgroundMotion::sphere3d(), 0.4238}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ReactiveBackgroundMotion motion(row.rates, 0.0);
        motion.setBurst(1.0);
        for (int frame = 1; frame <= 6; ++frame) motion.step(frame / 60.0, false);
        EXPECT_NEAR(motion.burst(), row.after100ms, 0.001);
        // After 60 frames a rate of 7 leaves about 0.0006. A multiplied value gets small without
        // reaching zero, hence the check that it is still positive.
        for (int frame = 7; frame <= 60; ++frame) motion.step(frame / 60.0, false);
        EXPECT_LT(motion.burst(), 0.001);
        EXPECT_GT(motion.burst(), 0.0);
    }
}

TEST(ReactiveBackgroundMotionTest, LevelIsKeptToSixteenSilentValuesAndDecaysFromSeventeen) {
    ReactiveBackgroundMotion motion(ReactiveBackgroundMotion::blobRays(), 0.0);
    motion.setLevel(0.8);
    motion.setSilentCount(16);
    motion.step(0.05, false);
    EXPECT_DOUBLE_EQ(motion.level(), 0.8);
    motion.setSilentCount(17);
    motion.step(0.10, false);
    // The step lasts 0.10 - 0.05 = 0.05 s, so the level falls to 0.8 * 0.875 = 0.7.
    EXPECT_DOUBLE_EQ(motion.level(), 0.8 * (1 - 2.5 * 0.05));
    // Activity eases towards the input, three times dt per step, within 0..1.
    ReactiveBackgroundMotion active(ReactiveBackgroundMotion::sphere3d(), 0.0);
    active.step(0.1, true);
    EXPECT_NEAR(active.activity(), 0.3, 1e-12);
    // Each step of 0.1 s closes 0.3 of the remaining distance. After 39 steps about 0.7^39 is
    // left, so the value is close to 1 and must not pass it.
    for (int i = 2; i < 40; ++i) active.step(i * 0.1, true);
    EXPECT_LE(active.activity(), 1.0);
    EXPECT_GT(active.activity(), 0.95);
}

TEST(LlmIdleTimeoutFieldTest, PositionOfTheStoredTimeout) {
    // 1, 2, 5, 10 and 30 minutes have their own positions. Other values fall back to position 2,
    // the one for 5 minutes: 15 is not rounded to a neighbour, and zero and negative values are
    // accepted.
    const std::pair<int, int> rows[] = {{1, 0}, {2, 1}, {5, 2}, {10, 3}, {30, 4}, {15, 2}, {0, 2}, {-3, 2}, {60, 2}};
    for (const auto& [minutes, position] : rows) EXPECT_EQ(LlmIdleTimeoutField::positionFor(minutes), position) << minutes;
}

TEST(EntranceAnimationsTest, WelcomeTableAndStaggerAsTimelineValues) {
    const auto start = EntranceAnimations::welcome(0.0);
    EXPECT_DOUBLE_EQ(start.fade1, 0);
    EXPECT_DOUBLE_EQ(start.scale, 0.6);
    EXPECT_EQ(start.slide1, QPointF(0, 0.2));
    EXPECT_EQ(start.slide2, QPointF(0, 0.3));
    // 0.30 lies between the end of the first fade and the start of the fourth, so one sample shows
    // a finished, a running and a waiting part.
    const auto mid = EntranceAnimations::welcome(0.30);
    EXPECT_DOUBLE_EQ(mid.fade1, 1.0) << "fade 1 is done at 0.25";
    EXPECT_GT(mid.fade2, 0.0);
    EXPECT_LT(mid.fade2, 1.0);
    EXPECT_DOUBLE_EQ(mid.fade4, 0.0) << "fade 4 starts at 0.40";
    EXPECT_GT(mid.scale, 1.0) << "the overshoot curve passes its end value";
    const auto end = EntranceAnimations::welcome(1.0);
    EXPECT_DOUBLE_EQ(end.scale, 1.0);
    EXPECT_DOUBLE_EQ(end.fade5, 1.0);
    EXPECT_EQ(end.slide2, QPointF(0, 0));
    // Item j: from 0.2 + 0.0933 j for 0.24.
    EXPECT_DOUBLE_EQ(EntranceAnimations::staggeredItem(0.2, 0), 0.0);
    EXPECT_DOUBLE_EQ(EntranceAnimations::staggeredItem(0.44, 0), 1.0);
    // Item 1 starts at 0.2933, so it is still at 0 here. At 0.40 it has run 0.1067 of its 0.24,
    // about 44 % of the time, yet must be past half: the curve starts fast.
    EXPECT_DOUBLE_EQ(EntranceAnimations::staggeredItem(0.29, 1), 0.0);
    EXPECT_GT(EntranceAnimations::staggeredItem(0.40, 1), 0.5);
    // Item 8 would run from 0.946 to 1.186, so its end is pulled back to 1.0 and it still
    // finishes. Item 9 would start at 1.04, past the end, and has not moved at 0.99.
    EXPECT_DOUBLE_EQ(EntranceAnimations::staggeredItem(1.0, 8), 1.0) << "late items are clamped to the timeline's end";
    EXPECT_DOUBLE_EQ(EntranceAnimations::staggeredItem(0.99, 9), 0.0);
}

// Q_OBJECT in a .cpp file needs the generated LifecycleTest.moc, included at the end after the
// class is known.
class Stream : public QObject {
    Q_OBJECT
Q_SIGNALS:
    void event(int value);
};

// A control that holds a delay, a pending load and a stream listener.
class GuardedControl : public QWidget {
public:
    // Three kinds of late work go through the same lifetime, and each adds one to runs. The
    // counter belongs to the test, so it can still be read after the control is gone.
    GuardedControl(UiClock& clock, Stream& stream, QFuture<int> load, int& runs) : lifetime(this), runs_(runs) {
        lifetime.after(clock, 500, [this] { ++runs_; });
        lifetime.listen(&stream, &Stream::event, [this](int) { ++runs_; });
        lifetime.whenDone(load, [this](int) { ++runs_; });
    }
    ControlLifetime lifetime;

private:
    int& runs_;
};

TEST(ControlLifetimeTest, AGuardedControlRemovedRunsNothingLate) {
    ManualUiClock clock;
    Stream stream;
    QPromise<int> load;
    load.start();
    int runs = 0;
    {
        // This control ends with the block while its delay and load are still open, so they too
        // must stay silent later on.
        GuardedControl shown(clock, stream, load.future(), runs);
        Q_EMIT stream.event(1);
        EXPECT_EQ(runs, 1) << "while shown the stream reaches it";
        // The stream listener is what counts as a connection; the delay and the load do not.
        EXPECT_EQ(shown.lifetime.connectionCount(), 1);
    }
    auto* removed = new GuardedControl(clock, stream, load.future(), runs);
    EXPECT_TRUE(removed->lifetime.isAlive());
    delete removed;
    Q_EMIT stream.event(2);
    // The load finishes and the 500 ms delay falls due after the removal, so all three sources
    // fire with no control left to receive them.
    load.addResult(7);
    load.finish();
    clock.advanceBy(1000);
    EXPECT_EQ(runs, 1) << "no delay, load or stream event ran for the removed control";
    // The same control kept runs all three.
    QPromise<int> second;
    second.start();
    GuardedControl kept(clock, stream, second.future(), runs);
    Q_EMIT stream.event(3);
    second.addResult(1);
    second.finish();
    clock.advanceBy(1000);
    // The count stood at 1, and the control that was kept adds one each for the stream, the load
    // and the delay.
    EXPECT_EQ(runs, 4);
}

TEST(ControlLifetimeTest, KitControlsOwnTheirFrameTimers) {
    auto* control = new KitControl;
    const QList<QTimer*> timers = control->findChildren<QTimer*>();
    ASSERT_FALSE(timers.isEmpty());
    // QPointer turns null when its object is deleted, which shows that the timer went with the
    // control.
    QPointer<QTimer> timer = timers.first();
    delete control;
    EXPECT_TRUE(timer.isNull());
    // The splash's timelines and delays go with it: the exit it was
    // playing ends without running on a deleted screen.
    ManualUiClock clock;
    auto* splash = new StartupSplash(clock, true);
    QFuture<void> exit = splash->playExit();
    delete splash;
    // The clock passes the time at which the exit's steps would have run. Getting to the end
    // without a crash is the result, as the returned future is not checked.
    clock.advanceBy(2000);
    SUCCEED();
}

TEST(SnackBarHostTest, ConfirmationGoesAfterASecondAnErrorWithOkStaysUntilPressed) {
    ManualUiClock clock;
    // The shell runs on the manual clock, declared before it so that it outlives the shell.
    // Message times then depend on advanceBy and not on real time.
    AppShell shell({[] { return false; }, nullptr, {}, nullptr, nullptr, &clock});
    shell.resize(900, 600);
    shell.show();
    SnackBarHost* bar = shell.snackBars();
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(SnackBarHost::of(shell.navigator()->currentWidget()), bar);

    bar->showMessage(QStringLiteral("Copied"), SnackBarHost::kConfirmationMs);
    EXPECT_EQ(bar->currentText(), QStringLiteral("Copied"));
    // QRect::bottom() is the last row inside, one less than top plus height. A 16 px margin in a
    // 600 px window gives 583.
    EXPECT_EQ(bar->geometry().bottom(), shell.height() - 16 - 1) << "at the bottom of the window";
    clock.advanceBy(999);
    EXPECT_TRUE(bar->isShowing());
    clock.advanceBy(1);
    EXPECT_FALSE(bar->isShowing());

    // A new message replaces the shown one, and the old one's time-out
    // does not end the new one.
    bar->showMessage(QStringLiteral("Saved"), SnackBarHost::kConfirmationMs);
    clock.advanceBy(500);
    bar->showMessage(QStringLiteral("Exported"), SnackBarHost::kNoticeMs);
    // The first message's time would have run out 1000 ms after it was shown; this is 1100 ms
    // after. The 1400 ms below bring the new message to 2000 ms of its own.
    clock.advanceBy(600);
    EXPECT_EQ(bar->currentText(), QStringLiteral("Exported"));
    clock.advanceBy(1400);
    EXPECT_FALSE(bar->isShowing());

    bar->showUntilClosed(QStringLiteral("Export failed: disk full"), QStringLiteral("OK"));
    clock.advanceBy(10000);
    EXPECT_EQ(bar->currentText(), QStringLiteral("Export failed: disk full"));
    ASSERT_NE(bar->actionButton(), nullptr);
    EXPECT_EQ(bar->actionButton()->accessibleName(), QStringLiteral("OK"));
    // mouseClick delivers the press and release before it returns, so the bar's state can be
    // checked on the next line.
    QTest::mouseClick(bar->actionButton(), Qt::LeftButton);
    EXPECT_FALSE(bar->isShowing());
}

}  // namespace

#include "LifecycleTest.moc"
