#pragma once

// Stand-in until the real service is built: holds what the runtime
// factories construct it from, nothing more.

namespace varnel {

// The state-less object handed to the onboarding controller.
class OnboardingRuntimeToken {};

}  // namespace varnel
