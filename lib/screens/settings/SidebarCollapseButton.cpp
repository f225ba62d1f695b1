/*
 * Draws a rounded icon button that brightens with the hover progress from KitControl. Pointer
 * events go to the base class first and then to the hover tooltip, and an activation ends in the
 * tap callback. setState swaps icon and text together, while the tap action stays fixed from
 * construction.
 */
#include "screens/settings/SidebarCollapseButton.h"

#include "screens/kit/KitColors.h"
#include "screens/kit/MaterialIcons.h"
#include "screens/settings/HoverTooltip.h"

#include <QPainter>

namespace varnel {

SidebarCollapseButton::SidebarCollapseButton(char32_t icon, const QString& tooltip, std::function<void()> onTap,
                                             UiClock& clock, QWidget* parent)
    : KitControl(parent), icon_(icon), tooltip_(tooltip), onTap_(std::move(onTap)) {
    setClock(clock);
    setObjectName(QStringLiteral("settings-sidebar-collapse"));
    setAccessibleName(tooltip);
    setFixedSize(36, 36);
    // The tip asks for its text through a callback, so setState has no need to update it.
    hoverTip_ = new HoverTooltip(this, [this] { return tooltipText(); });
}

void SidebarCollapseButton::setState(char32_t icon, const QString& tooltip) {
    icon_ = icon;
    tooltip_ = tooltip;
    setAccessibleName(tooltip);
    update();
}

void SidebarCollapseButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    // Runs from 0.04 at rest to 0.10 at full hover; halfway gives 0.07.
    p.setBrush(kit::white(0.04 + 0.06 * hoverProgress()));
    p.drawRoundedRect(QRectF(rect()), 10, 10);
    MaterialIcons::paint(p, QRectF(rect()), icon_, 20, kit::mix(kit::secondaryText(), Qt::white, hoverProgress()));
    paintFocusRing(p, rect(), 10);
}

void SidebarCollapseButton::enterEvent(QEnterEvent* event) {
    KitControl::enterEvent(event);
    hoverTip_->entered();
}

void SidebarCollapseButton::leaveEvent(QEvent* event) {
    KitControl::leaveEvent(event);
    hoverTip_->left();
}

void SidebarCollapseButton::activate() {
    KitControl::activate();
    if (onTap_) onTap_();
}

}  // namespace varnel
