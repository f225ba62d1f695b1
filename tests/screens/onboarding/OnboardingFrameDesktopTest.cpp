// The onboarding frame in a real window: the segmented progress bar (its
// segments, heights and colours read from the window), the page list that
// follows the controller's visible steps, a restored step opening on its
// page, and the completion on the summary with its follow-ups.
#include "OnboardingFixture.h"
#include "screens/kit/PrimaryPillButton.h"
#include "screens/onboarding/MigrationStep.h"
#include "screens/onboarding/OnboardingPageStack.h"
#include "screens/onboarding/OnboardingProgressBar.h"
#include "screens/onboarding/PermissionsStep.h"
#include "screens/onboarding/SummaryActions.h"
#include "screens/onboarding/SummaryStep.h"
#include "screens/onboarding/WelcomeStep.h"

using namespace varnel;
using namespace varnel::test;

namespace {

// Compares red, green and blue one by one and leaves alpha out. The tolerance is inclusive, so
// with 8 a channel value of 138 accepts 130 to 146.
bool frameNear(const QColor& a, const QColor& b, int tolerance) {
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}
std::string frameColorText(const QColor& c) { return c.name().toStdString(); }

using OnboardingFrame = OnboardingFixture;

TEST_F(OnboardingFrame, FourStepsGiveFourSegmentsAndThePermissionsStepFillsTheFirstTwo) {
    // The stored step has to be in place before open(), because the frame is expected to come up
    // on it without any call to next().
    storeStep(OnboardingStep::permissions);
    open();
    OnboardingProgressBar* bar = host->progressBar();
    ASSERT_EQ(controller->visibleSteps(),
              (QList<OnboardingStep>{OnboardingStep::welcome, OnboardingStep::permissions, OnboardingStep::engineModels,
                                     OnboardingStep::summary}));
    EXPECT_EQ(bar->count(), 4);
    EXPECT_EQ(bar->currentIndex(), 1);
    EXPECT_EQ(host->pages()->count(), 4);
    // Every segment up to and including the current one is full, but only the current one is 4
    // high and glows. With index 1 of 4, the fills are 1, 1, 0, 0 and the heights 3, 4, 3, 3.
    for (int i = 0; i < 4; ++i) {
        const auto s = bar->segment(i);
        EXPECT_EQ(s.fill, i <= 1 ? 1.0 : 0.0) << "segment " << i;
        EXPECT_EQ(s.height, i == 1 ? 4.0 : 3.0) << "segment " << i;
        EXPECT_EQ(s.glow, i == 1 ? 1.0 : 0.0) << "segment " << i;
    }
    // The window's pixels: segment 0 starts in #8AB4F8, segment 2 is white
    // at 8 % over the frame's background; segment 1 is four rows of fill,
    // segment 0 three.
    const QImage image = grab();
    // segmentRect() answers in the bar's own coordinates while the grabbed image is in the
    // window's, so each sample point is shifted by this origin.
    const QPoint origin = bar->mapTo(window.get(), QPoint(0, 0));
    const QRectF first = OnboardingProgressBar::segmentRect(0, 4, bar->width(), 3);
    const QRectF third = OnboardingProgressBar::segmentRect(2, 4, bar->width(), 3);
    const QColor background(0x0B, 0x0B, 0x0E);
    // The sample sits two pixels inside the left edge: clear of the edge itself, yet close enough
    // to the start for the fill to be within 8 of its first colour.
    const QColor start = image.pixelColor(origin + QPoint(int(first.left()) + 2, int(first.center().y())));
    EXPECT_TRUE(frameNear(start, QColor(0x8AB4F8), 8)) << frameColorText(start);
    const QColor idle = image.pixelColor(origin + QPoint(int(third.center().x()), int(third.center().y())));
    // Plain blending of a foreground at 8 % over an opaque background. White over 0x0B (11) gives
    // 20.4 + 10.12 = 30.52, so 31; over 0x0E (14) it gives 33.28, so 33. The idle segment is
    // therefore expected near (31, 31, 33).
    const auto over = [](int fg, int bg) { return int(std::lround(fg * 0.08 + bg * 0.92)); };
    const QColor expected(over(255, background.red()), over(255, background.green()), over(255, background.blue()));
    EXPECT_TRUE(frameNear(idle, expected, 2)) << frameColorText(idle) << " against " << frameColorText(expected);
    // Measures the painted height of a segment by walking one pixel column down the whole bar and
    // counting the bright bluish pixels. An idle segment, at about (31, 31, 33), is far below both
    // thresholds and counts as zero rows. A glow must stay below them too, or segment 1 would give
    // more than 4.
    const auto fillRows = [&](int index) {
        // Only the horizontal centre of this rectangle is used; the rows come from the pixels, not
        // from the height passed in.
        const QRectF r = OnboardingProgressBar::segmentRect(index, 4, bar->width(), 4);
        const int x = origin.x() + int(r.center().x());
        int rows = 0;
        for (int y = origin.y(); y < origin.y() + bar->height(); ++y) {
            const QColor c = image.pixelColor(x, y);
            if (c.blue() > 200 && c.red() > 90) ++rows;
        }
        return rows;
    };
    EXPECT_EQ(fillRows(1), 4);
    EXPECT_EQ(fillRows(0), 3);
    EXPECT_EQ(fillRows(3), 0);
}

TEST_F(OnboardingFrame, AMigrationProposalTurnsBarAndPagesToFiveAndNextLandsOnIndexTwo) {
    // The controller is made here, ahead of open(), so that the proposal is already set when the
    // frame is built around it.
    controller = makeController();
    controller->proposeMigration = true;
    open();
    // The proposal is not visible while the welcome step is still current: bar and pages start
    // with four and grow only once next() has left that step.
    EXPECT_EQ(host->progressBar()->count(), 4);
    EXPECT_EQ(host->pages()->count(), 4);
    QFuture<void> left = host->next();
    ASSERT_TRUE(pumpUntil([&] { return left.isFinished(); }));
    EXPECT_EQ(host->progressBar()->count(), 5);
    EXPECT_EQ(host->pages()->count(), 5);
    // The new page goes in between permissions and engineModels, so the indexes of the later steps
    // move up by one while the current page keeps index 1.
    EXPECT_EQ(host->pageSteps().at(2), OnboardingStep::migration);
    EXPECT_TRUE(host->pages()->isAnimating());
    // The transition lasts 400 ms, so 420 ms carries it past its end and the position must rest
    // exactly on the page index.
    runClock(420);
    EXPECT_DOUBLE_EQ(host->pages()->position(), 1.0);
    EXPECT_TRUE(host->pageFor(OnboardingStep::permissions)->isVisible());
    // Both granted on the permissions step: Next moves to the migration page.
    poll();
    QFuture<void> next = host->next();
    ASSERT_TRUE(pumpUntil([&] { return next.isFinished(); }));
    EXPECT_EQ(controller->currentStep(), OnboardingStep::migration);
    // Half of the transition is checked only as lying strictly between the two pages, which leaves
    // the easing curve free. The 220 ms that follow bring the total to 420 ms, past the end.
    runClock(200);
    EXPECT_GT(host->pages()->position(), 1.0);
    EXPECT_LT(host->pages()->position(), 2.0) << "halfway through the 400 ms transition";
    runClock(220);
    EXPECT_DOUBLE_EQ(host->pages()->position(), 2.0);
    EXPECT_EQ(host->progressBar()->currentIndex(), 2);
    EXPECT_TRUE(host->pageFor(OnboardingStep::migration)->isVisible());
    EXPECT_NE(qobject_cast<MigrationStep*>(host->pageFor(OnboardingStep::migration)), nullptr) << "the migration page itself";
    // Once the transition has ended, the page that was left must be hidden and not merely scrolled
    // out of view.
    EXPECT_FALSE(host->pageFor(OnboardingStep::permissions)->isVisible());
    // Back goes to the permissions page the same way.
    host->back();
    runClock(420);
    EXPECT_DOUBLE_EQ(host->pages()->position(), 1.0);
}

TEST_F(OnboardingFrame, ARestoredEngineModelsStepShowsItsPageAtOnce) {
    storeStep(OnboardingStep::engineModels);
    open();
    EXPECT_EQ(controller->currentStep(), OnboardingStep::engineModels);
    // The position is the index of engineModels among the four visible steps, reached without
    // moving the clock.
    EXPECT_DOUBLE_EQ(host->pages()->position(), 2.0);
    EXPECT_FALSE(host->pages()->isAnimating());
    // A finished transition would also report that nothing is animating; the frame count of zero
    // shows that none was ever started.
    EXPECT_EQ(host->pages()->transitionFrames(), 0) << "no transition frame from the welcome page";
    EXPECT_TRUE(host->pageFor(OnboardingStep::engineModels)->isVisible());
    EXPECT_FALSE(host->pageFor(OnboardingStep::welcome)->isVisible());
    EXPECT_EQ(host->progressBar()->currentIndex(), 2);
    // The log counts pages from one, so index 2 of four pages reads 3/4.
    EXPECT_TRUE(log.hasLine(QStringLiteral("[onboarding-host] page: engineModels (3/4)")));
}

TEST_F(OnboardingFrame, CompletionShowsAStateErrorForFourSecondsAndOtherwiseStartsTheFollowUpsUnawaited) {
    struct Row {
        const char* name;
        std::exception_ptr error;
        bool completes;
    };
    // The three outcomes differ in where the error ends up: a StateError is turned into a snack
    // bar, success runs the follow-ups, and another exception travels out through the future that
    // next() returned.
    const Row rows[] = {
        {"state error", std::make_exception_ptr(StateError(QStringLiteral("x"))), false},
        {"success", nullptr, true},
        {"other error", std::make_exception_ptr(std::runtime_error("disk gone")), false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Each row starts afresh: the recorded calls are emptied, the previous window is destroyed
        // before its controller is replaced, and the step is stored again.
        calls.clear();
        window.reset();
        storeStep(OnboardingStep::summary);
        controller = makeController();
        controller->completionError = row.error;
        open();
        ASSERT_EQ(controller->currentStep(), OnboardingStep::summary);
        auto* summary = qobject_cast<SummaryStep*>(host->pageFor(OnboardingStep::summary));
        ASSERT_NE(summary, nullptr);
        // Taken before next(), as the snack bar's four seconds are measured from here. The exact
        // bounds below hold only because the clock stands still while the events are pumped.
        const qint64 before = clock.nowMs();
        QFuture<void> confirmed = host->next();
        ASSERT_TRUE(pumpUntil([&] { return confirmed.isFinished(); })) << "a follow-up that never finishes holds nothing back";
        EXPECT_EQ(controller->completions, 1);
        if (row.completes) {
            // waitForFinished() rethrows an exception held by the future, so this line tells a
            // completion without error from one that merely ended.
            EXPECT_NO_THROW(confirmed.waitForFinished());
            // The whole list is compared, so the order counts: the completion is stored first and
            // onComplete comes last, after the follow-ups have been started.
            EXPECT_EQ(calls, (QStringList{QStringLiteral("setOnboardingCompleted"), QStringLiteral("loadSttAfterOnboarding"),
                                          QStringLiteral("armIfMicrophoneGranted"), QStringLiteral("HotkeyRegisterGate::run"),
                                          QStringLiteral("onComplete")}));
            continue;
        }
        // After a failed completion no call at all may be recorded, and the summary stays the
        // current, visible page.
        EXPECT_TRUE(calls.isEmpty()) << calls.join(u',').toStdString();
        EXPECT_EQ(controller->currentStep(), OnboardingStep::summary);
        EXPECT_TRUE(summary->isVisible());
        if (row.error && QString::fromLatin1(row.name) == QStringLiteral("state error")) {
            EXPECT_NO_THROW(confirmed.waitForFinished());
            EXPECT_TRUE(snackBars->isShowing());
            EXPECT_EQ(snackBars->currentText(), QStringLiteral("x"));
            // One millisecond before the limit the message still shows, and at the limit it is
            // gone, which pins the duration from both sides.
            clock.advanceTo(before + OnboardingHost::kSnackBarMs - 1);
            EXPECT_TRUE(snackBars->isShowing());
            clock.advanceTo(before + OnboardingHost::kSnackBarMs);
            EXPECT_FALSE(snackBars->isShowing());
        } else {
            EXPECT_THROW(confirmed.waitForFinished(), std::runtime_error);
            EXPECT_FALSE(snackBars->isShowing());
        }
    }
}

TEST_F(OnboardingFrame, TheSummaryConfirmsThroughGetStarted) {
    storeStep(OnboardingStep::summary);
    open();
    auto* summary = qobject_cast<SummaryStep*>(host->pageFor(OnboardingStep::summary));
    ASSERT_NE(summary, nullptr);
    EXPECT_EQ(summary->actions()->startButton()->label(), QStringLiteral("Get started"));
    ASSERT_EQ(click(summary->actions()->startButton()), 0);
    // onComplete is the last call of a successful completion, so waiting for it means that the
    // earlier ones have been made as well.
    ASSERT_TRUE(pumpUntil([&] { return calls.contains(QStringLiteral("onComplete")); })) << calls.join(u',').toStdString();
    EXPECT_EQ(controller->completions, 1);
}

}  // namespace
