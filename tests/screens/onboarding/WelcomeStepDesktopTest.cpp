// The welcome page: its pure timing, opacity and bar functions in one table,
// the orb painting its tile only when rotation or pulse changed, the
// compact layout below 600 px, Enter on the focused "Start setup", and
// pictures of real windows in English and Russian.
#include "OnboardingFixture.h"
#include "screens/kit/KitControl.h"
#include "screens/onboarding/OnboardingFeature.h"
#include "screens/onboarding/OnboardingFeatureCard.h"
#include "screens/onboarding/OnboardingPageStack.h"
#include "screens/onboarding/WelcomeEntranceAnimation.h"
#include "screens/onboarding/WelcomeGlowOrb.h"
#include "screens/onboarding/WelcomeOrbPainter.h"
#include "screens/onboarding/WelcomeStep.h"

#include <QPaintEvent>
#include <QScrollArea>
#include <QScrollBar>

#include <iostream>

using namespace varnel;
using namespace varnel::test;

namespace {

// The rows mix two scales. The entrance functions take progress from 0 to 1, and the labels call
// progress 1 "1200 ms", so the last card's 0.58 to 0.78 means 696 to 936 ms. The orb functions
// take a rotation, a pulse value or elapsed milliseconds.
TEST(WelcomeFunctions, TimingOpacityAndBarTable) {
    struct Row {
        const char* what;
        double actual;
        double expected;
    };
    // For the last card the glow peaks 0.15 after the start (0.58 to 0.73) and is gone 0.15 after
    // the end (0.78 to 0.93), so it has faded before progress reaches 1. The rows further down
    // pass that card's delay as the literal 0.18.
    const auto last = OnboardingFeatureCard::bounds(WelcomeStep::cardDelay(3));
    const auto at0 = WelcomeEntranceAnimation::at(0.0);
    const auto at1 = WelcomeEntranceAnimation::at(1.0);
    double smallest = 1.0;
    double tallestAtPositive = 0.0;
    // 1001 samples cover the rotation from 0 to 1 with both ends included. The extremes found here
    // become single rows of the table.
    for (int i = 0; i <= 1000; ++i) {
        const double rotation = i / 1000.0;
        // Bar 6 has the base 20 of the labels. Its smallest height must stay at 0.088 or more,
        // above the 0.08 floor, so the floor does not flatten this bar at any sampled rotation.
        smallest = std::min(smallest, WelcomeOrbPainter::barHeightFactor(6, rotation));
        // Bar 3 (base 200): its modulation sin(6π/7 + π r) is positive for r below 1/7.
        if (rotation < 1.0 / 7 - 1e-3) tallestAtPositive = std::max(tallestAtPositive, WelcomeOrbPainter::barHeightFactor(3, rotation));
        // The cap has to hold over the whole sweep. The row "base 200 capped at 1.0" then shows
        // that the cap is also reached, not merely respected.
        EXPECT_LE(WelcomeOrbPainter::barHeightFactor(3, rotation), 1.0);
    }
    // Yes-or-no checks are written as 1.0 or 0.0 so that they fit the same numeric row. The
    // ping-pong rows show that a full cycle takes twice the given period: with 2400 it is 1 at
    // 2400, 0.5 at 3600 and 0 again at 4800.
    const Row rows[] = {
        {"last card start", last.start, 0.58},
        {"last card end", last.end, 0.78},
        {"last card glow peak", last.peak, 0.73},
        {"last card glow gone", last.fadeEnd, 0.93},
        {"glow at peak", OnboardingFeatureCard::entrance(0.73, 0.18).glow, 1.0},
        {"glow gone", OnboardingFeatureCard::entrance(0.93, 0.18).glow, 0.0},
        {"glow before start", OnboardingFeatureCard::entrance(0.57, 0.18).glow, 0.0},
        {"rim opacity at pulse 0.5", WelcomeOrbPainter::rimOpacity(0.5), 0.75},
        {"rim opacity at pulse 1", WelcomeOrbPainter::rimOpacity(1.0), 1.0},
        {"base 20 never below 0.088", smallest >= 0.088 ? 1.0 : 0.0, 1.0},
        {"base 20 above the 0.08 floor", smallest > 0.08 ? 1.0 : 0.0, 1.0},
        {"base 200 capped at 1.0", tallestAtPositive, 1.0},
        {"orb at 599 px", WelcomeStep::orbSizeFor(599), 96},
        {"orb at 600 px", WelcomeStep::orbSizeFor(600), 120},
        {"0 ms: orb opacity", at0.orbOpacity, 0},
        {"0 ms: title opacity", at0.titleOpacity, 0},
        {"0 ms: tagline opacity", at0.taglineOpacity, 0},
        {"0 ms: features opacity", at0.featuresOpacity, 0},
        {"0 ms: button opacity", at0.buttonOpacity, 0},
        {"0 ms: first card opacity", OnboardingFeatureCard::entrance(0, 0).opacity, 0},
        {"0 ms: orb scale", at0.orbScale, 0.6},
        {"0 ms: title offset", at0.titleOffset.y(), 0.2},
        {"0 ms: button offset", at0.buttonOffset.y(), 0.3},
        {"1200 ms: orb opacity", at1.orbOpacity, 1},
        {"1200 ms: orb scale", at1.orbScale, 1},
        {"1200 ms: title opacity", at1.titleOpacity, 1},
        {"1200 ms: title offset", at1.titleOffset.y(), 0},
        {"1200 ms: tagline opacity", at1.taglineOpacity, 1},
        {"1200 ms: features opacity", at1.featuresOpacity, 1},
        {"1200 ms: button opacity", at1.buttonOpacity, 1},
        {"1200 ms: button offset", at1.buttonOffset.y(), 0},
        {"1200 ms: last card opacity", OnboardingFeatureCard::entrance(1, 0.18).opacity, 1},
        {"1200 ms: last card slide", OnboardingFeatureCard::entrance(1, 0.18).slide, 0},
        {"1200 ms: last card glow", OnboardingFeatureCard::entrance(1, 0.18).glow, 0},
        {"ping-pong at the period", WelcomeGlowOrb::pingPong(2400, 2400), 1},
        {"ping-pong back at twice it", WelcomeGlowOrb::pingPong(4800, 2400), 0},
        {"ping-pong on the way back", WelcomeGlowOrb::pingPong(3600, 2400), 0.5},
        {"pulse at v 0", WelcomeGlowOrb::pulseOf(0), 0.5},
        {"pulse at v 0.5", WelcomeGlowOrb::pulseOf(0.5), 1.0},
    };
    // EXPECT rather than ASSERT, so one run reports each wrong row by its label instead of
    // stopping at the first.
    for (const Row& row : rows) EXPECT_NEAR(row.actual, row.expected, 1e-9) << row.what;
    // The seven bars span 0.56 W, centred.
    const QSizeF tile(120, 120);
    // On a tile 120 wide the first bar begins at 26.4 and the last ends at 93.6, which leaves
    // equal margins and a span of 67.2.
    EXPECT_NEAR(WelcomeOrbPainter::barRect(0, 0, tile).left(), 120 * 0.22, 1e-9);
    EXPECT_NEAR(WelcomeOrbPainter::barRect(6, 0, tile).right(), 120 * 0.78, 1e-9);
    // The middle bar is taken at another rotation, 0.5, and its centre must still lie on the
    // tile's middle line at 60.
    EXPECT_NEAR(WelcomeOrbPainter::barRect(3, 0.5, tile).center().y(), 60, 1e-9);
}

// The cards promise only what this build does: its models run on the
// processor, as the privacy list's GPU row says.
TEST(WelcomeFunctions, TheFeatureCardsPromiseNoGraphicsAcceleration) {
    // Both languages are searched, because the texts are written separately and one could be
    // changed without the other.
    for (const OnboardingFeature& f : OnboardingFeature::all()) {
        for (const bool russian : {false, true}) {
            EXPECT_FALSE(f.title(russian).contains(QStringLiteral("GPU")) || f.description(russian).contains(QStringLiteral("CUDA")))
                << f.title(russian).toStdString();
        }
    }
    // The card is found by its position, so adding or moving a card before the third one also
    // means changing the index here.
    EXPECT_EQ(OnboardingFeature::all().at(2).title(false), QStringLiteral("Runs on your processor"));
    EXPECT_EQ(OnboardingFeature::all().at(2).title(true), QStringLiteral("Работает на процессоре"));
}

// Adds to the shared fixture a way to open several windows within one test. The window,
// controller, host and UI clock are the fixture's own, so what an earlier loop pass left in them
// has to be cleared first.
class WelcomeWindow : public OnboardingFixture {
protected:
    // A new window at 1280 x 720 in the language, past the entrance.
    WelcomeStep* openPastTheEntrance(bool russian) {
        // The window goes before the controller, so the controller is still there while the
        // window's widgets are destroyed.
        window.reset();
        controller.reset();
        open(1280, 720, russian);
        // The entrance takes 1200 ms, so 1300 leaves it finished with 100 ms to spare.
        runClock(1300);
        // The cast gives null when the page is of another type, so callers assert on the result
        // before they use it.
        return qobject_cast<WelcomeStep*>(host->pageFor(OnboardingStep::welcome));
    }
};

// The paint events of one window's widgets: how many each widget had and
// the area they covered, in the window's coordinates.
class PaintCounter : public QObject {
public:
    // The filter sits on the application, not on single widgets, so it also sees the children of
    // the window, whenever they are created. Events of other windows are dropped in eventFilter().
    explicit PaintCounter(QWidget* window) : window_(window) { qApp->installEventFilter(this); }
    ~PaintCounter() override { qApp->removeEventFilter(this); }
    // Clears what was counted but keeps the tile square, so a test can set the square once and
    // then drop the paints left over from opening the window.
    void reset() {
        counts.clear();
        painted = QRegion();
        total = 0;
        outsideTile.clear();
    }
    // A widget that was not painted has no entry, and value() then gives 0.
    int of(const QWidget* w) const { return counts.value(w); }
    // The pointers serve only as keys for identity and are not followed through this table.
    QHash<const QWidget*, int> counts;
    QRegion painted;
    int total = 0;
    // Paint events that reached past this square (window coordinates).
    QRect tile;
    QHash<const QWidget*, int> outsideTile;

protected:
    // Returns false on each path, so the event goes on to its widget and counting does not change
    // what is painted.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::Paint) return false;
        auto* w = qobject_cast<QWidget*>(watched);
        if (!w || w->window() != window_) return false;
        // The cast is valid because the type was checked above. A paint region is in the widget's
        // own coordinates, so it is moved into the window's before regions of different widgets
        // are joined.
        const QRegion region = static_cast<QPaintEvent*>(event)->region().translated(w->mapTo(window_, QPoint(0, 0)));
        ++counts[w];
        ++total;
        painted += region;
        // Counts events, not area: one event reaching past the square adds one, however far it
        // reaches. Until a test sets the square it is a null rectangle, which contains nothing, so
        // each event would count as outside.
        if (!tile.contains(region.boundingRect())) ++outsideTile[w];
        return false;
    }

private:
    // Not owned. The counter is a local of the loop body, so it is gone before the next pass
    // replaces the window.
    QWidget* window_;
};

