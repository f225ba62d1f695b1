/*
 * Puts Back at the left and Get started at the right of one row and forwards their presses to two
 * callbacks given at construction. Both buttons are created without a label, and applyTexts fills
 * them in at the end of the constructor and again on a language switch.
 */
#include "screens/onboarding/SummaryActions.h"

#include "screens/kit/KitPainter.h"
#include "screens/kit/PrimaryPillButton.h"
#include "screens/kit/SecondaryPillButton.h"
#include "screens/onboarding/OnboardingIcons.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QVBoxLayout>

namespace varnel {

SummaryActions::SummaryActions(std::function<void()> onBack, std::function<void()> onStart, QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("summary-actions"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    // The callback moves into the button's closure. Calling an empty std::function throws, hence
    // the check before it.
    back_ = new SecondaryPillButton(QString(), [onBack = std::move(onBack)] {
        if (onBack) onBack();
    }, std::nullopt, this);
    back_->setObjectName(QStringLiteral("summary-back"));
    // Level with the filled pill, whose widget leaves room for its glow.
    auto* backColumn = new QVBoxLayout;
    // Sets the centre of Back 24 px below the glow margin: with a glow of 12 and a button 48 high
    // the margin is 12 + 24 - 24 = 12, with one 40 high it is 16.
    backColumn->setContentsMargins(0, PrimaryPillButton::glowMargins().top() + 24 - back_->sizeHint().height() / 2, 0, 0);
    backColumn->addWidget(back_);
    backColumn->addStretch(1);
    row->addLayout(backColumn);
    row->addStretch(1);
    start_ = new PrimaryPillButton(QString(), [onStart = std::move(onStart)] {
        if (onStart) onStart();
    }, OnboardingIcons::rocket, false, this);
    start_->setObjectName(QStringLiteral("summary-start"));
    row->addWidget(start_);
    // Focus given to this row goes to the start button.
    setFocusProxy(start_);
    applyTexts();
}

void SummaryActions::applyTexts() {
    back_->setLabel(KitPainter::text(this, QStringLiteral("Back"), QStringLiteral("Назад")));
    start_->setLabel(KitPainter::text(this, QStringLiteral("Get started"), QStringLiteral("Начать работу")));
}

void SummaryActions::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LanguageChange || event->type() == QEvent::LocaleChange) applyTexts();
}

}  // namespace varnel
