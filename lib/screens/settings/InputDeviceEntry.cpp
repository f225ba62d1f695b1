/*
 * Draws one selectable line of a device list and turns a left click on it into a callback. The
 * chosen state is fixed at construction, so a changed choice needs a new entry. Only the hover
 * state changes later, and each change asks for a repaint, which picks the background from both
 * states.
 */
#include "screens/settings/InputDeviceEntry.h"

#include "screens/kit/KitColors.h"
#include "screens/kit/MaterialIcons.h"
#include "screens/settings/DeviceLevelBar.h"
#include "screens/theme/TextStyle.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

namespace varnel {

InputDeviceEntry::InputDeviceEntry(const QString& title, DeviceLevelBar* bar, bool checked, std::function<void()> onTap,
                                   QWidget* parent)
    : QWidget(parent), bar_(bar), checked_(checked), onTap_(std::move(onTap)) {
    setObjectName(QStringLiteral("input-device-entry"));
    setCursor(Qt::PointingHandCursor);
    auto* row = new QHBoxLayout(this);
    // The bar ends 24 px before the entry's right edge, the check mark in
    // that margin.
    row->setContentsMargins(16, 10, 0, 10);
    row->setSpacing(0);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(6);
    title_ = new QLabel(title, this);
    title_->setObjectName(QStringLiteral("input-device-entry-title"));
    title_->setFont(TextStyle::of(14, 500, Qt::white).font());
    title_->setStyleSheet(QStringLiteral("color: white; background: transparent;"));
    texts->addWidget(title_);
    if (bar_) {
        // The entry becomes the bar's parent and so deletes it; a null bar leaves the title alone
        // in the column.
        bar_->setParent(this);
        texts->addWidget(bar_);
    }
    row->addLayout(texts, 1);
    auto* mark = new QLabel(this);
    mark->setObjectName(QStringLiteral("input-device-check"));
    mark->setFixedWidth(24);
    mark->setAlignment(Qt::AlignCenter);
    mark->setStyleSheet(QStringLiteral("background: transparent;"));
    if (checked_) mark->setPixmap(MaterialIcons::pixmap(MaterialIcons::check, 18, kit::lightAccent(), devicePixelRatioF()));
    mark->setVisible(checked_);
    row->addWidget(mark, 0, Qt::AlignVCenter);
    // A hidden widget takes no room in a layout, so this gap stands in for the 24 px mark. Title
    // and bar thus have the same width in chosen and other entries.
    if (!checked_) row->addSpacing(24);
}

void InputDeviceEntry::paintEvent(QPaintEvent*) {
    if (!hovered_ && !checked_) return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    // Hover wins over the chosen state: 0.06 while hovered, chosen or not, and 0.03 for a chosen
    // entry without the pointer. An entry with neither has returned above and paints nothing.
    p.setBrush(kit::white(hovered_ ? 0.06 : 0.03));
    p.drawRoundedRect(QRectF(rect()), 12, 12);
}

void InputDeviceEntry::enterEvent(QEnterEvent* event) {
    QWidget::enterEvent(event);
    hovered_ = true;
    update();
}

void InputDeviceEntry::leaveEvent(QEvent* event) {
    QWidget::leaveEvent(event);
    hovered_ = false;
    update();
}

void InputDeviceEntry::mouseReleaseEvent(QMouseEvent* event) {
    QWidget::mouseReleaseEvent(event);
    // The widget that got the press also gets the release, even outside its bounds, so dragging
    // off the entry before letting go cancels the click. An empty callback is skipped.
    if (onTap_ && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) onTap_();
}

}  // namespace varnel
