/*
 * Keeps a help card in step with the state of the global hotkey. A refresh asks the hotkey port
 * for its status, asks the permissions port for the gap when that status is neither granted nor
 * unknown, and stores both before it calls redraw. applyTexts derives the wording and the
 * visibility from these two stored values.
 */
#include "screens/onboarding/HotkeyPermissionCard.h"

#include "core/startup/CoTask.h"
#include "platform/HotkeyPort.h"
#include "platform/PermissionsPort.h"
#include "screens/kit/KitPainter.h"

#include <QPointer>

namespace varnel {

HotkeyPermissionCard::HotkeyPermissionCard(std::shared_ptr<HotkeyPort> port, std::shared_ptr<PermissionsPort> permissions,
                                           std::function<void()> onGranted, std::shared_ptr<EngineClock> clock,
                                           UiClock& uiClock, QWidget* parent)
    : PermissionHelpCard(std::move(clock), uiClock, parent),
      port_(std::move(port)),
      permissions_(std::move(permissions)),
      onGranted_(std::move(onGranted)) {
    setObjectName(QStringLiteral("hotkey-permission-card"));
    // Started here because a call to refreshStatus during the base constructor would not reach
    // this class's override.
    startWatching();
}

QFuture<void> HotkeyPermissionCard::refreshStatus() {
    countRefresh();
    // The coroutine takes its state as parameters, which are copied into its frame. Captures would
    // dangle after the first suspension, because the lambda object is a temporary.
    return [](QPointer<HotkeyPermissionCard> self, std::shared_ptr<HotkeyPort> port,
              std::shared_ptr<PermissionsPort> permissions) -> CoTask {
        HotkeyPermissionStatus status = HotkeyPermissionStatus::unknown;
        if (port) {
            QFuture<HotkeyPermissionStatus> checked = port->checkPermissionStatus();
            status = co_await checked;
        }
        // Stays none for granted and unknown, so a gap from an earlier refresh is cleared.
        PermissionGap gap = PermissionGap::none;
        if (permissions && status != HotkeyPermissionStatus::granted && status != HotkeyPermissionStatus::unknown) {
            QFuture<PermissionGap> explained = permissions->explainAccessibility();
            gap = co_await explained;
        }
        // The card may have been destroyed during either wait, so members are read only after this
        // check.
        if (!self) co_return;
        const HotkeyPermissionStatus before = self->status_;
        if (status == before && gap == self->gap_) co_return;
        self->status_ = status;
        self->gap_ = gap;
        self->redraw();
        if (status == HotkeyPermissionStatus::granted && before != HotkeyPermissionStatus::granted && self->onGranted_) {
            self->onGranted_();
        }
    }(QPointer<HotkeyPermissionCard>(this), port_, permissions_);
}

QFuture<void> HotkeyPermissionCard::askSystem() {
    return [](std::shared_ptr<HotkeyPort> port) -> CoTask {
        if (!port) co_return;
        QFuture<bool> prompted = port->requestSystemPrompt();
        // The settings open only when the prompt call reports false.
        if (co_await prompted) co_return;
        QFuture<bool> opened = port->openPermissionSettings();
        co_await opened;
    }(port_);
}

void HotkeyPermissionCard::applyTexts() {
    const bool ru = KitPainter::isRussian(this);
    setTitle(ru ? QStringLiteral("Горячая клавиша не работает") : QStringLiteral("Hotkey isn't working"));
    setGap(gap_);
    setExtraLine(status_ != HotkeyPermissionStatus::waylandManualBindOnly
                     ? QString()
                     : ru ? QStringLiteral("Или назначьте в системе сочетание клавиш на команду <code>varnel --toggle-recording</code>.")
                          : QStringLiteral("Or bind a desktop shortcut to <code>varnel --toggle-recording</code>."));
    setShown(status_ == HotkeyPermissionStatus::denied || status_ == HotkeyPermissionStatus::waylandManualBindOnly);
}

}  // namespace varnel
