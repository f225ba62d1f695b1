/*
 * Supplies the star badge's texts, icon and ink to IconBadge and overrides only the painting of
 * the pill behind them.
 */
#include "screens/kit/RecommendedBadge.h"

#include "screens/kit/KitColors.h"
#include "screens/kit/MaterialIcons.h"
#include "screens/theme/PaletteTokens.h"

#include <QPainter>

namespace varnel {

RecommendedBadge::RecommendedBadge(QWidget* parent)
    : IconBadge(QStringLiteral("recommended-badge"), QStringLiteral("Recommended"), QStringLiteral("Рекомендуем"), MaterialIcons::star,
                Qt::white, parent) {}

void RecommendedBadge::paintPill(QPainter& painter) {
    const QRectF shape(rect());
    const PaletteTokens::Gradient gradient{kit::accentStart(), kit::lightAccent()};
    painter.setPen(Qt::NoPen);
    // The gradient is spread over the current rectangle, so it fits whatever width the text gives
    // the badge.
    painter.setBrush(gradient.across(shape));
    // Half the height as radius makes the ends full semicircles.
    painter.drawRoundedRect(shape, shape.height() / 2, shape.height() / 2);
}

}  // namespace varnel
