/*
 * Sizes a chip to its label and paints it in one of two colour sets, chosen by a flag that
 * setActive() can change later.
 */
#include "screens/kit/KeyCap.h"

#include "screens/kit/KitColors.h"
#include "screens/kit/KitPainter.h"

#include <QPainter>

namespace varnel {

namespace {
TextStyle keyCapTextStyle(const QColor& c) { return TextStyle::of(13, 600, c).withSpacing(0.5).mono(); }
}  // namespace

KeyCap::KeyCap(const QString& label, bool active, QWidget* parent) : QWidget(parent), label_(label), active_(active) {
    setObjectName(QStringLiteral("key-cap"));
    setAccessibleName(label);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void KeyCap::setActive(bool active) {
    // Only a repaint is needed, since the size hint does not depend on the state.
    active_ = active;
    update();
}

QSize KeyCap::sizeHint() const {
    // Colour has no effect on the measured size, so white serves for both states. A label 20.3
    // wide and 15 high gives 41 by 25.
    const QSizeF t = KitPainter::textSize(label_, keyCapTextStyle(Qt::white));
    return QSize(static_cast<int>(std::ceil(10 + t.width() + 10)), static_cast<int>(std::ceil(5 + t.height() + 5)));
}

void KeyCap::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The inset keeps the 1 px outline from being cut at the widget's edges.
    const QRectF shape = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.setPen(QPen(active_ ? kit::withAlpha(kit::lightAccent(), 0.40) : kit::hairline(), 1));
    painter.setBrush(active_ ? kit::withAlpha(kit::lightAccent(), 0.15) : kit::surface());
    painter.drawRoundedRect(shape, 8, 8);
    KitPainter::drawText(painter, rect(), Qt::AlignCenter, label_, keyCapTextStyle(active_ ? kit::lightAccent() : QColor(Qt::white)));
}

}  // namespace varnel