TEST_F(WelcomeWindow, TheOrbPaintsItsTileOnlyWhenRotationOrPulseChanged) {
    open();
    auto* welcome = qobject_cast<WelcomeStep*>(host->pageFor(OnboardingStep::welcome));
    ASSERT_NE(welcome, nullptr);
    WelcomeGlowOrb* orb = welcome->orb();
    const int before = orb->tileRenders();
    // The clock is not advanced and the event loop does not run between the two readings, so these
    // ticks see the same moment and the count must stay as it was.
    orb->tick();
    orb->tick();
    EXPECT_EQ(orb->tileRenders(), before) << "an unchanged rotation and pulse paint nothing";
    // One frame of UI time changes the rotation. The short settle then lets the event loop deliver
    // the resulting work.
    clock.advanceBy(WelcomeGlowOrb::kFrameMs);
    settleFor(10);
    const int moved = orb->tileRenders();
    // Asks for more renders, not for exactly one more, since the orb's own frame may come as well.
    // The next tick at the same moment must again add nothing.
    EXPECT_GT(moved, before);
    orb->tick();
    EXPECT_EQ(orb->tileRenders(), moved);
}

TEST_F(WelcomeWindow, CompactBelow600AndTheContentScrollsWhenTaller) {
    // A window 560 high gives a page below the 600 px limit, so the small orb of 96 is expected
    // along with a scroll range.
    open(1280, 560);
    auto* welcome = qobject_cast<WelcomeStep*>(host->pageFor(OnboardingStep::welcome));
    ASSERT_NE(welcome, nullptr);
    EXPECT_TRUE(welcome->isCompactLayout()) << welcome->height();
    EXPECT_EQ(welcome->orb()->orbSize(), 96);
    EXPECT_GT(welcome->scrollArea()->verticalScrollBar()->maximum(), 0) << "taller content scrolls";
    // The same window is enlarged, so this also covers the change of layout in a page that is
    // already open. The window system applies the new size later, hence the wait for the height
    // and then for the layout.
    window->resize(1280, 800);
    ASSERT_TRUE(pumpUntil([&] { return welcome->height() >= 600; }));
    settleFor(50);
    EXPECT_FALSE(welcome->isCompactLayout());
    EXPECT_EQ(welcome->orb()->orbSize(), 120);
    EXPECT_EQ(welcome->scrollArea()->verticalScrollBar()->maximum(), 0) << "shorter content is centred, not scrolled";
    // Centred vertically: the orb's top gap matches the button's bottom gap.
    const int top = welcome->orb()->mapTo(welcome, QPoint(0, 0)).y();
    // The gap below the button is the page height minus the button's lower edge. Both gaps are in
    // page coordinates and may differ by up to 8 px.
    const int bottom = welcome->height() - welcome->startButton()->mapTo(welcome, QPoint(0, welcome->startButton()->height())).y();
    EXPECT_NEAR(top, bottom, 8);
}

