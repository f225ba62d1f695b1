#pragma once

#include <QFuture>
#include <functional>
#include <memory>

namespace varnel {

class OnboardingController;
class UiClock;

// What the onboarding frame hands each of its pages: the controller (the
// pages rebuild on its notifications), the frame's next and back handlers
// (the next one finishes when the step change and its page transition
// have started) and the UI clock of every animation.
struct OnboardingPageContext {
    std::shared_ptr<OnboardingController> controller;
    std::function<QFuture<void>()> next;
    std::function<void()> back;
    UiClock* clock = nullptr;
};

}  // namespace varnel
