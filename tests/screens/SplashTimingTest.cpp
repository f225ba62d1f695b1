// The splash's minimum, its exit and the cross-fade of the root, on a clock
// the test moves.
#include "ManualUiClock.h"
#include "core/AppLog.h"
#include "support/LogCapture.h"
#include "screens/AppRoot.h"
#include "screens/StartupErrorScreen.h"
#include "screens/StartupSplash.h"

#include <QLabel>
#include <gtest/gtest.h>

using namespace varnel;
using namespace varnel::test;

namespace {

// Members are built in the order they are declared, and that order matters: the root is
// constructed with the clock, and the capture is already running when the root starts to log.
// Destruction goes the other way, so the root goes first.
class SplashTimingTest : public ::testing::Test {
protected:
    ManualUiClock clock;
    LogCapture log;
    AppRoot root{clock, false};
    // Each call makes a new label without a parent; a test that needs the same content twice has
    // to keep the pointer.
    QLabel* content() { return new QLabel(QStringLiteral("content")); }
};

// The timeline: content arrives at 200 ms, the splash's minimum is 900 ms, so 700 ms remain. The
// exit then takes 400 ms (900 to 1300), the root switches, and the cross-fade takes another 500 ms
// (1300 to 1800). Each boundary is checked 1 ms before and at the moment itself.
TEST_F(SplashTimingTest, ContentReadyEarlyWaitsForTheMinimumThenExitThenFade) {
    clock.advanceTo(200);
    QFuture<void> done = root.setContent(content());
    clock.advanceTo(200);
    EXPECT_TRUE(log.lines.contains(QStringLiteral("[AppRoot] setContent: жду остаток min-duration (700мс)")));
    StartupSplash* splash = root.splash();
    ASSERT_NE(splash, nullptr);

    clock.advanceTo(899);
    EXPECT_EQ(splash->titleOpacity(), 1.0);  // the exit has not started
    EXPECT_EQ(root.generation(), 0);
    clock.advanceTo(900);
    // At 900 ms the exit only begins and its progress is still zero; one more millisecond is
    // needed before the opacity can drop below 1.
    clock.advanceTo(901);
    EXPECT_LT(splash->titleOpacity(), 1.0);  // the exit runs from 900 ms
    EXPECT_EQ(root.shownKey(), QStringLiteral("startup-splash"));

    clock.advanceTo(1299);
    EXPECT_EQ(root.generation(), 0);
    clock.advanceTo(1300);
    // The generation counts switches of content, and the shown key carries the same number:
    // "content-1".
    EXPECT_EQ(root.generation(), 1);
    EXPECT_EQ(root.shownKey(), QStringLiteral("content-1"));
    EXPECT_TRUE(root.isCrossFading());
    EXPECT_TRUE(log.lines.contains(QStringLiteral("[AppRoot] setContent: переключаю фазу (generation 1)")));
    // The future completes at the switch, not at the end of the cross-fade, which still has 500 ms
    // to run.
    EXPECT_TRUE(done.isFinished());

    clock.advanceTo(1799);
    EXPECT_TRUE(root.isCrossFading());
    EXPECT_LT(root.crossFadeProgress(), 1.0);
    clock.advanceTo(1800);
    EXPECT_FALSE(root.isCrossFading());
    EXPECT_EQ(root.splash(), nullptr);  // the splash is gone
}

TEST_F(SplashTimingTest, ContentReadyLateSkipsTheWaitButPlaysTheExit) {
    clock.advanceTo(2000);
    // At 2000 ms the 900 ms minimum has long passed, so the exit starts at once: 2000 + 400 gives
    // the switch at 2400, and another 500 the end of the fade at 2900.
    root.setContent(content());
    clock.advanceTo(2000);
    for (const QString& l : log.lines) EXPECT_FALSE(l.contains(QStringLiteral("min-duration")));
    ASSERT_NE(root.splash(), nullptr);
    // The small margin admits an opacity of exactly 1, because no time has passed since the exit
    // began.
    EXPECT_LT(root.splash()->titleOpacity(), 1.0 + 1e-9);
    clock.advanceTo(2399);
    EXPECT_EQ(root.generation(), 0);
    clock.advanceTo(2400);
    EXPECT_EQ(root.generation(), 1);
    clock.advanceTo(2900);
    EXPECT_FALSE(root.isCrossFading());
}

TEST_F(SplashTimingTest, FatalErrorDuringTheWaitWins) {
    clock.advanceTo(200);
    QLabel* c = content();
    // Left alone, this call would wait until 900 ms, play the exit and switch at 1300 ms. The
    // error arrives at 500 ms, in the middle of that wait.
    root.setContent(c);
    clock.advanceTo(500);
    root.setFatalError(QStringLiteral("StateError: boom"));
    EXPECT_TRUE(log.lines.contains(QStringLiteral("[AppRoot] setFatalError: StateError: boom")));
    // The error takes over at the same instant: it waits neither for the minimum nor for the
    // splash's exit.
    EXPECT_EQ(root.shownKey(), QStringLiteral("startup-error"));
    clock.advanceTo(1000);  // the error screen has faded in; the splash is gone
    EXPECT_EQ(root.splash(), nullptr);
    clock.advanceTo(3000);
    // The waiting call ran to its switch, but the error screen stays.
    EXPECT_EQ(root.generation(), 1);
    EXPECT_EQ(root.shownKey(), QStringLiteral("startup-error"));
    auto* error = qobject_cast<StartupErrorScreen*>(root.shownChild());
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->title(), QStringLiteral("Failed to start the app"));
    EXPECT_EQ(error->errorText(), QStringLiteral("StateError: boom"));
    // Later content is ignored.
    root.setContent(content());
    // More than enough time for a switch to happen. Unlike the call that was already waiting when
    // the error came, content set after the error does not even raise the generation.
    clock.advanceBy(1000);
    EXPECT_EQ(root.generation(), 1);
    EXPECT_EQ(root.shownKey(), QStringLiteral("startup-error"));
}

