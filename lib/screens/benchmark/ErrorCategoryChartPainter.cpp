/*
 * Draws the share of each error category as a pie and tells whether another analysis would look
 * different. Painting turns counts into angles in one walk over the categories, carrying the start
 * angle along. The painter holds its own copy of the analysis, and both methods use nothing of it
 * but the total and the list sizes.
 */
#include "screens/benchmark/ErrorCategoryChartPainter.h"

#include "screens/benchmark/BenchmarkPalette.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace varnel {

void ErrorCategoryChartPainter::paint(QPainter& painter, const QSizeF& size) const {
    const int total = analysis_.total();
    if (total == 0) return;
    const QPointF centre(size.width() / 2.0, size.height() / 2.0);
    // The 2 pixels left free hold the outer half of the outline: an area of 100 by 100 gives a
    // radius of 48.
    const double radius = std::min(size.width(), size.height()) / 2.0 - 2.0;
    const QRectF box(centre.x() - radius, centre.y() - radius, 2 * radius, 2 * radius);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // Qt's angles run counter-clockwise from three o'clock: the top is 90°,
    // clockwise is negative.
    double start = 90.0;
    for (ErrorCategory category : enumValues<ErrorCategory>()) {
        const auto it = analysis_.categories.find(category);
        const int count = it == analysis_.categories.end() ? 0 : static_cast<int>(it->second.size());
        if (count == 0) continue;
        // Starting with -360.0 keeps the sum in double. With counts 1 and 3 the spans are -90 and
        // -270, so the second sector starts at 0°.
        const double span = -360.0 * count / total;
        QPainterPath sector;
        // A single category fills the circle. As a sector it would show an outline running from
        // the centre to the top.
        if (count == total) {
            sector.addEllipse(box);
        } else {
            sector.moveTo(centre);
            sector.arcTo(box, start, span);
            sector.closeSubpath();
        }
        painter.setPen(Qt::NoPen);
        painter.setBrush(BenchmarkPalette::categoryColour(category));
        painter.drawPath(sector);
        QPen outline(QColor(0x1A, 0x1A, 0x2E));
        outline.setWidthF(1.5);
        painter.setPen(outline);
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(sector);
        start += span;
    }
    painter.restore();
}

// Paint depends on counts alone, so other words in lists of the same length need no repaint. The
// total is compared first, which often spares the walk.
bool ErrorCategoryChartPainter::shouldRepaint(const ErrorCategoryChartPainter& previous) const {
    if (analysis_.total() != previous.analysis_.total()) return true;
    for (ErrorCategory category : enumValues<ErrorCategory>()) {
        const auto a = analysis_.categories.find(category);
        const auto b = previous.analysis_.categories.find(category);
        const qsizetype ca = a == analysis_.categories.end() ? 0 : a->second.size();
        const qsizetype cb = b == previous.analysis_.categories.end() ? 0 : b->second.size();
        if (ca != cb) return true;
    }
    return false;
}

}  // namespace varnel
