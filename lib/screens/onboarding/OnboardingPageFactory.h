#pragma once

#include "core/enums/Enums.h"
#include "screens/onboarding/OnboardingPageContext.h"

class QWidget;

namespace varnel {

// The page of each visible onboarding step: the welcome, permissions,
// migration and summary pages; the steps whose pages are not built yet get a
// page with Back and Next. systemDeps and done are never visible and have
// none (null).
class OnboardingPageFactory {
public:
    static QWidget* create(OnboardingStep step, const OnboardingPageContext& context, QWidget* parent);
};

}  // namespace varnel
