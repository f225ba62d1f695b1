/*
 * Builds the Back and Next row and returns plain pointers to its layout and buttons. Both buttons
 * start with empty text for the page to fill in, and the layout has no parent until the caller
 * adds it to its own.
 */
#include "screens/onboarding/OnboardingNavigationRow.h"

#include "screens/home/FlatTextButton.h"
#include "screens/kit/KitColors.h"
#include "screens/kit/PrimaryPillButton.h"
#include "screens/onboarding/OnboardingIcons.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

namespace varnel {

OnboardingNavigationRow OnboardingNavigationRow::make(std::function<void()> onBack, QWidget* parent) {
    OnboardingNavigationRow row{new QHBoxLayout, nullptr, nullptr};
    row.back = new FlatTextButton(QString(), [onBack = std::move(onBack)] {
        if (onBack) onBack();
    }, OnboardingIcons::arrowBack, parent);
    row.back->setColor(kit::secondaryText());
    // Level with the middle of the Next pill (its widget leaves room for the glow).
    auto* backColumn = new QVBoxLayout;
    // With a glow margin of 20 and a Back button 30 high, the top margin is 20 + 24 - 15 = 29,
    // which puts the button's middle at 44, 24 below the pill's top edge.
    backColumn->setContentsMargins(0, PrimaryPillButton::glowMargins().top() + 24 - row.back->sizeHint().height() / 2, 0, 0);
    backColumn->addWidget(row.back);
    backColumn->addStretch(1);
    row.layout->addLayout(backColumn);
    row.layout->addStretch(1);
    row.next = new PrimaryPillButton(QString(), nullptr, std::nullopt, false, parent);
    row.layout->addWidget(row.next);
    return row;
}

}  // namespace varnel
