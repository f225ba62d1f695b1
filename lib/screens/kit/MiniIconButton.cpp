/*
 * Paints a round icon button and runs the callback given at construction when KitControl activates
 * it.
 */
#include "screens/kit/MiniIconButton.h"

#include "screens/kit/KitColors.h"
#include "screens/kit/MaterialIcons.h"

#include <QPainter>

namespace varnel {

MiniIconButton::MiniIconButton(char32_t icon, const QString& tooltip, std::function<void()> onTap, QWidget* parent)
    : KitControl(parent), icon_(icon), onTap_(std::move(onTap)) {
    setObjectName(QStringLiteral("mini-icon-button"));
    setToolTip(tooltip);
    setAccessibleName(tooltip);
    // The circle is inset by 2 px on each side, which leaves the focus ring room at the widget's
    // edge.
    setFixedSize(28, 28);
}

void MiniIconButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF circle(2, 2, 24, 24);
    painter.setPen(Qt::NoPen);
    painter.setBrush(kit::white(isPressed() ? 0.18 : 0.10));
    painter.drawEllipse(circle);
    MaterialIcons::paint(painter, circle, icon_, 12, kit::secondaryText());
    paintFocusRing(painter, rect(), 14);
}

void MiniIconButton::activate() {
    KitControl::activate();
    // Calling an empty std::function throws, so a button made without a callback skips this.
    if (onTap_) onTap_();
}

}  // namespace varnel
