#pragma once

#include "core/enums/Enums.h"

#include <QFuture>
#include <QObject>
#include <memory>

namespace varnel {

class PermissionsPort;
class PreferencesStore;

// The onboarding controller until onboarding is built: onboarding is
// needed while "onboarding_completed" is not true, or when the start-up
// permission check found the microphone or accessibility not granted.
class StandinOnboardingController : public QObject {
    Q_OBJECT
public:
    StandinOnboardingController(std::shared_ptr<PreferencesStore> prefs, std::shared_ptr<PermissionsPort> permissions,
                                QObject* parent = nullptr);
    bool needsOnboarding() const;
    bool forcedReonboarding() const { return forced_; }
    QFuture<void> resetRuntimeGate();
    QFuture<void> checkStartupPermissions();
    // The placeholder flow's completion: stores "onboarding_completed".
    void complete();

Q_SIGNALS:
    void changed();

private:
    bool completed() const;
    std::shared_ptr<PreferencesStore> prefs_;
    std::shared_ptr<PermissionsPort> permissions_;
    bool forced_ = false;
};

}  // namespace varnel
