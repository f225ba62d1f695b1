/*
 * Shows the controller's visible steps as pages under a progress bar and carries the pages' next
 * and back presses to the controller. The controller's changed signal runs rebuild, which reuses
 * pages by step and hands the list to the stack; next and back move the controller first and then
 * animate the stack to its visible index. When the stack settles, announcePage logs the page and
 * focuses its first control. On the summary step next runs complete instead, which admits one run
 * at a time, starts the follow-ups and then calls onComplete.
 */
#include "screens/onboarding/OnboardingHost.h"

#include "core/AppLog.h"
#include "core/Errors.h"
#include "core/ServiceLocator.h"
#include "core/UncaughtErrors.h"
#include "core/settings/PreferencesStore.h"
#include "core/startup/CoTask.h"
#include "dictation/AudioSession.h"
#include "dictation/AudioWarmupGate.h"
#include "dictation/HotkeyRegisterGate.h"
#include "dictation/HotkeyService.h"
#include "dictation/TranscriptionOrchestrator.h"
#include "onboarding/OnboardingController.h"
#include "platform/HotkeyPort.h"
#include "platform/PermissionsPort.h"
#include "screens/kit/SnackBarHost.h"
#include "screens/onboarding/OnboardingPageFactory.h"
#include "screens/onboarding/OnboardingPageStack.h"
#include "screens/onboarding/OnboardingProgressBar.h"

#include <QPainter>
#include <QPointer>
#include <QVBoxLayout>

