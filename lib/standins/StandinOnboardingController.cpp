/*
 * Combines a stored completion flag with forced_, which lives only in memory.
 * checkStartupPermissions() works forced_ out anew and complete() clears it; both emit changed()
 * after the update, so a listener that asks needsOnboarding() gets the new answer.
 */
#include "standins/StandinOnboardingController.h"

#include "core/AppLog.h"
#include "core/Async.h"
#include "core/settings/PreferencesStore.h"
#include "core/startup/CoTask.h"
#include "platform/PermissionsPort.h"

namespace varnel {

StandinOnboardingController::StandinOnboardingController(std::shared_ptr<PreferencesStore> prefs,
                                                         std::shared_ptr<PermissionsPort> permissions, QObject* parent)
    : QObject(parent), prefs_(std::move(prefs)), permissions_(std::move(permissions)) {}

bool StandinOnboardingController::completed() const {
    // Without a store, or without a stored value, onboarding counts as not completed.
    return prefs_ && prefs_->getBool(QStringLiteral("onboarding_completed")).value_or(false);
}

bool StandinOnboardingController::needsOnboarding() const { return !completed() || forced_; }

QFuture<void> StandinOnboardingController::resetRuntimeGate() { return readyFuture(); }

QFuture<void> StandinOnboardingController::checkStartupPermissions() {
    // The controller is passed as a parameter because a coroutine copies its parameters into its
    // frame; a capture would belong to the temporary lambda, which is gone once the coroutine has
    // suspended.
    return [](StandinOnboardingController* self) -> CoTask {
        const bool before = self->forced_;
        if (!self->completed()) {
            self->forced_ = false;
        } else {
            const PermissionStatus mic = co_await self->permissions_->checkMicrophone();
            const PermissionStatus access = co_await self->permissions_->checkAccessibility();
            self->forced_ = mic != PermissionStatus::granted || access != PermissionStatus::granted;
            // Logged only when the outcome changes, so repeated checks with the same result stay
            // quiet.
            if (self->forced_ != before) {
                AppLog::debugPrint(QStringLiteral("[onboarding] startup permissions: microphone=") + enumName(mic) +
                                   QStringLiteral(", accessibility=") + enumName(access));
            }
        }
        Q_EMIT self->changed();
    }(this);
}

void StandinOnboardingController::complete() {
    if (prefs_) prefs_->setBool(QStringLiteral("onboarding_completed"), true);
    forced_ = false;
    Q_EMIT changed();
}

}  // namespace varnel
