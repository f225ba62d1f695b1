/*
 * Lays out one chip for each offered mode and keeps the selection in step with the current mode.
 * The chips_ list follows the order of offeredModes(), and setState and retranslate pair the two
 * by index. A tap passes the chip's mode to onSelect_ without touching current_; the selection
 * moves when setState is called.
 */
#include "screens/home/ModeChips.h"

#include "core/l10n/AppLocalizations.h"
#include "llm/ProcessingModeLabel.h"
#include "screens/home/ModeChip.h"
#include "screens/kit/KitColors.h"
#include "screens/kit/KitPainter.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QPainter>

namespace varnel {

const QList<ProcessingMode>& ModeChips::offeredModes() {
    static const QList<ProcessingMode> modes{ProcessingMode::dictation, ProcessingMode::note, ProcessingMode::message,
                                             ProcessingMode::planning};
    return modes;
}

char32_t ModeChips::iconOf(ProcessingMode mode) {
    switch (mode) {
    case ProcessingMode::dictation: return 0xE029;             // mic
    case ProcessingMode::note: return 0xE745;                  // edit_note
    case ProcessingMode::message: return 0xE0CB;               // chat_bubble_outline
    case ProcessingMode::planning: return 0xE6B1;              // checklist
    case ProcessingMode::rescore: return 0xE8CE;               // spellcheck
    case ProcessingMode::meetingSummaryMap:
    case ProcessingMode::meetingSummaryReduce: return 0xE873;  // summarize
    }
    // Reached only by a value outside the cases above. The switch has no default, so a compiler
    // can warn when a new mode lacks an icon.
    return 0xE029;
}

ModeChips::ModeChips(ProcessingMode current, std::function<void(ProcessingMode)> onSelect, bool visible, QWidget* parent)
    : QWidget(parent), current_(current), onSelect_(std::move(onSelect)), visible_(visible) {
    setObjectName(QStringLiteral("mode-chips"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(3, 3, 3, 3);
    row->setSpacing(0);
    for (ProcessingMode mode : offeredModes()) {
        // The label stays empty until retranslate() below fills it in. The chip is a child of this
        // widget and is deleted with it, so the captured pointer does not outlive its target.
        auto* chip = new ModeChip(iconOf(mode), QString(), mode == current_, [this, mode] {
            if (onSelect_) onSelect_(mode);
        }, this);
        chip->setObjectName(QStringLiteral("mode-chip-") + enumName(mode));
        row->addWidget(chip);
        chips_ << chip;
    }
    retranslate();
    setVisible(visible_);
}

void ModeChips::setState(ProcessingMode current, bool visible) {
    current_ = current;
    // setSelected ignores an unchanged value, so just the chips whose state differs start a fade.
    for (int i = 0; i < chips_.size(); ++i) chips_[i]->setSelected(offeredModes().at(i) == current_);
    if (visible != visible_) {
        visible_ = visible;
        setVisible(visible_);
    }
}

void ModeChips::retranslate() {
    const auto& l10n = AppLocalizations::forLocale(KitPainter::isRussian(this) ? QStringLiteral("ru") : QStringLiteral("en"));
    // Labels differ in width between languages; setLabel calls updateGeometry, so the row is laid
    // out again.
    for (int i = 0; i < chips_.size(); ++i) chips_[i]->setLabel(ProcessingModeLabel::of(offeredModes().at(i), l10n));
}

void ModeChips::changeEvent(QEvent* event) {
    if (event->type() == QEvent::LocaleChange || event->type() == QEvent::LanguageChange) retranslate();
    QWidget::changeEvent(event);
}

void ModeChips::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(kit::surface());
    p.drawRoundedRect(QRectF(rect()), 8, 8);
}

}  // namespace varnel
