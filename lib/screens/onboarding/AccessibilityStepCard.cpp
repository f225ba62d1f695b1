/*
 * Words one permission step from a status and a gap, with two outcomes: done without a button, or
 * the gap with a button to check again. showStatus() can be called repeatedly and in either
 * direction, as it sets the title, granted mark and action on each path.
 */
#include "screens/onboarding/AccessibilityStepCard.h"

#include "screens/kit/KitPainter.h"
#include "screens/onboarding/OnboardingIcons.h"

namespace varnel {

AccessibilityStepCard::AccessibilityStepCard(UiClock& clock, std::function<void()> onRequest, QWidget* parent)
    : PermissionStepCard(2, OnboardingIcons::keyboard, clock, parent), onRequest_(std::move(onRequest)) {
    setObjectName(QStringLiteral("accessibility-step-card"));
}

void AccessibilityStepCard::showStatus(PermissionStatus status, PermissionGap gap) {
    const bool ru = KitPainter::isRussian(this);
    setTitle(ru ? QStringLiteral("Печать и горячие клавиши") : QStringLiteral("Typing and hotkeys"));
    setGranted(status == PermissionStatus::granted);
    if (status == PermissionStatus::granted) {
        setDescription(ru ? QStringLiteral("Готово. Можно запускать диктовку клавишей и сразу получать текст.")
                          : QStringLiteral("Done. You can start dictation with a hotkey and get text right away."));
        setAction(std::nullopt);
        return;
    }
    setGap(gap);
    // Copies onRequest_ rather than moving it, because a later call has to build the action again.
    setAction(Action{ru ? QStringLiteral("Проверить снова") : QStringLiteral("Check again"), OnboardingIcons::refresh, onRequest_});
}

}  // namespace varnel
