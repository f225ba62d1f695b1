#include "XRootProperty.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace varnel::test {

bool setActiveWindowProperty(const std::string& display, unsigned long window) {
    Display* dpy = XOpenDisplay(display.c_str());
    if (!dpy) return false;
    const long value = static_cast<long>(window);
    XChangeProperty(dpy, DefaultRootWindow(dpy), XInternAtom(dpy, "_NET_ACTIVE_WINDOW", False), XA_WINDOW, 32,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(&value), 1);
    XSync(dpy, False);
    XCloseDisplay(dpy);
    return true;
}

}  // namespace varnel::test
