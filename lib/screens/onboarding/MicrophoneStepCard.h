#pragma once

#include "screens/onboarding/PermissionStepCard.h"

namespace varnel {

// Card 1 of the permissions page, from the microphone's status and gap:
// granted says it is done and has no button; denied words the gap and
// offers "Open settings" (the sound settings program); otherwise it words
// the gap and offers "Check again", which runs the microphone request (on
// Linux a fresh check; nothing is granted by it).
class MicrophoneStepCard : public PermissionStepCard {
    Q_OBJECT
public:
    MicrophoneStepCard(UiClock& clock, std::function<void()> onRequest, std::function<void()> onOpenSettings,
                       QWidget* parent = nullptr);
    void showStatus(PermissionStatus status, PermissionGap gap);

private:
    std::function<void()> onRequest_;
    std::function<void()> onOpenSettings_;
};

}  // namespace varnel
