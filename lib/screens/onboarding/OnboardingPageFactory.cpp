/*
 * Turns an onboarding step into a newly built page widget with the given parent, passing on the
 * parts of the context that page's constructor takes.
 */
#include "screens/onboarding/OnboardingPageFactory.h"

#include "core/UncaughtErrors.h"
#include "screens/onboarding/EnginesModelsStep.h"
#include "screens/onboarding/MigrationStep.h"
#include "screens/onboarding/PermissionsStep.h"
#include "screens/onboarding/SummaryStep.h"
#include "screens/onboarding/WelcomeStep.h"

namespace varnel {

// The welcome and engine pages dereference context.clock, so it must be set, although the struct's
// default is null.
QWidget* OnboardingPageFactory::create(OnboardingStep step, const OnboardingPageContext& context, QWidget* parent) {
    switch (step) {
    case OnboardingStep::welcome: return new WelcomeStep(*context.clock, context.next, parent);
    case OnboardingStep::permissions: return new PermissionsStep(context, parent);
    case OnboardingStep::migration:
        return new MigrationStep(
            context.controller.get(),
            [next = context.next] {
                // The page's handler returns nothing, so the future of next is detached here
                // instead of being handed back; an empty next is skipped.
                if (next) UncaughtErrors::detach(next());
            },
            context.back, parent);
    case OnboardingStep::engineModels:
        return new EnginesModelsStep(
            context.controller.get(), *context.clock,
            [next = context.next] {
                if (next) UncaughtErrors::detach(next());
            },
            context.back, {}, parent);
    case OnboardingStep::summary: return new SummaryStep(context, parent);
    // With these listed and no default label, a compiler can warn when the enum gains a step
    // without a case.
    case OnboardingStep::systemDeps:
    case OnboardingStep::done: break;
    }
    return nullptr;
}

}  // namespace varnel
