/*
 * Plots tuning runs as dots, latency to the right and WER upwards, and joins the Pareto front with
 * a line above them. The scale comes from the runs alone, and map() places runs and front points
 * by the same rule. Both map() and paint() test for an empty run list before they call ranges(),
 * which needs at least one run.
 */
#include "screens/benchmark/LatencyWerChartPainter.h"

#include <QFont>
#include <QFontMetricsF>
#include <QPainter>
#include <QPolygonF>

#include <algorithm>
#include <cmath>

namespace varnel {

namespace {

const QColor kChartAxis(0x33, 0x33, 0x55);
const QColor kChartLabel(0x88, 0x88, 0x88);
// The same RGB as BenchmarkPalette::blue(), but held separately, so a change there does not reach
// this chart.
const QColor kChartFront(0x8A, 0xB4, 0xF8);

}  // namespace

QRectF LatencyWerChartPainter::plotArea(const QSizeF& size) {
    // Leaves 40 pixels on the left and 24 below for the labels, and 8 on the other sides. An area
    // of 300 by 200 gives a plot of 252 by 168; a smaller area than the margins gives 0, not a
    // negative size.
    return QRectF(40, 8, std::max(0.0, size.width() - 48), std::max(0.0, size.height() - 32));
}

LatencyWerChartPainter::Ranges LatencyWerChartPainter::ranges() const {
    // Starts from the first run, so the list must not be empty.
    Ranges r{runs_.first().result.aggregate.avgLatencyMs, runs_.first().result.aggregate.avgLatencyMs,
             runs_.first().result.aggregate.wer, runs_.first().result.aggregate.wer};
    for (const TuningRun& run : runs_) {
        r.latencyLow = std::min(r.latencyLow, run.result.aggregate.avgLatencyMs);
        r.latencyHigh = std::max(r.latencyHigh, run.result.aggregate.avgLatencyMs);
        r.werLow = std::min(r.werLow, run.result.aggregate.wer);
        r.werHigh = std::max(r.werHigh, run.result.aggregate.wer);
    }
    return r;
}

std::optional<QPointF> LatencyWerChartPainter::map(const QSizeF& size, double latencyMs, double wer) const {
    if (runs_.isEmpty()) return std::nullopt;
    Ranges r = ranges();
    // Equal ends would mean dividing by 0 below. Widening both ways puts the value in the middle:
    // a lone 200 ms becomes 180 to 220, and a latency of 0 becomes -10 to 10.
    if (r.latencyHigh == r.latencyLow) {
        const double pad = std::max(0.1 * r.latencyHigh, 10.0);
        r.latencyLow -= pad;
        r.latencyHigh += pad;
    }
    if (r.werHigh == r.werLow) {
        const double pad = std::max(0.1 * r.werHigh, 0.01);
        r.werLow -= pad;
        r.werHigh += pad;
    }
    const QRectF plot = plotArea(size);
    const double x = plot.left() + (latencyMs - r.latencyLow) / (r.latencyHigh - r.latencyLow) * plot.width();
    // Subtracted from the bottom because y grows downwards, so a higher WER lies higher up.
    const double y = plot.bottom() - (wer - r.werLow) / (r.werHigh - r.werLow) * plot.height();
    return QPointF(x, y);
}

void LatencyWerChartPainter::paint(QPainter& painter, const QSizeF& size) const {
    if (runs_.isEmpty()) return;
    const QRectF plot = plotArea(size);
    // The labels use the unpadded range, so with a single run both ends of an axis show the same
    // measured value.
    const Ranges raw = ranges();
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);

    // Crisp 1-pixel axes: the bottom row and the left column of the plot.
    painter.setRenderHint(QPainter::Antialiasing, false);
    QPen axis(kChartAxis);
    axis.setWidth(1);
    painter.setPen(axis);
    painter.drawLine(QPointF(plot.left(), plot.bottom()), QPointF(plot.right(), plot.bottom()));
    painter.drawLine(QPointF(plot.left(), plot.top()), QPointF(plot.left(), plot.bottom()));
    painter.setRenderHint(QPainter::Antialiasing, true);

    QFont font = painter.font();
    font.setPointSizeF(9);
    painter.setFont(font);
    painter.setPen(kChartLabel);
    const QFontMetricsF metrics(font);
    // Each label placed by its top-left corner.
    auto label = [&](const QString& text, double left, double top) {
        // drawText takes the baseline, so the ascent is added to get there from the top.
        painter.drawText(QPointF(left, top + metrics.ascent()), text);
    };
    label(QString::number(std::lround(raw.latencyLow)) + QStringLiteral("ms"), plot.left(), plot.bottom() + 4);
    label(QString::number(std::lround(raw.latencyHigh)) + QStringLiteral("ms"), plot.right() - 30, plot.bottom() + 4);
    label(QString::number(raw.werLow * 100.0, 'f', 0) + QLatin1Char('%'), 2, plot.bottom() - 10);
    label(QString::number(raw.werHigh * 100.0, 'f', 0) + QLatin1Char('%'), 2, plot.top());

    painter.setPen(Qt::NoPen);
    QColor dot(0x88, 0x88, 0x88);
    // Translucent, so runs that overlap show up darker.
    dot.setAlphaF(0.27);
    painter.setBrush(dot);
    for (const TuningRun& run : runs_) {
        // map() returns none just for an empty run list, which the test at the top has ruled out.
        const QPointF p = *map(size, run.result.aggregate.avgLatencyMs, run.result.aggregate.wer);
        painter.drawEllipse(p, 3.0, 3.0);
    }

    if (front_.size() >= 2) {
        // Sorted in a copy, as the method is const. The line must run from left to right; in
        // another order it would double back.
        QList<ParetoPoint> sorted = front_;
        std::stable_sort(sorted.begin(), sorted.end(),
                         [](const ParetoPoint& a, const ParetoPoint& b) { return a.latencyMs < b.latencyMs; });
        QPolygonF line;
        for (const ParetoPoint& point : sorted) line << *map(size, point.latencyMs, point.wer);
        QPen pen(kChartFront);
        pen.setWidthF(2.0);
        painter.setPen(pen);
        painter.setBrush(Qt::NoBrush);
        painter.drawPolyline(line);
        painter.setPen(Qt::NoPen);
        painter.setBrush(kChartFront);
        for (const QPointF& p : line) painter.drawEllipse(p, 4.0, 4.0);
    }
    painter.restore();
}

// Compares the two list lengths and walks no points: going from 5 runs to 6 gives true.
bool LatencyWerChartPainter::shouldRepaint(const LatencyWerChartPainter& previous) const {
    return runs_.size() != previous.runs_.size() || front_.size() != previous.front_.size();
}

}  // namespace varnel
