/*
 * Paints the round dock button and runs its callback when activated. The hover progress kept by
 * the base control drives both the backdrop's opacity and the icon's colour, so the two change in
 * step.
 */
#include "screens/home/DockButton.h"

#include "screens/kit/KitColors.h"
#include "screens/kit/MaterialIcons.h"

#include <QPainter>

namespace varnel {

DockButton::DockButton(char32_t icon, const QString& label, std::function<void()> onTap, QWidget* parent)
    : KitControl(parent), icon_(icon), onTap_(std::move(onTap)) {
    setFixedSize(kSide, kSide);
    setHoverAnimation(200, std::nullopt);
    setLabel(label);
}

void DockButton::setLabel(const QString& label) {
    label_ = label;
    setToolTip(label);
    setAccessibleName(label);
}

void DockButton::setIcon(char32_t icon) {
    icon_ = icon;
    update();
}

void DockButton::activate() {
    KitControl::activate();
    // An empty callback is allowed; calling an empty std::function would throw.
    if (onTap_) onTap_();
}

void DockButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const double t = hoverProgress();
    // The half-pixel inset keeps the antialiased edge inside the widget: the circle spans 0.5 to
    // 43.5.
    const QRectF circle = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    if (t > 0) {
        p.setPen(Qt::NoPen);
        p.setBrush(kit::white(0.05 * t));
        p.drawEllipse(circle);
    }
    MaterialIcons::paint(p, circle, icon_, 20, kit::mix(kit::secondaryText(), kit::white(1.0), t));
    paintFocusRing(p, circle, kSide / 2.0);
}

}  // namespace varnel
