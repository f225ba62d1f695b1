/*
 * Paints a tile with an icon above its label and forwards the base control's activation to a
 * callback.
 */
#include "screens/kit/IconTile.h"

#include "screens/kit/KitColors.h"
#include "screens/kit/KitPainter.h"
#include "screens/kit/MaterialIcons.h"

#include <QPainter>

namespace varnel {

namespace {
TextStyle tileLabelStyle() { return TextStyle::of(13, 400, Qt::white); }
}  // namespace

IconTile::IconTile(char32_t icon, const QString& label, std::function<void()> onTap, QWidget* parent)
    : KitControl(parent), icon_(icon), label_(label), onTap_(std::move(onTap)) {
    setObjectName(QStringLiteral("icon-tile"));
    setAccessibleName(label);
    // The tile grows sideways with its layout but keeps the height of its size hint.
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

QSize IconTile::sizeHint() const {
    const QSizeF t = KitPainter::textSize(label_, tileLabelStyle());
    // A label 50 wide and 16 high gives 74 by 96; one narrower than the icon still gives 56 in
    // width.
    return QSize(static_cast<int>(std::ceil(12 + std::max(32.0, t.width()) + 12)), static_cast<int>(std::ceil(20 + 32 + 8 + t.height() + 20)));
}

void IconTile::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF shape = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.setPen(QPen(kit::hairline(), 1));
    painter.setBrush(isPressed() ? kit::raisedSurface() : kit::surface());
    painter.drawRoundedRect(shape, 12, 12);
    MaterialIcons::paint(painter, QRectF(0, 20, width(), 32), icon_, 32, kit::lightAccent());
    // The label starts below the icon and gap, at 60, and its box reaches 4 px into the bottom
    // padding.
    KitPainter::drawText(painter, QRectF(12, 20 + 32 + 8, width() - 24, height() - 60 - 20 + 4), Qt::AlignHCenter | Qt::AlignTop,
                         label_, tileLabelStyle());
    paintFocusRing(painter, rect(), 12);
}

void IconTile::activate() {
    KitControl::activate();
    // Without a callback the tile stays pressable and still emits activated().
    if (onTap_) onTap_();
}

}  // namespace varnel
