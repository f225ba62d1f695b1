#pragma once

#include "screens/onboarding/PermissionHelpCard.h"

#include <functional>

namespace varnel {

class HotkeyPort;
class PermissionsPort;

// The help card of the global hotkey: shown while the hotkey port says
// denied or waylandManualBindOnly, titled "Hotkey isn't working", worded
// with the permissions port's accessibility gap as the onboarding's
// permissions page words it (the input-group command with its Copy), and
// in a Wayland session where only a desktop shortcut can serve, the line
// that binds one to `varnel --toggle-recording`. The on-granted callback
// runs once per change to granted.
class HotkeyPermissionCard : public PermissionHelpCard {
    Q_OBJECT
public:
    HotkeyPermissionCard(std::shared_ptr<HotkeyPort> port, std::shared_ptr<PermissionsPort> permissions,
                         std::function<void()> onGranted, std::shared_ptr<EngineClock> clock, UiClock& uiClock,
                         QWidget* parent = nullptr);

    QFuture<void> refreshStatus() override;
    HotkeyPermissionStatus status() const { return status_; }
    PermissionGap gap() const { return gap_; }

protected:
    QFuture<void> askSystem() override;
    bool isGranted() const override { return status_ == HotkeyPermissionStatus::granted; }
    void applyTexts() override;

private:
    std::shared_ptr<HotkeyPort> port_;
    std::shared_ptr<PermissionsPort> permissions_;
    std::function<void()> onGranted_;
    HotkeyPermissionStatus status_ = HotkeyPermissionStatus::unknown;
    PermissionGap gap_ = PermissionGap::none;
};

}  // namespace varnel
