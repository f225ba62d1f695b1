#pragma once

#include "PasteDesktop.h"

#include <QByteArray>

typedef struct _XDisplay Display;

namespace varnel {

// The desktop's windows through EWMH, on an Xlib connection of its own:
// the active window is the root's _NET_ACTIVE_WINDOW, process ids come from
// _NET_WM_PID, activation is a _NET_ACTIVE_WINDOW request as a pager makes
// it (source 2, the current server time).
class X11PasteDesktop : public PasteDesktop {
public:
    // displayName empty: $DISPLAY.
    explicit X11PasteDesktop(const QByteArray& displayName = QByteArray());
    ~X11PasteDesktop() override;
    X11PasteDesktop(const X11PasteDesktop&) = delete;
    X11PasteDesktop& operator=(const X11PasteDesktop&) = delete;

    bool isConnected() const { return dpy_ != nullptr; }

    bool windowExists(quint64 window) override;
    quint64 activeWindow() override;
    qint64 windowPid(quint64 window) override;
    void activate(quint64 window) override;
    // The server gives every client its own range of ids: the bits outside
    // the resource mask name the client.
    bool sameClient(quint64 a, quint64 b) override;

private:
    unsigned long serverTime();

    Display* dpy_ = nullptr;
    unsigned long timeWindow_ = 0;
};

}  // namespace varnel
