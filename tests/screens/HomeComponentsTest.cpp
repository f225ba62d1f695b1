// The home screen's parts on their own (offscreen windows, manual clock):
// the visualizer view and its repaints, the file entry's texts and drop
// zone, the banners' rules in a table of states, and the GPU memory badge.
#include "ManualUiClock.h"
#include "core/Async.h"
#include "core/settings/PreferencesStore.h"
#include "dictation/TranscriptionOrchestrator.h"
#include "dictation/UserMessageText.h"
#include "dictation/VisualizerStyleController.h"
#include "llm/LlmCoordinator.h"
#include "runtime/VramBudget.h"
#include "screens/home/AiProcessingDisabledBanner.h"
#include "screens/home/AudioTrackDialog.h"
#include "screens/home/FlatTextButton.h"
#include "screens/home/FormatMediaDuration.h"
#include "screens/home/GpuDiscoveryBanner.h"
#include "screens/home/GpuMemoryBadge.h"
#include "screens/home/GpuMemoryRow.h"
#include "screens/home/HeavyModelBanner.h"
#include "screens/home/HomeBannerColumn.h"
#include "screens/home/HotkeysUnavailableBanner.h"
#include "screens/home/LlmModelMissingBanner.h"
#include "screens/home/LlmStatusLine.h"
#include "screens/home/LongFileDialog.h"
#include "screens/home/MediaInfoLine.h"
#include "screens/home/SttModelMissingBanner.h"
#include "screens/home/VideoDropZone.h"
#include "screens/home/VisualizerView.h"
#include "screens/kit/KitControl.h"
#include "screens/kit/MiniIconButton.h"
#include "standins/StandinLevelView.h"
#include "standins/StandinReactiveBackground.h"
#include "stt/SttEngineRegistry.h"
#include "support/LogCapture.h"
#include "support/TestSupport.h"

#include <QMimeData>
#include <QTest>
#include <QVBoxLayout>
#include <gtest/gtest.h>

using namespace varnel;
using namespace varnel::test;
using namespace Qt::StringLiterals;

namespace {

// Counts the paint events a widget receives.
class PaintCounter : public QObject {
public:
    // The watched widget is also the parent. The tests keep counters on the stack, so a counter
    // has to leave scope before its widget does: a widget destroyed first would delete its
    // children, and this child was not made with new.
    explicit PaintCounter(QWidget* widget) : QObject(widget) { widget->installEventFilter(this); }
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) ++count;
        // Returning false lets the event go on to the widget, so counting does not suppress the
        // painting. The filter sees events sent to this widget but not those sent to its children,
        // which is how a test tells a repaint of the view from one of the level view inside it.
        return false;
    }
    int count = 0;
};

// ---- formatting --------------------------------------------------------

TEST(HomeFormattingTest, MediaDurationsInfoLinesTrackLabelsAndTheLongFileText) {
    struct Duration {
        std::optional<double> seconds;
        bool estimated;
        std::optional<QString> text;
    };
    // Seconds are rounded before they are split: 59.6 becomes 60 and reads "1:00", while 3599.4
    // becomes 3599 and stays below the hour. From 3600 on the hours appear and the minutes get two
    // digits. An estimate gets "~", and no duration gives no text at all.
    for (const Duration& d : QList<Duration>{{{}, false, {}},
                                             {0.0, false, QStringLiteral("0:00")},
                                             {75.0, false, QStringLiteral("1:15")},
                                             {59.6, false, QStringLiteral("1:00")},
                                             {3599.4, false, QStringLiteral("59:59")},
                                             {3600.0, false, QStringLiteral("1:00:00")},
                                             {3725.0, false, QStringLiteral("1:02:05")},
                                             {3725.0, true, QStringLiteral("~1:02:05")},
                                             {75.0, true, QStringLiteral("~1:15")}}) {
        // A failure in the row without a duration prints -1, which no other row uses.
        EXPECT_EQ(formatMediaDuration(d.seconds, d.estimated), d.text) << d.seconds.value_or(-1);
    }
    // 5 * 1024 * 1024 bytes plus half of 1024 * 1024 reads "5.5 MB", so the unit is 1024 * 1024
    // bytes. The two lines after it drop one part each, and the separating dot goes with it.
    EXPECT_EQ(MediaInfoLine::textFor(75.0, true, 5 * 1024 * 1024 + 512 * 1024), QStringLiteral("~1:15 · 5.5 MB"));
    EXPECT_EQ(MediaInfoLine::textFor({}, false, 1024 * 1024), QStringLiteral("1.0 MB"));
    EXPECT_EQ(MediaInfoLine::textFor(3725.0, false, {}), QStringLiteral("1:02:05"));
    MediaInfoLine line;
    // With neither duration nor size the line hides itself, so it takes no room in a layout.
    line.setInfo({}, false, {});
    EXPECT_TRUE(line.text().isEmpty());
    EXPECT_TRUE(line.isHidden());

    // The initialiser gives the track's number, codec, language and channel count in that order;
    // the label puts the channels before the language. The last argument picks Russian.
    EXPECT_EQ(AudioTrackDialog::trackLabel({1, QStringLiteral("aac"), QStringLiteral("eng"), 2}, false),
              QStringLiteral("Track 1 — aac, 2ch · eng"));
    EXPECT_EQ(AudioTrackDialog::trackLabel({2, QStringLiteral("ac3"), {}, 6}, false), QStringLiteral("Track 2 — ac3, 6ch"));
    // A missing codec reads "?" and a missing channel count 0, so a poorly described track still
    // gets a label that can be chosen.
    EXPECT_EQ(AudioTrackDialog::trackLabel({3, {}, QStringLiteral(""), {}}, true), QStringLiteral("Дорожка 3 — ?, 0ch"));
    // Seconds over 3600 with one decimal: 5400 gives 1.5, and 12600 in the messages below gives
    // 3.5.
    EXPECT_EQ(LongFileDialog::hoursText(5400), QStringLiteral("1.5"));
    EXPECT_TRUE(LongFileDialog::message(12600, false).startsWith(QStringLiteral("This file is about 3.5 hours long")));
    EXPECT_TRUE(LongFileDialog::message(12600, true).startsWith(QStringLiteral("Этот файл длится около 3.5 ч")));
}

