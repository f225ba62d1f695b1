/*
 * Sets and reads window manager properties through Xlib, each call opening and closing its own
 * connection, so no state is shared and a display that won't open gives false.
 */
#include "XRootProperty.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace varnel::test {

bool setActiveWindowProperty(const std::string& display, unsigned long window) {
    Display* dpy = XOpenDisplay(display.c_str());
    if (!dpy) return false;
    // Xlib takes format 32 data as an array of C longs, even where a long is 64 bits.
    const long value = static_cast<long>(window);
    XChangeProperty(dpy, DefaultRootWindow(dpy), XInternAtom(dpy, "_NET_ACTIVE_WINDOW", False), XA_WINDOW, 32,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(&value), 1);
    // Waits until the server has handled the change, so other connections can see it on return.
    XSync(dpy, False);
    XCloseDisplay(dpy);
    return true;
}

bool windowHasState(const std::string& display, unsigned long window, const char* state) {
    Display* dpy = XOpenDisplay(display.c_str());
    if (!dpy) return false;
    const Atom wanted = XInternAtom(dpy, state, False);
    Atom actualType = None;
    int actualFormat = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    bool found = false;
    // Reads at most 64 atoms; a window without the property yields format 0, hence false.
    if (XGetWindowProperty(dpy, window, XInternAtom(dpy, "_NET_WM_STATE", False), 0, 64, False, XA_ATOM, &actualType,
                           &actualFormat, &items, &after, &data) == Success &&
        data && actualFormat == 32) {
        const auto* atoms = reinterpret_cast<const unsigned long*>(data);
        for (unsigned long i = 0; i < items && !found; ++i) found = atoms[i] == wanted;
    }
    if (data) XFree(data);
    XCloseDisplay(dpy);
    return found;
}

}  // namespace varnel::test
