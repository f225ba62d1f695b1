/*
 * Shows a control's tooltip after a delayed check, which a newer enter or a leave cancels.
 */
#include "screens/settings/HoverTooltip.h"

#include "screens/kit/KitControl.h"

#include <QFuture>
#include <QToolTip>

namespace varnel {

HoverTooltip::HoverTooltip(KitControl* owner, std::function<QString()> text)
    : QObject(owner), owner_(owner), text_(std::move(text)) {}

void HoverTooltip::entered() {
    // Leaving and entering again within the delay outdates the first wait, so the full delay
    // counts from the latest entry.
    const quint64 generation = ++generation_;
    owner_->clock().after(kDelayMs).then(this, [this, generation] {
        if (generation != generation_ || !owner_->isHovered()) return;
        // Asked for only now, so the text is current when shown.
        const QString text = text_();
        // The middle of the right edge: (120, 20) for a 120 by 40 control.
        if (!text.isEmpty()) QToolTip::showText(owner_->mapToGlobal(QPoint(owner_->width(), owner_->height() / 2)), text, owner_);
    });
}

void HoverTooltip::left() {
    ++generation_;
    QToolTip::hideText();
}

}  // namespace varnel
