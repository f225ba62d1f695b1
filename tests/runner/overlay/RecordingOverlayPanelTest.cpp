// The recording pill's state model on a 1440 x 900 screen, with Qt's
// animation clock driven by the test.
#include "OverlayTestSupport.h"
#include "RecordingOverlayPanel.h"

#include <QHelpEvent>
#include <QTest>
#include <QToolTip>
#include <QVariantAnimation>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace varnel;
using namespace varnel::test;

namespace {

// Tolerance for geometry, which is computed in doubles. Colour alphas get a wider 0.005, just over
// one step of an 8-bit alpha (1/255, about 0.0039).
constexpr double kEps = 1e-6;

// The name feeds both the tooltip and the log line; the identifier after it is what the log prints
// in parentheses.
OverlayTargetApplication targetWithIcon(const QString& name = QStringLiteral("Editor")) {
    return {solidIcon(32, QColor(40, 120, 220)), name, QStringLiteral("org.example.editor")};
}

QImage modeImage() { return solidIcon(16, QColor(230, 160, 40)); }

void expectRect(const QRectF& actual, const QRectF& expected, const char* what) {
    EXPECT_NEAR(actual.x(), expected.x(), kEps) << what;
    EXPECT_NEAR(actual.y(), expected.y(), kEps) << what;
    EXPECT_NEAR(actual.width(), expected.width(), kEps) << what;
    EXPECT_NEAR(actual.height(), expected.height(), kEps) << what;
}

// Bars are 2.5 wide with a gap of 2, hence the step of 4.5. Ten of them span 9 * 4.5 + 2.5 = 43,
// so a row starting at 108.5 is centred on 130, the middle of a pill 260 wide.
void expectBarsFrom(const OverlayPanelState& s, double start, double y, double height) {
    for (int i = 0; i < OverlayPanelState::kBarCount; ++i) {
        SCOPED_TRACE(i);
        expectRect(s.bars[i].frame, QRectF(start + 4.5 * i, y, 2.5, height), "bar");
    }
}

void expectColor(const QColor& actual, int r, int g, int b, double alpha) {
    EXPECT_EQ(actual.red(), r);
    EXPECT_EQ(actual.green(), g);
    EXPECT_EQ(actual.blue(), b);
    EXPECT_NEAR(actual.alphaF(), alpha, 0.005);
}

// Member order matters here. The clock must be installed and the log capture listening before the
// panel is built, since the first test reads lines written by the panel's constructor. Destruction
// runs the other way, so the panel goes while both are still in place.
class OverlayPanelTest : public ::testing::Test {
protected:
    TestAnimationDriver clock;
    LogCapture log;
    RecordingOverlayPanel panel;

