#pragma once

#include <X11/Xlib.h>

namespace varnel {

// Xlib's error handler is process-wide and exits by default; a window that
// went away must not end the program. Set only around calls on foreign
// windows: the destructor waits for the server's answers, then puts the
// earlier handler back.
class IgnoredXErrors {
public:
    explicit IgnoredXErrors(Display* dpy) : dpy_(dpy), previous_(XSetErrorHandler(ignore)) {}
    ~IgnoredXErrors() {
        XSync(dpy_, False);
        XSetErrorHandler(previous_);
    }
    IgnoredXErrors(const IgnoredXErrors&) = delete;
    IgnoredXErrors& operator=(const IgnoredXErrors&) = delete;

private:
    static int ignore(Display*, XErrorEvent*) { return 0; }

    Display* dpy_;
    int (*previous_)(Display*, XErrorEvent*);
};

}  // namespace varnel
