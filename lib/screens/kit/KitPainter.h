#pragma once

#include "screens/theme/BoxShadow.h"
#include "screens/theme/TextStyle.h"

#include <QPainter>
#include <QRectF>

class QWidget;

namespace varnel {

// Drawing shared by the kit's controls: blurred drop shadows of rounded
// shapes, texts in a style, and the English or Russian form of a built-in
// text by the widget's language (the frame's locale, which every screen
// inherits).
class KitPainter {
public:
    // The shadow of a rounded rectangle (blur as a radius, sigma = blur / 2).
    static void drawShadow(QPainter& painter, const QRectF& shape, double radius, const BoxShadow& shadow);
    static void drawText(QPainter& painter, const QRectF& rect, int flags, const QString& text, const TextStyle& style);
    static QSizeF textSize(const QString& text, const TextStyle& style);
    // The pill radius of a shape: half its height.
    static double pillRadius(const QRectF& shape) { return shape.height() / 2; }

    static bool isRussian(const QWidget* widget);
    static QString text(const QWidget* widget, const QString& english, const QString& russian) {
        return isRussian(widget) ? russian : english;
    }
};

}  // namespace varnel
