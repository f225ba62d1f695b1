#pragma once

#include "benchmark/TuningRun.h"

#include <QList>
#include <QRectF>
#include <QSizeF>

class QPainter;

namespace varnel {

// The runs of a tuning session by average latency (x) and WER (y), with
// the Pareto front as a blue polyline and dots. The plot is the canvas
// inset 40 left, 8 top and right, 24 bottom; equal values widen their range
// so the points sit in the middle. Nothing without runs.
class LatencyWerChartPainter {
public:
    LatencyWerChartPainter(QList<TuningRun> runs, QList<ParetoPoint> front)
        : runs_(std::move(runs)), front_(std::move(front)) {}

    void paint(QPainter& painter, const QSizeF& size) const;
    bool shouldRepaint(const LatencyWerChartPainter& previous) const;

    static QRectF plotArea(const QSizeF& size);
    // Where a (latency, WER) point lands; none without runs.
    std::optional<QPointF> map(const QSizeF& size, double latencyMs, double wer) const;

private:
    struct Ranges {
        double latencyLow, latencyHigh, werLow, werHigh;
    };
    Ranges ranges() const;

    QList<TuningRun> runs_;
    QList<ParetoPoint> front_;
};

}  // namespace varnel
