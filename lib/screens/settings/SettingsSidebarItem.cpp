/*
 * Draws one sidebar entry, animates its highlight and passes a tap on to the handler. Two progress
 * values drive the painting: hover, which comes from KitControl, and highlight, run by a
 * ClockTween that asks for a repaint at each step. A tap does not change the highlight; that comes
 * in through setState().
 */
#include "screens/settings/SettingsSidebarItem.h"

#include "screens/CubicCurve.h"
#include "screens/kit/KitColors.h"
#include "screens/kit/KitPainter.h"
#include "screens/kit/MaterialIcons.h"
#include "screens/settings/ClockTween.h"
#include "screens/settings/HoverTooltip.h"
#include "screens/theme/TextStyle.h"

#include <QPainter>
#include <QToolTip>

namespace varnel {

SettingsSidebarItem::SettingsSidebarItem(char32_t icon, const QString& label, bool highlighted, bool collapsed,
                                         std::function<void()> onTap, UiClock& clock, QWidget* parent)
    : KitControl(parent), icon_(icon), label_(label), highlighted_(highlighted), collapsed_(collapsed),
      onTap_(std::move(onTap)) {
    setClock(clock);
    setObjectName(QStringLiteral("settings-sidebar-item"));
    setAccessibleName(label);
    setFixedHeight(38);
    highlight_ = new ClockTween(clock, [this](double) { QWidget::update(); }, this);
    highlight_->jumpTo(highlighted ? 1.0 : 0.0);
    tooltip_ = new HoverTooltip(this, [this] { return tooltipText(); });
}

double SettingsSidebarItem::highlightProgress() const { return highlight_->value(); }

QSize SettingsSidebarItem::sizeHint() const { return QSize(collapsed_ ? 48 : 240, 38); }

void SettingsSidebarItem::setState(const QString& label, bool highlighted, bool collapsed) {
    if (label != label_) {
        label_ = label;
        setAccessibleName(label);
    }
    if (highlighted != highlighted_) {
        highlighted_ = highlighted;
        // Starts from the value reached so far, so a highlight taken away halfway fades from there
        // instead of flashing to full first.
        highlight_->start(highlight_->value(), highlighted ? 1.0 : 0.0, kAnimationMs, CubicCurve::emphasizedEaseOut);
    }
    if (collapsed != collapsed_) {
        collapsed_ = collapsed;
        // The label is about to be drawn in the entry itself, so a tooltip still open from the
        // collapsed state is closed.
        if (!collapsed_) QToolTip::hideText();
        updateGeometry();
    }
    QWidget::update();
}

void SettingsSidebarItem::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const double h = highlightProgress();
    // Inset by half a pixel so that the one-pixel border lies on whole pixels and stays sharp.
    const QRectF shape = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const QColor accent = kit::lightAccent();
    if (h > 0.001 || hoverProgress() > 0.001) {
        // At h = 0 the fill is only the hover tint, up to 4 % white; at h = 1 it is the accent at
        // 12 %, whatever the hover. The border fades in with h.
        p.setBrush(kit::mix(kit::white(0.04 * hoverProgress()), kit::withAlpha(accent, 0.12), h));
        p.setPen(h > 0.001 ? QPen(kit::withAlpha(accent, 0.35 * h), 1) : Qt::NoPen);
        p.drawRoundedRect(shape, 10, 10);
    }
    const QColor color = kit::mix(kit::secondaryText(), accent, h);
    if (collapsed_) {
        MaterialIcons::paint(p, QRectF(rect()), icon_, 20, color);
    } else {
        MaterialIcons::paint(p, QRectF(12, 0, 24, height()), icon_, 20, color);
        // The text starts 10 px after the icon box (12 + 24 + 10 = 46) and leaves 10 px at the
        // right, hence width minus 56: a 240 px entry has 184 px for its label.
        const QRectF text(46, 0, width() - 56, height());
        const QString shown = fontMetrics().elidedText(label_, Qt::ElideRight, int(text.width()));
        KitPainter::drawText(p, text, Qt::AlignVCenter | Qt::AlignLeft, shown, TextStyle::of(14, h > 0.5 ? 600 : 500, color));
    }
    paintFocusRing(p, rect(), 10);
}

void SettingsSidebarItem::enterEvent(QEnterEvent* event) {
    KitControl::enterEvent(event);
    tooltip_->entered();
}

void SettingsSidebarItem::leaveEvent(QEvent* event) {
    KitControl::leaveEvent(event);
    tooltip_->left();
}

void SettingsSidebarItem::activate() {
    KitControl::activate();
    if (onTap_) onTap_();
}

}  // namespace varnel
