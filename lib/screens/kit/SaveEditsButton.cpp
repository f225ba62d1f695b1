/*
 * Paints a small outlined save button and runs its callback on activation. One ink colour, blended
 * by the hover progress, is used for outline, icon and label, so they change together. The label
 * is looked up through text() each time it is measured or painted, so no translated string is
 * stored.
 */
#include "screens/kit/SaveEditsButton.h"

#include "screens/kit/KitColors.h"
#include "screens/kit/KitPainter.h"
#include "screens/kit/MaterialIcons.h"

#include <QEvent>
#include <QPainter>

namespace varnel {

namespace {
TextStyle saveLabelStyle(const QColor& c) { return TextStyle::of(12, 400, c); }
}  // namespace

SaveEditsButton::SaveEditsButton(std::function<void()> onTap, QWidget* parent) : KitControl(parent), onTap_(std::move(onTap)) {
    setObjectName(QStringLiteral("save-edits-button"));
    setHoverAnimation(200, std::nullopt);
    setAccessibleName(text());
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QString SaveEditsButton::text() const { return KitPainter::text(this, QStringLiteral("Save"), QStringLiteral("Сохранить")); }

QSize SaveEditsButton::sizeHint() const {
    const QSizeF t = KitPainter::textSize(text(), saveLabelStyle(Qt::white));
    // Padding, icon and gap take 38 px, so a label 30 px wide gives 68; the height follows the
    // taller of icon and label.
    return QSize(static_cast<int>(std::ceil(10 + 13 + 5 + t.width() + 10)), static_cast<int>(std::ceil(4 + std::max(13.0, t.height()) + 4)));
}

void SaveEditsButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor ink = kit::mix(kit::tertiaryText(), kit::lightAccent(), hoverProgress());
    // The half-pixel inset puts the 1 px outline on pixel centres and keeps it inside the widget.
    const QRectF shape = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    // The outline scales the ink's own opacity instead of replacing it: ink at 30 % gives an
    // outline at 9 %, so it stays fainter than the text.
    painter.setPen(QPen(kit::withAlpha(ink, ink.alphaF() * 0.30), 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(shape, 6, 6);
    MaterialIcons::paint(painter, QRectF(10, (height() - 13) / 2.0, 13, 13), MaterialIcons::save, 13, ink);
    KitPainter::drawText(painter, QRectF(10 + 13 + 5, 0, width(), height()), Qt::AlignVCenter | Qt::AlignLeft, text(),
                         saveLabelStyle(ink));
    paintFocusRing(painter, rect(), 6);
}

void SaveEditsButton::activate() {
    // The shared activation runs before the callback, and an empty callback is skipped because
    // calling it would throw.
    KitControl::activate();
    if (onTap_) onTap_();
}

void SaveEditsButton::changeEvent(QEvent* event) {
    // The new label may have another width, so the layout must ask for the hint again, and the
    // accessible name, being a stored copy, has to be set anew.
    if (event->type() == QEvent::LocaleChange) {
        setAccessibleName(text());
        updateGeometry();
        update();
    }
    KitControl::changeEvent(event);
}

}  // namespace varnel