// ---- visualizer --------------------------------------------------------

class VisualizerViewTest : public ::testing::Test {
protected:
    // Puts the view at the top of an 800 px wide window without margins, in the staticBars style.
    // The wait for exposure and the short settling let the first paints pass, so that a test can
    // count later ones from a quiet start.
    void SetUp() override {
        prefs = PreferencesStore::openDefault();
        styles = std::make_shared<VisualizerStyleController>(prefs, VisualizerStyle::staticBars);
        window.resize(800, 200);
        auto* column = new QVBoxLayout(&window);
        column->setContentsMargins(0, 0, 0, 0);
        view = new VisualizerView(*styles, clock, true, &window);
        column->addWidget(view);
        column->addStretch(1);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        settleFor(50);
    }
    StandinLevelView* level() const { return qobject_cast<StandinLevelView*>(view->levelView()); }

    // Members are destroyed from the bottom up: the window takes its child view with it while the
    // clock, the style controller and the preferences that the view was built on still exist. The
    // sandbox comes first so that it outlives the preferences.
    UserDirsSandbox sandbox;
    std::shared_ptr<PreferencesStore> prefs;
    std::shared_ptr<VisualizerStyleController> styles;
    ManualUiClock clock;
    QWidget window;
    VisualizerView* view = nullptr;
};

TEST_F(VisualizerViewTest, TheActiveViewRestsBeforeTheFirstMetricsAndOnlyItRepaintsForAnEvent) {
    ASSERT_NE(level(), nullptr);
    EXPECT_FALSE(level()->hasMetrics());
    // A known backdrop makes the pixel checks possible: a pixel of exactly this colour is empty,
    // and a different one belongs to a bar.
    view->setBackdrop(QColor(0x10, 0x10, 0x12));
    settleFor(50);
    // Rest state: every bar is the 2 px line across the middle.
    const QImage rest = view->grab().toImage();
    // The sample column lies 4 px from the right edge, inside the newest bar. At rest the middle
    // pixel is covered, while 6 px higher is already outside the 2 px line.
    const int mid = rest.height() / 2;
    const int x = rest.width() - 4;
    EXPECT_NE(rest.pixelColor(x, mid), QColor(0x10, 0x10, 0x12));
    EXPECT_EQ(rest.pixelColor(x, mid - 6), QColor(0x10, 0x10, 0x12));

    // The counters start after grab(), since grabbing paints the view itself and would be counted.
    // For the same reason the next grab() comes after the counts have been checked.
    PaintCounter viewPaints(view);
    PaintCounter windowPaints(&window);
    const int before = level()->paintCount();
    AudioMetricsV3 loud;
    loud.rms = 0.25;
    loud.isSilent = false;
    view->setMetrics(loud);
    // Waiting for the first repaint is not enough to prove there was just one. The extra 50 ms
    // give a second repaint time to arrive, and then the count must be exactly one higher.
    ASSERT_TRUE(pumpUntil([&] { return level()->paintCount() > before; }, 3000));
    settleFor(50);
    EXPECT_EQ(level()->paintCount(), before + 1);
    EXPECT_EQ(viewPaints.count, 0);
    EXPECT_EQ(windowPaints.count, 0);
    const QImage loudImage = view->grab().toImage();
    EXPECT_NE(loudImage.pixelColor(x, mid - 20), QColor(0x10, 0x10, 0x12));  // the newest bar at the right is tall
}