TEST_F(SplashTimingTest, SameContentTwiceGivesTwoGenerations) {
    clock.advanceTo(2000);
    QLabel* c = content();
    root.setContent(c);
    // This is the moment of the first switch, so its 500 ms cross-fade has only begun when the
    // same widget is set again.
    clock.advanceTo(2400);
    EXPECT_EQ(root.shownKey(), QStringLiteral("content-1"));
    root.setContent(c);  // later switches do not wait
    clock.advanceTo(2400);
    EXPECT_EQ(root.generation(), 2);
    // The key comes from the counter, not from the widget, so the same label counts as new content
    // and gets a new key.
    EXPECT_EQ(root.shownKey(), QStringLiteral("content-2"));
    EXPECT_EQ(root.shownChild(), c);
}

TEST(SplashAnimationTest, HalfWayThroughTheEntrance) {
    ManualUiClock clock;
    StartupSplash splash(clock, false);
    EXPECT_EQ(splash.logoOpacity(), 0.0);
    EXPECT_DOUBLE_EQ(splash.logoScale(), 0.6);
    clock.advanceTo(405);
    EXPECT_EQ(splash.taglineOpacity(), 0.0);  // its fade starts at 405 ms
    // Half of the 900 ms entrance. The logo is already done, the title is on its way, and the
    // tagline is 45 ms into a fade of 495 ms (405 to 900), about 0.09 if it ran evenly; the bound
    // of 0.2 leaves room for easing.
    clock.advanceTo(450);
    EXPECT_DOUBLE_EQ(splash.logoOpacity(), 1.0);
    EXPECT_DOUBLE_EQ(splash.logoScale(), 1.0);
    EXPECT_GT(splash.titleOpacity(), 0.0);
    EXPECT_LT(splash.titleOpacity(), 1.0);
    EXPECT_GT(splash.titleOffsetY(), 0.0);  // still rising
    EXPECT_GT(splash.taglineOpacity(), 0.0);
    EXPECT_LT(splash.taglineOpacity(), 0.2);
    clock.advanceTo(900);
    EXPECT_DOUBLE_EQ(splash.titleOpacity(), 1.0);
    EXPECT_DOUBLE_EQ(splash.titleOffsetY(), 0.0);
    EXPECT_DOUBLE_EQ(splash.taglineOpacity(), 1.0);
    // Exit: text first (0..200 ms), logo in the second part (180..400 ms).
    QFuture<void> exit = splash.playExit();
    // The last moment before the logo's part begins: it is still fully opaque while the text, with
    // 20 ms left, has not quite gone.
    clock.advanceBy(180);
    EXPECT_DOUBLE_EQ(splash.logoOpacity(), 1.0);
    EXPECT_GT(splash.titleOpacity(), 0.0);
    clock.advanceBy(20);
    EXPECT_DOUBLE_EQ(splash.titleOpacity(), 0.0);
    // Negative means above the resting place: the title rose into position from below and leaves
    // by moving further up.
    EXPECT_NEAR(splash.titleOffsetY(), -0.15, 1e-9);
    EXPECT_LT(splash.logoOpacity(), 1.0);
    clock.advanceBy(200);
    EXPECT_TRUE(exit.isFinished());
    EXPECT_DOUBLE_EQ(splash.logoOpacity(), 0.0);
    // The exit is not the entrance played backwards: the logo grew from 0.6 but shrinks only to
    // 0.85.
    EXPECT_NEAR(splash.logoScale(), 0.85, 1e-9);
}

// The texts come from static functions, so both languages can be compared without a widget or a
// clock; true selects Russian and false English.
TEST(SplashAnimationTest, OnlyTheTaglineFollowsTheLanguage) {
    EXPECT_EQ(StartupSplash::taglineFor(true),
              QStringLiteral("Полностью автономная транскрипция речи.\nРаботает локально, без интернета."));
    EXPECT_EQ(StartupSplash::taglineFor(false),
              QStringLiteral("Fully autonomous speech transcription.\nWorks locally, no internet needed."));
    EXPECT_EQ(StartupErrorScreen::titleFor(true), QStringLiteral("Не удалось запустить приложение"));
}

}  // namespace
