// A plain X11 client for the shell's tracking tests: opens one or more
// top-level windows of one application and keeps them until it is stopped.
//   --class C      WM_CLASS class (the application's identifier)
//   --name N       windows are titled (_NET_WM_NAME) N-1, N-2, …
//   --windows K    how many windows (1)
//   --type T       _NET_WM_WINDOW_TYPE: normal (default), dialog, utility or none
//   --icon S       an S×S _NET_WM_ICON (none when 0; default 16)
//   --pid P        the _NET_WM_PID to publish (default: this process)
// Prints "ready <id> <id> …" (decimal window ids) once all are mapped.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

namespace {
volatile std::sig_atomic_t stopRequested = 0;
void onSignal(int) { stopRequested = 1; }
}  // namespace

int main(int argc, char** argv) {
    std::string appClass = "TestApp", name = "test", type = "normal";
    int windows = 1, icon = 16;
    long pid = static_cast<long>(getpid());
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string key = argv[i], value = argv[i + 1];
        if (key == "--class") appClass = value;
        else if (key == "--name") name = value;
        else if (key == "--windows") windows = std::atoi(value.c_str());
        else if (key == "--type") type = value;
        else if (key == "--icon") icon = std::atoi(value.c_str());
        else if (key == "--pid") pid = std::atol(value.c_str());
    }
    std::signal(SIGTERM, onSignal);
    Display* dpy = XOpenDisplay(nullptr);
    if (!dpy) {
        std::fprintf(stderr, "cannot open display\n");
        return 2;
    }
    const Atom utf8 = XInternAtom(dpy, "UTF8_STRING", False);
    std::vector<Window> ids;
    for (int n = 1; n <= windows; ++n) {
        const Window w = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 40 * n, 40 * n, 320, 200, 0, 0,
                                             WhitePixel(dpy, DefaultScreen(dpy)));
        const std::string title = name + "-" + std::to_string(n);
        XClassHint hint;
        std::string instance = "client";
        hint.res_name = instance.data();
        hint.res_class = appClass.data();
        XSetClassHint(dpy, w, &hint);
        XStoreName(dpy, w, title.c_str());
        XChangeProperty(dpy, w, XInternAtom(dpy, "_NET_WM_NAME", False), utf8, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(title.data()), static_cast<int>(title.size()));
        XChangeProperty(dpy, w, XInternAtom(dpy, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&pid), 1);
        if (type != "none") {
            const std::string typeName = "_NET_WM_WINDOW_TYPE_" + std::string(type == "utility" ? "UTILITY"
                                                                               : type == "dialog" ? "DIALOG"
                                                                                                  : "NORMAL");
            const Atom t = XInternAtom(dpy, typeName.c_str(), False);
            XChangeProperty(dpy, w, XInternAtom(dpy, "_NET_WM_WINDOW_TYPE", False), XA_ATOM, 32, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(&t), 1);
        }
        if (icon > 0) {
            std::vector<unsigned long> data{static_cast<unsigned long>(icon), static_cast<unsigned long>(icon)};
            data.resize(2 + static_cast<size_t>(icon) * icon, 0xff2060c0UL);
            XChangeProperty(dpy, w, XInternAtom(dpy, "_NET_WM_ICON", False), XA_CARDINAL, 32, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(data.data()), static_cast<int>(data.size()));
        }
        XSelectInput(dpy, w, StructureNotifyMask);
        XMapWindow(dpy, w);
        ids.push_back(w);
    }
    // Wait until the window manager has mapped every window. A window
    // manager that is still starting can drop a map request it received
    // before its event loop ran; an unmapped window asks again each second.
    XFlush(dpy);
    for (int tick = 0;; ++tick) {
        while (XPending(dpy) > 0) {
            XEvent e;
            XNextEvent(dpy, &e);
        }
        bool all = true;
        for (Window w : ids) {
            XWindowAttributes a;
            if (!XGetWindowAttributes(dpy, w, &a) || a.map_state != IsViewable) {
                all = false;
                if (tick > 0 && tick % 100 == 0) XMapWindow(dpy, w);
            }
        }
        if (all) break;
        XFlush(dpy);
        usleep(10000);
    }
    std::printf("ready");
    for (Window w : ids) std::printf(" %lu", static_cast<unsigned long>(w));
    std::printf("\n");
    std::fflush(stdout);
    while (!stopRequested) {
        while (XPending(dpy) > 0) {
            XEvent e;
            XNextEvent(dpy, &e);
        }
        usleep(20000);
    }
    XCloseDisplay(dpy);
    return 0;
}