TEST_F(VisualizerViewTest, AStyleChangeSwapsTheViewAtOnceAndTheIdleFormsRunTheirOwnTimeline) {
    EXPECT_EQ(view->levelView()->objectName(), QStringLiteral("level-view-staticBars"));
    QWidget* old = view->levelView();
    // The guard turns null when the widget is destroyed. No events are processed between the style
    // change and the check, so the old view has to be deleted directly; deleteLater() would leave
    // the guard set.
    QPointer<QWidget> oldGuard(old);
    (void)styles->setStyle(VisualizerStyle::bars);
    EXPECT_EQ(view->shownStyle(), VisualizerStyle::bars);
    EXPECT_EQ(view->levelView()->objectName(), QStringLiteral("level-view-bars"));
    EXPECT_TRUE(oldGuard.isNull());

    // Capturing starts before the view goes idle, because the line looked for is written while the
    // idle form is being set up.
    LogCapture log;
    view->setActive(false);
    EXPECT_EQ(view->levelView()->objectName(), QStringLiteral("level-view-bars-idle"));
    EXPECT_EQ(log.matching(QStringLiteral("[bars_viz] idle init")).size(), 1);
    ASSERT_TRUE(level()->isIdle());
    view->setMetrics(AudioMetricsV3{});  // the idle form reads no level
    EXPECT_FALSE(level()->hasMetrics());
    const double phase0 = level()->idlePhase();
    // The phase runs from 0 to 1 in 4000 ms, so 1000 ms adds 1000 / 4000 = 0.25. The 3000 ms after
    // that complete the cycle and bring the phase back to where it began.
    clock.advanceBy(1000);
    EXPECT_NEAR(level()->idlePhase() - phase0, 0.25, 1e-9);
    clock.advanceBy(3000);
    EXPECT_NEAR(level()->idlePhase(), phase0, 1e-9);  // one 4 s cycle

    (void)styles->setStyle(VisualizerStyle::neon);  // a still form, no idle view
    // The view is still inactive here, yet the name has no "-idle" ending: this style keeps its
    // ordinary form at rest.
    EXPECT_EQ(view->levelView()->objectName(), QStringLiteral("level-view-neon"));
    EXPECT_FALSE(level()->isIdle());
    (void)styles->setStyle(VisualizerStyle::scrolling);
    EXPECT_EQ(view->levelView()->objectName(), QStringLiteral("level-view-scrolling-idle"));
    // The capture has run since before the first idle form, so this total covers bars and
    // scrolling, one line each; neon added none.
    EXPECT_EQ(log.matching(QStringLiteral("[bars_viz] idle init")).size(), 2);
}

// The idle wave animates only while it can be seen: a hidden window (the
// main window closed to the tray) runs no frame timer, and the wave goes on
// from where the clock has moved it when the window comes back.
TEST_F(VisualizerViewTest, TheIdleWaveRunsNoTimerWhileHidden) {
    (void)styles->setStyle(VisualizerStyle::bars);
    view->setActive(false);
    settleFor(50);
    ASSERT_TRUE(level()->isIdle());
    EXPECT_TRUE(level()->isTicking());
    const double phase0 = level()->idlePhase();

    window.hide();
    // Checked straight after hide() with no events pumped: the timer has to stop as part of
    // hiding, not at its next tick.
    EXPECT_FALSE(level()->isTicking());
    // The clock moves on while nothing ticks. The settling then gives a wrongly restarted timer
    // the chance to show itself.
    clock.advanceBy(1000);
    settleFor(100);
    EXPECT_FALSE(level()->isTicking());

    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    EXPECT_TRUE(level()->isTicking());
    // The phase follows the clock and not the number of frames drawn, so the 1000 ms spent hidden
    // still count as a quarter of the 4 s cycle.
    EXPECT_NEAR(level()->idlePhase() - phase0, 0.25, 1e-9);

    view->setActive(true);  // the live form has no idle wave
    settleFor(50);
    EXPECT_FALSE(level()->isIdle());
    EXPECT_FALSE(level()->isTicking());
}

// ---- reactive background -----------------------------------------------

