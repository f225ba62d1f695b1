#pragma once

#include "PasteDesktop.h"

namespace varnel {

class PasteScheduler;
class WaylandKeySender;

// The desktop as a Wayland paste sees it: the compositor names no windows to
// its clients, so the target is the program that has the keyboard focus
// (kFocused). It counts as in front once the virtual keyboard, woken at the
// activation, has had its pause to reach it.
class WaylandPasteDesktop : public PasteDesktop {
public:
    static constexpr quint64 kFocused = 1;

    WaylandPasteDesktop(WaylandKeySender& keys, PasteScheduler& scheduler);

    bool windowExists(quint64 window) override { return window == kFocused; }
    quint64 activeWindow() override;
    qint64 windowPid(quint64) override { return 0; }
    void activate(quint64 window) override;
    bool sameClient(quint64, quint64) override { return true; }

private:
    WaylandKeySender& keys_;
    PasteScheduler& scheduler_;
};

}  // namespace varnel
