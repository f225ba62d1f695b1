#include "X11PasteDesktop.h"

#include "IgnoredXErrors.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <optional>

namespace varnel {

namespace {
// One 32-bit item of a window property; nullopt when it is absent.
std::optional<unsigned long> cardinalProperty(Display* dpy, Window w, const char* name, Atom type) {
    const Atom property = XInternAtom(dpy, name, True);
    if (property == None) return std::nullopt;
    Atom actualType = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    const int rc = XGetWindowProperty(dpy, w, property, 0, 1, False, type, &actualType, &format, &items, &after, &data);
    std::optional<unsigned long> out;
    if (rc == Success && data && format == 32 && items == 1) out = *reinterpret_cast<unsigned long*>(data);
    if (data) XFree(data);
    return out;
}
}  // namespace

X11PasteDesktop::X11PasteDesktop(const QByteArray& displayName) {
    dpy_ = XOpenDisplay(displayName.isEmpty() ? nullptr : displayName.constData());
    if (!dpy_) return;
    // An unmapped window of our own whose property changes give the server
    // time.
    timeWindow_ = XCreateSimpleWindow(dpy_, DefaultRootWindow(dpy_), -10, -10, 1, 1, 0, 0, 0);
    XSelectInput(dpy_, timeWindow_, PropertyChangeMask);
    XFlush(dpy_);
}

bool X11PasteDesktop::sameClient(quint64 a, quint64 b) {
    if (!dpy_) return true;  // nothing to tell them apart by
    // The mask is the same for every client of a server; Xlib keeps it in
    // the display after resource_base (Xlibint.h's resource_mask).
    const quint64 mask = reinterpret_cast<_XPrivDisplay>(dpy_)->private4;
    if (mask == 0) return true;
    return (a & ~mask) == (b & ~mask);
}

X11PasteDesktop::~X11PasteDesktop() {
    if (!dpy_) return;
    XDestroyWindow(dpy_, timeWindow_);
    XCloseDisplay(dpy_);
}

bool X11PasteDesktop::windowExists(quint64 window) {
    if (!dpy_ || window == 0) return false;
    IgnoredXErrors guard(dpy_);
    XWindowAttributes attributes;
    return XGetWindowAttributes(dpy_, static_cast<Window>(window), &attributes) != 0;
}

quint64 X11PasteDesktop::activeWindow() {
    if (!dpy_) return 0;
    IgnoredXErrors guard(dpy_);
    return cardinalProperty(dpy_, DefaultRootWindow(dpy_), "_NET_ACTIVE_WINDOW", XA_WINDOW).value_or(0);
}

qint64 X11PasteDesktop::windowPid(quint64 window) {
    if (!dpy_ || window == 0) return 0;
    IgnoredXErrors guard(dpy_);
    return static_cast<qint64>(
        cardinalProperty(dpy_, static_cast<Window>(window), "_NET_WM_PID", XA_CARDINAL).value_or(0));
}

unsigned long X11PasteDesktop::serverTime() {
    const Atom stamp = XInternAtom(dpy_, "_VARNEL_TIME_STAMP", False);
    XChangeProperty(dpy_, timeWindow_, stamp, XA_STRING, 8, PropModeAppend, nullptr, 0);
    XEvent ev;
    XWindowEvent(dpy_, timeWindow_, PropertyChangeMask, &ev);  // answered at once
    return ev.xproperty.time;
}

void X11PasteDesktop::activate(quint64 window) {
    if (!dpy_ || window == 0) return;
    IgnoredXErrors guard(dpy_);
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = static_cast<Window>(window);
    ev.xclient.message_type = XInternAtom(dpy_, "_NET_ACTIVE_WINDOW", False);
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = 2;  // as a pager asks: honoured, also for an iconified window
    ev.xclient.data.l[1] = static_cast<long>(serverTime());
    ev.xclient.data.l[2] = 0;
    XSendEvent(dpy_, DefaultRootWindow(dpy_), False, SubstructureRedirectMask | SubstructureNotifyMask, &ev);
    XFlush(dpy_);
}

}  // namespace varnel
