/*
 * Lays out a title and an optional subtitle on the left and a trailing widget on the right. An
 * optional tap action turns the row into a button: it sets the hand cursor, allows the hover tint
 * and is called on a left release inside the row. Enter and leave events only flip hovered_ and
 * ask for a repaint, and paintEvent() decides whether to draw.
 */
#include "screens/settings/SettingsOptionRow.h"

#include "screens/kit/KitColors.h"
#include "screens/theme/TextStyle.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

namespace varnel {

SettingsOptionRow::SettingsOptionRow(const QString& title, const QString& subtitle, QWidget* trailing,
                                     std::function<void()> onTap, QWidget* parent)
    : QWidget(parent), onTap_(std::move(onTap)) {
    setObjectName(QStringLiteral("settings-option-row"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(16, 12, 16, 12);
    row->setSpacing(12);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    title_ = new QLabel(this);
    title_->setObjectName(QStringLiteral("settings-option-title"));
    title_->setWordWrap(true);
    title_->setFont(TextStyle::of(14, 500, Qt::white).font());
    title_->setStyleSheet(QStringLiteral("color: white; background: transparent;"));
    texts->addWidget(title_);
    subtitle_ = new QLabel(this);
    subtitle_->setObjectName(QStringLiteral("settings-option-subtitle"));
    subtitle_->setWordWrap(true);
    subtitle_->setFont(TextStyle::of(12, 400, kit::secondaryText()).font());
    subtitle_->setStyleSheet(QStringLiteral("color: #9CA3AF; background: transparent;"));
    texts->addWidget(subtitle_);
    // The stretch of 1 gives spare width to the texts, which pushes the trailing widget to the
    // right edge.
    row->addLayout(texts, 1);
    if (trailing) {
        // The row takes ownership of the control, which callers may create without a parent.
        trailing->setParent(this);
        row->addWidget(trailing, 0, Qt::AlignVCenter);
    }
    if (onTap_) setCursor(Qt::PointingHandCursor);
    setTexts(title, subtitle);
}

void SettingsOptionRow::setTexts(const QString& title, const QString& subtitle) {
    title_->setText(title);
    subtitle_->setText(subtitle);
    subtitle_->setVisible(!subtitle.isEmpty());
}

void SettingsOptionRow::paintEvent(QPaintEvent*) {
    if (!onTap_ || !hovered_) return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(kit::white(0.04));
    p.drawRoundedRect(QRectF(rect()), 12, 12);
}

void SettingsOptionRow::enterEvent(QEnterEvent* event) {
    QWidget::enterEvent(event);
    hovered_ = true;
    update();
}

void SettingsOptionRow::leaveEvent(QEvent* event) {
    QWidget::leaveEvent(event);
    hovered_ = false;
    update();
}

void SettingsOptionRow::mouseReleaseEvent(QMouseEvent* event) {
    QWidget::mouseReleaseEvent(event);
    // The mouse stays grabbed from press to release, so a press dragged off the row ends here too;
    // the rect check makes that drag cancel the tap.
    if (onTap_ && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) onTap_();
}

}  // namespace varnel
