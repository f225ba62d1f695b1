#pragma once

class QVBoxLayout;
class QWidget;

namespace varnel {

// The centred column of an onboarding page: at most maxWidth wide, 32 px
// from the sides and 24 px from the top and bottom of its host, which gets
// the row that centres it. The column's layout has no margins or spacing.
struct OnboardingColumn {
    QWidget* widget;
    QVBoxLayout* layout;

    static OnboardingColumn make(QWidget* host, int maxWidth);
};

}  // namespace varnel
