/*
 * Shows a term count and a token estimate in one row, with an icon that appears when the estimate
 * is too high. The constructor builds the widgets once; after that setValues stores new numbers
 * and refresh rewrites texts, colour and icon from them. The stored numbers are the single source,
 * so a locale change can redraw in the new language without asking the caller again.
 */
#include "screens/editor/TermDictionarySummary.h"

#include "core/l10n/AppLocalizations.h"
#include "screens/kit/KitColors.h"
#include "screens/kit/KitPainter.h"
#include "screens/kit/MaterialIcons.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>

namespace varnel {

TermDictionarySummary::TermDictionarySummary(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("term-dictionary-summary"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    count_ = new QLabel(this);
    count_->setObjectName(QStringLiteral("term-count"));
    count_->setStyleSheet(QStringLiteral("color: white; font-size: 13px; font-weight: 500; background: transparent;"));
    row->addWidget(count_);
    row->addSpacing(12);
    tokens_ = new QLabel(this);
    tokens_->setObjectName(QStringLiteral("term-tokens"));
    row->addWidget(tokens_);
    row->addSpacing(6);
    warning_ = new QLabel(this);
    warning_->setObjectName(QStringLiteral("term-tokens-warning"));
    // 28 device pixels at a ratio of 2 give a 14 by 14 logical icon, sharp on dense screens. The
    // ratio is set before painting, so the painter's coordinates are logical ones.
    QPixmap pm(28, 28);
    pm.setDevicePixelRatio(2.0);
    pm.fill(Qt::transparent);
    {
        // The inner block ends the painter before the label takes the pixmap.
        QPainter p(&pm);
        MaterialIcons::paint(p, QRectF(0, 0, 14, 14), MaterialIcons::warning, 14, kit::amber());
    }
    warning_->setPixmap(pm);
    warning_->setFixedSize(14, 14);
    row->addWidget(warning_);
    row->addStretch();
    refresh();
}

void TermDictionarySummary::setValues(int count, int tokens) {
    countValue_ = count;
    tokensValue_ = tokens;
    refresh();
}

void TermDictionarySummary::refresh() {
    // The budget itself still fits: 90 stays grey, 91 turns amber and shows the icon.
    const bool over = isOverBudget();
    count_->setText(AppLocalizations::forLocale(KitPainter::isRussian(this) ? QStringLiteral("ru") : QStringLiteral("en"))
                        .termCount(countValue_));
    tokens_->setText(QStringLiteral("~%1 / %2").arg(tokensValue_).arg(kBudget) +
                     KitPainter::text(this, QStringLiteral(" prompt tokens"), QStringLiteral(" токенов подсказки")));
    tokens_->setStyleSheet(QStringLiteral("font-size: 12px; background: transparent; color: %1;")
                               .arg(over ? QStringLiteral("#FFB340") : QStringLiteral("#9CA3AF")));
    warning_->setVisible(over);
}

void TermDictionarySummary::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LocaleChange) refresh();
}

}  // namespace varnel
