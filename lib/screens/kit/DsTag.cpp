/*
 * Paints a small labelled chip and, when it was given an action, runs it on activation. sizeHint
 * and paintEvent repeat the same paddings, icon size and gap, so a change to one must be made in
 * the other or the label no longer fits.
 */
#include "screens/kit/DsTag.h"

#include "screens/kit/KitColors.h"
#include "screens/kit/KitPainter.h"
#include "screens/kit/MaterialIcons.h"

#include <QPainter>

namespace varnel {

namespace {
// Used for both measuring and drawing, which keeps the hinted width true to the painted text.
TextStyle tagTextStyle(const QColor& c) { return TextStyle::of(11, 400, c, 1.35); }
}  // namespace

DsTag::DsTag(const QString& label, DsTagTone tone, std::optional<char32_t> icon, std::function<void()> onTap,
             const QString& tooltip, QWidget* parent)
    : KitControl(parent), label_(label), tone_(tone), icon_(icon), onTap_(std::move(onTap)) {
    setObjectName(QStringLiteral("ds-tag"));
    // A tag without an action is not interactive.
    setInteractive(static_cast<bool>(onTap_));
    setAccessibleName(label);
    if (!tooltip.isEmpty()) setToolTip(tooltip);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QColor DsTag::toneColor(DsTagTone tone) {
    switch (tone) {
        case DsTagTone::blue: return kit::lightAccent();
        case DsTagTone::violet: return kit::violet();
        case DsTagTone::amber: return kit::amber();
        case DsTagTone::green: return kit::success();
        case DsTagTone::red: return kit::danger();
        case DsTagTone::neutral: break;
    }
    // Neutral breaks out of the switch to this colour. With no default case, compilers can warn
    // when a tone is added but not handled.
    return kit::secondaryText();
}

QSize DsTag::sizeHint() const {
    // The colour has no effect on the measurement. A text 30.2 px wide gives 8 + 30.2 + 8, rounded
    // up to 47, or 63 with the 16 px for icon and gap.
    const QSizeF text = KitPainter::textSize(label_, tagTextStyle(Qt::white));
    const double icon = icon_ ? 12 + 4 : 0;
    return QSize(static_cast<int>(std::ceil(8 + icon + text.width() + 8)),
                 static_cast<int>(std::ceil(4 + std::max(text.height(), icon_ ? 12.0 : 0.0) + 4)));
}

void DsTag::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor tone = toneColor(tone_);
    const bool neutral = tone_ == DsTagTone::neutral;
    const QColor fill = neutral ? kit::white(0.05) : kit::withAlpha(tone, 0.10);
    const QColor outline = neutral ? kit::hairline() : kit::withAlpha(tone, 0.20);
    const QRectF shape = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.setPen(QPen(outline, 1));
    painter.setBrush(fill);
    painter.drawRoundedRect(shape, 6, 6);
    // The pressed tint lies over the fill but under icon and label, which keep their full colour.
    if (isPressed()) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(kit::white(0.08));
        painter.drawRoundedRect(shape, 6, 6);
    }
    double x = 8;
    if (icon_) {
        MaterialIcons::paint(painter, QRectF(x, (height() - 12) / 2.0, 12, 12), *icon_, 12, tone);
        x += 12 + 4;
    }
    // The text area is one pixel wider than the right padding would leave, a little slack for the
    // label.
    KitPainter::drawText(painter, QRectF(x, 0, width() - x - 8 + 1, height()), Qt::AlignVCenter | Qt::AlignLeft, label_,
                         tagTextStyle(tone));
    paintFocusRing(painter, rect(), 6);
}

void DsTag::activate() {
    KitControl::activate();
    if (onTap_) onTap_();
}

}  // namespace varnel
