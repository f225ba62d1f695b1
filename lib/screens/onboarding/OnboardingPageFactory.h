#pragma once

#include "core/enums/Enums.h"
#include "screens/onboarding/OnboardingPageContext.h"

class QWidget;

namespace varnel {

// The page of each visible onboarding step: the welcome, permissions,
// migration, engines-and-models and summary pages. systemDeps and done are
// never visible and have none (null).
class OnboardingPageFactory {
public:
    static QWidget* create(OnboardingStep step, const OnboardingPageContext& context, QWidget* parent);
};

}  // namespace varnel
