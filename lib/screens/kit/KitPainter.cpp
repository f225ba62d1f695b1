/*
 * Draws rounded shadows from a cache of blurred images, and draws or measures text in a given
 * style. A shadow is rendered and blurred the first time its key is asked for and afterwards only
 * copied to the painter. The language test reads the widget's locale at each call.
 */
#include "screens/kit/KitPainter.h"

#include "screens/kit/GaussianBlur.h"

#include <QCache>
#include <QFontMetricsF>
#include <QLocale>
#include <QPainterPath>
#include <QWidget>

namespace varnel {

namespace {

struct ShadowImage {
    QImage image;
    QPointF origin;  // where the image's top-left goes, relative to the shape's top-left
};

// Holds what changes the rendered image: size, radius, colour with alpha, blur and pixel ratio.
// The offset is left out because it is applied only when the image is drawn.
QString shadowKey(const QSizeF& size, double radius, const BoxShadow& s, qreal dpr) {
    return QStringLiteral("%1x%2/%3/%4/%5/%6").arg(size.width()).arg(size.height()).arg(radius).arg(s.color.rgba()).arg(s.blur).arg(dpr);
}

}  // namespace

void KitPainter::drawShadow(QPainter& painter, const QRectF& shape, double radius, const BoxShadow& shadow) {
    if (shadow.color.alpha() == 0) return;
    static QCache<QString, ShadowImage> cache(64);
    const qreal dpr = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    const QString key = shadowKey(shape.size(), radius, shadow, dpr);
    ShadowImage* entry = cache.object(key);
    if (!entry) {
        const double sigma = shadow.blur / 2.0;
        // Three sigmas hold nearly all of the blur. With blur 30, sigma is 15 and the margin 45,
        // so a 100 by 40 shape needs 190 by 130, or 380 by 260 pixels at a ratio of 2.
        const double margin = std::ceil(sigma * 3);
        const QSizeF full(shape.width() + 2 * margin, shape.height() + 2 * margin);
        QImage image((full * dpr).toSize(), QImage::Format_ARGB32_Premultiplied);
        image.setDevicePixelRatio(dpr);
        image.fill(Qt::transparent);
        {
            // The inner scope ends this painter before the image is blurred.
            QPainter p(&image);
            p.setRenderHint(QPainter::Antialiasing);
            p.setPen(Qt::NoPen);
            p.setBrush(shadow.color);
            const QRectF r(margin, margin, shape.width(), shape.height());
            const double rr = std::min(radius, std::min(r.width(), r.height()) / 2);
            p.drawRoundedRect(r, rr, rr);
        }
        // The blur works in image pixels, so the logical sigma is multiplied by the ratio.
        image = GaussianBlur::apply(image, sigma * dpr);
        image.setDevicePixelRatio(dpr);
        entry = new ShadowImage{image, QPointF(-margin, -margin)};
        // The cache owns the entry from here on. Each costs 1 of 64, so this insertion cannot
        // evict the entry used below.
        cache.insert(key, entry);
    }
    painter.drawImage(shape.topLeft() + entry->origin + shadow.offset, entry->image);
}

void KitPainter::drawText(QPainter& painter, const QRectF& rect, int flags, const QString& text, const TextStyle& style) {
    painter.save();
    painter.setFont(style.font());
    painter.setPen(style.color);
    painter.drawText(rect, flags, text);
    painter.restore();
}

QSizeF KitPainter::textSize(const QString& text, const TextStyle& style) {
    // The height is that of the font, so an empty text has no width but still a full line's
    // height.
    const QFontMetricsF metrics(style.font());
    return {metrics.horizontalAdvance(text), metrics.height()};
}

// A null widget counts as not Russian and so gets the English text.
bool KitPainter::isRussian(const QWidget* widget) { return widget && widget->locale().language() == QLocale::Russian; }

}  // namespace varnel
