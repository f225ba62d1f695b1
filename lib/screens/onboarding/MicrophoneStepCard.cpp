/*
 * Words the microphone card anew on each showStatus call and picks its one button from the status;
 * the callbacks are kept as members and handed to the base class with the button.
 */
#include "screens/onboarding/MicrophoneStepCard.h"

#include "screens/kit/KitPainter.h"
#include "screens/onboarding/OnboardingIcons.h"

namespace varnel {

MicrophoneStepCard::MicrophoneStepCard(UiClock& clock, std::function<void()> onRequest, std::function<void()> onOpenSettings,
                                       QWidget* parent)
    : PermissionStepCard(1, OnboardingIcons::mic, clock, parent),
      onRequest_(std::move(onRequest)),
      onOpenSettings_(std::move(onOpenSettings)) {
    setObjectName(QStringLiteral("microphone-step-card"));
}

void MicrophoneStepCard::showStatus(PermissionStatus status, PermissionGap gap) {
    const bool ru = KitPainter::isRussian(this);
    setTitle(ru ? QStringLiteral("Доступ к микрофону") : QStringLiteral("Microphone access"));
    setGranted(status == PermissionStatus::granted);
    // Returns early, so neither the gap nor a button from an earlier call is set again for a
    // granted microphone.
    if (status == PermissionStatus::granted) {
        setDescription(ru ? QStringLiteral("Готово. Varnel слышит вашу речь.") : QStringLiteral("Done. Varnel can hear you."));
        setAction(std::nullopt);
        return;
    }
    setGap(gap);
    if (status == PermissionStatus::denied) {
        // The callback is copied, not moved, since a later showStatus call needs it again.
        setAction(Action{ru ? QStringLiteral("Открыть настройки") : QStringLiteral("Open settings"), OnboardingIcons::settings,
                         onOpenSettings_});
    } else {
        // Every status other than granted and denied ends here.
        setAction(Action{ru ? QStringLiteral("Проверить снова") : QStringLiteral("Check again"), OnboardingIcons::refresh,
                         onRequest_});
    }
}

}  // namespace varnel
