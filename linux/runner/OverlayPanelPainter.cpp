/*
 * Draws the pill from back to front on a cleared surface, starting with the background and ending
 * with the stop button. Child frames arrive with y growing upward inside the container, and
 * toSurface flips them, by way of containerRect, into the painter's downward y. Glows are
 * ready-made sprites that paintGlow stretches over the shape. The bars share one from the
 * constructor, while the stop button's is made on first use and kept until its key changes.
 */
#include "OverlayPanelPainter.h"

#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace varnel {

namespace {

constexpr int kGlowRings = 4;
// Four rings of 0.3 on top of each other let 0.7^4 = 0.24 of the background through, so
// kGlowCentre is about 0.76.
constexpr qreal kGlowRingShare = 0.3;
// The sprite's opacity in the middle, where all rings lie.
const qreal kGlowCentre = 1.0 - std::pow(1.0 - kGlowRingShare, kGlowRings);
constexpr int kGlowSpriteScale = 2;
constexpr qreal kBarGlowBlur = 6;

// A 64 by 32 image in a 16 by 16 box gets the scale min(0.25, 0.5) = 0.25 and becomes 16 by 8,
// with 4 free above and below. An empty image returns the box itself, which avoids dividing by
// zero.
QRectF aspectFit(const QSize& image, const QRectF& box) {
    if (image.isEmpty()) return box;
    const qreal scale = std::min(box.width() / image.width(), box.height() / image.height());
    const QSizeF size(image.width() * scale, image.height() * scale);
    return QRectF(box.x() + (box.width() - size.width()) / 2, box.y() + (box.height() - size.height()) / 2,
                  size.width(), size.height());
}

}  // namespace

OverlayPanelPainter::OverlayPanelPainter()
    : timerFont_(QStringLiteral("DejaVu Sans")), glyphFont_(QStringLiteral("DejaVu Sans")) {
    timerFont_.setPixelSize(11);
    timerFont_.setWeight(QFont::Medium);
    glyphFont_.setPixelSize(14);
    glyphFont_.setWeight(QFont::Normal);
    barGlow_ = glowSprite(QSizeF(2.5, 18), 1.25, kBarGlowBlur);
}

// On a surface 100 high, a frame at y 10 with height 40 gets its top at 100 - 10 - 40 = 50.
QRectF OverlayPanelPainter::containerRect(const OverlayPanelState& state, const QSizeF& surface) {
    const QRectF& f = state.container.frame;
    return QRectF(f.x(), surface.height() - f.y() - f.height(), f.width(), f.height());
}

// In that container, with its top at 50 and a height of 40, a child at y 5 with height 20 lands at
// 50 + 40 - 5 - 20 = 65.
QRectF OverlayPanelPainter::toSurface(const OverlayPanelState& state, const QRectF& childFrame,
                                      const QSizeF& surface) {
    const QRectF c = containerRect(state, surface);
    return QRectF(c.x() + childFrame.x(), c.y() + c.height() - childFrame.y() - childFrame.height(),
                  childFrame.width(), childFrame.height());
}

QImage OverlayPanelPainter::glowSprite(const QSizeF& shape, qreal radius, qreal blur) {
    // Widening rings of one share each: the middle reaches kGlowCentre, the
    // edge fades out. Drawn once; painting scales the sprite to the shape.
    const QSize size(static_cast<int>(std::ceil(shape.width() + 2 * blur)),
                     static_cast<int>(std::ceil(shape.height() + 2 * blur)));
    QImage sprite(size * kGlowSpriteScale, QImage::Format_ARGB32_Premultiplied);
    sprite.fill(Qt::transparent);
    QPainter p(&sprite);
    p.setRenderHint(QPainter::Antialiasing, true);
    p.scale(kGlowSpriteScale, kGlowSpriteScale);
    p.setPen(Qt::NoPen);
    QColor ring(255, 255, 255);
    ring.setAlphaF(static_cast<float>(kGlowRingShare));
    p.setBrush(ring);
    const QRectF body((size.width() - shape.width()) / 2, (size.height() - shape.height()) / 2, shape.width(),
                      shape.height());
    // With a blur of 6 the rings reach out by 6, 4.5, 3 and 1.5. The corner radius grows by the
    // same amount, which keeps the corners concentric.
    for (int k = kGlowRings; k >= 1; --k) {
        const qreal grow = blur * k / kGlowRings;
        p.drawRoundedRect(body.adjusted(-grow, -grow, grow, grow), radius + grow, radius + grow);
    }
    return sprite;
}

void OverlayPanelPainter::paintGlow(QPainter& painter, const QImage& sprite, const QRectF& rect, qreal blur,
                                    qreal opacity) const {
    if (opacity <= 0) return;
    const qreal before = painter.opacity();
    // The sprite's middle is only kGlowCentre opaque, so the wanted opacity is divided by it: 0.38
    // needs about 0.5. Anything above 0.76 is capped at 1. The painter's own opacity is multiplied
    // in, so a faded bar fades its glow too.
    painter.setOpacity(before * std::min(1.0, opacity / kGlowCentre));
    painter.drawImage(rect.adjusted(-blur, -blur, blur, blur), sprite);
    painter.setOpacity(before);
}

