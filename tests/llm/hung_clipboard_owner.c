/* Takes the CLIPBOARD selection on $DISPLAY and never answers a request
 * for it: an owner that hangs. Prints "owner ready" once it owns it. */
#include <X11/Xlib.h>
#include <stdio.h>

int main(void) {
    Display* dpy = XOpenDisplay(NULL);
    if (dpy == NULL) return 2;
    Window w = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 0, 0, 1, 1, 0, 0, 0);
    Atom clipboard = XInternAtom(dpy, "CLIPBOARD", False);
    XSetSelectionOwner(dpy, clipboard, w, CurrentTime);
    XSync(dpy, False);
    if (XGetSelectionOwner(dpy, clipboard) != w) return 3;
    printf("owner ready\n");
    fflush(stdout);
    for (;;) {
        XEvent e;
        XNextEvent(dpy, &e); /* every SelectionRequest goes unanswered */
    }
}
