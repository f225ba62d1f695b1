/* X11 back end: a private Display per registration that listens to XInput 2
 * raw key presses and releases of all master devices on the root window.
 * Raw events only report keys: nothing is grabbed, so the focused window
 * still gets every key. A lost connection ends the listener, never the
 * process. */
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <pthread.h>
#include <stdlib.h>
#include <string.h>

#include "falcon_internal.h"

typedef struct x11_backend {
    falcon_backend base;
    Display* display;
    int xi_opcode;
    volatile int lost; /* set by the I/O error exit handler */
} x11_backend;

/* Called instead of exit() when the connection breaks: the listener
 * notices the flag and ends. */
static void on_io_error_exit(Display* display, void* user_data) {
    (void)display;
    x11_backend* b = user_data;
    if (b) b->lost = 1;
}

/* Xlib's I/O error handler is process-wide and the default one exits, which
 * would skip the per-display exit handler above. Ours returns for the
 * listeners' own connections and hands every other one to the handler that
 * was there before (the toolkit's or Xlib's). */
static pthread_mutex_t g_displays_lock = PTHREAD_MUTEX_INITIALIZER;
static Display* g_displays[64];
static XIOErrorHandler g_previous_handler;
static pthread_once_t g_handler_once = PTHREAD_ONCE_INIT;

static int is_own_display(Display* d) {
    int own = 0;
    pthread_mutex_lock(&g_displays_lock);
    for (size_t i = 0; i < sizeof g_displays / sizeof g_displays[0]; ++i) own |= g_displays[i] == d;
    pthread_mutex_unlock(&g_displays_lock);
    return own;
}

static int on_io_error(Display* d) {
    if (is_own_display(d)) return 0;
    if (g_previous_handler) return g_previous_handler(d);
    return 0;
}

static void install_handler(void) { g_previous_handler = XSetIOErrorHandler(on_io_error); }

static int remember_display(Display* d, int add) {
    pthread_mutex_lock(&g_displays_lock);
    int done = 0;
    for (size_t i = 0; i < sizeof g_displays / sizeof g_displays[0] && !done; ++i) {
        if (add ? g_displays[i] == NULL : g_displays[i] == d) {
            g_displays[i] = add ? d : NULL;
            done = 1;
        }
    }
    pthread_mutex_unlock(&g_displays_lock);
    return done;
}

static void close_display(Display* d) {
    XCloseDisplay(d);
    remember_display(d, 0);
}

static Display* open_display(int* xi_opcode) {
    const char* name = getenv("DISPLAY");
    if (!name || !name[0]) return NULL;
    Display* d = XOpenDisplay(name);
    if (!d) return NULL;
    pthread_once(&g_handler_once, install_handler);
    if (!remember_display(d, 1)) {
        /* More connections than the table holds: refuse rather than risk an
         * exit on a lost connection. */
        XCloseDisplay(d);
        return NULL;
    }
    XSetIOErrorExitHandler(d, on_io_error_exit, NULL);
    int event, error;
    /* 2.2: raw events keep coming while another client grabs the keyboard
     * (an open menu, a virtual machine, a game); announced as 2.0 the
     * server withholds them for the grab's length, releases included. */
    int major = 2, minor = 2;
    if (!XQueryExtension(d, "XInputExtension", xi_opcode, &event, &error) || XIQueryVersion(d, &major, &minor) != Success ||
        major < 2) {
        close_display(d);
        return NULL;
    }
    return d;
}

int falcon_x11_available(void) {
    int opcode;
    Display* d = open_display(&opcode);
    if (!d) return 0;
    close_display(d);
    return 1;
}

static int x11_dispatch(falcon_backend* base, HotkeyHandle* h, const struct pollfd* fds, int n);

static int x11_start(falcon_backend* base, HotkeyHandle* h) {
    x11_backend* b = (x11_backend*)base;
    char keys[32];
    memset(keys, 0, sizeof keys);
    XQueryKeymap(b->display, keys);
    uint8_t bits = 0;
    for (int i = 0; i < 8; ++i) {
        const int keycode = falcon_modifier_code(i) + 8;
        if (keys[keycode / 8] & (1 << (keycode % 8))) bits |= (uint8_t)(1u << i);
    }
    falcon_set_device_modifiers(h, 0, bits);
    /* Events that came in with the round trip wait in Xlib's queue, where
     * poll() would not see them. A server gone before this round trip ends
     * the listener here: the display is closed and never polled. */
    return x11_dispatch(base, h, NULL, 0);
}

