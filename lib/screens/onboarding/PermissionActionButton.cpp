/*
 * Draws a pill-shaped button with an icon and a label and runs a stored callback when activated.
 * The callback also decides the state: setAction with an empty one makes the control
 * non-interactive and faded, and activate then returns early. sizeHint and paintEvent use the same
 * horizontal measures and must be changed together, or the label no longer fits.
 */
#include "screens/onboarding/PermissionActionButton.h"

#include "screens/kit/KitColors.h"
#include "screens/kit/KitPainter.h"
#include "screens/kit/MaterialIcons.h"

#include <QPainter>
#include <cmath>

namespace varnel {

namespace {
constexpr double kActionIcon = 16;
TextStyle actionStyle(const QColor& tone) { return TextStyle::of(13, 600, tone); }
}  // namespace

PermissionActionButton::PermissionActionButton(QWidget* parent) : KitControl(parent), tone_(kit::lightAccent()) {
    setObjectName(QStringLiteral("permission-action"));
    setHoverAnimation(150, std::nullopt);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void PermissionActionButton::setAction(const QString& label, char32_t icon, std::function<void()> onTap) {
    onTap_ = std::move(onTap);
    setInteractive(static_cast<bool>(onTap_));
    icon_ = icon;
    // The width depends on the label, so a new geometry is requested just when the text differs.
    // Icon and callback changes need no more than the repaint below.
    if (label != label_) {
        label_ = label;
        setAccessibleName(label);
        updateGeometry();
    }
    update();
}

void PermissionActionButton::setTone(const QColor& tone) {
    tone_ = tone;
    update();
}

QSize PermissionActionButton::sizeHint() const {
    const QSizeF t = KitPainter::textSize(label_, actionStyle(tone_));
    // Left inset, icon, gap, label and right inset: a label 80.4 px wide gives 134.4, rounded up
    // to 135 so the text is not cut.
    return QSize(static_cast<int>(std::ceil(14 + kActionIcon + 8 + t.width() + 16)), 36);
}

void PermissionActionButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (!onTap_) painter.setOpacity(0.45);
    const QRectF pill = QRectF(rect()).adjusted(1, 1, -1, -1);
    const double radius = pill.height() / 2;
    painter.setPen(Qt::NoPen);
    // The fill has alpha 0.14 at rest, 0.22 when fully hovered and 0.28 when also pressed.
    painter.setBrush(kit::withAlpha(tone_, 0.14 + 0.08 * hoverProgress() + (isPressed() ? 0.06 : 0.0)));
    painter.drawRoundedRect(pill, radius, radius);
    // The pill is inset by 1 px, so 13 more puts the icon at the 14 px that sizeHint counts.
    double x = pill.left() + 13;
    MaterialIcons::paint(painter, QRectF(x, pill.center().y() - kActionIcon / 2, kActionIcon, kActionIcon), icon_, kActionIcon, tone_);
    x += kActionIcon + 8;
    KitPainter::drawText(painter, QRectF(x, pill.top(), pill.right() - x, pill.height()), Qt::AlignLeft | Qt::AlignVCenter,
                         label_, actionStyle(tone_));
    paintFocusRing(painter, pill.adjusted(-2, -2, 2, 2), radius + 2);
}

void PermissionActionButton::activate() {
    if (!onTap_) return;
    KitControl::activate();
    // The callback may call setAction on this same button, as the help card does when a request
    // begins. Running a copy keeps the function alive while onTap_ is replaced.
    const auto tap = onTap_;
    tap();
}

}  // namespace varnel