void OverlayPanelPainter::paint(QPainter& painter, const OverlayPanelState& s, const QSizeF& surface) const {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setRenderHint(QPainter::TextAntialiasing, true);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
    // Source mode replaces pixels, so the transparent fill wipes the surface; with SourceOver it
    // would change nothing.
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.fillRect(QRectF(QPointF(0, 0), surface), Qt::transparent);
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);

    // The pill: background, then its border drawn inside the edge.
    const QRectF pill = containerRect(s, surface);
    const qreal radius = std::min(s.container.cornerRadius, std::min(pill.width(), pill.height()) / 2);
    painter.setPen(Qt::NoPen);
    painter.setBrush(s.container.color);
    painter.drawRoundedRect(pill, radius, radius);
    if (s.container.borderWidth > 0) {
        const qreal half = s.container.borderWidth / 2;
        QPen pen(s.container.borderColor, s.container.borderWidth);
        painter.setPen(pen);
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(pill.adjusted(half, half, -half, -half), radius - half, radius - half);
        painter.setPen(Qt::NoPen);
    }

    painter.fillRect(toSurface(s, s.hairline.frame, surface), s.hairline.color);

    // The preview: the label stands on the bottom edge of its area, which
    // clips it, so a tall text loses its upper lines.
    if (s.transcriptClip.visible && s.transcriptLabel.visible && !s.transcript.isEmpty()) {
        const QRectF clip = toSurface(s, s.transcriptClip.frame, surface);
        const QRectF& l = s.transcriptLabel.frame;
        // A label 60 high at y 0 in an area 40 high starts 20 above the area's top, and those 20
        // are cut off.
        const QPointF origin(clip.x() + l.x(), clip.y() + clip.height() - l.y() - l.height());
        painter.save();
        painter.setClipRect(clip);
        s.transcript.layout().draw(&painter, origin);
        painter.restore();
    }

    if (s.cancelButton.visible) {
        painter.setFont(glyphFont_);
        painter.setPen(s.cancelButton.color);
        painter.drawText(toSurface(s, s.cancelButton.frame, surface), Qt::AlignCenter, s.cancelButton.text);
        painter.setPen(Qt::NoPen);
    }

    for (const OverlayImageElement* icon : {&s.targetIcon, &s.modeIcon}) {
        if (!icon->visible || icon->image.isNull()) continue;
        const QRectF box = toSurface(s, icon->frame, surface);
        const QRectF target = aspectFit(icon->image.size(), box);
        if (icon->cornerRadius > 0) {
            painter.save();
            QPainterPath clipPath;
            clipPath.addRoundedRect(box, icon->cornerRadius, icon->cornerRadius);
            painter.setClipPath(clipPath);
            painter.drawImage(target, icon->image);
            painter.restore();
        } else {
            painter.drawImage(target, icon->image);
        }
    }

    for (const OverlayBar& bar : s.bars) {
        if (!bar.visible || bar.opacity <= 0) continue;
        const QRectF r = toSurface(s, bar.frame, surface);
        // setOpacity replaces the earlier value, so opacities don't multiply from bar to bar. The
        // reset after the loop keeps the last bar from dimming the timer and the stop button.
        painter.setOpacity(bar.opacity);
        paintGlow(painter, barGlow_, r, kBarGlowBlur, bar.glowOpacity);
        painter.setBrush(bar.color);
        painter.drawRoundedRect(r, bar.cornerRadius, bar.cornerRadius);
    }
    painter.setOpacity(1.0);

    if (s.timerLabel.visible) {
        painter.setFont(timerFont_);
        painter.setPen(s.timerLabel.color);
        painter.drawText(toSurface(s, s.timerLabel.frame, surface), Qt::AlignCenter, s.timerLabel.text);
        painter.setPen(Qt::NoPen);
    }

    if (s.stopButton.visible) {
        const QRectF circle = toSurface(s, s.stopButton.frame, surface);
        const qreal r = s.stopButton.cornerRadius;
        // The QRectF serves as a key of four numbers here, not as a rectangle: width, glow radius,
        // corner radius and colour. Whatever else comes to shape the sprite must go into the key,
        // or an old glow stays in use.
        if (stopGlow_.isNull() || stopGlowFor_ != QRectF(circle.size().width(), s.stopButton.glowRadius, r,
                                                          s.stopButton.glowColor.rgba())) {
            stopGlow_ = glowSprite(circle.size(), r, s.stopButton.glowRadius);
            // Tinted once: white rings to the glow colour.
            QPainter tint(&stopGlow_);
            // SourceIn keeps the sprite's alpha and takes only the new colour. A QColor made from
            // a QRgb is opaque, so the glow's strength comes from glowOpacity alone.
            tint.setCompositionMode(QPainter::CompositionMode_SourceIn);
            tint.fillRect(stopGlow_.rect(), QColor(s.stopButton.glowColor.rgb()));
            stopGlowFor_ = QRectF(circle.size().width(), s.stopButton.glowRadius, r, s.stopButton.glowColor.rgba());
        }
        paintGlow(painter, stopGlow_, circle, s.stopButton.glowRadius, s.stopButton.glowOpacity);
        painter.setBrush(s.stopButton.color);
        painter.drawRoundedRect(circle, r, r);
        const QRectF& d = s.stopButton.dot.frame;
        const QRectF dot(circle.x() + d.x(), circle.y() + circle.height() - d.y() - d.height(), d.width(), d.height());
        painter.setBrush(s.stopButton.dot.color);
        painter.drawRoundedRect(dot, s.stopButton.dot.cornerRadius, s.stopButton.dot.cornerRadius);
    }
    painter.restore();
}

}  // namespace varnel
