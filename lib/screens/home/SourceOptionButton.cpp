/*
 * Draws a round icon button whose selected and disabled states are fixed at construction. Taps
 * arrive in activate, which forwards them to the callback unless the button is disabled, and
 * paintEvent layers fill, icon and focus ring.
 */
#include "screens/home/SourceOptionButton.h"

#include "screens/kit/KitColors.h"
#include "screens/kit/MaterialIcons.h"

#include <QPainter>

namespace varnel {

SourceOptionButton::SourceOptionButton(char32_t icon, QColor iconColour, bool selected, bool disabled,
                                       std::function<void()> onTap, QWidget* parent)
    : KitControl(parent), icon_(icon), colour_(iconColour), selected_(selected), disabled_(disabled), onTap_(std::move(onTap)) {
    setFixedSize(kSide, kSide);
    setHoverAnimation(200, std::nullopt);
    if (disabled_) {
        setInteractive(false);
        // Set after setInteractive so that the forbidden shape is the last cursor chosen.
        setCursor(Qt::ForbiddenCursor);
    }
}

void SourceOptionButton::activate() {
    KitControl::activate();
    if (onTap_ && !disabled_) onTap_();
}

void SourceOptionButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF circle = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QColor fill = Qt::transparent;
    // Selection wins over hovering. Otherwise the white fades in with the pointer: halfway
    // through, its opacity is 0.04.
    if (selected_) fill = kit::barTrack();
    else if (!disabled_) fill = kit::white(0.08 * hoverProgress());
    if (fill.alpha() > 0) {
        p.setPen(Qt::NoPen);
        p.setBrush(fill);
        p.drawEllipse(circle);
    }
    MaterialIcons::paint(p, circle, icon_, 20, colour_);
    paintFocusRing(p, circle, kSide / 2.0);
}

}  // namespace varnel
