#pragma once

#include "screens/PlaceholderPage.h"

#include <functional>

namespace varnel {

// The first-run flow, shown as the home while onboarding is needed; a
// placeholder until the onboarding is built. Its button runs the completion
// callback.
class OnboardingHost : public PlaceholderPage {
    Q_OBJECT
public:
    explicit OnboardingHost(std::function<void()> onCompleted, QWidget* parent = nullptr);
};

}  // namespace varnel
