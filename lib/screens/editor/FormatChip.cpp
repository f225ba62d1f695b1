/*
 * Draws a small clickable chip by hand and runs a callback when activated. KitControl supplies the
 * hover progress and the activation; colour() turns that progress into one colour, which
 * paintEvent() uses for icon, label and, fainter, outline.
 */
#include "screens/editor/FormatChip.h"

#include "screens/kit/KitColors.h"
#include "screens/kit/KitPainter.h"
#include "screens/kit/MaterialIcons.h"

#include <QEvent>
#include <QPainter>

namespace varnel {

namespace {
TextStyle chipText(const QColor& c) { return TextStyle::of(12, 400, c); }
}  // namespace

FormatChip::FormatChip(std::function<void()> onTap, QWidget* parent) : KitControl(parent), onTap_(std::move(onTap)) {
    setObjectName(QStringLiteral("format-chip"));
    setHoverAnimation(200, std::nullopt);
    setAccessibleName(text());
}

QString FormatChip::text() const { return KitPainter::text(this, QStringLiteral("Format"), QStringLiteral("Форматировать")); }

QSize FormatChip::sizeHint() const {
    const QSizeF t = KitPainter::textSize(text(), chipText(Qt::white));
    // Left padding 10, icon 13, gap 4, label, right padding 10. A label 40.2 wide and 15 high
    // gives 77.2 by 23, rounded up to 78 by 23 so the text is not cut.
    return {static_cast<int>(std::ceil(10 + 13 + 4 + t.width() + 10)), static_cast<int>(std::ceil(std::max(13.0, t.height()) + 8))};
}

QColor FormatChip::colour() const { return kit::mix(kit::white(0.30), kit::lightAccent(), hoverProgress()); }

void FormatChip::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor c = colour();
    // Half a pixel inwards, so the 1 px outline falls on whole pixels and is not clipped.
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    p.setPen(QPen(kit::withAlpha(c, c.alphaF() * 0.3), 1));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(r, 6, 6);
    MaterialIcons::paint(p, QRectF(10, (height() - 13) / 2.0, 13, 13), MaterialIcons::autoFixHigh, 13, c);
    // The label starts at 27 (10 + 13 + 4) and leaves 10 on the right, matching sizeHint().
    KitPainter::drawText(p, QRectF(27, 0, width() - 37, height()), Qt::AlignVCenter | Qt::AlignLeft, text(), chipText(c));
    paintFocusRing(p, r, 6);
}

void FormatChip::activate() {
    if (onTap_) onTap_();
}

void FormatChip::changeEvent(QEvent* event) {
    KitControl::changeEvent(event);
    if (event->type() == QEvent::LocaleChange) {
        setAccessibleName(text());
        updateGeometry();
        update();
    }
}

}  // namespace varnel
