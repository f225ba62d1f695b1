/*
 * Keeps the animation of one meter bar as a start state, a target and a start time, and computes
 * what to show from the time passed in. It has no timer, so the owner must repaint while
 * isAnimating() holds, with times from the same clock.
 */
#include "screens/settings/MicLevelBar.h"

#include "screens/CubicCurve.h"
#include "screens/kit/KitColors.h"

#include <QPainter>
#include <QRectF>

#include <algorithm>

namespace varnel {

double MicLevelBar::heightFor(double value) { return 16.0 * std::clamp(value, 0.0, 1.0) + 4.0; }

QColor MicLevelBar::colorFor(double value) { return std::clamp(value, 0.0, 1.0) > 0.5 ? kit::white(1.0) : kit::white(0.30); }

double MicLevelBar::progress(qint64 nowMs) const {
    const double t = std::clamp(static_cast<double>(nowMs - startMs_) / kAnimationMs, 0.0, 1.0);
    return CubicCurve::easeOut.transform(t);
}

void MicLevelBar::setValue(double value, qint64 nowMs) {
    const double v = std::clamp(value, 0.0, 1.0);
    if (v == value_) return;
    // Both start values must be taken before value_ and startMs_ change, because they are computed
    // from the old target and start time. Otherwise a bar interrupted halfway would jump.
    fromHeight_ = shownHeight(nowMs);
    fromWhite_ = shownWhite(nowMs);
    value_ = v;
    startMs_ = nowMs;
}

double MicLevelBar::shownHeight(qint64 nowMs) const {
    return fromHeight_ + (heightFor(value_) - fromHeight_) * progress(nowMs);
}

double MicLevelBar::shownWhite(qint64 nowMs) const {
    const double to = value_ > 0.5 ? 1.0 : 0.0;
    return fromWhite_ + (to - fromWhite_) * progress(nowMs);
}

void MicLevelBar::paint(QPainter& painter, const QRectF& slot, qint64 nowMs) const {
    const double h = std::clamp(shownHeight(nowMs), 4.0, 20.0);
    painter.setBrush(kit::white(0.30 + 0.70 * std::clamp(shownWhite(nowMs), 0.0, 1.0)));
    painter.drawRoundedRect(QRectF(slot.center().x() - 2.0, slot.center().y() - h / 2.0, 4.0, h), 2, 2);
}

}  // namespace varnel
