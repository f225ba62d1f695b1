/*
 * Lays out one dictionary entry as a row and renders the icons it needs. The row keeps its own
 * copy of the entry and a callback; a click on its button just runs that callback, so removing the
 * entry and the row is left to the owner.
 */
#include "screens/editor/TermRow.h"

#include "screens/kit/KitColors.h"
#include "screens/kit/KitPainter.h"
#include "screens/kit/MaterialIcons.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QToolButton>

namespace varnel {

// Renders at twice the logical size, so size 16 gives a 32 by 32 pixmap that still reports 16 by
// 16 and stays sharp on dense screens.
QIcon materialIcon(char32_t icon, int size, const QColor& color) {
    QPixmap pm(size * 2, size * 2);
    pm.setDevicePixelRatio(2.0);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    MaterialIcons::paint(p, QRectF(0, 0, size, size), icon, size, color);
    // The painter must end before the icon takes the pixmap, as a pixmap should not be copied
    // while it is being painted on.
    p.end();
    return QIcon(pm);
}

TermRow::TermRow(const TermReplacement& entry, std::function<void()> onDelete, QWidget* parent)
    : QWidget(parent), entry_(entry) {
    setObjectName(QStringLiteral("term-row"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 8, 0, 8);
    row->setSpacing(0);
    auto* pattern = new QLabel(entry.pattern, this);
    pattern->setObjectName(QStringLiteral("term-pattern"));
    pattern->setStyleSheet(QStringLiteral("color: white; font-size: 14px; background: transparent;"));
    row->addWidget(pattern);
    row->addSpacing(8);
    auto* arrow = new QLabel(this);
    arrow->setPixmap(materialIcon(MaterialIcons::arrowForward, 16, kit::secondaryText()).pixmap(16, 16));
    row->addWidget(arrow);
    row->addSpacing(8);
    auto* replacement = new QLabel(entry.replacement, this);
    replacement->setObjectName(QStringLiteral("term-replacement"));
    replacement->setStyleSheet(QStringLiteral("color: white; font-size: 14px; font-weight: 500; background: transparent;"));
    // The stretch of 1 gives the replacement the spare width, which pushes the delete button to
    // the right edge.
    row->addWidget(replacement, 1);
    delete_ = new QToolButton(this);
    delete_->setObjectName(QStringLiteral("term-delete"));
    delete_->setIcon(materialIcon(MaterialIcons::close, 16, kit::secondaryText()));
    delete_->setIconSize(QSize(16, 16));
    delete_->setMinimumSize(24, 24);
    delete_->setAutoRaise(true);
    delete_->setCursor(Qt::PointingHandCursor);
    const QString tip = KitPainter::text(this, QStringLiteral("Delete"), QStringLiteral("Удалить"));
    delete_->setToolTip(tip);
    delete_->setAccessibleName(tip);
    delete_->setStyleSheet(QStringLiteral(
        "QToolButton { border: none; padding: 0; background: transparent; border-radius: 12px; }"
        "QToolButton:hover { background: rgba(255, 255, 255, 0.08); }"
        "QToolButton:focus { border: 1px solid #8AB4F8; }"));
    // The callback moves into the connection and lives as long as it does; an empty callback makes
    // the button do nothing.
    connect(delete_, &QToolButton::clicked, this, [onDelete = std::move(onDelete)] {
        if (onDelete) onDelete();
    });
    row->addWidget(delete_);
}

}  // namespace varnel
