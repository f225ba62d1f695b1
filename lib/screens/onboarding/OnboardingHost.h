#pragma once

#include "core/enums/Enums.h"

#include <QFuture>
#include <QList>
#include <QMap>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

namespace varnel {

class OnboardingController;
class OnboardingPageStack;
class OnboardingProgressBar;
class UiClock;

// The root view of the onboarding, shown as the home while onboarding is
// needed: the segmented progress bar over a page view with one page per
// visible step (OnboardingPageFactory), opened on the controller's current
// step. Every change notification of the controller rebuilds the bar and
// the page list (the migration page added by the system check lands at its
// index; pages of steps that stay are kept). The frame owns the pages' next
// and back handlers: back and next move the controller, then the page view
// (OnboardingPageTransition); next on the summary completes the onboarding
// and starts its follow-up work. A page's handlers act only while its step
// is the current one, so a second press on a page that is being left does
// not move on again; a second confirmation while the completion runs, or
// after it succeeded, is ignored (a failed one may be confirmed again).
class OnboardingHost : public QWidget {
    Q_OBJECT
public:
    static constexpr qint64 kSnackBarMs = 4000;

    // What a completed onboarding starts, in this order, none awaited.
    struct FollowUps {
        std::function<void()> markHotkeysCompleted;
        std::function<QFuture<void>()> loadEngine;
        std::function<QFuture<bool>()> armAudio;
        std::function<QFuture<bool>()> registerHotkey;
        // The hotkey service, the audio session, the permissions port, the
        // hotkey port and the preferences store of the service registry,
        // looked up when completion runs.
        static FollowUps fromRegistry(std::shared_ptr<OnboardingController> controller);
    };

    // A null controller shows the bare frame. Without follow-ups, those of
    // the registry.
    OnboardingHost(std::shared_ptr<OnboardingController> controller, std::function<void()> onComplete, UiClock& clock,
                   std::optional<FollowUps> followUps = std::nullopt, QWidget* parent = nullptr);

    // The frame's handlers, for the current step.
    QFuture<void> next();
    void back();
    // The handlers a page of the step is given: nothing unless the step is
    // the current one.
    QFuture<void> nextFrom(OnboardingStep step);
    void backFrom(OnboardingStep step);

    OnboardingProgressBar* progressBar() const { return bar_; }
    OnboardingPageStack* pages() const { return stack_; }
    QList<OnboardingStep> pageSteps() const { return steps_; }
    QWidget* pageFor(OnboardingStep step) const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    enum class Completion { idle, running, done };

    void rebuild();
    void announcePage();
    QFuture<void> complete();
    bool isCurrent(OnboardingStep step, const char* action) const;

    std::shared_ptr<OnboardingController> controller_;
    std::function<void()> onComplete_;
    UiClock* clock_;
    FollowUps followUps_;
    OnboardingProgressBar* bar_;
    OnboardingPageStack* stack_;
    QList<OnboardingStep> steps_;
    QMap<OnboardingStep, QPointer<QWidget>> pagesByStep_;
    std::optional<OnboardingStep> announced_;
    Completion completion_ = Completion::idle;
};

}  // namespace varnel
