#include "screens/kit/BackdropBlur.h"

#include "screens/kit/GaussianBlur.h"

#include <QPainter>
#include <QWidget>

namespace varnel {

namespace {

// Draws one widget's own painting (no children) for the part under the
// target rectangle, given in window coordinates: its background where it
// fills one on screen (a window, or autoFillBackground), then its paint.
void drawOwn(QPainter& painter, QWidget* w, const QRect& target, const QWidget* top) {
    const QPoint origin = w->mapTo(top, QPoint(0, 0));
    const QRect inWidget = target.translated(-origin).intersected(w->rect());
    if (inWidget.isEmpty()) return;
    painter.save();
    painter.translate(origin + inWidget.topLeft() - target.topLeft());
    if (w->isWindow() || w->autoFillBackground()) {
        painter.fillRect(QRect(QPoint(0, 0), inWidget.size()), w->palette().brush(w->backgroundRole()));
    }
    w->render(&painter, QPoint(0, 0), QRegion(inWidget), QWidget::RenderFlags());
    painter.restore();
}

// Draws a widget and its children for the part under the target rectangle.
void drawWhole(QPainter& painter, QWidget* w, const QRect& target, const QWidget* top) {
    const QPoint origin = w->mapTo(top, QPoint(0, 0));
    const QRect inWidget = target.translated(-origin).intersected(w->rect());
    if (inWidget.isEmpty()) return;
    painter.save();
    painter.translate(origin + inWidget.topLeft() - target.topLeft());
    if (w->autoFillBackground()) painter.fillRect(QRect(QPoint(0, 0), inWidget.size()), w->palette().brush(w->backgroundRole()));
    w->render(&painter, QPoint(0, 0), QRegion(inWidget), QWidget::DrawChildren);
    painter.restore();
}

}  // namespace

QImage BackdropBlur::capture(const QWidget* widget) {
    const qreal dpr = widget->devicePixelRatioF();
    QImage image((QSizeF(widget->size()) * dpr).toSize(), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(dpr);
    image.fill(Qt::transparent);
    const QWidget* top = widget->window();
    const QRect target(widget->mapTo(top, QPoint(0, 0)), widget->size());
    // The chain of ancestors from the window down to the widget.
    QList<QWidget*> chain;
    for (QWidget* w = const_cast<QWidget*>(widget); w; w = w->isWindow() ? nullptr : w->parentWidget()) chain.prepend(w);
    QPainter painter(&image);
    for (qsizetype i = 0; i + 1 < chain.size(); ++i) {
        QWidget* level = chain[i];
        QWidget* next = chain[i + 1];
        drawOwn(painter, level, target, top);
        // Siblings below the next link of the chain, in stacking order.
        for (QObject* o : level->children()) {
            if (o == next) break;
            auto* sibling = qobject_cast<QWidget*>(o);
            if (!sibling || sibling->isWindow() || !sibling->isVisible()) continue;
            drawWhole(painter, sibling, target, top);
        }
    }
    return image;
}

QImage BackdropBlur::blurred(const QWidget* widget, double sigma) {
    QImage backdrop = capture(widget);
    if (backdrop == backdrop_ && sigma == sigma_ && !blurred_.isNull()) return blurred_;
    backdrop_ = backdrop;
    sigma_ = sigma;
    blurred_ = GaussianBlur::apply(backdrop_, sigma * backdrop_.devicePixelRatio());
    ++blurs_;
    return blurred_;
}

void BackdropBlur::invalidate() {
    backdrop_ = QImage();
    blurred_ = QImage();
    sigma_ = -1;
}

}  // namespace varnel
