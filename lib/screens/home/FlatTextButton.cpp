/*
 * Draws a text button by hand on top of KitControl, which supplies the hover, pressed and focus
 * state. sizeHint() and paintEvent() use the same padding, icon size and label style, so a change
 * to one of these measures has to reach both or the text no longer fits its button.
 */
#include "screens/home/FlatTextButton.h"

#include "screens/kit/KitColors.h"
#include "screens/kit/KitPainter.h"
#include "screens/kit/MaterialIcons.h"

#include <QPainter>
#include <cmath>

namespace varnel {

namespace {
constexpr int kButtonPadX = 10;
constexpr int kButtonIconSize = 16;
TextStyle labelStyle(const QColor& color) { return TextStyle::of(13, 500, color); }
}  // namespace

FlatTextButton::FlatTextButton(const QString& label, std::function<void()> onPressed, std::optional<char32_t> icon,
                               QWidget* parent)
    : KitControl(parent), label_(label), onPressed_(std::move(onPressed)), icon_(icon), color_(kit::lightAccent()) {
    setObjectName(QStringLiteral("flat-text-button"));
    setAccessibleName(label);
    // Fixed in both directions: a layout gives the button the size from sizeHint() and does not
    // stretch it.
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void FlatTextButton::setLabel(const QString& label) {
    label_ = label;
    setAccessibleName(label);
    // The width follows the label, so the layout has to ask for the size again. A new colour needs
    // only a repaint.
    updateGeometry();
    update();
}

void FlatTextButton::setColor(const QColor& color) {
    color_ = color;
    update();
}

QSize FlatTextButton::sizeHint() const {
    const QSizeF t = KitPainter::textSize(label_, labelStyle(color_));
    const double icon = icon_ ? kButtonIconSize + 6 : 0;
    // With an icon and a text 50 px wide and 16 px high, this gives 20 + 22 + 50 = 92 px by 32 px,
    // as 16 + 12 stays below the minimum height.
    return QSize(static_cast<int>(std::ceil(kButtonPadX * 2 + icon + t.width())), std::max(32, static_cast<int>(std::ceil(t.height() + 12))));
}

void FlatTextButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (hoverProgress() > 0 || isPressed()) {
        painter.setPen(Qt::NoPen);
        // Pressed wins over hover and applies at once, while the hover tint grows with its
        // progress.
        painter.setBrush(kit::white(isPressed() ? 0.10 : 0.06 * hoverProgress()));
        painter.drawRoundedRect(QRectF(rect()), 8, 8);
    }
    double x = kButtonPadX;
    if (icon_) {
        MaterialIcons::paint(painter, QRectF(x, (height() - kButtonIconSize) / 2.0, kButtonIconSize, kButtonIconSize), *icon_, kButtonIconSize, color_);
        x += kButtonIconSize + 6;
    }
    KitPainter::drawText(painter, QRectF(x, 0, width() - x - kButtonPadX + 2, height()), Qt::AlignLeft | Qt::AlignVCenter, label_,
                         labelStyle(color_));
    paintFocusRing(painter, rect(), 8);
}

void FlatTextButton::activate() {
    KitControl::activate();
    // An empty callback is allowed; the button then does nothing of its own.
    if (onPressed_) onPressed_();
}

}  // namespace varnel
