/*
 * A switch whose value belongs to its owner: activate only reports the opposite value, and
 * setValue starts the move that paintEvent draws through position. Knob place and track colour
 * both follow that one number.
 */
#include "screens/kit/DsSwitch.h"

#include "screens/kit/KitColors.h"
#include "screens/kit/KitPainter.h"

#include <QPainter>

namespace varnel {

DsSwitch::DsSwitch(bool value, std::function<void(bool)> onChanged, QWidget* parent)
    : KitControl(parent), value_(value), onChanged_(std::move(onChanged)), move_(clock(), 300), from_(value ? 1 : 0) {
    setObjectName(QStringLiteral("ds-switch"));
    setFixedSize(56, 36);
    setAccessibleName(QStringLiteral("switch"));
}

double DsSwitch::position() const {
    const double to = value_ ? 1.0 : 0.0;
    // Until the first setValue there is no move, and the knob rests at its value.
    if (!move_.isStarted()) return to;
    return from_ + (to - from_) * CubicCurve::emphasizedEaseOut.transform(move_.value());
}

void DsSwitch::setValue(bool value) {
    if (value == value_) return;
    // Read before value_ and move_ change, as position depends on both; a reversal halfway then
    // starts from where the knob is.
    from_ = position();
    value_ = value;
    move_ = Timeline(clock(), 300);
    move_.start();
    animateUntil(clock().nowMs() + 300);
}

void DsSwitch::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const double p = position();
    const QRectF track(2, 2, 52, 32);
    painter.setPen(Qt::NoPen);
    painter.setBrush(kit::mix(kit::switchTrackOff(), kit::success(), p));
    painter.drawRoundedRect(track, 16, 16);
    // The knob travels 52 - 28 - 4 = 20 px, from x = 4 when off to x = 24 when on, 2 px inside the
    // track at either end.
    const QRectF knob(track.left() + 2 + p * (52 - 28 - 4), track.top() + 2, 28, 28);
    KitPainter::drawShadow(painter, knob, 14, BoxShadow{QColor(0, 0, 0, 51), QPointF(0, 2), 8});
    painter.setBrush(Qt::white);
    painter.drawEllipse(knob);
    paintFocusRing(painter, rect(), 18);
}

void DsSwitch::activate() {
    KitControl::activate();
    if (onChanged_) onChanged_(!value_);
}

}  // namespace varnel
