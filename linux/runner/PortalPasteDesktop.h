#pragma once

#include "PasteDesktop.h"

namespace varnel {

class PortalKeySender;

// The desktop as the portal's paste sees it: the portal names no windows, so
// the target is the program that has the keyboard focus (kFocused), in front
// once the remote desktop session has started. Any read of the clipboard
// after the keys counts as the target's: the compositor reads the XWayland
// clipboard for the Wayland program that pastes.
class PortalPasteDesktop : public PasteDesktop {
public:
    static constexpr quint64 kFocused = 1;

    explicit PortalPasteDesktop(PortalKeySender& keys) : keys_(keys) {}

    bool windowExists(quint64 window) override { return window == kFocused; }
    quint64 activeWindow() override;
    qint64 windowPid(quint64) override { return 0; }
    void activate(quint64) override {}
    bool sameClient(quint64, quint64) override { return true; }

private:
    PortalKeySender& keys_;
};

}  // namespace varnel
