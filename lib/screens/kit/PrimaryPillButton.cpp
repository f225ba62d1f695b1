/*
 * Paints the main action button and runs its callback. The callback also serves as the enabled
 * state: whether it is set decides interactivity, colours, glow and whether activation does
 * anything. The widget is larger than the visible pill by the glow margins, so sizeHint adds them
 * and pillRect takes them off again, and painting works from pillRect.
 */
#include "screens/kit/PrimaryPillButton.h"

#include "screens/kit/KitColors.h"
#include "screens/kit/KitPainter.h"
#include "screens/kit/MaterialIcons.h"
#include "screens/theme/PaletteTokens.h"

#include <QPainter>

namespace varnel {

namespace {
TextStyle primaryLabelStyle(const QColor& c) { return TextStyle::of(15, 600, c).withSpacing(-0.2); }
}  // namespace

PrimaryPillButton::PrimaryPillButton(const QString& label, std::function<void()> onPressed, std::optional<char32_t> icon,
                                     bool expand, QWidget* parent)
    : KitControl(parent), label_(label), icon_(icon), expand_(expand) {
    setObjectName(QStringLiteral("primary-pill-button"));
    setAccessibleName(label);
    setHoverAnimation(200, CubicCurve::emphasizedEaseOut);
    // Only the width may stretch; the height stays at the hint, so the pill keeps its 48 px.
    setSizePolicy(expand ? QSizePolicy::Expanding : QSizePolicy::Fixed, QSizePolicy::Fixed);
    setOnPressed(std::move(onPressed));
}

// Passing an empty function disables the button, and a later non-empty one enables it again.
void PrimaryPillButton::setOnPressed(std::function<void()> onPressed) {
    onPressed_ = std::move(onPressed);
    setInteractive(static_cast<bool>(onPressed_));
}

void PrimaryPillButton::setLabel(const QString& label) {
    if (label == label_) return;
    label_ = label;
    setAccessibleName(label);
    // The width hint depends on the label, so the layout has to ask for it again.
    updateGeometry();
    update();
}

QRectF PrimaryPillButton::pillRect() const { return QRectF(rect().marginsRemoved(glowMargins())); }

// A label 100 px wide with an icon gives 24 + 26 + 100 + 24 = 174, plus 32 px of side margins =
// 206; the height is 48 + 10 + 26 = 84.
QSize PrimaryPillButton::sizeHint() const {
    const QSizeF t = KitPainter::textSize(label_, primaryLabelStyle(Qt::white));
    const double content = (icon_ ? 18 + 8 : 0) + t.width();
    const QMargins g = glowMargins();
    return QSize(static_cast<int>(std::ceil(24 + content + 24)) + g.left() + g.right(), 48 + g.top() + g.bottom());
}

void PrimaryPillButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF pill = pillRect();
    const double radius = pill.height() / 2;
    const bool enabled = isActionEnabled();
    if (enabled) {
        const double h = hoverProgress();
        // Opacity, drop and blur all follow the hover progress: halfway, at h = 0.5, they are
        // 0.285, 5 px and 17.
        const BoxShadow glow{kit::withAlpha(kit::lightAccent(), 0.22 + (0.35 - 0.22) * h), QPointF(0, 4 + 2 * h), 14 + 6 * h};
        KitPainter::drawShadow(painter, pill, radius, glow);
        painter.setPen(Qt::NoPen);
        painter.setBrush(PaletteTokens::Gradient{kit::accentStart(), kit::lightAccent()}.across(pill));
    } else {
        painter.setPen(Qt::NoPen);
        painter.setBrush(kit::raisedSurface());
    }
    painter.drawRoundedRect(pill, radius, radius);
    if (enabled && isPressed()) {
        // A press darkens the pill with a thin black layer over the gradient, so the fill itself
        // needs no second version.
        painter.setBrush(QColor(0, 0, 0, 30));
        painter.drawRoundedRect(pill, radius, radius);
    }
    const QColor ink = enabled ? QColor(Qt::white) : kit::secondaryText();
    const TextStyle style = primaryLabelStyle(ink);
    const QSizeF t = KitPainter::textSize(label_, style);
    const double content = (icon_ ? 18 + 8 : 0) + t.width();
    // Icon, gap and label are centred as one group, measured the same way as in sizeHint; x is the
    // group's left edge and moves past the icon once that is drawn.
    double x = pill.center().x() - content / 2;
    if (icon_) {
        MaterialIcons::paint(painter, QRectF(x, pill.center().y() - 9, 18, 18), *icon_, 18, ink);
        x += 18 + 8;
    }
    KitPainter::drawText(painter, QRectF(x, pill.top(), t.width() + 2, pill.height()), Qt::AlignVCenter | Qt::AlignLeft,
                         label_, style);
    paintFocusRing(painter, pill.adjusted(-3, -3, 3, 3), radius + 3);
}

void PrimaryPillButton::activate() {
    // The check comes before the base call, so a disabled button does not even run the shared
    // activation.
    if (!onPressed_) return;
    KitControl::activate();
    onPressed_();
}

}  // namespace varnel