// A recording of loud speech, then some silent values, then the stop: the
// frame timer runs while the glow still moves and stops once it cannot move,
// whether the level fades (a long silence before the stop) or is held (the
// stop came during speech or a short pause).
TEST(ReactiveBackgroundTest, TheFrameTimerStopsOnceThePictureIsStill) {
    // One recording: how many silent values come before the stop, and whether the level then falls
    // to rest or stays where it was.
    struct Case {
        int silentValues;
        bool levelFades;
    };
    constexpr int kDecayAfter = ReactiveBackgroundMotion::kSilentValuesBeforeDecay;
    // The rows sit on both sides of the limit. Exactly kDecayAfter silent values still hold the
    // level; one more is the first count that lets it fade.
    for (const Case& c : QList<Case>{{0, false}, {10, false}, {kDecayAfter, false}, {kDecayAfter + 1, true}, {kDecayAfter + 2, true}}) {
        SCOPED_TRACE(c.silentValues);
        ManualUiClock clock;
        StandinReactiveBackground background(nullptr, clock);
        background.resize(320, 200);
        background.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&background));
        EXPECT_FALSE(background.isTicking()) << "at rest before any recording";

        background.setActive(true);
        EXPECT_TRUE(background.isTicking());
        AudioMetricsV3 loud;
        loud.rms = 0.2;
        loud.peak = 0.6;
        loud.isSilent = false;
        // Twenty loud values 30 ms apart, 600 ms in all, lift the level. Value, clock, frame is
        // the order in each round, so every frame sees a new value and some elapsed time.
        for (int i = 0; i < 20; ++i) {
            background.setMetrics(loud);
            clock.advanceBy(30);
            background.stepFrame();
        }
        for (int i = 0; i < c.silentValues; ++i) {
            background.setMetrics(AudioMetricsV3{});
            clock.advanceBy(30);
            background.stepFrame();
        }
        const double levelAtStop = background.motion().level();
        // The level must still be clearly above the 0.002 limit used below. Otherwise a level that
        // had faded before the stop would pass the checks without proving anything.
        ASSERT_GT(levelAtStop, 0.002);
        background.setActive(false);
        EXPECT_TRUE(background.isTicking()) << "the activity still falls";

        // Frames as the timer would run them, for up to 10 s.
        for (int frame = 0; frame < 625 && background.isTicking(); ++frame) {
            // The clock has to move before the step, since a frame with no time elapsed would
            // change nothing. The bound of 625 frames ends the loop even if the ticking does not
            // stop.
            clock.advanceBy(StandinReactiveBackground::kFrameMs);
            background.stepFrame();
        }
        EXPECT_FALSE(background.isTicking());
        EXPECT_LT(background.motion().activity(), 0.002);
        EXPECT_LT(background.motion().burst(), 0.002);
        if (c.levelFades) {
            EXPECT_LT(background.motion().level(), 0.002);
        } else {
            // A held level must be exactly what it was at the stop, hence the comparison with no
            // tolerance of its own: the timer may stop although the level is not near zero, as
            // long as it no longer moves.
            EXPECT_DOUBLE_EQ(background.motion().level(), levelAtStop);
        }
        // Still means still: a later frame changes nothing and starts nothing.
        const double glow = background.glowStrength();
        // Time passes without a stepFrame() call, so a change in the glow could come only from a
        // timer that is still running.
        clock.advanceBy(1000);
        settleFor(50);
        EXPECT_FALSE(background.isTicking());
        EXPECT_DOUBLE_EQ(background.glowStrength(), glow);

        // The next recording wakes it again.
        background.setActive(true);
        EXPECT_TRUE(background.isTicking());
    }
}

// ---- drop zone ---------------------------------------------------------

