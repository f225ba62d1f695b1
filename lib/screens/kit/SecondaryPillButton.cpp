/*
 * Paints a pill-shaped button with an optional icon before its label and runs a stored callback
 * when pressed. paintEvent blends the outline, fill and ink by the hover progress kept in
 * KitControl, and activate lets the base class handle the press before the callback runs. sizeHint
 * and paintEvent measure the label with the same style and must change together.
 */
#include "screens/kit/SecondaryPillButton.h"

#include "screens/kit/KitColors.h"
#include "screens/kit/KitPainter.h"
#include "screens/kit/MaterialIcons.h"

#include <QPainter>

namespace varnel {

namespace {
TextStyle secondaryLabelStyle(const QColor& c) { return TextStyle::of(15, 500, c).withSpacing(-0.2); }
}  // namespace

SecondaryPillButton::SecondaryPillButton(const QString& label, std::function<void()> onPressed, std::optional<char32_t> icon,
                                         QWidget* parent)
    : KitControl(parent), label_(label), onPressed_(std::move(onPressed)), icon_(icon) {
    setObjectName(QStringLiteral("secondary-pill-button"));
    setAccessibleName(label);
    setHoverAnimation(200, std::nullopt);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize SecondaryPillButton::sizeHint() const {
    // With an icon and a label 60 wide the width is 24 + 26 + 60 + 24 + 4 = 138, without the icon
    // 112. The colour has no effect on the measurement.
    const QSizeF t = KitPainter::textSize(label_, secondaryLabelStyle(Qt::white));
    return QSize(static_cast<int>(std::ceil(24 + (icon_ ? 18 + 8 : 0) + t.width() + 24)) + 4, 48 + 4);
}

void SecondaryPillButton::setLabel(const QString& label) {
    if (label == label_) return;
    label_ = label;
    setAccessibleName(label);
    // The size policy is fixed, so the layout gives a new label its room only after asking
    // sizeHint again.
    updateGeometry();
    update();
}

void SecondaryPillButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (!isEnabled()) painter.setOpacity(0.38);
    const double h = isEnabled() ? hoverProgress() : 0.0;
    // At the hinted height of 52 this leaves 47, and half the 1 px pen on either side makes the
    // visible pill 48 high.
    const QRectF pill = QRectF(rect()).adjusted(2.5, 2.5, -2.5, -2.5);
    const double radius = pill.height() / 2;
    painter.setPen(QPen(kit::mix(kit::hairline(), kit::strongBorder(), h), 1));
    painter.setBrush(kit::white(0.05 * h));
    painter.drawRoundedRect(pill, radius, radius);
    const QColor ink = kit::mix(kit::secondaryText(), Qt::white, h);
    const TextStyle style = secondaryLabelStyle(ink);
    const QSizeF t = KitPainter::textSize(label_, style);
    double x = pill.center().x() - ((icon_ ? 26 : 0) + t.width()) / 2;
    if (icon_) {
        MaterialIcons::paint(painter, QRectF(x, pill.center().y() - 9, 18, 18), *icon_, 18, ink);
        x += 26;
    }
    KitPainter::drawText(painter, QRectF(x, pill.top(), t.width() + 2, pill.height()), Qt::AlignVCenter | Qt::AlignLeft,
                         label_, style);
    paintFocusRing(painter, rect(), radius + 2);
}

void SecondaryPillButton::activate() {
    KitControl::activate();
    if (onPressed_) onPressed_();
}

}  // namespace varnel
