#pragma once

#include <functional>

class QHBoxLayout;
class QWidget;

namespace varnel {

class FlatTextButton;
class PrimaryPillButton;

// The bottom row of an onboarding page: "Back" (a grey text button calling
// the back handler) at the left, level with the middle of the filled "Next"
// pill at the right. Next starts without an action: the page sets it.
struct OnboardingNavigationRow {
    QHBoxLayout* layout;
    FlatTextButton* back;
    PrimaryPillButton* next;

    static OnboardingNavigationRow make(std::function<void()> onBack, QWidget* parent);
};

}  // namespace varnel
