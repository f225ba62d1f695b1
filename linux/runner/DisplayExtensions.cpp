/*
 * Asks the X server for XTEST by name through core Xlib; a display that does not open gives false.
 */
#include "DisplayExtensions.h"

#include <X11/Xlib.h>

namespace varnel {

bool DisplayExtensions::hasXTest(const QByteArray& displayName) {
    Display* display = XOpenDisplay(displayName.isEmpty() ? nullptr : displayName.constData());
    if (!display) return false;
    int opcode = 0, event = 0, error = 0;
    const bool present = XQueryExtension(display, "XTEST", &opcode, &event, &error);
    XCloseDisplay(display);
    return present;
}

}  // namespace varnel