namespace varnel {

OnboardingHost::FollowUps OnboardingHost::FollowUps::fromRegistry(std::shared_ptr<OnboardingController> controller) {
    FollowUps f;
    f.markHotkeysCompleted = [] { ServiceLocator::get<HotkeyService>()->setOnboardingCompleted(true); };
    // The weak reference keeps the stored follow-ups from owning the controller; once it is gone,
    // the load counts as finished.
    f.loadEngine = [weak = std::weak_ptr<OnboardingController>(controller)]() -> QFuture<void> {
        if (auto c = weak.lock()) return c->loadSttAfterOnboarding();
        return readyFuture();
    };
    f.armAudio = []() -> QFuture<bool> {
        auto permissions = ServiceLocator::get<PermissionsPort>();
        auto session = ServiceLocator::get<AudioSession>();
        auto orchestrator = ServiceLocator::get<TranscriptionOrchestrator>();
        // The port and the session stay held until the check has answered.
        QFuture<bool> armed =
            AudioWarmupGate::armIfMicrophoneGranted(*permissions, *session, orchestrator->microphoneCaptureConfig());
        return armed.then(QCoreApplication::instance(), [permissions, session](bool warmed) { return warmed; });
    };
    f.registerHotkey = []() -> QFuture<bool> {
        return HotkeyRegisterGate::run(ServiceLocator::get<HotkeyPort>(), ServiceLocator::get<HotkeyService>(),
                                       ServiceLocator::get<PermissionsPort>(), ServiceLocator::get<PreferencesStore>());
    };
    return f;
}

// controller_ is declared before followUps_, so it is already filled when fromRegistry reads it;
// the parameter of the same purpose has been moved from by then and would be null.
OnboardingHost::OnboardingHost(std::shared_ptr<OnboardingController> controller, std::function<void()> onComplete,
                               UiClock& clock, std::optional<FollowUps> followUps, QWidget* parent)
    : QWidget(parent),
      controller_(std::move(controller)),
      onComplete_(std::move(onComplete)),
      clock_(&clock),
      followUps_(followUps ? std::move(*followUps) : FollowUps::fromRegistry(controller_)) {
    setObjectName(QStringLiteral("onboarding-host"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    bar_ = new OnboardingProgressBar(clock, this);
    column->addWidget(bar_);
    stack_ = new OnboardingPageStack(clock, this);
    column->addWidget(stack_, 1);
    // The stack emits settled only at the end of an animated move, not on jumpTo, which is why the
    // constructor announces the opening page itself.
    connect(stack_, &OnboardingPageStack::settled, this, [this] { announcePage(); });
    if (!controller_) return;
    connect(controller_.get(), &OnboardingController::changed, this, [this] { rebuild(); });
    rebuild();
    // A restored or start-up-forced step opens on its page at once.
    stack_->jumpTo(controller_->currentVisibleIndex());
    announcePage();
}

QWidget* OnboardingHost::pageFor(OnboardingStep step) const { return pagesByStep_.value(step).data(); }

void OnboardingHost::rebuild() {
    const QList<OnboardingStep> steps = controller_->visibleSteps();
    bar_->setProgress(controller_->currentVisibleIndex(), int(steps.size()));
    // The bar follows each notification, but the pages are touched only when the list of steps
    // differs, so a change of index alone leaves them as they are.
    if (steps == steps_) return;
    // The handlers given to a page hold a QPointer: if one is called after the host is gone, back
    // does nothing and next returns a finished future.
    const QPointer<OnboardingHost> self(this);
    QList<QWidget*> pages;
    QMap<OnboardingStep, QPointer<QWidget>> kept;
    for (OnboardingStep step : steps) {
        QPointer<QWidget> page = pagesByStep_.value(step);
        if (!page) {
            OnboardingPageContext context;
            context.controller = controller_;
            context.next = [self, step]() -> QFuture<void> { return self ? self->nextFrom(step) : readyFuture(); };
            context.back = [self, step] {
                if (self) self->backFrom(step);
            };
            context.clock = clock_;
            page = OnboardingPageFactory::create(step, context, stack_);
        }
        if (!page) continue;
        kept.insert(step, page);
        pages << page.data();
    }
    // deleteLater keeps a dropped page alive until control is back in the event loop, so a page
    // whose own handler led to this rebuild is not destroyed while that handler still runs.
    for (auto it = pagesByStep_.cbegin(); it != pagesByStep_.cend(); ++it) {
        if (!kept.contains(it.key()) && it.value()) it.value()->deleteLater();
    }
    pagesByStep_ = kept;
    steps_ = steps;
    stack_->setPages(pages);
}

void OnboardingHost::announcePage() {
    const int index = stack_->currentIndex();
    if (index < 0 || index >= steps_.size()) return;
    const OnboardingStep step = steps_[index];
    // Settling again on the step already announced neither logs it nor moves the focus a second
    // time.
    if (announced_ == step) return;
    announced_ = step;
    AppLog::debugPrint(QStringLiteral("[onboarding-host] page: ") + enumName(step) + QStringLiteral(" (") +
                       QString::number(index + 1) + u'/' + QString::number(steps_.size()) + u')');
    // The page's first control takes the keyboard (Enter presses it).
    if (QWidget* page = stack_->page(index); page && page->focusProxy()) page->focusProxy()->setFocus(Qt::OtherFocusReason);
}

bool OnboardingHost::isCurrent(OnboardingStep step, const char* action) const {
    // Without a controller each step passes here, and next and back then return on their own null
    // checks.
    if (!controller_ || controller_->currentStep() == step) return true;
    AppLog::debugPrint(QStringLiteral("[onboarding-host] ") + QLatin1String(action) + QStringLiteral(" from ") +
                       enumName(step) + QStringLiteral(" ignored: current step is ") +
                       enumName(controller_->currentStep()));
    return false;
}

QFuture<void> OnboardingHost::nextFrom(OnboardingStep step) { return isCurrent(step, "next") ? next() : readyFuture(); }

void OnboardingHost::backFrom(OnboardingStep step) {
    if (isCurrent(step, "back")) back();
}

void OnboardingHost::back() {
    if (!controller_) return;
    controller_->back();
    stack_->animateTo(controller_->currentVisibleIndex());
}

QFuture<void> OnboardingHost::next() {
    if (!controller_) return readyFuture();
    if (controller_->currentStep() == OnboardingStep::summary) return complete();
    // The lambda captures nothing on purpose: parameters are copied into the coroutine frame,
    // while captures would live in the temporary lambda object, which is gone once the first
    // suspension returns to the caller.
    return [](QPointer<OnboardingHost> self, std::shared_ptr<OnboardingController> controller) -> CoTask {
        QFuture<void> moved = controller->next();
        co_await moved;
        // The host may have been deleted during the wait, so it is checked again; the controller
        // is a shared copy and stays valid. The index is read only now because the step change has
        // to finish first.
        if (self) self->stack_->animateTo(controller->currentVisibleIndex());
    }(QPointer<OnboardingHost>(this), controller_);
}

QFuture<void> OnboardingHost::complete() {
    if (completion_ != Completion::idle) {
        AppLog::debugPrint(QStringLiteral("[onboarding-host] ") +
                           (completion_ == Completion::running ? QStringLiteral("completion already running")
                                                               : QStringLiteral("onboarding already completed")) +
                           QStringLiteral(", confirmation ignored"));
        return readyFuture();
    }
    // Set before the coroutine starts, so a second confirmation is turned away while
    // completeOnboarding is still pending.
    completion_ = Completion::running;
    return [](QPointer<OnboardingHost> self, std::shared_ptr<OnboardingController> controller, FollowUps followUps,
              std::function<void()> onComplete) -> CoTask {
        // Whatever ends the run short of success lets the user confirm again.
        struct Outcome {
            QPointer<OnboardingHost> self;
            bool succeeded = false;
            // As a destructor this runs on co_return and on an exception alike, so completion_
            // does not stay at running.
            ~Outcome() {
                if (self) self->completion_ = succeeded ? Completion::done : Completion::idle;
            }
        } outcome{self};
        try {
            QFuture<void> completed = controller->completeOnboarding();
            co_await completed;
        } catch (const StateError& e) {
            // Only a StateError becomes a message for the user; other exceptions are not caught
            // here. Without the host there is no widget from which to look up the snack bar.
            if (!self) co_return;
            if (SnackBarHost* host = SnackBarHost::of(self)) host->showMessage(e.message(), kSnackBarMs);
            co_return;
        }
        outcome.succeeded = true;
        // The follow-ups do not need the frame: the switch to the main window
        // may already have removed it.
        if (followUps.markHotkeysCompleted) followUps.markHotkeysCompleted();
        // This future and the next two are detached instead of awaited, so onComplete does not
        // wait for the engine, the microphone or the hotkey.
        if (followUps.loadEngine) UncaughtErrors::detach(followUps.loadEngine());
        if (followUps.armAudio) UncaughtErrors::detach(followUps.armAudio());
        if (followUps.registerHotkey) UncaughtErrors::detach(followUps.registerHotkey());
        // onComplete, like followUps, is a copy held by the coroutine, so it can be called even
        // when the host no longer exists.
        if (onComplete) onComplete();
    }(QPointer<OnboardingHost>(this), controller_, followUps_, onComplete_);
}

void OnboardingHost::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), QColor(0x0B, 0x0B, 0x0E));
}

}  // namespace varnel
