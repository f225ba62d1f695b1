#include "screens/kit/RecommendedBadge.h"

#include "screens/kit/KitColors.h"
#include "screens/kit/KitPainter.h"
#include "screens/kit/MaterialIcons.h"
#include "screens/theme/PaletteTokens.h"

#include <QEvent>
#include <QPainter>

namespace varnel {

namespace {
TextStyle badgeTextStyle(const QColor& c) { return TextStyle::of(11, 600, c); }
}  // namespace

RecommendedBadge::RecommendedBadge(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("recommended-badge"));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setAccessibleName(text());
}

QString RecommendedBadge::text() const { return KitPainter::text(this, QStringLiteral("Recommended"), QStringLiteral("Рекомендуем")); }

QSize RecommendedBadge::sizeHint() const {
    const QSizeF t = KitPainter::textSize(text(), badgeTextStyle(Qt::white));
    return QSize(static_cast<int>(std::ceil(8 + 12 + 3 + t.width() + 8)), static_cast<int>(std::ceil(3 + std::max(12.0, t.height()) + 3)));
}

void RecommendedBadge::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF shape(rect());
    const PaletteTokens::Gradient gradient{kit::accentStart(), kit::lightAccent()};
    painter.setPen(Qt::NoPen);
    painter.setBrush(gradient.across(shape));
    painter.drawRoundedRect(shape, shape.height() / 2, shape.height() / 2);
    MaterialIcons::paint(painter, QRectF(8, (height() - 12) / 2.0, 12, 12), MaterialIcons::star, 12, Qt::white);
    KitPainter::drawText(painter, QRectF(8 + 12 + 3, 0, width(), height()), Qt::AlignVCenter | Qt::AlignLeft, text(),
                         badgeTextStyle(Qt::white));
}

void RecommendedBadge::changeEvent(QEvent* event) {
    if (event->type() == QEvent::LocaleChange) {
        setAccessibleName(text());
        updateGeometry();
        update();
    }
    QWidget::changeEvent(event);
}

}  // namespace varnel
