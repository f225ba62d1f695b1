/*
 * Hands two texts, an icon and a colour to the base IconBadge, which measures and paints them, and
 * adds only the pill drawn behind.
 */
#include "screens/kit/HeavyModelBadge.h"

#include "screens/kit/KitColors.h"
#include "screens/kit/MaterialIcons.h"

#include <QPainter>

namespace varnel {

HeavyModelBadge::HeavyModelBadge(QWidget* parent)
    : IconBadge(QStringLiteral("heavy-model-badge"), QStringLiteral("Heavy for your hardware"), QStringLiteral("Тяжёлая для железа"),
                MaterialIcons::memory, kit::amber(), parent) {}

void HeavyModelBadge::paintPill(QPainter& painter) {
    // Half a pixel of inset keeps the 1 px outline inside the widget's edges.
    const QRectF shape = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.setPen(QPen(kit::withAlpha(kit::amber(), 0.40), 1));
    painter.setBrush(kit::withAlpha(kit::amber(), 0.15));
    painter.drawRoundedRect(shape, shape.height() / 2, shape.height() / 2);
}

}  // namespace varnel
