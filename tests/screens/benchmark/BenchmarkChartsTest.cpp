// The benchmark page's two charts drawn into images and read back by pixel.
#include "screens/benchmark/ErrorCategoryChartPainter.h"
#include "screens/benchmark/LatencyWerChartPainter.h"

#include <QImage>
#include <QPainter>
#include <gtest/gtest.h>

#include <cmath>

using namespace varnel;
using namespace Qt::StringLiterals;

namespace {

QImage canvas(int w, int h) {
    QImage image(w, h, QImage::Format_ARGB32);
    image.fill(Qt::black);
    return image;
}

template <typename Painter>
QImage draw(const Painter& painter, int w, int h) {
    QImage image = canvas(w, h);
    QPainter p(&image);
    painter.paint(p, QSizeF(w, h));
    p.end();
    return image;
}

bool near(QRgb pixel, QColor expected, int tolerance = 6) {
    const QColor c = QColor::fromRgb(pixel);
    return std::abs(c.red() - expected.red()) <= tolerance && std::abs(c.green() - expected.green()) <= tolerance &&
           std::abs(c.blue() - expected.blue()) <= tolerance;
}

int countNear(const QImage& image, QColor colour, int tolerance = 6) {
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) n += near(image.pixel(x, y), colour, tolerance);
    return n;
}

ErrorAnalysis analysis(std::initializer_list<std::pair<ErrorCategory, int>> counts) {
    ErrorAnalysis a;
    for (const auto& [category, n] : counts)
        for (int i = 0; i < n; ++i) a.categories[category].append(AlignmentEntry{u"x"_s, std::nullopt, EditType::deletion});
    return a;
}

TuningRun run(double wer, double latency) {
    TuningRun r;
    r.result.aggregate.wer = wer;
    r.result.aggregate.avgLatencyMs = latency;
    return r;
}

ParetoPoint point(double wer, double latency) {
    ParetoPoint p;
    p.wer = wer;
    p.latencyMs = latency;
    return p;
}

const QColor kAmber(0xFF, 0xB3, 0x40);
const QColor kRed(0xFF, 0x45, 0x3A);
const QColor kBlue(0x8A, 0xB4, 0xF8);
const QColor kOutline(0x1A, 0x1A, 0x2E);
const QColor kAxis(0x33, 0x33, 0x55);

}  // namespace

TEST(BenchmarkChartsTest, PieSectorsRunClockwiseFromTheTopOutlined) {
    // Digits then missing, one each: digits fills the right half (from the
    // top clockwise), missing the left half; the dividing stroke is vertical.
    const QImage pie = draw(ErrorCategoryChartPainter(analysis({{ErrorCategory::digits, 1}, {ErrorCategory::missing, 1}})), 100, 100);
    EXPECT_TRUE(near(pie.pixel(75, 50), kAmber));
    EXPECT_TRUE(near(pie.pixel(25, 50), kRed));
    EXPECT_TRUE(near(pie.pixel(50, 25), kOutline, 40));
    EXPECT_TRUE(near(pie.pixel(50, 75), kOutline, 40));
    // Radius: half the smaller side less 2 (48): inside at 46, outside at 49.5.
    EXPECT_TRUE(near(pie.pixel(50 + 45, 50), kAmber));
    EXPECT_TRUE(near(pie.pixel(99, 50), Qt::black));

    // A quarter of digits: the sector from 12 to 3 o'clock.
    const QImage quarter = draw(ErrorCategoryChartPainter(analysis({{ErrorCategory::digits, 1}, {ErrorCategory::phonetic, 3}})), 100, 100);
    EXPECT_TRUE(near(quarter.pixel(65, 35), kAmber));
    EXPECT_FALSE(near(quarter.pixel(35, 35), kAmber));
    EXPECT_FALSE(near(quarter.pixel(65, 65), kAmber));
}

TEST(BenchmarkChartsTest, AllMissingIsOneFullCircleAndNoErrorsDrawsNothing) {
    const QImage pie = draw(ErrorCategoryChartPainter(analysis({{ErrorCategory::missing, 4}})), 100, 100);
    for (const QPoint p : {QPoint(50, 50), QPoint(50, 10), QPoint(90, 50), QPoint(50, 90), QPoint(10, 50)})
        EXPECT_TRUE(near(pie.pixel(p), kRed)) << p.x() << "," << p.y();
    EXPECT_TRUE(near(pie.pixel(50, 1), kOutline, 60));  // the outline at the rim
    EXPECT_EQ(countNear(draw(ErrorCategoryChartPainter(ErrorAnalysis()), 100, 100), Qt::black, 0), 100 * 100);

    const ErrorCategoryChartPainter a(analysis({{ErrorCategory::missing, 4}}));
    EXPECT_FALSE(a.shouldRepaint(ErrorCategoryChartPainter(analysis({{ErrorCategory::missing, 4}}))));
    EXPECT_TRUE(a.shouldRepaint(ErrorCategoryChartPainter(analysis({{ErrorCategory::missing, 2}, {ErrorCategory::added, 2}}))));
}

