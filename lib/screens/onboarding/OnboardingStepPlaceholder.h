#pragma once

#include "core/enums/Enums.h"
#include "screens/onboarding/OnboardingPageContext.h"

#include <QWidget>

class QLabel;

namespace varnel {

class FlatTextButton;
class PrimaryPillButton;

// The page of a step whose own page is not built yet (migration, engines
// and models, summary): the step's title, one line, and Back / Next
// calling the frame's handlers (the summary's Next completes the
// onboarding).
class OnboardingStepPlaceholder : public QWidget {
    Q_OBJECT
public:
    OnboardingStepPlaceholder(OnboardingStep step, OnboardingPageContext context, QWidget* parent = nullptr);

    OnboardingStep step() const { return step_; }
    PrimaryPillButton* nextButton() const { return next_; }
    FlatTextButton* backButton() const { return back_; }

protected:
    void changeEvent(QEvent* event) override;

private:
    void applyTexts();

    OnboardingStep step_;
    OnboardingPageContext context_;
    QLabel* title_;
    QLabel* text_;
    FlatTextButton* back_;
    PrimaryPillButton* next_;
};

}  // namespace varnel
