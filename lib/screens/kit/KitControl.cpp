/*
 * Turns mouse, key and hover events into the state that subclasses paint from, and into calls of
 * the virtual activate(). A hover change restarts the timeline from the progress reached so far
 * and requests repaints until it ends. The progress is worked out from the clock whenever it is
 * asked for, so the frame timer only triggers repaints and holds no progress itself. An override
 * of activate() has to call the base for the activated() signal to go out.
 */
#include "screens/kit/KitControl.h"

#include "screens/theme/ThemeTokens.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>

namespace varnel {

// The timeline is built from *clock_, which works because clock_ is declared before it and so is
// initialized first.
KitControl::KitControl(QWidget* parent)
    : QWidget(parent), clock_(&UiClock::system()), hoverTimeline_(*clock_, 200), frames_(new QTimer(this)) {
    frames_->setInterval(16);
    connect(frames_, &QTimer::timeout, this, [this] {
        // Repainting before the end check gives one last frame at or after the end time, so the
        // final state is drawn.
        update();
        if (clock_->nowMs() >= animateUntilMs_) frames_->stop();
    });
    setAttribute(Qt::WA_Hover);
    setInteractive(true);
}

void KitControl::setClock(UiClock& clock) {
    clock_ = &clock;
    hoverTimeline_ = Timeline(clock, hoverTimeline_.lengthMs());
}

void KitControl::setHoverAnimation(int ms, std::optional<CubicCurve> curve) {
    hoverTimeline_ = Timeline(*clock_, ms);
    hoverCurve_ = curve;
}

double KitControl::hoverProgress() const {
    if (!hoverTimeline_.isStarted()) return hoverTo_;
    const double v = hoverTimeline_.value();
    const double eased = hoverCurve_ ? hoverCurve_->transform(v) : v;
    // Leaving at progress 0.4 gives 0.2 when the eased value is 0.5, as the way back starts from
    // 0.4 and not from 1.
    return hoverFrom_ + (hoverTo_ - hoverFrom_) * eased;
}

void KitControl::setInteractive(bool interactive) {
    interactive_ = interactive;
    setCursor(interactive ? Qt::PointingHandCursor : Qt::ArrowCursor);
    setFocusPolicy(interactive ? Qt::StrongFocus : Qt::NoFocus);
    // A new focus policy does not take away focus the control already has.
    if (!interactive && hasFocus()) clearFocus();
    update();
}

void KitControl::animateUntil(qint64 endMs) {
    // Overlapping animations share one timer, so the latest end time wins. With a clock that is
    // not real-time the timer stays off and only a single update is requested.
    animateUntilMs_ = std::max(animateUntilMs_, endMs);
    if (clock_->isRealTime() && !frames_->isActive()) frames_->start();
    update();
}

void KitControl::setHovered(bool hovered) {
    if (hovered == hovered_) return;
    // Has to be read before the target changes and the timeline restarts, or the animation would
    // jump.
    hoverFrom_ = hoverProgress();
    hovered_ = hovered;
    hoverTo_ = hovered ? 1.0 : 0.0;
    hoverTimeline_.start();
    animateUntil(clock_->nowMs() + hoverTimeline_.lengthMs());
    Q_EMIT hoveredChanged(hovered);
}

void KitControl::paintFocusRing(QPainter& painter, const QRectF& rect, double radius) const {
    if (!hasFocus()) return;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    QPen pen(ThemeTokens::of(this).palette.borderFocus, 2);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    const QRectF ring = rect.adjusted(1, 1, -1, -1);
    // The radius is capped at half the shorter side: a 36 by 36 control has a 34 px ring and so at
    // most 17.
    const double r = std::min(radius, std::min(ring.width(), ring.height()) / 2);
    painter.drawRoundedRect(ring, r, r);
    painter.restore();
}

void KitControl::activate() { Q_EMIT activated(); }

void KitControl::enterEvent(QEnterEvent* event) {
    setHovered(true);
    QWidget::enterEvent(event);
}

void KitControl::leaveEvent(QEvent* event) {
    setHovered(false);
    // After a leave event a later release no longer activates the control.
    pressed_ = false;
    QWidget::leaveEvent(event);
}

void KitControl::mousePressEvent(QMouseEvent* event) {
    if (!interactive_ || event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    pressed_ = true;
    update();
}

void KitControl::mouseReleaseEvent(QMouseEvent* event) {
    if (!interactive_ || event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    const bool inside = rect().contains(event->position().toPoint());
    const bool wasPressed = pressed_;
    // Cleared before activate(), so code run from there sees the control as released. A release
    // outside the control cancels the press.
    pressed_ = false;
    update();
    if (wasPressed && inside) activate();
}

void KitControl::keyPressEvent(QKeyEvent* event) {
    const bool key = event->key() == Qt::Key_Space || event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    // Auto-repeat is left out so that holding the key down activates only once.
    if (interactive_ && key && !event->isAutoRepeat()) {
        activate();
        return;
    }
    QWidget::keyPressEvent(event);
}

void KitControl::focusInEvent(QFocusEvent* event) {
    update();
    QWidget::focusInEvent(event);
}

void KitControl::focusOutEvent(QFocusEvent* event) {
    update();
    QWidget::focusOutEvent(event);
}

}  // namespace varnel