// At 1280 x 720 the full layout does not fit the page: it compacts, and
// "Start setup" is whole in sight without scrolling, in both languages.
TEST_F(WelcomeWindow, AtSevenHundredTwentyStartSetupIsWholeInSight) {
    for (const bool russian : {false, true}) {
        WelcomeStep* welcome = openPastTheEntrance(russian);
        ASSERT_NE(welcome, nullptr);
        // With the page at 600 or more the height limit alone would not make it compact, so the
        // compact layout seen here comes from the content not fitting.
        EXPECT_GE(welcome->height(), 600) << "above the plain compact height";
        EXPECT_TRUE(welcome->isCompactLayout());
        EXPECT_EQ(welcome->scrollArea()->verticalScrollBar()->maximum(), 0) << "nothing to scroll to";
        // Mapped into the window, so a button cut off by the window's lower edge fails even when
        // the scroll range is zero.
        const QRect button(welcome->startButton()->mapTo(window.get(), QPoint(0, 0)), welcome->startButton()->size());
        EXPECT_TRUE(window->rect().contains(button)) << button.bottom() << " of " << window->height();
        picture(QStringLiteral("welcome-%1-720").arg(russian ? QStringLiteral("ru") : QStringLiteral("en")));
    }
}

// Once the entrance has ended only the orb moves: its tile's square repaints
// each frame (20 a second), the halo's square when the glow steps, nothing
// else; minimised it stops. The next page, which stands still, repaints
// nothing. Paint events are counted over the UI clock, not timed.
TEST_F(WelcomeWindow, AfterTheEntranceOnlyTheOrbRepaintsAndAStillPageNothing) {
    // English last: it moves on, and the store keeps the step.
    for (const bool russian : {true, false}) {
        WelcomeStep* welcome = openPastTheEntrance(russian);
        ASSERT_NE(welcome, nullptr);
        WelcomeGlowOrb* orb = welcome->orb();
        ASSERT_TRUE(orb->isAnimating()) << window->windowState() << " exposed " << window->windowHandle()->isExposed() << " visible "
                                        << orb->isVisible();
        PaintCounter paints(window.get());
        // The two squares start from different coordinates: tileRect() is in the orb's own and
        // haloBounds() in its parent's, so each is mapped from its own widget into the window.
        paints.tile = orb->tileRect().translated(orb->mapTo(window.get(), QPoint(0, 0)));
        const QRect halo = orb->haloBounds().translated(orb->parentWidget()->mapTo(window.get(), QPoint(0, 0)));
        // Paints still pending from the opening are let through first and then discarded by
        // reset().
        settleFor(30);
        paints.reset();
        // Two seconds of frames: 40 of the orb, the glow 8 steps each way in 3 s.
        constexpr int kFrames = 40;
        // Qt merges update requests that wait together, so the event loop runs after each frame.
        // Advancing the two seconds in one step could show a single paint in place of 40.
        for (int i = 0; i < kFrames; ++i) {
            clock.advanceBy(WelcomeGlowOrb::kFrameMs);
            settleFor(4);
        }
        settleFor(30);
        const QString where = QStringLiteral("%1 paints over %2").arg(paints.total).arg(russian ? QStringLiteral("ru") : QStringLiteral("en"));
        std::cout << "[welcome idle, " << (russian ? "ru" : "en") << "] " << kFrames << " frames: " << paints.total
                  << " paint events, the orb " << paints.of(orb) << " (whole " << paints.outsideTile.value(orb) << "), the title "
                  << paints.of(welcome->findChild<QWidget*>(QStringLiteral("welcome-title"))) << ", the start button "
                  << paints.of(welcome->startButton()) << "; area " << paints.painted.boundingRect().width() << "x"
                  << paints.painted.boundingRect().height() << "\n";
        // The range is 35 to 41 paints: a few frames may merge and one more may slip in, but a
        // stopped orb or a doubled repaint falls outside it.
        EXPECT_GE(paints.of(orb), kFrames - 5) << where.toStdString();
        EXPECT_LE(paints.of(orb), kFrames + 1) << where.toStdString();
        // The bounding rectangle joins the paints of the whole window, so one stray repaint of a
        // title or card would push it out of the halo.
        EXPECT_TRUE(halo.contains(paints.painted.boundingRect())) << "painted outside the halo's square";
        // About 11 steps of the glow in two seconds.
        EXPECT_LE(paints.outsideTile.value(orb), 12) << "the whole orb repaints only when the glow steps";
        EXPECT_GT(paints.outsideTile.value(orb), 0) << "the glow breathes";
        EXPECT_EQ(paints.of(welcome->startButton()), 0);
        EXPECT_EQ(paints.of(welcome->scrollArea()->verticalScrollBar()), 0);
        picture(QStringLiteral("welcome-idle-%1-720").arg(russian ? QStringLiteral("ru") : QStringLiteral("en")));

        // Minimised, nothing of it is seen: the frames stop, and go on when it is back.
        window->setWindowState(Qt::WindowMinimized);
        // Checked without running the event loop, so the stop has to come with the state change
        // itself. Starting again depends on the window system showing the window, so that is
        // waited for.
        EXPECT_FALSE(orb->isAnimating());
        window->setWindowState(Qt::WindowNoState);
        window->show();
        EXPECT_TRUE(pumpUntil([&] { return orb->isAnimating(); }))
            << window->windowState() << " exposed " << window->windowHandle()->isExposed() << " visible " << orb->isVisible();
        // Only the English pass, the last one, leaves the welcome page.
        if (russian) continue;

        // The permissions page, once its entrance is over, stands still.
        ASSERT_EQ(screensDesktop().xdotool({"windowactivate", "--sync", std::to_string(window->winId())}), 0);
        // The key goes to whichever widget has the focus, so pressing before the button has it
        // back would be lost.
        ASSERT_TRUE(pumpUntil([&] { return welcome->startButton()->hasFocus(); }));
        ASSERT_EQ(screensDesktop().xdotool({"key", "Return"}), 0);
        ASSERT_TRUE(pumpUntil([&] { return controller->currentStep() == OnboardingStep::permissions; }));
        // Two seconds of UI time carry both the page transition and the next page's entrance past
        // their end.
        runClock(2000);
        EXPECT_FALSE(orb->isAnimating()) << "the welcome page is out of sight";
        paints.reset();
        // 60 steps of 25 ms are 1.5 s of UI time. The total counts each widget of the window, the
        // hidden orb included.
        for (int i = 0; i < 60; ++i) {
            clock.advanceBy(25);
            settleFor(4);
        }
        settleFor(50);
        EXPECT_EQ(paints.total, 0) << "a still page repaints nothing";
        std::cout << "[permissions page, still] 60 frames of 25 ms: " << paints.total << " paint events\n";
    }
}