    // Sends the text as committed and stable, with no hypothesis. The default text is ten
    // characters long, which is the length=10 that the line bucket test looks for in the log.
    void showPreview(qint64 revision, qint64 bucket, const QString& text = QStringLiteral("Привет мир")) {
        panel.updateTranscript(text, QString(), true, revision, true, bucket);
    }
};

// Frames in the state count y upwards from the pill's bottom edge, while the window geometry
// counts downwards from the top of the screen. On 1440 x 900 the pill sits at x = (1440 - 260) / 2
// = 590 and y = 900 - 42 - 42 = 816, leaving 42 free beneath it.
TEST_F(OverlayPanelTest, StartsHiddenAt260By42AboveTheBottomCentreWithItsElements) {
    const OverlayPanelState& s = panel.state();
    EXPECT_FALSE(panel.isVisible());
    EXPECT_EQ(panel.geometry(), QRect(590, 900 - 42 - 42, 260, 42));
    EXPECT_TRUE(log.contains(
        QStringLiteral("[RecordingOverlayPanel] init: contentRect=260x42 at (590, 816), screen=1440x900")));
    EXPECT_TRUE(log.contains(QStringLiteral("[RecordingOverlayPanel] setupPanel: level=3, hasShadow=1")));
    EXPECT_TRUE(log.contains(QStringLiteral("[RecordingOverlayPanel] buildUI: contentView.bounds={{0, 0}, {260, 42}}")));
    EXPECT_TRUE(log.contains(QStringLiteral("[RecordingOverlayPanel] buildUI: OK, subviews=17")));

    // The pill floats over the application that receives the text, so it must stay on top without
    // ever taking the keyboard focus from it, neither when shown nor when clicked.
    const Qt::WindowFlags flags = panel.windowFlags();
    EXPECT_TRUE(flags.testFlag(Qt::Tool));
    EXPECT_TRUE(flags.testFlag(Qt::FramelessWindowHint));
    EXPECT_TRUE(flags.testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_TRUE(flags.testFlag(Qt::WindowDoesNotAcceptFocus));
    EXPECT_TRUE(panel.testAttribute(Qt::WA_ShowWithoutActivating));
    EXPECT_TRUE(panel.testAttribute(Qt::WA_TranslucentBackground));

    expectRect(s.container.frame, QRectF(0, 0, 260, 42), "container");
    EXPECT_EQ(s.container.cornerRadius, 21);
    expectColor(s.container.color, 20, 20, 22, 0.6);
    expectColor(s.container.borderColor, 255, 255, 255, 0.08);
    EXPECT_EQ(s.container.borderWidth, 1);
    expectRect(s.hairline.frame, QRectF(16, 41, 228, 0.5), "hairline");
    expectColor(s.hairline.color, 255, 255, 255, 0.06);
    expectRect(s.transcriptClip.frame, QRectF(18, 50, 224, 22), "clip");
    EXPECT_FALSE(s.transcriptLabel.visible);
    expectRect(s.cancelButton.frame, QRectF(6, 7, 28, 28), "cancel");
    EXPECT_EQ(s.cancelButton.text, QString(QChar(0x00D7)));
    expectColor(s.cancelButton.color, 255, 255, 255, 0.55);
    EXPECT_FALSE(s.targetIcon.visible);
    EXPECT_EQ(s.targetIcon.toolTip, QStringLiteral("Активное приложение для вставки"));
    EXPECT_FALSE(s.modeIcon.visible);
    EXPECT_EQ(s.modeIcon.toolTip, QStringLiteral("Активный режим форматирования"));
    // Before the first layout pass the bars stand from 93.5.
    expectBarsFrom(s, 93.5, 19.5, 3);
    expectColor(s.bars[0].color, 255, 255, 255, 0.15);
    expectRect(s.timerLabel.frame, QRectF(184, 14, 36, 14), "timer");
    EXPECT_EQ(s.timerLabel.text, QStringLiteral("00:00"));
    expectRect(s.stopButton.frame, QRectF(225, 7, 28, 28), "stop");
    expectColor(s.stopButton.color, 255, 69, 58, 1.0);
    // The dot's frame is relative to its button: 9.5 + 9 + 9.5 makes up the button's 28, so the
    // square is centred.
    expectRect(s.stopButton.dot.frame, QRectF(9.5, 9.5, 9, 9), "stop dot");
}

TEST_F(OverlayPanelTest, ShowPlacesThePillAtTheBottomCentreAndLogsIt) {
    // Moved away first, so that the geometry below can only come from the show placing the pill
    // again.
    panel.move(10, 10);
    panel.showOverlay(QStringLiteral("Диктовка"), std::nullopt);
    EXPECT_TRUE(panel.isVisible());
    EXPECT_EQ(panel.geometry(), QRect(590, 816, 260, 42));
    EXPECT_EQ(panel.state().windowOpacity, 1.0);
    EXPECT_TRUE(log.contains(QStringLiteral("[RecordingOverlayPanel] showOverlay: mode=Диктовка")));
    EXPECT_TRUE(log.contains(QStringLiteral("[RecordingOverlayPanel] repositionToBottomCenter: (590, 816)")));
    EXPECT_TRUE(log.contains(QStringLiteral(
        "[RecordingOverlayPanel] ПОСЛЕ orderFront: isVisible=1, alpha=1.0, level=3, frame={{590, 816}, {260, 42}}, onScreen=1")));
    // The window listing must name this panel once. The frame in it is the same one the line above
    // reports.
    EXPECT_EQ(log.count(QStringLiteral(
                  ": varnel::RecordingOverlayPanel visible=1 level=3 frame={{590, 816}, {260, 42}}")),
              1);
    EXPECT_TRUE(log.contains(QStringLiteral("[RecordingOverlayPanel] window[0]: ")));
}

struct BarStartCase {
    const char* name;
    bool target;
    bool mode;
    double start;
    double modeX;  // negative: no mode icon shown
};

// Each icon moves the row by 11. The target icon takes room on the left and pushes the start from
// 90.5 to 101.5, the mode icon takes room on the right and pulls it to 79.5, and with both the
// shifts cancel out at 90.5 again.
TEST_F(OverlayPanelTest, RecordingRowCentresTheBarsBetweenTheIconsAndTheTimer) {
    const BarStartCase cases[] = {
        {"no icon", false, false, 90.5, -1},
        {"target only", true, false, 101.5, -1},
        {"mode only", false, true, 79.5, 160},
        {"both", true, true, 90.5, 160},
    };
    for (const BarStartCase& c : cases) {
        SCOPED_TRACE(c.name);
        panel.showOverlay(QString(), c.target ? std::optional(targetWithIcon()) : std::nullopt);
        // A mode-icon update is the layout pass that takes the icons in.
        panel.updateModeIcon(c.mode ? modeImage() : QImage());
        const OverlayPanelState& s = panel.state();
        // At rest a bar is 3 high, and 19.5 + 1.5 = 21 puts its middle on the centre line of the
        // 42 high row.
        expectBarsFrom(s, c.start, 19.5, 3);
        EXPECT_EQ(s.targetIcon.visible, c.target);
        EXPECT_EQ(s.modeIcon.visible, c.mode);
        if (c.mode) expectRect(s.modeIcon.frame, QRectF(c.modeX, 13, 16, 16), "mode icon");
        EXPECT_TRUE(s.cancelButton.visible);
        EXPECT_TRUE(s.stopButton.visible);
        EXPECT_TRUE(s.timerLabel.visible);
        EXPECT_TRUE(log.contains(QStringLiteral("[FIX:overlay-mode-icon] mode icon updated: hasImage=") +
                                 (c.mode ? QLatin1Char('1') : QLatin1Char('0'))));
    }
}

// Setting the target changes its icon and tooltip at once but leaves the bars alone. They move
// from 90.5 to 101.5 when a later call lays out the row, here a mode-icon update that carries no
// image.
TEST_F(OverlayPanelTest, TargetApplicationSetsIconAndTooltipWithoutALayoutPass) {
    panel.showOverlay(QString(), std::nullopt);
    EXPECT_TRUE(log.contains(QStringLiteral("[FIX:overlay-panel] target app icon hidden: no captured app")));
    expectBarsFrom(panel.state(), 90.5, 19.5, 3);

    panel.updateTargetApplication(targetWithIcon(QStringLiteral("Редактор")));
    EXPECT_TRUE(panel.state().targetIcon.visible);
    EXPECT_EQ(panel.state().targetIcon.toolTip, QStringLiteral("Редактор"));
    EXPECT_TRUE(log.contains(
        QStringLiteral("[FIX:overlay-panel] target app icon updated: Редактор (org.example.editor), hasIcon=1")));
    // The bars take the icon in at the next layout pass only.
    expectBarsFrom(panel.state(), 90.5, 19.5, 3);
    panel.updateModeIcon(QImage());
    expectBarsFrom(panel.state(), 101.5, 19.5, 3);

    // The tooltip is a hit area of the painted view.
    const QPoint iconCentre(50, 42 - 21);
    // The help event carries widget coordinates, where y runs downwards. Sending it directly
    // reaches the panel's handler at once, with no wait for Qt's own hover delay.
    QHelpEvent help(QEvent::ToolTip, iconCentre, panel.mapToGlobal(iconCentre));
    QCoreApplication::sendEvent(&panel, &help);
    EXPECT_EQ(QToolTip::text(), QStringLiteral("Редактор"));
    QToolTip::hideText();

    // An application without a name still shows its icon. The tooltip then falls back to a general
    // wording, and the log prints nil for the missing name and identifier.
    panel.updateTargetApplication(OverlayTargetApplication{solidIcon(32, Qt::red), QString(), QString()});
    EXPECT_EQ(panel.state().targetIcon.toolTip, QStringLiteral("Активное приложение"));
    EXPECT_TRUE(log.contains(QStringLiteral("[FIX:overlay-panel] target app icon updated: nil (nil), hasIcon=1")));

    // The image decides whether the icon shows: a name with a null image leaves it hidden.
    panel.updateTargetApplication(OverlayTargetApplication{QImage(), QStringLiteral("Terminal"), QString()});
    EXPECT_FALSE(panel.state().targetIcon.visible);
    EXPECT_TRUE(log.contains(QStringLiteral("[FIX:overlay-panel] target app icon updated: Terminal (nil), hasIcon=0")));

    // An icon is set first, so that the empty target has something to clear. Both the visibility
    // and the stored image must go, or a later layout could bring the old icon back.
    panel.updateTargetApplication(targetWithIcon());
    panel.updateTargetApplication(std::nullopt);
    EXPECT_FALSE(panel.state().targetIcon.visible);
    EXPECT_TRUE(panel.state().targetIcon.image.isNull());
}

// One level and the look expected of a bar. The rows follow height = 3 + 15 * level, y = 21 -
// height / 2, alpha = 0.15 + 0.85 * level, and a glow of 0.5 * (level - 0.4) above the threshold.
// For 0.5 that gives 10.5, 15.75, 0.575 and 0.05.
struct LevelCase {
    const char* name;
    double level;
    double height;
    double y;
    double alpha;
    double glow;
};

// Levels above one are held at one and negative ones at zero. Values that are not finite count as
// silence, so plus infinity gives the resting bar of 3 and not the full 18.
TEST_F(OverlayPanelTest, LevelsSetBarHeightAlphaAndGlow) {
    const double inf = std::numeric_limits<double>::infinity();
    const LevelCase cases[] = {
        {"half", 0.5, 10.5, 15.75, 0.575, 0.05},
        {"full", 1.0, 18, 12, 1.0, 0.3},
        {"above one", 3.0, 18, 12, 1.0, 0.3},
        {"glow threshold", 0.4, 9, 16.5, 0.49, 0},
        {"negative", -1, 3, 19.5, 0.15, 0},
        {"infinite", inf, 3, 19.5, 0.15, 0},
        {"minus infinite", -inf, 3, 19.5, 0.15, 0},
        {"not a number", std::nan(""), 3, 19.5, 0.15, 0},
    };
    panel.showOverlay(QString(), std::nullopt);
    for (const LevelCase& c : cases) {
        SCOPED_TRACE(c.name);
        // All ten bars get the same level, so one expected row serves for the whole loop below.
        panel.updateWaveform(QList<double>(10, c.level));
        for (const OverlayBar& bar : panel.state().bars) {
            EXPECT_NEAR(bar.frame.height(), c.height, kEps);
            EXPECT_NEAR(bar.frame.y(), c.y, kEps);
            EXPECT_NEAR(bar.color.alphaF(), c.alpha, 0.005);
            EXPECT_NEAR(bar.glowOpacity, c.glow, kEps);
        }
    }
}

// The number of levels need not match the number of bars. Bars without a level fall back to rest,
// and levels past the tenth are ignored.
TEST_F(OverlayPanelTest, LevelListsShorterOrLongerThanTenBars) {
    panel.showOverlay(QString(), std::nullopt);
    // The bars are raised to full height first; otherwise an empty list that changed nothing would
    // look the same as one that resets them.
    panel.updateWaveform(QList<double>(10, 1.0));
    panel.updateWaveform({});
    for (const OverlayBar& bar : panel.state().bars) {
        EXPECT_NEAR(bar.frame.height(), 3, kEps);
        EXPECT_NEAR(bar.frame.y(), 19.5, kEps);
        EXPECT_NEAR(bar.color.alphaF(), 0.15, 0.005);
        EXPECT_EQ(bar.glowOpacity, 0);
    }
    QList<double> levels;
    // The first ten levels climb from 0 to 0.9 and the other fourteen are 1.0. Were the bars to
    // take the last ten, each would stand 18 high; taking the first ten gives 3, 4.5 and so on up
    // to 16.5.
    for (int i = 0; i < 24; ++i) levels.append(i < 10 ? i / 10.0 : 1.0);
    panel.updateWaveform(levels);
    for (int i = 0; i < 10; ++i) EXPECT_NEAR(panel.state().bars[i].frame.height(), 3 + 1.5 * i, kEps) << i;
    // Bars keep the x the last layout pass gave them.
    EXPECT_NEAR(panel.state().bars[0].frame.x(), 90.5, kEps);
}

// Minutes are not folded into hours: 6000 seconds read as 100:00. The timer text changes on a
// hidden panel too, as the updates here come before the first show.
TEST_F(OverlayPanelTest, TimerTextIsMinutesAndSeconds) {
    const std::pair<qint64, const char*> cases[] = {
        {0, "00:00"}, {59, "00:59"}, {60, "01:00"}, {75, "01:15"}, {3599, "59:59"}, {6000, "100:00"}};
    for (const auto& [seconds, text] : cases) {
        panel.updateTimer(seconds);
        EXPECT_EQ(panel.state().timerLabel.text, QString::fromLatin1(text)) << seconds;
    }
    // The last case left 100:00 on the label, so the zero shows that a show resets the timer.
    panel.showOverlay(QString(), std::nullopt);
    EXPECT_EQ(panel.state().timerLabel.text, QStringLiteral("00:00"));
}

// The bucket is held between 1 and 4 and gives an area of 4 + 16 * bucket, with the panel 66
// taller than its area. Bucket 2 gives 36 and 102; buckets 0 and -3 count as 1, and 9 counts as 4.
TEST_F(OverlayPanelTest, LineBucketSetsPreviewAreaAndPanelHeight) {
    const struct {
        qint64 bucket;
        double area;
        int panelHeight;
    } cases[] = {{0, 20, 86}, {-3, 20, 86}, {1, 20, 86}, {2, 36, 102}, {3, 52, 118}, {4, 68, 134}, {9, 68, 134}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bucket);
        // Each pass starts from a fresh show, which drops the previous preview and puts the window
        // back to 42 high, so every bucket grows from the same start.
        panel.showOverlay(QString(), std::nullopt);
        showPreview(1, c.bucket);
        // The preview area has its full size before the clock moves; it is the window that takes
        // time to grow. The extra 20 ms afterwards lets the resize reach its end.
        expectRect(panel.state().transcriptClip.frame, QRectF(18, 52, 224, c.area), "preview area");
        clock.advanceBy(RecordingOverlayPanel::kResizeMs + 20);
        // The panel grew at the top; its bottom edge stayed 42 above the screen's.
        EXPECT_EQ(panel.geometry(), QRect(590, 858 - c.panelHeight, 260, c.panelHeight));
        expectRect(panel.state().container.frame, QRectF(0, 0, 260, c.panelHeight), "container");
        EXPECT_EQ(panel.state().container.cornerRadius, 21);
        // The label stands on the bottom edge of the area, as tall as its text.
        const QRectF label = panel.state().transcriptLabel.frame;
        // The label's frame is relative to the preview area, not to the panel. With y at 0 on the
        // bottom edge, text that is too tall loses its first lines and keeps the newest ones.
        EXPECT_EQ(label.x(), 0);
        EXPECT_EQ(label.y(), 0);
        EXPECT_EQ(label.width(), 224);
        EXPECT_EQ(label.height(), panel.state().transcript.height());
        EXPECT_GE(label.height(), 1);
        EXPECT_LE(label.height(), 20);  // one line fits the smallest area
        EXPECT_TRUE(log.contains(QStringLiteral("[RecordingOverlayPanel] transcript visible revision=1 stable=1 bucket=") +
                                 QString::number(std::clamp<qint64>(c.bucket, 1, 4)) +
                                 QStringLiteral(" length=10")));
        // The fixed frames keep their distance from the bottom edge.
        expectRect(panel.state().hairline.frame, QRectF(16, 41, 228, 0.5), "hairline");
        expectRect(panel.state().stopButton.frame, QRectF(225, 7, 28, 28), "stop");
    }
}

// Checks the resize halfway and at its end, then the measured text. The sentence is too wide for
// the 224 of the area, so it has to wrap.
TEST_F(OverlayPanelTest, PreviewGrowsOverTheResizeCurveAndMeasuresWrappedText) {
    panel.showOverlay(QString(), std::nullopt);
    showPreview(1, 4, QStringLiteral("Съешь же ещё этих мягких французских булок да выпей чаю, "
                                     "съешь же ещё этих мягких французских булок"));
    // Halfway through an ease-in-ease-out curve the panel is halfway grown.
    clock.advanceBy(RecordingOverlayPanel::kResizeMs / 2);
    // Halfway means 42 + 92 / 2 = 88. The tolerance of 3 leaves room for whole pixels and for the
    // frame the clock happens to stop on.
    EXPECT_NEAR(panel.height(), 42 + (134 - 42) / 2.0, 3);
    // QRect::bottom() is y + height - 1, so 857 is the same bottom edge as the 858 used in the
    // other tests. It must hold during the growth, not just at the end.
    EXPECT_EQ(panel.geometry().bottom(), 857);
    clock.advanceBy(RecordingOverlayPanel::kResizeMs / 2 + 20);
    EXPECT_EQ(panel.height(), 134);
    const int lines = panel.state().transcript.lineCount();
    EXPECT_GE(lines, 2);
    const QFontMetricsF metrics(OverlayTranscriptText::font());
    // The height is rounded up once for the whole text, not line by line, so several lines with a
    // fractional spacing do not add up to extra pixels.
    EXPECT_EQ(panel.state().transcript.height(), static_cast<int>(std::ceil(lines * metrics.lineSpacing())));
}

// An update older than the last one taken is dropped, while an equal revision is accepted and
// replaces the text. Hiding the preview forgets the last revision, so a new dictation can count
// from the start again.
TEST_F(OverlayPanelTest, RevisionsOrderTheUpdatesBetweenTwoHides) {
    panel.showOverlay(QString(), std::nullopt);
    showPreview(7, 1, QStringLiteral("семь"));
    EXPECT_EQ(panel.state().transcript.text(), QStringLiteral("семь"));

    showPreview(5, 1, QStringLiteral("пять"));
    EXPECT_EQ(panel.state().transcript.text(), QStringLiteral("семь"));
    EXPECT_EQ(panel.state().lastTranscriptRevision, 7);
    EXPECT_EQ(log.count(QStringLiteral("[RecordingOverlayPanel] transcript stale dropped: revision=5 last=7")), 1);

    showPreview(7, 1, QStringLiteral("снова семь"));
    EXPECT_EQ(panel.state().transcript.text(), QStringLiteral("снова семь"));

    panel.updateTranscript(QString(), QString(), false, 8, true, 1);
    EXPECT_FALSE(panel.state().transcriptVisible);
    // The hiding update came with revision 8, yet what remains is -1 and not 8. If 8 were kept,
    // the revision 1 sent next would be dropped as stale.
    EXPECT_EQ(panel.state().lastTranscriptRevision, -1);

    showPreview(1, 1, QStringLiteral("один"));
    EXPECT_TRUE(panel.state().transcriptVisible);
    EXPECT_EQ(panel.state().transcript.text(), QStringLiteral("один"));
    // The count is still the one from revision 5, so revision 1 was not reported as stale after
    // the hide.
    EXPECT_EQ(log.count(QStringLiteral("transcript stale dropped")), 1);
}

// Two ways to hide: the visible flag off while there is text, and the flag on with both texts
// empty. Both must end in the same collapsed layout.
TEST_F(OverlayPanelTest, InvisibleOrEmptyUpdatesHideThePreviewWithAnimation) {
    const struct {
        const char* name;
        QString committed;
        QString hypothesis;
        bool visible;
    } cases[] = {
        {"visible false", QStringLiteral("текст"), QStringLiteral("ещё"), false},
        {"both texts empty", QString(), QString(), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        panel.showOverlay(QString(), std::nullopt);
        showPreview(3, 2);
        clock.advanceBy(RecordingOverlayPanel::kResizeMs + 20);
        ASSERT_EQ(panel.height(), 102);
        // The log gathers lines over the whole test, so the check below compares with the count
        // taken here and not with a fixed number.
        const int hiddenLines = log.count(QStringLiteral("[RecordingOverlayPanel] transcript hidden"));

        panel.updateTranscript(c.committed, c.hypothesis, c.visible, 4, true, 2);
        EXPECT_FALSE(panel.state().transcriptVisible);
        EXPECT_FALSE(panel.state().transcriptLabel.visible);
        // The clip returns to its resting frame at once, although the window around it is still
        // 102 high and shrinks over the next frames.
        expectRect(panel.state().transcriptClip.frame, QRectF(18, 50, 224, 22), "clip");
        EXPECT_EQ(log.count(QStringLiteral("[RecordingOverlayPanel] transcript hidden")), hiddenLines + 1);
        // It shrinks over the resize, not at once, keeping its bottom edge.
        EXPECT_EQ(panel.height(), 102);
        clock.advanceBy(RecordingOverlayPanel::kResizeMs / 2);
        EXPECT_GT(panel.height(), 42);
        EXPECT_LT(panel.height(), 102);
        clock.advanceBy(RecordingOverlayPanel::kResizeMs / 2 + 20);
        EXPECT_EQ(panel.geometry(), QRect(590, 816, 260, 42));
    }
}

// Committed text is white, and a hypothesis is dimmed to 0.55 until it is stable. The space that
// joins them is a piece of its own in white, and it is left out when either side is empty.
TEST_F(OverlayPanelTest, PreviewStylesFollowIsStable) {
    const QColor white(255, 255, 255);
    QColor dim = white;
    dim.setAlphaF(0.55f);
    using Pieces = QList<OverlayTranscriptText::Piece>;
    const struct {
        const char* name;
        QString committed;
        QString hypothesis;
        bool stable;
        Pieces pieces;
    } cases[] = {
        {"unstable hypothesis", QStringLiteral("Добрый"), QStringLiteral("день"), false,
         Pieces{{QStringLiteral("Добрый"), white}, {QStringLiteral(" "), white}, {QStringLiteral("день"), dim}}},
        {"stable hypothesis", QStringLiteral("Добрый"), QStringLiteral("день"), true,
         Pieces{{QStringLiteral("Добрый"), white}, {QStringLiteral(" "), white}, {QStringLiteral("день"), white}}},
        {"hypothesis alone", QString(), QStringLiteral("день"), false, Pieces{{QStringLiteral("день"), dim}}},
        {"committed alone", QStringLiteral("Добрый"), QString(), false, Pieces{{QStringLiteral("Добрый"), white}}},
    };
    panel.showOverlay(QString(), std::nullopt);
    qint64 revision = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The revision rises with each case, which keeps the updates in order for the stale check.
        panel.updateTranscript(c.committed, c.hypothesis, true, ++revision, c.stable, 1);
        EXPECT_EQ(panel.state().transcript.pieces(), c.pieces);
    }
    // Nothing is trimmed when the texts are merged.
    EXPECT_EQ(OverlayTranscriptText::mergeTranscript(QStringLiteral(" а "), QStringLiteral(" б")),
              QStringLiteral(" а   б"));
    // In the merge above, the three spaces between the letters are the trailing one, the joining
    // one and the leading one. Here both texts are empty, so the third argument is used instead,
    // as a single white piece even though the text is not stable.
    EXPECT_EQ(OverlayTranscriptText::transcriptAttributedString(QString(), QString(), QStringLiteral("запас"), false),
              (Pieces{{QStringLiteral("запас"), white}}));
}

// The processing look drops the icons, the timer and the stop button, and centres the bars on the
// whole pill. The pulse is then sampled at chosen times, which works because the clock moves only
// when the test moves it.
TEST_F(OverlayPanelTest, ProcessingLookShowsPulsingBlueBarsAndTheCancel) {
    panel.showOverlay(QString(), targetWithIcon());
    panel.updateModeIcon(modeImage());
    panel.updateWaveform(QList<double>(10, 0.8));
    panel.showProcessingState();
    const OverlayPanelState& s = panel.state();
    // 108.5 + 43 / 2 = 130, the middle of the pill. The bars are now 4 high and stand at 19, which
    // keeps their centre line at 21.
    expectBarsFrom(s, 108.5, 19, 4);
    // The cancel stays where it was, to give up a long decode.
    EXPECT_TRUE(s.cancelButton.visible);
    expectRect(s.cancelButton.frame, QRectF(6, 7, 28, 28), "cancel");
    // These elements have different types, so the list holds pointers to their common base.
    for (const OverlayElement* e : {static_cast<const OverlayElement*>(&s.targetIcon),
                                    static_cast<const OverlayElement*>(&s.modeIcon),
                                    static_cast<const OverlayElement*>(&s.stopButton),
                                    static_cast<const OverlayElement*>(&s.timerLabel)}) {
        EXPECT_FALSE(e->visible);
    }
    for (const OverlayBar& bar : s.bars) {
        expectColor(bar.color, 138, 180, 248, 0.5);
        EXPECT_EQ(bar.glowOpacity, 0);
        EXPECT_EQ(bar.animation, QStringLiteral("processingPulse"));
    }
    EXPECT_EQ(s.container.borderWidth, 1.5);
    EXPECT_EQ(s.container.animation, QStringLiteral("processingBorder"));
    expectColor(s.container.borderColor, 138, 180, 248, 0.3);
    EXPECT_TRUE(log.contains(QStringLiteral("[RecordingOverlayPanel] showProcessingState")));
    EXPECT_TRUE(log.contains(QStringLiteral("[FIX:overlay-panel] processing layout applied width=260")));
    EXPECT_TRUE(log.contains(QStringLiteral("[FIX:overlay-panel] processing controls pinned during transcript collapse")));

    // 0.3 -> 1.0 in 1.2 s, linear, each bar 0.05 s after the one before it,
    // back down in the next 1.2 s; the border breathes 0.3 -> 0.08 with it.
    clock.advanceBy(600);
    // At 600 ms bar 0 is halfway up: 0.3 + 0.7 * 0.5 = 0.65. Bar 2 began 100 ms later and has run
    // for 500, about 0.59. Bar 9 began 450 ms later and has run for 150, about 0.39. The border is
    // halfway from 0.3 to 0.08, at 0.19.
    EXPECT_NEAR(s.bars[0].opacity, 0.65, 0.01);
    EXPECT_NEAR(s.bars[2].opacity, 0.3 + 0.7 * 500 / 1200, 0.01);
    EXPECT_NEAR(s.bars[9].opacity, 0.3 + 0.7 * 150 / 1200, 0.01);
    EXPECT_NEAR(s.container.borderColor.alphaF(), 0.19, 0.01);
    clock.advanceBy(1200);
    EXPECT_NEAR(s.bars[0].opacity, 0.65, 0.01);  // 1.8 s: on the way back
    // At 1800 ms bar 9 has run for 1350, which is 150 into its way down. The remaining 1050 of
    // 1200 gives about 0.91.
    EXPECT_NEAR(s.bars[9].opacity, 0.3 + 0.7 * (2400 - 1350) / 1200.0, 0.01);
    clock.advanceBy(600);
    EXPECT_NEAR(s.bars[0].opacity, 0.3, 0.01);  // 2.4 s: a whole cycle
    // Ten times 1200 ms is five whole cycles, so bar 0 must be back at 0.3 with its animation
    // still set.
    clock.advanceBy(1200 * 10);
    EXPECT_EQ(s.bars[0].animation, QStringLiteral("processingPulse"));
    EXPECT_NEAR(s.bars[0].opacity, 0.3, 0.01);  // forever
}

// Decodes behind real time: the recording row stays (bars follow the levels,
// the stop and the timer are there) inside the processing look's breathing
// border, until they caught up. A stop's processing look takes over, and a
// hidden pill is left alone.
TEST_F(OverlayPanelTest, DecodesBehindBreatheTheBorderAroundTheRecordingRow) {
    // Called before the first show, the request has no effect and is not remembered either; it has
    // to be made again once the pill is up.
    panel.setDecodesBehind(true);
    EXPECT_FALSE(panel.state().decodesBehind) << "not ordered in";
    panel.showOverlay(QString(), std::nullopt);
    panel.setDecodesBehind(true);
    // The reference follows the panel's live state, so the checks further down see each later
    // change without asking for the state again.
    const OverlayPanelState& s = panel.state();
    EXPECT_TRUE(s.decodesBehind);
    EXPECT_FALSE(s.isProcessing);
    EXPECT_TRUE(s.stopButton.visible);
    EXPECT_TRUE(s.timerLabel.visible);
    EXPECT_EQ(s.container.borderWidth, 1.5);
    EXPECT_EQ(s.container.animation, QStringLiteral("processingBorder"));
    expectColor(s.container.borderColor, 138, 180, 248, 0.3);
    clock.advanceBy(600);
    EXPECT_NEAR(s.container.borderColor.alphaF(), 0.19, 0.01);
    panel.updateWaveform(QList<double>(10, 0.8));
    EXPECT_NE(s.bars[0].color, OverlayColors::accentBlue(0.5)) << "the bars still show the levels";
    EXPECT_TRUE(log.contains(QStringLiteral("[RecordingOverlayPanel] decodes behind: yes")));

    // The border's width, colour and animation all go back to the recording look. Moving the clock
    // on afterwards would expose a pulse that is still writing its colour.
    panel.setDecodesBehind(false);
    EXPECT_FALSE(s.decodesBehind);
    EXPECT_EQ(s.container.borderWidth, 1);
    EXPECT_TRUE(s.container.animation.isEmpty());
    EXPECT_EQ(s.container.borderColor, OverlayColors::borderColor());
    clock.advanceBy(600);
    EXPECT_EQ(s.container.borderColor, OverlayColors::borderColor()) << "the pulse stopped";

    // Both looks use the same border animation. Once processing has taken over, the decodes
    // catching up must not switch that border off, so the false below has to leave it running.
    panel.setDecodesBehind(true);
    panel.showProcessingState();
    EXPECT_FALSE(s.decodesBehind);
    panel.setDecodesBehind(false);
    EXPECT_EQ(s.container.animation, QStringLiteral("processingBorder")) << "the stop's look stays";
    // A new show starts clean: neither the flag nor the breathing border carries over from the
    // last recording.
    panel.showOverlay(QString(), std::nullopt);
    EXPECT_FALSE(s.decodesBehind);
    EXPECT_TRUE(s.container.animation.isEmpty());
}

// Late levels and previews may still arrive after a stop. They must not disturb the blue bars,
// open the preview or grow the window.
TEST_F(OverlayPanelTest, LevelAndPreviewUpdatesAreIgnoredWhileProcessing) {
    panel.showOverlay(QString(), std::nullopt);
    panel.showProcessingState();
    clock.advanceBy(300);
    panel.updateWaveform(QList<double>(10, 1.0));
    showPreview(1, 3);
    const OverlayPanelState& s = panel.state();
    expectBarsFrom(s, 108.5, 19, 4);
    expectColor(s.bars[0].color, 138, 180, 248, 0.5);
    EXPECT_FALSE(s.transcriptVisible);
    EXPECT_FALSE(s.transcriptLabel.visible);
    // From 300 to 600 ms bar 0 rises by 0.7 * 300 / 1200 = 0.175, so a gain above 0.1 shows that
    // the ignored updates did not stop or restart its pulse.
    const double before = s.bars[0].opacity;
    clock.advanceBy(300);
    EXPECT_GT(s.bars[0].opacity, before + 0.1);  // still pulsing
    EXPECT_EQ(panel.height(), 42);
}

// A show straight from the processing look has to undo all of it: hidden controls, blue colours,
// the thicker border and the running pulses. It is run without and with a target, as the target
// decides where the bars stand.
TEST_F(OverlayPanelTest, ShowFromProcessingRestoresTheRecordingRow) {
    for (const bool withTarget : {false, true}) {
        SCOPED_TRACE(withTarget);
        panel.showOverlay(QString(), withTarget ? std::optional(targetWithIcon()) : std::nullopt);
        panel.showProcessingState();
        clock.advanceBy(500);
        panel.showOverlay(QString(), withTarget ? std::optional(targetWithIcon()) : std::nullopt);
        const OverlayPanelState& s = panel.state();
        EXPECT_FALSE(s.isProcessing);
        EXPECT_TRUE(s.cancelButton.visible);
        EXPECT_TRUE(s.stopButton.visible);
        EXPECT_TRUE(s.timerLabel.visible);
        EXPECT_EQ(s.targetIcon.visible, withTarget);
        expectColor(s.container.borderColor, 255, 255, 255, 0.08);
        EXPECT_EQ(s.container.borderWidth, 1);
        EXPECT_TRUE(s.container.animation.isEmpty());
        // The layout pass of the show ran before the new target was set: the
        // bars make room for the icon the panel had then.
        expectBarsFrom(s, withTarget ? 101.5 : 90.5, 19.5, 3);
        // The clock runs on so that a pulse left behind would show itself by changing a colour or
        // an opacity. The bars must be fully opaque again, with just their colour's alpha making
        // them faint.
        clock.advanceBy(700);
        for (const OverlayBar& bar : s.bars) {
            expectColor(bar.color, 255, 255, 255, 0.15);
            EXPECT_TRUE(bar.animation.isEmpty());
            EXPECT_EQ(bar.opacity, 1.0);
        }
        expectColor(s.container.borderColor, 255, 255, 255, 0.08);
    }
}

// A show does not animate the collapse. It ends a resize already under way and sets the compact
// geometry directly.
TEST_F(OverlayPanelTest, ShowWithAPreviewReturnsTo260By42AtOnce) {
    panel.showOverlay(QString(), std::nullopt);
    showPreview(2, 3);
    clock.advanceBy(90);  // mid-growth
    panel.showOverlay(QString(), std::nullopt);
    EXPECT_EQ(panel.geometry(), QRect(590, 816, 260, 42));
    EXPECT_FALSE(panel.state().transcriptVisible);
    expectRect(panel.state().transcriptClip.frame, QRectF(18, 50, 224, 22), "clip");
    expectRect(panel.state().transcriptLabel.frame, QRectF(0, 0, 224, 22), "label");
    // If the interrupted resize were still running, these 300 ms would let it move the window away
    // from 260 x 42 again.
    clock.advanceBy(300);
    EXPECT_EQ(panel.geometry(), QRect(590, 816, 260, 42));
}

// The collapse of the preview and the processing look overlap here. The window shrinks over the
// resize, and the row must come out as in a pill that never had a preview.
TEST_F(OverlayPanelTest, ProcessingWithAPreviewCollapsesIntoTheProcessingRow) {
    panel.showOverlay(QString(), std::nullopt);
    showPreview(1, 2);
    clock.advanceBy(RecordingOverlayPanel::kResizeMs + 20);
    ASSERT_EQ(panel.height(), 102);
    panel.showProcessingState();
    clock.advanceBy(RecordingOverlayPanel::kResizeMs / 2);
    EXPECT_GT(panel.height(), 42);
    EXPECT_LT(panel.height(), 102);
    clock.advanceBy(RecordingOverlayPanel::kResizeMs / 2 + 20);
    EXPECT_EQ(panel.geometry(), QRect(590, 816, 260, 42));
    const OverlayPanelState& s = panel.state();
    expectBarsFrom(s, 108.5, 19, 4);
    EXPECT_TRUE(s.cancelButton.visible);
    EXPECT_FALSE(s.stopButton.visible);
    EXPECT_FALSE(s.timerLabel.visible);
    EXPECT_EQ(s.bars[3].animation, QStringLiteral("processingPulse"));
    // With a preview open, the processing layout is applied twice between the call and the end of
    // the collapse.
    EXPECT_EQ(log.count(QStringLiteral("processing layout applied width=260")), 2);
}

// Processing changes the look but never orders the pill in. That holds both before the first show
// and after a completed hide, so a late call cannot bring a dismissed pill back.
TEST_F(OverlayPanelTest, ProcessingOnAHiddenPanelLeavesItHidden) {
    panel.showProcessingState();
    EXPECT_FALSE(panel.isVisible());
    EXPECT_TRUE(panel.state().isProcessing);
    panel.showOverlay(QString(), std::nullopt);
    panel.hideOverlay();
    clock.advanceBy(400);
    ASSERT_FALSE(panel.isVisible());
    panel.showProcessingState();
    clock.advanceBy(400);
    EXPECT_FALSE(panel.isVisible());
    EXPECT_FALSE(panel.state().orderedIn);
}

// Growth keeps the bottom edge of where the user left the pill, then holds the result 20 inside
// the screen. Dragged to y = 500, the bottom is 542 and the top becomes 542 - 102 = 440. Dragged
// to 880, the bottom would be 922 and is held at 880. At y = 0 the top would be 42 - 134 = -92 and
// is held at 20.
TEST_F(OverlayPanelTest, GrowingKeepsADraggedPanelsBottomEdgeAndCentreInsideTheScreen) {
    const struct {
        const char* name;
        QPoint dragged;
        int bucket;
        QRect grown;
    } cases[] = {
        {"left edge", {0, 500}, 2, {20, 542 - 102, 260, 102}},
        {"right edge", {1300, 500}, 2, {1440 - 260 - 20, 440, 260, 102}},
        {"in the middle", {400, 300}, 1, {400, 342 - 86, 260, 86}},
        {"below the bottom", {600, 880}, 1, {600, 880 - 86, 260, 86}},
        // Near the top the top edge stays 20 inside, the panel grows down.
        {"at the top", {600, 0}, 4, {600, 20, 260, 134}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        panel.showOverlay(QString(), std::nullopt);
        // The move has to follow the show, because each show puts the pill back at the bottom
        // centre.
        panel.move(c.dragged);  // where the user dragged it
        showPreview(1, c.bucket);
        clock.advanceBy(RecordingOverlayPanel::kResizeMs + 20);
        EXPECT_EQ(panel.geometry(), c.grown);
    }
}

// Hiding has two ways to end: the fade finishing, or a fallback after kHideFallbackMs. With the
// fade cut short, the fallback alone must take the pill down, and not before its time.
TEST_F(OverlayPanelTest, AFadeThatNeverCompletesStillOrdersOutAtTheFallback) {
    panel.showOverlay(QString(), std::nullopt);
    panel.hideOverlay();
    EXPECT_TRUE(log.contains(QStringLiteral("[RecordingOverlayPanel] hideOverlay")));
    // Stopping a Qt animation by hand does not emit finished(), so the panel gets no word that the
    // fade is over.
    panel.fadeAnimation()->stop();  // the fade's completion never arrives
    clock.advanceBy(RecordingOverlayPanel::kHideFallbackMs - 16);
    EXPECT_TRUE(panel.isVisible());
    EXPECT_FALSE(log.contains(QStringLiteral("fallback orderOut")));
    // 16 ms were left, so 40 more carries the clock 24 past the fallback.
    clock.advanceBy(40);
    EXPECT_FALSE(panel.isVisible());
    EXPECT_EQ(log.count(QStringLiteral("[RecordingOverlayPanel] hideOverlay: fallback orderOut")), 1);
    // The two endings log different lines, which tells here which of them took the pill down.
    EXPECT_FALSE(log.contains(QStringLiteral("orderOut завершён")));
}

// The usual ending: the fade completes, orders the pill out and calls off the fallback, so that
// the pill is not ordered out a second time.
TEST_F(OverlayPanelTest, ACompletedFadeOrdersOutOnceAndCancelsTheFallback) {
    panel.showOverlay(QString(), std::nullopt);
    panel.hideOverlay();
    clock.advanceBy(RecordingOverlayPanel::kFadeMs / 2);
    EXPECT_TRUE(panel.isVisible());
    // The wide tolerance allows for the clock moving in frames of up to 16 ms, so the sample need
    // not fall exactly on the middle of the fade.
    EXPECT_NEAR(panel.state().windowOpacity, 0.5, 0.12);
    clock.advanceBy(RecordingOverlayPanel::kFadeMs / 2 + 16);
    EXPECT_FALSE(panel.isVisible());
    EXPECT_EQ(panel.state().windowOpacity, 0);
    clock.advanceBy(1000);
    EXPECT_EQ(log.count(QStringLiteral("[RecordingOverlayPanel] hideOverlay: orderOut завершён")), 1);
    EXPECT_FALSE(log.contains(QStringLiteral("fallback orderOut")));
    // The look stays until the next show.
    EXPECT_EQ(panel.state().windowOpacity, 0);
}

// A hidden pill leaves Qt's animation clock with nothing to drive, so the
// idle program is not woken ~60 times a second: after a processing pulse
// with a preview collapsing, hidden by the fade or by its fallback.
TEST_F(OverlayPanelTest, AHiddenPillRunsNoAnimation) {
    // Both endings of a hide are tried, since each has to stop the pulses, the border and the
    // resize by itself.
    for (const bool fadeCompletes : {true, false}) {
        SCOPED_TRACE(fadeCompletes ? "fade" : "fallback");
        panel.showOverlay(QString(), std::nullopt);
        showPreview(1, 2);
        clock.advanceBy(50);
        panel.showProcessingState();
        clock.advanceBy(50);
        // Counts the running animations among the panel's children, so it depends on the panel
        // being the parent of each one it starts.
        const auto running = [this] {
            int n = 0;
            for (QAbstractAnimation* a : panel.findChildren<QAbstractAnimation*>()) n += a->state() == QAbstractAnimation::Running;
            return n;
        };
        ASSERT_GE(running(), 11);  // ten bar pulses and the border's
        panel.hideOverlay();
        if (!fadeCompletes) {
            // A fade held on its way: only the fallback orders out.
            panel.fadeAnimation()->pause();
        }
        clock.advanceBy(RecordingOverlayPanel::kHideFallbackMs + 50);
        EXPECT_FALSE(panel.isVisible());
        EXPECT_EQ(running(), 0);
        // A paused animation does not count as running, so it is checked apart: the fade paused
        // above must be stopped by the fallback and not left waiting.
        for (QAbstractAnimation* a : panel.findChildren<QAbstractAnimation*>()) {
            EXPECT_NE(a->state(), QAbstractAnimation::Paused) << a->metaObject()->className();
        }
    }
}

// A show in the middle of a hide must call off both the fade and the fallback. Either one left
// behind would take the pill down during the new recording.
TEST_F(OverlayPanelTest, AShowDuringAHideFadeKeepsThePanelUp) {
    panel.showOverlay(QString(), std::nullopt);
    panel.hideOverlay();
    clock.advanceBy(100);
    ASSERT_LT(panel.state().windowOpacity, 1.0);
    panel.showOverlay(QString(), std::nullopt);
    EXPECT_EQ(panel.state().windowOpacity, 1.0);
    clock.advanceBy(400);  // 0.5 s after the hide
    EXPECT_TRUE(panel.isVisible());
    EXPECT_TRUE(panel.state().orderedIn);
    EXPECT_EQ(panel.state().windowOpacity, 1.0);
    EXPECT_FALSE(log.contains(QStringLiteral("fallback orderOut")));
    EXPECT_FALSE(log.contains(QStringLiteral("orderOut завершён")));
}

// Icons that arrive during processing are stored without being shown and without a change to the
// row. They appear when the processing look ends.
TEST_F(OverlayPanelTest, IconUpdatesDuringProcessingKeepTheProcessingRow) {
    panel.showOverlay(QString(), std::nullopt);
    panel.showProcessingState();
    clock.advanceBy(200);
    panel.updateModeIcon(modeImage());
    panel.updateTargetApplication(targetWithIcon());
    const OverlayPanelState& s = panel.state();
    expectBarsFrom(s, 108.5, 19, 4);
    EXPECT_FALSE(s.modeIcon.visible);
    EXPECT_FALSE(s.targetIcon.visible);
    // The image is kept although the icon is hidden; without it there would be nothing to show
    // after the reset.
    EXPECT_FALSE(s.modeIcon.image.isNull());
    EXPECT_EQ(s.bars[0].animation, QStringLiteral("processingPulse"));
    const double before = s.bars[0].opacity;
    clock.advanceBy(300);
    EXPECT_GT(s.bars[0].opacity, before + 0.1);

    // Leaving the processing look shows both icons where they belong.
    panel.resetFromProcessing();
    EXPECT_TRUE(s.modeIcon.visible);
    EXPECT_TRUE(s.targetIcon.visible);
    expectRect(s.modeIcon.frame, QRectF(160, 13, 16, 16), "mode icon");
    // With both icons the row starts at 90.5 again. The bars keep the processing look's y of 19
    // and height of 4, as the reset moves them sideways but does not resize them.
    expectBarsFrom(s, 90.5, 19, 4);
}

// A tap needs the press and the release on the same visible button. The points are the centres of
// the frames: 225 + 14 = 239 for the stop, 6 + 14 = 20 for the cancel, and 7 + 14 = 21 for both in
// height.
TEST_F(OverlayPanelTest, ClicksOnTheButtonsRunTheirCallbacks) {
    int stops = 0;
    int cancels = 0;
    panel.setOnStop([&] { ++stops; });
    panel.setOnCancel([&] { ++cancels; });
    panel.showOverlay(QString(), std::nullopt);
    const QPoint stopCentre(239, 21);
    const QPoint cancelCentre(20, 21);
    QTest::mouseClick(&panel, Qt::LeftButton, {}, stopCentre);
    EXPECT_EQ(stops, 1);
    QTest::mouseClick(&panel, Qt::LeftButton, {}, cancelCentre);
    EXPECT_EQ(cancels, 1);
    // A press that leaves the button before the release is no tap; nor is
    // a click between the controls.
    QTest::mousePress(&panel, Qt::LeftButton, {}, stopCentre);
    // 130 lies outside the stop button, which begins at 225, so this release must drop the press.
    QTest::mouseRelease(&panel, Qt::LeftButton, {}, QPoint(130, 21));
    QTest::mouseClick(&panel, Qt::LeftButton, {}, QPoint(150, 5));
    EXPECT_EQ(stops, 1);
    EXPECT_EQ(cancels, 1);
    // Taps that were given up leave no log line either, so each button has just the one from its
    // real click.
    EXPECT_EQ(log.count(QStringLiteral("[RecordingOverlayPanel] stopTapped")), 1);
    EXPECT_EQ(log.count(QStringLiteral("[RecordingOverlayPanel] cancelTapped")), 1);
    // Hidden in the processing look, the buttons are no hit areas.
    panel.showProcessingState();
    QTest::mouseClick(&panel, Qt::LeftButton, {}, stopCentre);
    EXPECT_EQ(stops, 1);
}

// With no callbacks set, a click must still be handled and logged. The tap by itself neither hides
// the pill nor starts the processing look.
TEST_F(OverlayPanelTest, TapsWithoutCallbacksOnlyLog) {
    panel.showOverlay(QString(), std::nullopt);
    QTest::mouseClick(&panel, Qt::LeftButton, {}, QPoint(239, 21));
    QTest::mouseClick(&panel, Qt::LeftButton, {}, QPoint(20, 21));
    EXPECT_EQ(log.count(QStringLiteral("[RecordingOverlayPanel] stopTapped")), 1);
    EXPECT_EQ(log.count(QStringLiteral("[RecordingOverlayPanel] cancelTapped")), 1);
    EXPECT_TRUE(panel.isVisible());
    EXPECT_FALSE(panel.state().isProcessing);
}

}  // namespace