TEST(BenchmarkChartsTest, ScatterInsetsAxesAndEqualRuns) {
    const int w = 300, h = 180;
    // Plot: x 40..292, y 8..156.
    EXPECT_EQ(LatencyWerChartPainter::plotArea(QSizeF(w, h)), QRectF(40, 8, 252, 148));
    const LatencyWerChartPainter equal({run(0.1, 200), run(0.1, 200), run(0.1, 200)}, {});
    EXPECT_EQ(*equal.map(QSizeF(w, h), 200, 0.1), QPointF(40 + 126, 8 + 74));
    const QImage image = draw(equal, w, h);
    // One dot in the middle of the plot: three grey layers at 27 % each.
    const int grey = static_cast<int>(0x88 * (1 - std::pow(0.73, 3)));
    EXPECT_TRUE(near(image.pixel(165, 81), QColor(grey, grey, grey), 6));
    EXPECT_TRUE(near(image.pixel(166 + 4, 82), Qt::black, 0));
    EXPECT_TRUE(near(image.pixel(166, 82 - 4), Qt::black, 0));
    // The axes: along the bottom and the left side of the plot.
    EXPECT_TRUE(near(image.pixel(150, 156), kAxis, 0));
    EXPECT_TRUE(near(image.pixel(40, 80), kAxis, 0));
    EXPECT_TRUE(near(image.pixel(150, 155), Qt::black, 0));
    EXPECT_TRUE(near(image.pixel(41, 80), Qt::black, 0));
    // Labels: latency under the x axis from its left end and 30 px left of
    // its right end; WER at the canvas's left edge.
    auto inked = [&](QRect box) {
        for (int y = box.top(); y <= box.bottom(); ++y)
            for (int x = box.left(); x <= box.right(); ++x)
                if (!near(image.pixel(x, y), Qt::black, 30)) return true;
        return false;
    };
    EXPECT_TRUE(inked(QRect(40, 160, 30, 16)));
    EXPECT_TRUE(inked(QRect(262, 160, 30, 16)));
    EXPECT_TRUE(inked(QRect(2, 8, 30, 14)));
    EXPECT_TRUE(inked(QRect(2, 146, 30, 10)));
    EXPECT_FALSE(inked(QRect(100, 20, 40, 40)));
    // Nothing without runs.
    EXPECT_EQ(countNear(draw(LatencyWerChartPainter({}, {}), w, h), Qt::black, 0), w * h);
}

TEST(BenchmarkChartsTest, TheFrontNeedsTwoPoints) {
    const int w = 300, h = 180;
    const QList<TuningRun> runs{run(0.10, 100), run(0.20, 300), run(0.30, 500)};
    EXPECT_EQ(countNear(draw(LatencyWerChartPainter(runs, {point(0.10, 100)}), w, h), kBlue, 10), 0);
    // Extremes on the plot's edges; the line between (100 ms, 0.10) at the
    // bottom left and (300 ms, 0.20) in the middle.
    const LatencyWerChartPainter two(runs, {point(0.20, 300), point(0.10, 100)});
    EXPECT_EQ(*two.map(QSizeF(w, h), 100, 0.10), QPointF(40, 156));
    EXPECT_EQ(*two.map(QSizeF(w, h), 500, 0.30), QPointF(292, 8));
    const QImage image = draw(two, w, h);
    EXPECT_GT(countNear(image, kBlue, 10), 40);
    EXPECT_TRUE(near(image.pixel(102, 119), kBlue, 12));  // on the polyline, halfway
    EXPECT_TRUE(near(image.pixel(166, 82), kBlue, 10));   // the dot at (300 ms, 0.20)
    EXPECT_TRUE(two.shouldRepaint(LatencyWerChartPainter(runs, {point(0.1, 100)})));
    EXPECT_FALSE(two.shouldRepaint(LatencyWerChartPainter(runs, {point(0.3, 1), point(0.4, 2)})));
}
