#pragma once

class QWidget;

namespace varnel {

// What the pill needs of the X11 window system beyond Qt's window flags.
// Every function does nothing (or answers false) on other platforms.
class OverlayX11Window {
public:
    // True when the application runs on X11.
    static bool isActive();
    // Marks the (unmapped) window to be shown on all desktops and kept out
    // of task bars and pagers. The window manager drops _NET_WM_STATE when
    // a window is withdrawn, so this runs before every show.
    static void prepareForShow(QWidget* window);
    // True when a compositing manager owns _NET_WM_CM_S<screen>.
    static bool compositingManagerRunning();
};

}  // namespace varnel
