/*
 * Paints a rounded translucent panel inside a widget that is larger by the reach of its shadows.
 * shadowMargins supplies that reach both to the layout, which places the child, and to panelRect,
 * which places the painted shape, so the two stay aligned.
 */
#include "screens/kit/DsPanel.h"

#include "screens/kit/KitColors.h"
#include "screens/kit/KitPainter.h"

#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>
#include <cmath>

namespace varnel {

DsPanel::DsPanel(QWidget* child, Style style, QWidget* parent) : QWidget(parent), style_(std::move(style)), child_(child) {
    auto* layout = new QVBoxLayout(this);
    const QMargins shadow = shadowMargins();
    layout->setContentsMargins(shadow.left() + static_cast<int>(std::lround(style_.padding.left())),
                               shadow.top() + static_cast<int>(std::lround(style_.padding.top())),
                               shadow.right() + static_cast<int>(std::lround(style_.padding.right())),
                               shadow.bottom() + static_cast<int>(std::lround(style_.padding.bottom())));
    if (child_) layout->addWidget(child_);
}

QMargins DsPanel::shadowMargins() const {
    int left = 0, top = 0, right = 0, bottom = 0;
    for (const BoxShadow& s : style_.shadows) {
        // An offset lengthens the shadow on one side and shortens it on the other: blur 24 with
        // offset (0, 8) needs 16 above, 32 below and 24 at each side.
        const int extent = static_cast<int>(std::ceil(s.blur));
        left = std::max(left, extent - static_cast<int>(s.offset.x()));
        right = std::max(right, extent + static_cast<int>(s.offset.x()));
        top = std::max(top, extent - static_cast<int>(s.offset.y()));
        bottom = std::max(bottom, extent + static_cast<int>(s.offset.y()));
    }
    return {std::max(0, left), std::max(0, top), std::max(0, right), std::max(0, bottom)};
}

QRectF DsPanel::panelRect() const { return QRectF(rect().marginsRemoved(shadowMargins())); }

void DsPanel::paintEvent(QPaintEvent*) {
    const QRectF shape = panelRect();
    // Capped at half the shorter side, so a panel 30 px high with radius 20 is drawn with 15.
    const double radius = std::min(style_.radius, std::min(shape.width(), shape.height()) / 2);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Shadows come before the clip because they have to reach outside the shape.
    for (const BoxShadow& s : style_.shadows) KitPainter::drawShadow(painter, shape, radius, s);
    QPainterPath clip;
    clip.addRoundedRect(shape, radius, radius);
    painter.save();
    painter.setClipPath(clip);
    if (style_.blur > 0) painter.drawImage(QPointF(0, 0), backdrop_.blurred(this, style_.blur));
    painter.fillRect(shape, style_.background.value_or(kit::panelFill()));
    painter.restore();
    // Drawn after restore, so the clip does not cut the antialiased outline.
    painter.setPen(QPen(style_.border.value_or(kit::hairline()), 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(shape.adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
}

}  // namespace varnel
