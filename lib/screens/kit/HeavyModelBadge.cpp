#include "screens/kit/HeavyModelBadge.h"

#include "screens/kit/KitColors.h"
#include "screens/kit/KitPainter.h"
#include "screens/kit/MaterialIcons.h"

#include <QEvent>
#include <QPainter>

namespace varnel {

namespace {
TextStyle heavyBadgeTextStyle() { return TextStyle::of(11, 600, kit::amber()); }
}  // namespace

HeavyModelBadge::HeavyModelBadge(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("heavy-model-badge"));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setAccessibleName(text());
}

QString HeavyModelBadge::text() const {
    return KitPainter::text(this, QStringLiteral("Heavy for your hardware"), QStringLiteral("Тяжёлая для железа"));
}

QSize HeavyModelBadge::sizeHint() const {
    const QSizeF t = KitPainter::textSize(text(), heavyBadgeTextStyle());
    return QSize(static_cast<int>(std::ceil(8 + 12 + 3 + t.width() + 8)), static_cast<int>(std::ceil(3 + std::max(12.0, t.height()) + 3)));
}

void HeavyModelBadge::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF shape = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.setPen(QPen(kit::withAlpha(kit::amber(), 0.40), 1));
    painter.setBrush(kit::withAlpha(kit::amber(), 0.15));
    painter.drawRoundedRect(shape, shape.height() / 2, shape.height() / 2);
    MaterialIcons::paint(painter, QRectF(8, (height() - 12) / 2.0, 12, 12), MaterialIcons::memory, 12, kit::amber());
    KitPainter::drawText(painter, QRectF(8 + 12 + 3, 0, width(), height()), Qt::AlignVCenter | Qt::AlignLeft, text(),
                         heavyBadgeTextStyle());
}

void HeavyModelBadge::changeEvent(QEvent* event) {
    if (event->type() == QEvent::LocaleChange) {
        setAccessibleName(text());
        updateGeometry();
        update();
    }
    QWidget::changeEvent(event);
}

}  // namespace varnel