TEST(VideoDropZoneTest, OnlySupportedDroppedFilesAreTaken) {
    QStringList delivered;
    int cancels = 0;
    QWidget window;
    auto* zone = new VideoDropZone({QStringLiteral("Drag a video file here"), QStringLiteral("or"), QStringLiteral("Choose file")},
                                   [&](const QString& path) { delivered << path; }, [&] { ++cancels; }, &window);
    window.resize(420, 360);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // Plays a whole drag through events sent directly to the zone, so each state can be checked as
    // soon as sendEvent() returns. The zone counts as dragging even for files it will refuse; the
    // choice is made at the drop.
    const auto drop = [&](const QList<QUrl>& urls) {
        QMimeData mime;
        mime.setUrls(urls);
        QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(zone, &enter);
        EXPECT_TRUE(zone->isDragging());
        QDropEvent dropped(QPointF(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(zone, &dropped);
        EXPECT_FALSE(zone->isDragging());
    };
    drop({QUrl::fromLocalFile(QStringLiteral("/home/me/notes.txt"))});
    EXPECT_TRUE(delivered.isEmpty());
    // The ending is matched without regard to case, and one drop delivers one file: song.MP3 is
    // taken and b.mp4 after it is ignored.
    drop({QUrl::fromLocalFile(QStringLiteral("/home/me/song.MP3")), QUrl::fromLocalFile(QStringLiteral("/home/me/b.mp4"))});
    EXPECT_EQ(delivered, QStringList{QStringLiteral("/home/me/song.MP3")});
    // The ending would fit, but the address is not a local file, so the count stays at one.
    drop({QUrl(QStringLiteral("https://example.invalid/clip.mp4"))});
    EXPECT_EQ(delivered.size(), 1);

    // A drag that leaves without a drop must also end the dragging state, or the zone would stay
    // highlighted.
    QMimeData files;
    files.setUrls({QUrl::fromLocalFile(QStringLiteral("/x.mkv"))});
    QDragEnterEvent over(QPoint(10, 10), Qt::CopyAction, &files, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(zone, &over);
    ASSERT_TRUE(zone->isDragging());
    QDragLeaveEvent leave;
    QCoreApplication::sendEvent(zone, &leave);
    EXPECT_FALSE(zone->isDragging());

    QTest::mouseClick(zone->closeButton(), Qt::LeftButton);
    EXPECT_EQ(cancels, 1);
}

// ---- banners -----------------------------------------------------------

class HomeBannerColumnTest : public ::testing::Test {
protected:
    void make() {
        // The column gets a function, not a copy, so a test can change "in" and call refresh().
        // The actions are handed over here and have to be filled in before make(), as does any
        // clock time that the column should start from.
        column = std::make_unique<HomeBannerColumn>([this] { return in; }, actions, clock);
        column->resize(640, 600);
        column->show();
    }
    // Object names in column order, so comparing the lists checks the order of the banners as well
    // as which ones show.
    QStringList shown() const {
        QStringList names;
        for (HomeBanner* banner : column->shownBanners()) names << banner->objectName();
        return names;
    }
    // The clock, inputs and actions are declared before the column and therefore outlive it.
    ManualUiClock clock;
    HomeBannerInputs in;
    HomeBannerColumn::Actions actions;
    std::unique_ptr<HomeBannerColumn> column;
};

TEST_F(HomeBannerColumnTest, EachBannerFollowsItsRuleAndItsCloseControl) {
    in.hotkeyRegistered = true;
    in.hasRecogniser = false;
    in.llmModelPath = QStringLiteral("/models/qwen.gguf");
    // The clock is at 1000 when the column is made, so the 4 s end at 5000 and not at 4000. This
    // shows that the wait is counted from the making of the column.
    clock.advanceTo(1000);
    make();
    // No recogniser: hidden before 4 s, shown from 4 s (the column refreshes itself).
    EXPECT_EQ(shown(), QStringList{});
    clock.advanceTo(4999);
    EXPECT_EQ(shown(), QStringList{});
    clock.advanceTo(5000);
    EXPECT_EQ(shown(), QStringList{QStringLiteral("SttModelMissingBanner")});
    in.hasRecogniser = true;

    // A failed registration shows the hotkeys banner; gone once registered.
    in.hotkeyRegistered = false;
    // Changing the inputs alone shows nothing; the column reads them again at refresh().
    column->refresh();
    EXPECT_EQ(shown(), QStringList{QStringLiteral("HotkeysUnavailableBanner")});
    in.hotkeyRegistered = true;
    column->refresh();
    EXPECT_EQ(shown(), QStringList{});

    // A model path with an error: the AI banner, not the language-model one.
    in.llmLastError = QStringLiteral("libgrebe.so не найдена");
    column->refresh();
    EXPECT_EQ(shown(), QStringList{QStringLiteral("AiProcessingDisabledBanner")});
    EXPECT_EQ(column->aiBanner()->text(), QStringLiteral("libgrebe.so не найдена"));
    EXPECT_EQ(column->aiBanner()->title(), QStringLiteral("AI processing disabled"));

    // No model path: the language-model banner; closed, it stays closed.
    in.llmLastError.reset();
    in.llmModelPath.reset();
    column->refresh();
    EXPECT_EQ(shown(), QStringList{QStringLiteral("LlmModelMissingBanner")});
    // The close control acts at once and is remembered in dismissals(), which is why the refresh
    // after it does not bring the banner back although the path is still missing.
    QTest::mouseClick(column->llmBanner()->closeButton(), Qt::LeftButton);
    EXPECT_EQ(shown(), QStringList{});
    column->refresh();
    EXPECT_EQ(shown(), QStringList{});
    EXPECT_TRUE(column->dismissals().llmMissing);

    // Several at once, in column order.
    in.hotkeyRegistered = false;
    in.hasRecogniser = false;
    in.llmLastError = QStringLiteral("load failed");
    // There is still no model path here, but that banner was closed above and stays away. The load
    // error is enough on its own to show the AI banner.
    column->refresh();
    EXPECT_EQ(shown(), (QStringList{QStringLiteral("HotkeysUnavailableBanner"), QStringLiteral("SttModelMissingBanner"),
                                    QStringLiteral("AiProcessingDisabledBanner")}));
    EXPECT_EQ(column->layout()->indexOf(column->updateSlot()), column->layout()->count() - 1);
    EXPECT_EQ(column->updateSlot()->height(), 0);
}

TEST_F(HomeBannerColumnTest, RetryReEnablesTheModelAndClosingTheAiBannerLastsUntilAnotherError) {
    int retries = 0;
    // Stands in for the real retry. The error is cleared inside the callback, and the test expects
    // the banner gone right after the click without calling refresh().
    actions.retryLlm = [&] {
        ++retries;
        in.llmLastError.reset();  // setEnabled(true) clears the error at once
    };
    in.hotkeyRegistered = true;
    in.hasRecogniser = true;
    in.llmModelPath = QStringLiteral("/models/qwen.gguf");
    in.llmLastError = QStringLiteral("first failure");
    make();
    ASSERT_EQ(shown(), QStringList{QStringLiteral("AiProcessingDisabledBanner")});
    EXPECT_EQ(column->aiBanner()->actionLabel(), QStringLiteral("Retry"));
    QTest::mouseClick(column->aiBanner()->actionButton(), Qt::LeftButton);
    EXPECT_EQ(retries, 1);
    EXPECT_EQ(shown(), QStringList{});

    // The same text as before the retry shows the banner again: a retry is not a dismissal.
    in.llmLastError = QStringLiteral("first failure");
    column->refresh();
    ASSERT_EQ(shown(), QStringList{QStringLiteral("AiProcessingDisabledBanner")});
    // Closing applies to this error text. The same text stays closed through refreshes, while a
    // different one opens the banner again.
    QTest::mouseClick(column->aiBanner()->closeButton(), Qt::LeftButton);
    EXPECT_EQ(shown(), QStringList{});
    column->refresh();
    EXPECT_EQ(shown(), QStringList{});  // the same error again: still closed
    in.llmLastError = QStringLiteral("second failure");
    column->refresh();
    EXPECT_EQ(shown(), QStringList{QStringLiteral("AiProcessingDisabledBanner")});
    EXPECT_EQ(column->aiBanner()->text(), QStringLiteral("second failure"));
}

TEST(HomeBannerRulesTest, TheGpuHintNeedsAResultAnIncompleteRuntimeAndFewerThanTwoShowings) {
    // A state in which the hint shows. Each case below changes one thing, so a wrong answer points
    // to the one condition responsible.
    HomeBannerInputs base;
    base.hasResult = true;
    base.nvidiaRuntimeApplies = true;
    base.gpuChecked = true;
    base.gpuRuntimeComplete = false;
    struct Case {
        const char* name;
        std::function<void(HomeBannerInputs&, HomeBannerDismissals&)> change;
        bool shows;
    };
    const QList<Case> cases = {
        {"no count", [](auto&, auto&) {}, true},
        {"count 1", [](auto& in, auto&) { in.gpuPromptShownCount = 1; }, true},
        {"count 2", [](auto& in, auto&) { in.gpuPromptShownCount = 2; }, false},
        {"no result", [](auto& in, auto&) { in.hasResult = false; }, false},
        {"closed", [](auto&, auto& d) { d.gpuHint = true; }, false},
        {"not this platform", [](auto& in, auto&) { in.nvidiaRuntimeApplies = false; }, false},
        {"not checked", [](auto& in, auto&) { in.gpuChecked = false; }, false},
        {"complete", [](auto& in, auto&) { in.gpuRuntimeComplete = true; }, false},
    };
    for (const Case& c : cases) {
        // Fresh copies for each case keep one case's change from leaking into the next.
        HomeBannerInputs in = base;
        HomeBannerDismissals d;
        c.change(in, d);
        EXPECT_EQ(HomeBannerRules::showsGpuHint(in, d), c.shows) << c.name;
    }
}

TEST(HomeBannerTest, LongTextsAreCutAfterTwoLinesAndTheHeavyModelBannerClosesToNothing) {
    QWidget window;
    // 360 px is narrow enough for the GPU text to need more than two lines, which the check for
    // the cut depends on.
    window.resize(360, 300);
    auto* column = new QVBoxLayout(&window);
    auto* gpu = new GpuDiscoveryBanner(&window);
    auto* hotkeys = new HotkeysUnavailableBanner(&window);
    auto* heavy = new HeavyModelBanner(&window);
    column->addWidget(gpu);
    column->addWidget(hotkeys);
    column->addWidget(heavy);
    column->addStretch(1);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    settleFor(50);
    const QStringList lines = gpu->drawnTextLines();
    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(lines.last().endsWith(QStringLiteral("…")));
    EXPECT_FALSE(gpu->title());
    EXPECT_EQ(hotkeys->title(), QStringLiteral("Hotkeys unavailable"));
    EXPECT_EQ(hotkeys->actionLabel(), QStringLiteral("Open"));

    // The locale set on the window passes down to its children, and the banners change their texts
    // without being rebuilt.
    window.setLocale(QLocale(QLocale::Russian));
    EXPECT_EQ(hotkeys->title(), QStringLiteral("Горячие клавиши недоступны"));
    EXPECT_EQ(gpu->actionLabel(), QStringLiteral("Настройки"));

    // The height before closing is checked first, so that the 0 afterwards means the banner
    // collapsed. The layout needs the short settling to apply it.
    EXPECT_GT(heavy->height(), 20);
    QTest::mouseClick(heavy->closeButton(), Qt::LeftButton);
    EXPECT_TRUE(heavy->isDismissed());
    settleFor(50);
    EXPECT_EQ(heavy->height(), 0);
}

// ---- GPU memory badge ---------------------------------------------------

class GpuMemoryBadgeTest : public ::testing::Test {
protected:
    static constexpr qint64 kMb = 1024 * 1024;
    void SetUp() override {
        // The total is read when the budget asks for it and not when the lambda is made, so make()
        // can set it per test before initialize().
        budget = std::make_shared<VramBudget>([this] { return readyFuture(totalMb); }, [](const QString&, const QString&) {});
    }
    // The order matters: total, initialised budget, badge, manual clock, and only then the rebuild
    // and the window. The badge belongs to the window, and the pointer is just a shortcut.
    void make(int mb) {
        totalMb = mb;
        awaitFuture(budget->initialize(), 5000);
        badge = new GpuMemoryBadge(*budget, [this] { return recogniser; }, llm, &window);
        badge->setClock(clock);
        badge->rebuild();
        window.resize(300, 200);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    }
    // The inside of the filled bar.
    QColor barColour() {
        // Goes past the end of the colour change so that the pixel shows the final colour and not
        // a mix of the old and the new.
        clock.advanceBy(GpuMemoryBadge::kColourMs + 50);
        badge->repaint();
        const QImage image = badge->grab().toImage();
        // The bar is 40 px wide and ends 4 px left of the arrow. Adding 3 gives a point just
        // inside its left end, which is filled in every case of the test because the lowest usage
        // fills about 28 px.
        const int arrowX = GpuMemoryBadge::kWidth - 10 - 14;
        return image.pixelColor(arrowX - 4 - 40 + 3, 4 + 11);
    }
    // The memory rows come first and the status lines after them, whatever their places on screen.
    // A folded badge has neither and gives an empty list.
    QStringList lines() const {
        QStringList out;
        for (auto* row : badge->findChildren<GpuMemoryRow*>()) out << row->label() + u'=' + row->valueText();
        for (auto* line : badge->findChildren<StatusDotLine*>()) out << line->text();
        return out;
    }

    ManualUiClock clock;
    int totalMb = 0;
    std::shared_ptr<VramBudget> budget;
    // Empty means no recogniser is loaded. The badge asks through a function, so a new value shows
    // once something makes it refresh, such as a usage report.
    std::optional<GpuMemoryBadge::Recogniser> recogniser;
    std::shared_ptr<LlmCoordinator> llm = std::make_shared<LlmCoordinator>(LlmCoordinator::Collaborators{});
    QWidget window;
    GpuMemoryBadge* badge = nullptr;
};

TEST_F(GpuMemoryBadgeTest, NoTotalShowsNothing) {
    make(0);
    budget->reportUsage(GpuComponent::stt, 500 * kMb);
    EXPECT_TRUE(badge->isHidden());
    EXPECT_EQ(badge->sizeHint(), QSize(0, 0));
}

TEST_F(GpuMemoryBadgeTest, TheColourAndTheBarFollowTheUsage) {
    make(1000);
    struct Case {
        qint64 sttBytes;
        QString text;
        QColor colour;
        double fill;
    };
    // 1000 MB total: usage is the bytes over 1000 MB.
    const qint64 total = 1000 * kMb;
    // The text is rounded but the colour is not: 69.9 % reads "GPU 70%" and is still green, while
    // exactly 70 % is orange. The bar fills 40 px times the share, so 0.699 gives 27.96, and stops
    // at 40 although the text goes on to 115 %.
    for (const Case& c : QList<Case>{{total * 699 / 1000, QStringLiteral("GPU 70%"), QColor(0x4C, 0xAF, 0x50), 27.96},
                                     {total * 700 / 1000, QStringLiteral("GPU 70%"), QColor(0xFF, 0x98, 0x00), 28.0},
                                     {total * 900 / 1000, QStringLiteral("GPU 90%"), QColor(0xF4, 0x43, 0x36), 36.0},
                                     {total * 1150 / 1000, QStringLiteral("GPU 115%"), QColor(0xF4, 0x43, 0x36), 40.0}}) {
        budget->reportUsage(GpuComponent::stt, c.sttBytes);
        EXPECT_EQ(badge->percentText(), c.text);
        EXPECT_EQ(badge->targetColour(), c.colour) << c.text.toStdString();
        EXPECT_NEAR(badge->barFill(), c.fill, 0.01);
        const QColor pixel = barColour();
        // The three channel differences are added up, and a sum of up to 6 is accepted as blending
        // or rounding in the drawn picture.
        EXPECT_LE(std::abs(pixel.red() - c.colour.red()) + std::abs(pixel.green() - c.colour.green()) +
                      std::abs(pixel.blue() - c.colour.blue()),
                  6)
            << c.text.toStdString() << " " << pixel.name().toStdString();
    }
}

TEST_F(GpuMemoryBadgeTest, ExpandedLinesWithAndWithoutARecogniserAndSpaceToggles) {
    make(8192);
    // No STT usage has been reported yet, so there is no STT row, and the total equals the LLM's
    // 3072 MB.
    budget->reportUsage(GpuComponent::llm, 3072 * kMb);
    badge->setFocus(Qt::TabFocusReason);
    QTest::keyClick(badge, Qt::Key_Space);
    ASSERT_TRUE(badge->isExpanded());
    EXPECT_EQ(lines(), (QStringList{QStringLiteral("LLM=3072 MB"), QStringLiteral("Total=3072 MB / 8192 MB"),
                                    QStringLiteral("STT: Not loaded"), QStringLiteral("LLM: disabled")}));
    const auto stt = badge->findChildren<StatusDotLine*>().first();
    EXPECT_EQ(stt->colour(), QColor::fromRgbF(1, 1, 1, 0.30f));

    // Set before the usage report, because the report is what makes the badge build its lines
    // again. The total becomes 3072 + 1024 = 4096 MB.
    recogniser = GpuMemoryBadge::Recogniser{SttEngineType::gigaamRnnt, QStringLiteral("GigaAM v3 RNNT (ONNX)")};
    budget->reportUsage(GpuComponent::stt, 1024 * kMb);
    const QString shortName = SttEngineRegistry::shortNameOf(SttEngineType::gigaamRnnt);
    EXPECT_EQ(lines(), (QStringList{QStringLiteral("STT=1024 MB"), QStringLiteral("LLM=3072 MB"),
                                    QStringLiteral("Total=4096 MB / 8192 MB"), QStringLiteral("STT ") + shortName + QStringLiteral(": Loaded"),
                                    QStringLiteral("LLM: disabled")}));
    EXPECT_EQ(badge->findChildren<StatusDotLine*>().first()->toolTip(), QStringLiteral("GigaAM v3 RNNT (ONNX)"));
    QTest::keyClick(badge, Qt::Key_Space);
    EXPECT_FALSE(badge->isExpanded());
    EXPECT_TRUE(lines().isEmpty());
}

TEST(LlmStatusLineTest, TheFirstMatchingCaseAndTheShortName) {
    using Facts = LlmStatusLine::Facts;
    struct Case {
        Facts facts;
        QString text;
        QColor colour;
        QString tooltip;
    };
    const QColor grey = QColor::fromRgbF(1, 1, 1, 0.30f);
    // The flags read enabled, unloaded while idle, loaded and loading. The first row is disabled
    // although loaded, so disabled wins. The short name is the part before the first dash, "Qwen3"
    // from "Qwen3-4B"; "-x" has nothing before it and stays whole. The tooltip holds the full name
    // where the text shows one.
    const QList<Case> cases = {
        {{false, false, true, false, QStringLiteral("Qwen3-4B")}, QStringLiteral("LLM: disabled"), grey, {}},
        {{true, true, false, false, QStringLiteral("Qwen3-4B")}, QStringLiteral("LLM: unloaded (idle)"), QColor(0xFF9800), {}},
        {{true, false, true, false, QStringLiteral("Qwen3-4B")}, QStringLiteral("LLM Qwen3: loaded"), QColor(0x4CAF50),
         QStringLiteral("Qwen3-4B")},
        {{true, false, true, false, QStringLiteral("-x")}, QStringLiteral("LLM -x: loaded"), QColor(0x4CAF50), QStringLiteral("-x")},
        {{true, false, true, false, QStringLiteral("Mistral")}, QStringLiteral("LLM Mistral: loaded"), QColor(0x4CAF50),
         QStringLiteral("Mistral")},
        {{true, false, false, false, QStringLiteral("Qwen3-4B")}, QStringLiteral("LLM: not loaded"), grey, {}},
        {{true, false, false, true, QStringLiteral("Qwen3-4B")}, QStringLiteral("LLM Qwen3: loading..."), QColor(0x2196F3),
         QStringLiteral("Qwen3-4B")},
        {{true, false, true, false, {}}, QStringLiteral("LLM: loaded"), QColor(0x4CAF50), {}},
    };
    for (const Case& c : cases) {
        const LlmStatusLine::Look look = LlmStatusLine::describe(c.facts, false);
        EXPECT_EQ(look.text, c.text);
        EXPECT_EQ(look.colour, c.colour) << c.text.toStdString();
        EXPECT_EQ(look.tooltip, c.tooltip) << c.text.toStdString();
    }
    // Picks the loaded Qwen3 row by its position, so a row inserted above it changes what this
    // line tests.
    EXPECT_EQ(LlmStatusLine::describe(cases[2].facts, true).text, QStringLiteral("LLM Qwen3: загружена"));
    LlmCoordinator coordinator(LlmCoordinator::Collaborators{});
    EXPECT_EQ(LlmStatusLine(Facts::of(coordinator)).text(), QStringLiteral("LLM: disabled"));
}

// The dictation flow's messages, kept in Russian, read in English in the
// English interface; Russian stays as it is, and an unknown text too.
TEST(UserMessageText, TheFlowsMessagesInTheInterfaceLanguage) {
    struct Case {
        QString message;
        bool russian;
        QString shown;
    };
    // The note is appended to some messages, and both halves must be translated. Details after the
    // colon, such as "disk full" or "timeout", pass through unchanged.
    const QString kept = TranscriptionOrchestrator::kAudioKeptNote;
    const Case cases[] = {
        {u"Запись уже идёт."_s, false, u"Recording is already running."_s},
        {u"Запись уже идёт."_s, true, u"Запись уже идёт."_s},
        {u"Ошибка транскрипции файла: ffmpeg exited with 1"_s, false, u"File transcription error: ffmpeg exited with 1"_s},
        {u"Ошибка сохранения: disk full"_s, false, u"Save error: disk full"_s},
        {u"Ошибка capture: lost"_s, false, u"Error capture: lost"_s},
        {u"Текст не сохранён"_s + kept, false, u"The text was not saved — the audio is kept and will be recognised at the next start"_s},
        {u"Ошибка остановки записи: timeout"_s + kept, false,
         u"Error while stopping the recording: timeout — the audio is kept and will be recognised at the next start"_s},
        {u"Microphone disconnected"_s, false, u"Microphone disconnected"_s},
    };
    for (const Case& c : cases) EXPECT_EQ(UserMessageText::forInterface(c.message, c.russian), c.shown) << c.message.toStdString();
}

}  // namespace
