#pragma once

#include "screens/onboarding/PermissionStepCard.h"

namespace varnel {

// Card 2 of the permissions page, from the status and gap of what the
// hotkey and the paste keys need: granted says it is done and has no
// button; otherwise it words the gap (with its command, if any) and offers
// "Check again", which runs the accessibility request and one poll.
class AccessibilityStepCard : public PermissionStepCard {
    Q_OBJECT
public:
    AccessibilityStepCard(UiClock& clock, std::function<void()> onRequest, QWidget* parent = nullptr);
    void showStatus(PermissionStatus status, PermissionGap gap);

private:
    std::function<void()> onRequest_;
};

}  // namespace varnel
