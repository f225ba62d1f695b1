/*
 * Draws the orb tile in two layers that share one coordinate system: the gradient square with its
 * glow, which depends on the size alone, and over it the rim and bars, which follow rotation and
 * pulse. All measures except the glow's fixed blur are fractions of the given size, so the tile
 * scales with its widget. Each layer saves the painter first and restores it last, so clip, brush
 * and opacity changes do not leak to the caller.
 */
#include "screens/onboarding/WelcomeOrbPainter.h"

#include "screens/kit/KitColors.h"
#include "screens/onboarding/BlurredDiscGradient.h"

#include <QConicalGradient>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPainterPathStroker>
#include <algorithm>
#include <cmath>
#include <numbers>

namespace varnel {

bool WelcomeOrbPainter::shouldRepaint(const WelcomeOrbPainter& previous) const {
    return previous.rotation_ != rotation_ || previous.pulse_ != pulse_;
}

double WelcomeOrbPainter::barHeightFactor(int j, double rotation) {
    const double base = kBaseHeights.at(std::size_t(j)) / 200.0;
    // Neighbouring bars are a seventh of a period apart, so the movement travels along the row. At
    // rotation 0 bar 0 gives 0.2, while bar 3 would give about 1.05 and is clamped to 1.
    const double f = base * (1.0 + 0.12 * std::sin(2 * std::numbers::pi * j / 7.0 + std::numbers::pi * rotation));
    return std::clamp(f, 0.08, 1.0);
}

QRectF WelcomeOrbPainter::barRect(int j, double rotation, const QSizeF& size) {
    const double w = size.width();
    const double h = size.height();
    const double b = 0.07 * w;
    const double span = 0.56 * w;
    // The gaps share what the seven bars leave of the span. With a width of 100 the bars are 7
    // wide and about 1.17 apart, running from 22 to 78.
    const double left = (w - span) / 2 + j * ((span - 7 * b) / 6 + b);
    const double height = 0.36 * h * barHeightFactor(j, rotation);
    return QRectF(left, h / 2 - height / 2, b, height);
}

double WelcomeOrbPainter::barOpacity(int j) {
    switch (j) {
    case 0:
    case 6: return 0.4;
    case 1:
    case 5: return 0.7;
    // Zero is a marker rather than an invisible bar: paintMoving() reads it as a request for the
    // gradient fill.
    default: return 0.0;
    }
}

void WelcomeOrbPainter::paint(QPainter& painter, const QSizeF& size) const {
    paintBase(painter, size);
    paintMoving(painter, size);
}

namespace {
// Both layers draw filled shapes only, smoothed; each restores the painter.
void beginLayer(QPainter& painter) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
}
}  // namespace

void WelcomeOrbPainter::paintBase(QPainter& painter, const QSizeF& size) {
    const double w = size.width();
    const double h = size.height();
    beginLayer(painter);

    // 1. The tile.
    const double radius = 0.28 * w;
    QLinearGradient background(QPointF(w / 2, 0), QPointF(w / 2, h));
    background.setColorAt(0, kit::rgb(0x2C2C2E));
    background.setColorAt(1, kit::rgb(0x0F0F11));
    painter.setBrush(background);
    painter.drawRoundedRect(QRectF(0, 0, w, h), radius, radius);

    // 3. The inner glow (under the rim, which lies outside the tile).
    const QPointF centre(w / 2, h / 2);
    const double glowRadius = 0.22 * w;
    const double sigma = 20;
    painter.setBrush(BlurredDiscGradient::make(centre, glowRadius, sigma, kit::rgb(0x4B7BFF, 0.12)));
    const double extent = BlurredDiscGradient::extent(glowRadius, sigma);
    QPainterPath clip;
    clip.addRoundedRect(QRectF(0, 0, w, h), radius, radius);
    // The blurred disc can reach past the rounded tile, so it is cut to the same shape.
    // Intersecting keeps a clip the caller has already set.
    painter.setClipPath(clip, Qt::IntersectClip);
    painter.drawEllipse(centre, extent, extent);
    painter.restore();
}

void WelcomeOrbPainter::paintMoving(QPainter& painter, const QSizeF& size) const {
    const double w = size.width();
    const double h = size.height();
    beginLayer(painter);
    const double radius = 0.28 * w;

    // 2. The rim: the sweep runs clockwise from 2π · rotation on screen;
    // Qt's conical gradient runs the other way, so its stops are mirrored.
    const double stroke = 0.022 * w;
    // A rotation of 0.25 gives -90 degrees, which puts the start at the bottom. The first and last
    // stops share a colour, so the sweep closes without a seam.
    QConicalGradient sweep(QPointF(w / 2, h / 2), -360.0 * rotation_);
    sweep.setColorAt(0.0, kit::lightAccent());
    sweep.setColorAt(1.0 - 0.35, kit::rgb(0x7C3AED));
    sweep.setColorAt(1.0 - 0.70, kit::violet());
    sweep.setColorAt(1.0, kit::lightAccent());
    // The stroke's outline depends on the size alone: made once for the
    // last size asked (the main thread paints every tile).
    static QSizeF outlineFor;
    static QPainterPath outline;
    if (outlineFor != size) {
        // The path runs half a stroke outside the tile, so the rim's inner edge meets the tile's
        // edge instead of covering it.
        const QRectF rim = QRectF(0, 0, w, h).adjusted(-stroke / 2, -stroke / 2, stroke / 2, stroke / 2);
        QPainterPath path;
        path.addRoundedRect(rim, radius + stroke / 2, radius + stroke / 2);
        QPainterPathStroker stroker;
        stroker.setWidth(stroke);
        outline = stroker.createStroke(path);
        outlineFor = size;
    }
    painter.save();
    // Multiplying keeps a fade set by the caller. The inner save and restore confine this dimming
    // to the rim, so the bars stay at full strength.
    painter.setOpacity(painter.opacity() * rimOpacity(pulse_));
    painter.setBrush(sweep);
    painter.drawPath(outline);
    painter.restore();

    // 4. The level bars.
    for (int j = 0; j < int(kBaseHeights.size()); ++j) {
        const QRectF bar = barRect(j, rotation_, size);
        const double opacity = barOpacity(j);
        if (opacity > 0) {
            painter.setBrush(kit::white(opacity));
        } else {
            // The gradient spans this bar's own height, so short and tall bars both run from white
            // to the accent.
            QLinearGradient fill(bar.topLeft(), bar.bottomLeft());
            fill.setColorAt(0, Qt::white);
            fill.setColorAt(1, kit::lightAccent());
            painter.setBrush(fill);
        }
        painter.drawRoundedRect(bar, bar.width() / 2, bar.width() / 2);
    }
    painter.restore();
}

}  // namespace varnel