TEST_F(WelcomeWindow, EnterPressesTheFocusedStartSetup) {
    open();
    auto* welcome = qobject_cast<WelcomeStep*>(host->pageFor(OnboardingStep::welcome));
    ASSERT_NE(welcome, nullptr);
    ASSERT_TRUE(pumpUntil([&] { return welcome->startButton()->hasFocus(); })) << "the button has the focus from the start";
    runClock(1200);
    // The key travels through the real window system, so it arrives some time after the tool
    // returns. The step is therefore waited for.
    ASSERT_EQ(screensDesktop().xdotool({"key", "Return"}), 0);
    ASSERT_TRUE(pumpUntil([&] { return controller->currentStep() == OnboardingStep::permissions; }));
    EXPECT_TRUE(log.has(QStringLiteral("[OnboardingController] Переход: -> permissions")));
    // The controller changes its step at once, but the pages slide on the UI clock. After 420 ms
    // the stack must rest exactly on the second page.
    runClock(420);
    EXPECT_DOUBLE_EQ(host->pages()->position(), 1.0);
}

TEST_F(WelcomeWindow, EnterTwiceMovesOnOneStep) {
    open();
    auto* welcome = qobject_cast<WelcomeStep*>(host->pageFor(OnboardingStep::welcome));
    ASSERT_NE(welcome, nullptr);
    ASSERT_TRUE(pumpUntil([&] { return welcome->startButton()->hasFocus(); }));
    runClock(1200);
    // The second press reaches the welcome page, still focused while the
    // transition has not run.
    ASSERT_EQ(screensDesktop().xdotool({"key", "--delay", "60", "Return", "Return"}), 0);
    const QString ignored = QStringLiteral("[onboarding-host] next from welcome ignored: current step is permissions");
    // The log line proves that the second press arrived. Without this wait the step check below
    // could pass simply because the key was still on its way.
    EXPECT_TRUE(pumpUntil([&] { return log.has(ignored); })) << log.text().toStdString();
    EXPECT_EQ(controller->currentStep(), OnboardingStep::permissions);
    runClock(420);
    // Position 1.0, not 2.0: the second press must not have queued another move.
    EXPECT_DOUBLE_EQ(host->pages()->position(), 1.0);
}

TEST_F(WelcomeWindow, PicturesInEnglishAndRussianAtFullAndCompactHeight) {
    for (const bool russian : {false, true}) {
        // One height on each side of the 600 px limit, so both layouts are pictured in both
        // languages.
        for (const int height : {800, 560}) {
            window.reset();
            controller.reset();
            open(1280, height, russian);
            // Halfway: the cards are entering.
            runClock(600);
            if (!russian && height == 800) picture(QStringLiteral("welcome-entering"));
            // Together with the 600 ms above this makes 1300, past the end of the entrance.
            runClock(700);
            picture(QStringLiteral("welcome-%1-%2").arg(russian ? QStringLiteral("ru") : QStringLiteral("en")).arg(height));
            auto* welcome = qobject_cast<WelcomeStep*>(host->pageFor(OnboardingStep::welcome));
            ASSERT_NE(welcome, nullptr);
            EXPECT_EQ(welcome->startButton()->accessibleName(),
                      russian ? QStringLiteral("Начать настройку") : QStringLiteral("Start setup"));
        }
    }
}

}  // namespace
