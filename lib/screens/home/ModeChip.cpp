/*
 * Draws one selectable chip and fades between its selected and unselected looks. setSelected
 * stamps the time of the change and asks for frames until the fade's end; paintEvent turns that
 * stamp into an amount from 0 to 1 through selectedProgress and mixes the shadow, fill and ink
 * with it. A tap runs the callback and leaves selected_ alone, so the look changes when the owner
 * calls setSelected.
 */
#include "screens/home/ModeChip.h"

#include "screens/kit/KitColors.h"
#include "screens/kit/KitPainter.h"
#include "screens/kit/MaterialIcons.h"
#include "screens/theme/BoxShadow.h"
#include "screens/theme/TextStyle.h"

#include <QPainter>
#include <algorithm>

namespace varnel {

namespace {
constexpr int kModeChipChangeMs = 200;
TextStyle modeChipLabelStyle(const QColor& c) { return TextStyle::of(13, 400, c); }
}  // namespace

ModeChip::ModeChip(char32_t icon, const QString& label, bool selected, std::function<void()> onTap, QWidget* parent)
    : KitControl(parent), icon_(icon), selected_(selected), onTap_(std::move(onTap)) {
    setHoverAnimation(200, std::nullopt);
    setLabel(label);
}

void ModeChip::setLabel(const QString& label) {
    label_ = label;
    setAccessibleName(label);
    updateGeometry();
    update();
}

void ModeChip::setSelected(bool selected) {
    if (selected == selected_) return;
    selected_ = selected;
    changeMs_ = clock().nowMs();
    animateUntil(changeMs_ + kModeChipChangeMs);
}

double ModeChip::selectedProgress() const {
    // The initial changeMs_ lies far in the past, so a new chip shows its end look at once. 50 ms
    // after a change t is 0.25, which gives 0.25 when selecting and 0.75 when deselecting.
    const double t = std::clamp(static_cast<double>(clock().nowMs() - changeMs_) / kModeChipChangeMs, 0.0, 1.0);
    return selected_ ? t : 1.0 - t;
}

QSize ModeChip::sizeHint() const {
    const QSizeF text = KitPainter::textSize(label_, modeChipLabelStyle(Qt::white));
    // The 44 px beside the text must match paintEvent, which starts the label at 32 and keeps 12
    // free on the right. Rounding up keeps fractions: a label of 40.3 px gives 84.3, so 85.
    return {static_cast<int>(std::ceil(12 + 14 + 6 + text.width() + 12)), static_cast<int>(std::ceil(6 + std::max(text.height(), 14.0) + 6))};
}

void ModeChip::activate() {
    KitControl::activate();
    if (onTap_) onTap_();
}

void ModeChip::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const double s = selectedProgress();
    // The bottom pixel is left free for the shadow, which is offset by 1.
    const QRectF shape = QRectF(rect()).adjusted(0, 0, 0, -1);
    if (s > 0) {
        KitPainter::drawShadow(p, shape, 6, BoxShadow{QColor(0, 0, 0, static_cast<int>(255 * 0.3 * s)), QPointF(0, 1), 3});
        p.setPen(Qt::NoPen);
        p.setBrush(kit::withAlpha(kit::barTrack(), s));
        p.drawRoundedRect(shape, 6, 6);
    }
    const QColor ink = kit::mix(kit::secondaryText(), kit::white(1.0), s);
    MaterialIcons::paint(p, QRectF(12, (shape.height() - 14) / 2, 14, 14), icon_, 14, ink);
    KitPainter::drawText(p, QRectF(12 + 14 + 6, 0, shape.width() - 32 - 12, shape.height()), Qt::AlignVCenter | Qt::AlignLeft,
                         label_, modeChipLabelStyle(ink));
    paintFocusRing(p, shape, 6);
}

}  // namespace varnel
