/*
 * Sets EWMH properties on a window through Qt's own xcb connection and asks the X server who owns
 * the compositing selection. Both jobs start from x11(), which gives null unless Qt runs on its
 * xcb platform, and then look up their atoms by name. Nothing is cached between calls, so each
 * lookup costs a server round trip. Built without the xcb headers, the functions do nothing or
 * answer false.
 */
#include "OverlayX11Window.h"

#include <QByteArray>
#include <QGuiApplication>
#include <QWidget>

#include <algorithm>
#include <cstdlib>
#include <vector>

#if __has_include(<xcb/xcb.h>)
#include <QtGui/qguiapplication_platform.h>
// Xlib last: its macros (None, Bool, Status) must not reach other headers.
#include <X11/Xlib.h>
#include <xcb/xcb.h>
#define VARNEL_OVERLAY_X11 1
#endif

namespace varnel {

#ifdef VARNEL_OVERLAY_X11
namespace {

QNativeInterface::QX11Application* x11() {
    // Goes by Qt's platform plugin, not the session type: the xcb plugin under XWayland passes
    // too.
    if (QGuiApplication::platformName() != QLatin1String("xcb")) return nullptr;
    return qApp ? qApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
}

xcb_atom_t internAtom(xcb_connection_t* c, const QByteArray& name) {
    // The 0 is only_if_exists: an unknown name is created, so XCB_ATOM_NONE means the request
    // failed.
    xcb_intern_atom_reply_t* reply =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<uint16_t>(name.size()), name.constData()), nullptr);
    if (!reply) return XCB_ATOM_NONE;
    const xcb_atom_t atom = reply->atom;
    std::free(reply);
    return atom;
}

}  // namespace
#endif

bool OverlayX11Window::isActive() {
#ifdef VARNEL_OVERLAY_X11
    return x11() != nullptr;
#else
    return false;
#endif
}

void OverlayX11Window::prepareForShow(QWidget* window) {
#ifdef VARNEL_OVERLAY_X11
    auto* native = x11();
    if (!native || !window) return;
    xcb_connection_t* c = native->connection();
    // winId() creates the native window if there is none yet, so the properties have a window to
    // go on before it is mapped.
    const auto id = static_cast<xcb_window_t>(window->winId());
    const xcb_atom_t netWmState = internAtom(c, "_NET_WM_STATE");
    const xcb_atom_t skipTaskbar = internAtom(c, "_NET_WM_STATE_SKIP_TASKBAR");
    const xcb_atom_t skipPager = internAtom(c, "_NET_WM_STATE_SKIP_PAGER");
    const xcb_atom_t netWmDesktop = internAtom(c, "_NET_WM_DESKTOP");

    // Qt merges its own states (above, stays on top) into what it finds
    // on the unmapped window, so ours are kept alongside.
    std::vector<xcb_atom_t> states;
    xcb_get_property_reply_t* reply =
        xcb_get_property_reply(c, xcb_get_property(c, 0, id, netWmState, XCB_ATOM_ATOM, 0, 1024), nullptr);
    if (reply) {
        // A property that is not set answers with format 0, which leaves the list empty.
        if (reply->format == 32 && reply->type == XCB_ATOM_ATOM) {
            const auto* data = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply));
            // The length is in bytes: 12 bytes are 3 atoms.
            const int count = xcb_get_property_value_length(reply) / 4;
            states.assign(data, data + count);
        }
        std::free(reply);
    }
    for (xcb_atom_t a : {skipTaskbar, skipPager}) {
        // Skipping atoms already present keeps repeated calls from growing the list.
        if (a != XCB_ATOM_NONE && std::find(states.begin(), states.end(), a) == states.end()) states.push_back(a);
    }
    // Replaces the whole property, so states not read above would be lost.
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, id, netWmState, XCB_ATOM_ATOM, 32,
                        static_cast<uint32_t>(states.size()), states.data());
    // The EWMH value for a window on all desktops.
    const uint32_t allDesktops = 0xFFFFFFFFu;
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, id, netWmDesktop, XCB_ATOM_CARDINAL, 32, 1, &allDesktops);
    xcb_flush(c);
#else
    (void)window;
#endif
}

bool OverlayX11Window::compositingManagerRunning() {
#ifdef VARNEL_OVERLAY_X11
    auto* native = x11();
    if (!native) return false;
    xcb_connection_t* c = native->connection();
    Display* display = native->display();
    const int screen = display ? DefaultScreen(display) : 0;
    // One selection per screen: screen 0 gives _NET_WM_CM_S0.
    const xcb_atom_t selection = internAtom(c, "_NET_WM_CM_S" + QByteArray::number(screen));
    if (selection == XCB_ATOM_NONE) return false;
    xcb_get_selection_owner_reply_t* reply =
        xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, selection), nullptr);
    if (!reply) return false;
    const bool owned = reply->owner != XCB_WINDOW_NONE;
    std::free(reply);
    return owned;
#else
    return false;
#endif
}

}  // namespace varnel
