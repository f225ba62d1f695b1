/*
 * Draws a spinning arc whose position comes from the UI clock and not from a frame count. The
 * timer merely asks for repaints, so late or dropped frames do not change the speed. It runs from
 * show to hide, and only with a real-time clock.
 */
#include "screens/kit/ProgressRing.h"

#include "screens/UiClock.h"

#include <QPainter>
#include <QTimer>

#include <cmath>

namespace varnel {

ProgressRing::ProgressRing(int diameter, QWidget* parent)
    : QWidget(parent), diameter_(diameter), clock_(&UiClock::system()), frames_(new QTimer(this)) {
    setObjectName(QStringLiteral("progress-ring"));
    setFixedSize(diameter, diameter);
    setAttribute(Qt::WA_TranslucentBackground);
    frames_->setInterval(16);
    connect(frames_, &QTimer::timeout, this, qOverload<>(&QWidget::update));
}

// Only the address is kept, so the clock must outlive the ring.
void ProgressRing::setClock(UiClock& clock) {
    clock_ = &clock;
    update();
}

void ProgressRing::setColor(const QColor& color) {
    color_ = color;
    update();
}

void ProgressRing::setStroke(double width) {
    stroke_ = width;
    update();
}

// 0.36 degrees per millisecond is a full turn in 1000 ms; at 250 ms the angle is 90.
double ProgressRing::angle() const { return std::fmod(static_cast<double>(clock_->nowMs()) * 0.36, 360.0); }

void ProgressRing::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPen pen(color_, stroke_);
    pen.setCapStyle(Qt::RoundCap);
    painter.setPen(pen);
    // The pen is centred on the arc's path, so half the stroke lies outside it; a stroke of 2
    // insets the path by 1.5 px and keeps the arc inside the widget.
    const double inset = stroke_ / 2 + 0.5;
    const QRectF r = QRectF(rect()).adjusted(inset, inset, -inset, -inset);
    // Qt's angles run anticlockwise in 1/16 degree: turn clockwise.
    painter.drawArc(r, static_cast<int>(-angle() * 16), 270 * 16);
}

void ProgressRing::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // With a clock that is not real time the timer stays off and the ring holds still between
    // other repaints.
    if (clock_->isRealTime()) frames_->start();
}

void ProgressRing::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    frames_->stop();
}

}  // namespace varnel
