/*
 * Stacks a caption and one row for each value of the policy enum, in enum order. A tap is logged
 * and passed to onSelect but does not move the mark: the owner confirms the choice by calling
 * setCurrent(). Rows are found by their policy, not by index.
 */
#include "screens/settings/MemoryModeSelector.h"

#include "core/AppLog.h"
#include "screens/kit/KitPainter.h"
#include "screens/settings/MemoryModeOption.h"
#include "screens/theme/TextStyle.h"

#include <QEvent>
#include <QLabel>
#include <QVBoxLayout>

namespace varnel {

MemoryModeSelector::MemoryModeSelector(std::function<void(LlmMemoryPolicy)> onSelect, QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("memory-mode-selector"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 10, 0, 6);
    column->setSpacing(0);
    caption_ = new QLabel(this);
    caption_->setContentsMargins(16, 0, 16, 4);
    caption_->setFont(TextStyle::of(13, 600, Qt::white).font());
    caption_->setStyleSheet(QStringLiteral("color: rgba(255,255,255,0.75); background: transparent;"));
    column->addWidget(caption_);
    for (LlmMemoryPolicy policy : enumValues<LlmMemoryPolicy>()) {
        // Each row's callback holds its own copy of onSelect, since the constructor's parameter is
        // gone by the time of a tap.
        auto* option = new MemoryModeOption(policy, [onSelect](LlmMemoryPolicy chosen) {
            AppLog::debugPrint(QStringLiteral("[ui-settings] user selected policy: ") + enumName(chosen));
            if (onSelect) onSelect(chosen);
        }, this);
        options_.append(option);
        column->addWidget(option);
    }
    caption_->setText(KitPainter::text(this, QStringLiteral("Memory mode"), QStringLiteral("Режим работы с памятью")));
}

void MemoryModeSelector::setCurrent(LlmMemoryPolicy policy) {
    // Goes through all rows, so the old mark is cleared in the same pass that sets the new one.
    for (MemoryModeOption* o : options_) o->setSelected(o->policy() == policy);
}

MemoryModeOption* MemoryModeSelector::option(LlmMemoryPolicy policy) const {
    for (MemoryModeOption* o : options_) {
        if (o->policy() == policy) return o;
    }
    return nullptr;
}

void MemoryModeSelector::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LocaleChange) {
        // Only the caption is set here; each row handles the locale change in its own
        // changeEvent().
        caption_->setText(KitPainter::text(this, QStringLiteral("Memory mode"), QStringLiteral("Режим работы с памятью")));
    }
}

}  // namespace varnel
