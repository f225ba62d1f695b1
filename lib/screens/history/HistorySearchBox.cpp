/*
 * Draws a focus ring and a brighter fill around a line edit, fading with the UI clock. Focus
 * events of the field reach the event filter, which notes the strength at that moment and the time
 * of the change. Painting works the current strength out from those two values, so the 16 ms timer
 * only asks for repaints until the fade is over.
 */
#include "screens/history/HistorySearchBox.h"

#include "screens/CubicCurve.h"
#include "screens/UiClock.h"
#include "screens/kit/KitColors.h"
#include "screens/theme/ThemeTokens.h"

#include <QEvent>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>

namespace varnel {

HistorySearchBox::HistorySearchBox(QLineEdit* field, UiClock& clock, QWidget* parent)
    : QWidget(parent), field_(field), clock_(&clock), frames_(new QTimer(this)) {
    setObjectName(QStringLiteral("history-search-box"));
    field_->setParent(this);
    field_->installEventFilter(this);
    setSizePolicy(field_->sizePolicy());
    frames_->setInterval(16);
    connect(frames_, &QTimer::timeout, this, [this] {
        update();
        if (clock_->nowMs() - changedMs_ >= kFocusFadeMs) frames_->stop();
    });
}

// Before any focus change changedMs_ lies far in the past, so t is clamped to 1 and the result is
// 0.
double HistorySearchBox::focusProgress() const {
    const double t = std::clamp(double(clock_->nowMs() - changedMs_) / kFocusFadeMs, 0.0, 1.0);
    const double to = focused_ ? 1.0 : 0.0;
    return from_ + (to - from_) * CubicCurve::easeOut.transform(t);
}

// Starts the fade from the strength shown now, so from_ must be read before focused_ and
// changedMs_ change. Focus lost halfway through a fade in then fades out from that partial value
// instead of jumping to 1.
void HistorySearchBox::setFocused(bool focused) {
    if (focused == focused_) return;
    from_ = focusProgress();
    focused_ = focused;
    changedMs_ = clock_->nowMs();
    frames_->start();
    update();
}

bool HistorySearchBox::eventFilter(QObject* watched, QEvent* event) {
    if (watched == field_) {
        if (event->type() == QEvent::FocusIn) setFocused(true);
        else if (event->type() == QEvent::FocusOut) setFocused(false);
    }
    return QWidget::eventFilter(watched, event);
}

QSize HistorySearchBox::sizeHint() const { return field_->sizeHint() + QSize(2 * kRingWidth, 2 * kRingWidth); }

QSize HistorySearchBox::minimumSizeHint() const {
    return QSize(2 * kRingWidth, field_->minimumSizeHint().height() + 2 * kRingWidth);
}

void HistorySearchBox::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    field_->setGeometry(rect().adjusted(kRingWidth, kRingWidth, -kRingWidth, -kRingWidth));
}

void HistorySearchBox::paintEvent(QPaintEvent*) {
    const double f = focusProgress();
    if (f <= 0.0) return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const double radius = ThemeTokens::of(this).radii.md;
    const QRectF inner = QRectF(field_->geometry());
    // The ring: the band of 4 px around the field.
    QPainterPath ring;
    // The outer radius grows by the ring's width, so the band keeps its 4 px around the corners.
    ring.addRoundedRect(inner.adjusted(-kRingWidth, -kRingWidth, kRingWidth, kRingWidth), radius + kRingWidth, radius + kRingWidth);
    QPainterPath hole;
    hole.addRoundedRect(inner, radius, radius);
    p.fillPath(ring.subtracted(hole), kit::withAlpha(kit::lightAccent(), 0.16 * f));
    // Under the field's translucent fill: a brighter one.
    p.fillPath(hole, kit::withAlpha(Qt::white, 0.04 * f));
}

}  // namespace varnel
