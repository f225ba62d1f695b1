/*
 * Paints an icon button from the base control's hover progress and runs a callback, fixed at
 * construction, when the base reports a click or key through activate().
 */
#include "screens/kit/HoverIconButton.h"

#include "screens/kit/KitColors.h"
#include "screens/kit/MaterialIcons.h"

#include <QPainter>

namespace varnel {

HoverIconButton::HoverIconButton(char32_t icon, const QString& tooltip, std::function<void()> onPressed,
                                 std::optional<QColor> color, QWidget* parent)
    : KitControl(parent), icon_(icon), onPressed_(std::move(onPressed)), color_(color.value_or(kit::secondaryText())) {
    setObjectName(QStringLiteral("hover-icon-button"));
    setToolTip(tooltip);
    setAccessibleName(tooltip);
    setHoverAnimation(200, std::nullopt);
    // Tests the member because the parameter has already been moved from.
    setInteractive(static_cast<bool>(onPressed_));
    setFixedSize(36, 36);
}

void HoverIconButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF box(rect());
    if (!isInteractive()) {
        // Scales the colour's own alpha instead of replacing it: a colour at 0.5 is drawn at 0.15.
        MaterialIcons::paint(painter, box, icon_, 20, kit::withAlpha(color_, color_.alphaF() * 0.30));
        return;
    }
    const double h = hoverProgress();
    painter.setPen(Qt::NoPen);
    painter.setBrush(kit::white(0.04 * h));
    painter.drawRoundedRect(box, 10, 10);
    MaterialIcons::paint(painter, box, icon_, 20, kit::mix(color_, Qt::white, h));
    paintFocusRing(painter, rect(), 10);
}

void HoverIconButton::activate() {
    if (!onPressed_) return;
    // The base call emits activated(), so listeners on the signal run before the callback.
    KitControl::activate();
    onPressed_();
}

}  // namespace varnel
