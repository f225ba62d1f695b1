/*
 * Measures and paints a badge made of an icon and one of two texts, chosen by the widget's locale.
 * The text is looked up at each use and not stored, so measuring and painting follow the current
 * language. The subclass paints the pill first, then the icon and the text go on top.
 */
#include "screens/kit/IconBadge.h"

#include "screens/kit/KitPainter.h"
#include "screens/kit/MaterialIcons.h"

#include <QEvent>
#include <QPainter>
#include <algorithm>
#include <cmath>

namespace varnel {

IconBadge::IconBadge(const QString& objectName, const QString& english, const QString& russian, char32_t icon,
                     const QColor& content, QWidget* parent)
    : QWidget(parent), english_(english), russian_(russian), icon_(icon), content_(content) {
    setObjectName(objectName);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setAccessibleName(text());
}

QString IconBadge::text() const { return KitPainter::text(this, english_, russian_); }

QSize IconBadge::sizeHint() const {
    const QSizeF t = KitPainter::textSize(text(), TextStyle::of(11, 600, content_));
    // A text 100.4 wide and 13 high gives 132 by 19: the width 131.4 is rounded up so the text is
    // not cut.
    return QSize(static_cast<int>(std::ceil(8 + 12 + 3 + t.width() + 8)), static_cast<int>(std::ceil(3 + std::max(12.0, t.height()) + 3)));
}

void IconBadge::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    paintPill(painter);
    MaterialIcons::paint(painter, QRectF(8, (height() - 12) / 2.0, 12, 12), icon_, 12, content_);
    KitPainter::drawText(painter, QRectF(8 + 12 + 3, 0, width(), height()), Qt::AlignVCenter | Qt::AlignLeft, text(),
                         TextStyle::of(11, 600, content_));
}

void IconBadge::changeEvent(QEvent* event) {
    if (event->type() == QEvent::LocaleChange) {
        setAccessibleName(text());
        // The other language's text can differ in width, so the layout has to ask for the size
        // hint again.
        updateGeometry();
        update();
    }
    QWidget::changeEvent(event);
}

}  // namespace varnel