static int x11_poll_fds(falcon_backend* base, struct pollfd* fds, int max) {
    x11_backend* b = (x11_backend*)base;
    if (max < 1) return 0;
    fds[0].fd = ConnectionNumber(b->display);
    fds[0].events = POLLIN;
    fds[0].revents = 0;
    return 1;
}

static int x11_dispatch(falcon_backend* base, HotkeyHandle* h, const struct pollfd* fds, int n) {
    x11_backend* b = (x11_backend*)base;
    (void)fds;
    (void)n;
    /* XPending reads what arrived; on a broken connection the exit handler
     * sets the flag and Xlib returns. */
    while (!b->lost && XPending(b->display) > 0) {
        XEvent ev;
        XNextEvent(b->display, &ev);
        if (ev.type != GenericEvent || ev.xcookie.extension != b->xi_opcode) continue;
        if (!XGetEventData(b->display, &ev.xcookie)) continue;
        if (ev.xcookie.evtype == XI_RawKeyPress || ev.xcookie.evtype == XI_RawKeyRelease) {
            const XIRawEvent* raw = ev.xcookie.data;
            const int keycode = raw->detail;
            if (keycode >= 8) {
                int value = ev.xcookie.evtype == XI_RawKeyPress ? 1 : 0;
                if (value && (raw->flags & XIKeyRepeat)) value = 2;
                falcon_key_event(h, 0, (uint16_t)(keycode - 8), value);
            }
        }
        XFreeEventData(b->display, &ev.xcookie);
    }
    if (b->lost) {
        falcon_warn(FALCON_LOG_PREFIX "Соединение с X-сервером потеряно — слушатель остановлен\n");
        /* Closed here: Xlib's state after the error belongs to this thread,
         * and a close from another thread would wait on it forever. */
        close_display(b->display);
        b->display = NULL;
        return -1;
    }
    return 0;
}

static int x11_key_down(falcon_backend* base, HotkeyHandle* h) {
    x11_backend* b = (x11_backend*)base;
    if (b->lost || !b->display) return -1;
    char keys[32];
    memset(keys, 0, sizeof keys);
    XQueryKeymap(b->display, keys);
    if (b->lost) return -1;
    const int keycode = h->evdevCode + 8;
    if (keycode > 255) return -1;
    return (keys[keycode / 8] & (1 << (keycode % 8))) ? 1 : 0;
}

static void x11_close(falcon_backend* base) {
    x11_backend* b = (x11_backend*)base;
    if (b->display) close_display(b->display);
    free(b);
}

static const falcon_backend_ops kX11Ops = {"x11", x11_start, x11_poll_fds, x11_dispatch, x11_key_down, x11_close};

falcon_backend* falcon_x11_open(void) {
    int opcode = 0;
    Display* d = open_display(&opcode);
    if (!d) return NULL;
    x11_backend* b = calloc(1, sizeof *b);
    if (!b) {
        close_display(d);
        return NULL;
    }
    b->base.ops = &kX11Ops;
    b->display = d;
    b->xi_opcode = opcode;
    XSetIOErrorExitHandler(d, on_io_error_exit, b);

    unsigned char mask_bits[XIMaskLen(XI_LASTEVENT)];
    memset(mask_bits, 0, sizeof mask_bits);
    XISetMask(mask_bits, XI_RawKeyPress);
    XISetMask(mask_bits, XI_RawKeyRelease);
    XIEventMask mask;
    mask.deviceid = XIAllMasterDevices;
    mask.mask_len = sizeof mask_bits;
    mask.mask = mask_bits;
    XISelectEvents(d, DefaultRootWindow(d), &mask, 1);
    XSync(d, False);
    if (b->lost) {
        x11_close(&b->base);
        return NULL;
    }
    falcon_log(FALCON_LOG_PREFIX "Слушатель: X11 (XInput 2 raw keys, %s)\n", DisplayString(d));
    return &b->base;
}
