#pragma once

#include "screens/onboarding/PermissionHelpCard.h"

namespace varnel {

class PastePort;

// The help card of the automatic paste: shown while the paste port says
// denied, titled "Text isn't pasted automatically", telling that text is
// pasted only into X11 windows and otherwise stays on the clipboard for
// Ctrl+V. Its request opens the paste port's settings (none exist on
// Linux), then re-checks.
class AccessibilityPermissionCard : public PermissionHelpCard {
    Q_OBJECT
public:
    AccessibilityPermissionCard(std::shared_ptr<PastePort> port, std::shared_ptr<EngineClock> clock, UiClock& uiClock,
                                QWidget* parent = nullptr);

    QFuture<void> refreshStatus() override;
    PastePermissionStatus status() const { return status_; }

protected:
    QFuture<void> askSystem() override;
    bool isGranted() const override { return status_ == PastePermissionStatus::granted; }
    void applyTexts() override;

private:
    std::shared_ptr<PastePort> port_;
    PastePermissionStatus status_ = PastePermissionStatus::unknown;
};

}  // namespace varnel
