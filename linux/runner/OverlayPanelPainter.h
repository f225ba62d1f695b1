#pragma once

#include "OverlayPanelState.h"

#include <QFont>
#include <QImage>
#include <QRectF>

class QPainter;

namespace varnel {

// Paints the pill from its state in floating point, antialiased, into a
// surface of the given size (the window's). It keeps its fonts, so one
// painter serves every repaint without allocating per frame for them.
class OverlayPanelPainter {
public:
    OverlayPanelPainter();

    void paint(QPainter& painter, const OverlayPanelState& state, const QSizeF& surface) const;

    // Where an element of the container lands on the surface (y down).
    static QRectF toSurface(const OverlayPanelState& state, const QRectF& childFrame, const QSizeF& surface);
    // The container's own rectangle on the surface.
    static QRectF containerRect(const OverlayPanelState& state, const QSizeF& surface);

private:
    // A soft glow around a rounded shape, drawn once into an image.
    static QImage glowSprite(const QSizeF& shape, qreal radius, qreal blur);
    void paintGlow(QPainter& painter, const QImage& sprite, const QRectF& rect, qreal blur, qreal opacity) const;

    QFont timerFont_;
    QFont glyphFont_;
    QImage barGlow_;
    // The stop button's glow, made for the button's size and colour.
    mutable QImage stopGlow_;
    mutable QRectF stopGlowFor_;
};

}  // namespace varnel
