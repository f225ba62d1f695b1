// The pill grabbed in each of its looks, saved to build/artifacts/ and
// checked where a fault would show: clear corners, the red stop button,
// the blue processing bars and how many preview lines stay visible.
#include "OverlayPanelPainter.h"
#include "OverlayTestSupport.h"
#include "RecordingOverlayPanel.h"

#include <QImage>
#include <QPixmap>
#include <gtest/gtest.h>

using namespace varnel;
using namespace varnel::test;

namespace {

const QString kWords = QStringLiteral(
    "Сегодня мы обсудили план работ на следующую неделю и договорились отправить отчёт заказчику "
    "до пятницы после проверки всех расчётов командой аналитиков и согласования сроков поставки "
    "оборудования на объект в Новосибирске вместе с представителями подрядчика");

// The shortest run of words from kWords that lays out in exactly n lines.
QString textOfLines(int n) {
    const QStringList words = kWords.split(QLatin1Char(' '));
    OverlayTranscriptText measure;
    QString text;
    for (const QString& word : words) {
        const QString next = text.isEmpty() ? word : text + QLatin1Char(' ') + word;
        measure.setPieces({{next, Qt::white}});
        if (measure.lineCount() > n) break;
        text = next;
    }
    measure.setPieces({{text, Qt::white}});
    return measure.lineCount() == n ? text : QString();
}

QImage grabPanel(RecordingOverlayPanel& panel, const QString& name) {
    const QImage image = panel.grab().toImage().convertToFormat(QImage::Format_ARGB32);
    EXPECT_TRUE(image.save(artifactPath(name))) << name.toStdString();
    return image;
}

// Text lines seen in the preview area: bands of at least four rows with
// bright ink (thinner ones are the dots of ё or the tails of д and у).
int inkBands(const QImage& image, const QRectF& area) {
    int bands = 0;
    int run = 0;
    for (int y = static_cast<int>(area.top()); y <= static_cast<int>(area.bottom()); ++y) {
        bool ink = false;
        for (int x = static_cast<int>(area.left()); y < area.bottom() && x < static_cast<int>(area.right()) && !ink;
             ++x) {
            const QColor c = image.pixelColor(x, y);
            ink = c.alpha() > 200 && c.lightness() > 170;
        }
        if (ink) {
            ++run;
        } else {
            if (run >= 4) ++bands;
            run = 0;
        }
    }
    return bands;
}

// The lowest row of the area with bright ink, -1 when there is none.
int lowestInkRow(const QImage& image, const QRectF& area) {
    for (int y = static_cast<int>(area.bottom()) - 1; y >= static_cast<int>(area.top()); --y) {
        for (int x = static_cast<int>(area.left()); x < static_cast<int>(area.right()); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (c.alpha() > 200 && c.lightness() > 170) return y;
        }
    }
    return -1;
}

class OverlayScreenshotTest : public ::testing::Test {
protected:
    TestAnimationDriver clock;
    RecordingOverlayPanel panel;
};

TEST_F(OverlayScreenshotTest, RecordingLooks) {
    panel.showOverlay(QString(), std::nullopt);
    panel.updateWaveform({0.1, 0.3, 0.5, 0.7, 0.9, 1.0, 0.8, 0.6, 0.4, 0.2});
    panel.updateTimer(75);
    const QImage plain = grabPanel(panel, QStringLiteral("overlay-plain.png"));
    ASSERT_EQ(plain.size(), QSize(260, 42));
    EXPECT_EQ(plain.pixelColor(0, 0).alpha(), 0);      // clear corners
    EXPECT_EQ(plain.pixelColor(259, 41).alpha(), 0);
    const QColor stop = plain.pixelColor(232, 14);     // inside the red circle, off the white square
    EXPECT_GT(stop.red(), 200);
    EXPECT_LT(stop.green(), 110);
    const QColor dot = plain.pixelColor(239, 21);      // the white square
    EXPECT_GT(dot.lightness(), 240);
    const QColor background = plain.pixelColor(75, 21);
    EXPECT_LT(background.lightness(), 60);
    EXPECT_GT(background.alpha(), 100);

    panel.updateTargetApplication(OverlayTargetApplication{solidIcon(32, QColor(40, 120, 220)),
                                                           QStringLiteral("Editor"), QString()});
    panel.updateModeIcon(solidIcon(16, QColor(230, 160, 40)));
    const QImage icons = grabPanel(panel, QStringLiteral("overlay-icons.png"));
    const QColor target = icons.pixelColor(43, 42 - 14);  // blue corner of the target icon
    EXPECT_GT(target.blue(), 180);
    EXPECT_LT(target.red(), 90);
    const QColor mode = icons.pixelColor(162, 42 - 15);   // orange corner of the mode icon
    EXPECT_GT(mode.red(), 200);
    EXPECT_LT(mode.blue(), 90);
}

TEST_F(OverlayScreenshotTest, PreviewsOfOneToFourLines) {
    for (int lines = 1; lines <= 4; ++lines) {
        SCOPED_TRACE(lines);
        const QString text = textOfLines(lines);
        ASSERT_FALSE(text.isEmpty());
        panel.showOverlay(QString(), std::nullopt);
        panel.updateTranscript(text.section(QLatin1Char(' '), 0, -3), text.section(QLatin1Char(' '), -2), true, 1,
                               false, lines);
        clock.advanceBy(RecordingOverlayPanel::kResizeMs + 20);
        const QImage image = grabPanel(panel, QStringLiteral("overlay-preview-%1.png").arg(lines));
        ASSERT_EQ(image.height(), 16 * lines + 70);
        const QRectF area = OverlayPanelPainter::toSurface(panel.state(), panel.state().transcriptClip.frame,
                                                           image.size());
        EXPECT_EQ(inkBands(image, area), lines);
    }
}

TEST_F(OverlayScreenshotTest, ATextTallerThanItsAreaKeepsItsLastLines) {
    const QString text = textOfLines(5);
    ASSERT_FALSE(text.isEmpty());
    panel.showOverlay(QString(), std::nullopt);
    panel.updateTranscript(text, QString(), true, 1, true, 2);
    clock.advanceBy(RecordingOverlayPanel::kResizeMs + 20);
    const QImage image = grabPanel(panel, QStringLiteral("overlay-preview-clipped.png"));
    const QRectF area =
        OverlayPanelPainter::toSurface(panel.state(), panel.state().transcriptClip.frame, image.size());
    // Two whole lines (36 / 14) and the foot of a third stay visible; the
    // label stands on the bottom edge, so the last line sits at the bottom.
    EXPECT_EQ(inkBands(image, area), 3);
    EXPECT_GE(lowestInkRow(image, area), area.bottom() - 6);
    // Nothing of the text reaches above its area.
    EXPECT_EQ(lowestInkRow(image, QRectF(18, 0, 224, area.top())), -1);
}

TEST_F(OverlayScreenshotTest, ProcessingMidPulse) {
    panel.showOverlay(QString(), std::nullopt);
    panel.showProcessingState();
    clock.advanceBy(700);
    const QImage image = grabPanel(panel, QStringLiteral("overlay-processing.png"));
    const QRectF bar = OverlayPanelPainter::toSurface(panel.state(), panel.state().bars[0].frame, image.size());
    const QColor c = image.pixelColor(bar.center().toPoint());
    EXPECT_GT(c.blue(), c.red() + 20);
    // No stop button, no timer.
    EXPECT_LT(image.pixelColor(239, 21).red(), 100);
    EXPECT_LT(image.pixelColor(202, 21).lightness(), 80);
    // The cancel glyph is drawn at the left.
    int bright = 0;
    for (int y = 10; y < 32; ++y) {
        for (int x = 8; x < 32; ++x) bright += image.pixelColor(x, y).lightness() > 120 ? 1 : 0;
    }
    EXPECT_GT(bright, 5) << "no cancel glyph in the processing look";
}

}  // namespace
