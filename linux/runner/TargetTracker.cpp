/*
 * Reads window facts from the X server over a connection of its own and tells listeners when the
 * active window changes. The constructor opens the connection and asks for the root window's
 * property events; the socket notifier then leads to drain(), which empties the event queue and
 * emits at most one signal. activeWindow() and topmostOtherRegular() read window ids from the root
 * and hand them to describe(), which fills a Window through blocking requests. If no display
 * opens, display_ stays null and the methods that talk to the server return at once.
 */
#include "TargetTracker.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTimer>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <unistd.h>
#include <vector>

namespace varnel {

namespace {
// Xlib reports protocol errors (a window that vanished between two
// requests) through a process-wide handler that exits by default.
int ignoreXError(::Display*, XErrorEvent*) { return 0; }

// A property as 32-bit items (Xlib hands them over as longs).
std::vector<unsigned long> cardinals(::Display* dpy, ::Window w, Atom property, Atom type, long maxItems = 1024) {
    Atom actualType = None;
    int actualFormat = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    std::vector<unsigned long> out;
    // A property of another type than the one asked for yields no items, so it reads as empty,
    // just like an absent one. maxItems caps the read; what lies beyond it is left on the server.
    if (XGetWindowProperty(dpy, w, property, 0, maxItems, False, type, &actualType, &actualFormat, &items, &after,
                           &data) != Success) {
        return out;
    }
    if (data && actualFormat == 32 && actualType != None) {
        // Where a long has 64 bits, each 32-bit item takes eight bytes in this buffer, so it has
        // to be walked as longs, not as quint32.
        const auto* values = reinterpret_cast<const unsigned long*>(data);
        out.assign(values, values + items);
    }
    if (data) XFree(data);
    return out;
}

// The same read for 8-bit text. The length in the request counts 32-bit units, so 65536 lets up to
// 262144 bytes through.
QByteArray bytesProperty(::Display* dpy, ::Window w, Atom property, Atom type) {
    Atom actualType = None;
    int actualFormat = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    QByteArray out;
    if (XGetWindowProperty(dpy, w, property, 0, 65536, False, type, &actualType, &actualFormat, &items, &after,
                           &data) != Success) {
        return out;
    }
    if (data && actualFormat == 8 && actualType != None) out = QByteArray(reinterpret_cast<const char*>(data), int(items));
    if (data) XFree(data);
    return out;
}

// The largest image of a _NET_WM_ICON array (width, height, ARGB pixels, …).
QImage largestIcon(const std::vector<unsigned long>& v) {
    QImage best;
    size_t i = 0;
    while (i + 2 <= v.size()) {
        const unsigned long w = v[i], h = v[i + 1];
        // The client writes this array, so its sizes are checked first. The 4096 limit keeps w * h
        // from overflowing, and the loop condition keeps the subtraction from wrapping below zero.
        // An image whose pixels would run past the end stops the walk, and the best one so far is
        // kept.
        if (w == 0 || h == 0 || w > 4096 || h > 4096 || w * h > v.size() - i - 2) break;
        if (best.isNull() || w * h > static_cast<unsigned long>(best.width()) * best.height()) {
            QImage img(int(w), int(h), QImage::Format_ARGB32);
            for (unsigned long y = 0; y < h; ++y) {
                auto* line = reinterpret_cast<QRgb*>(img.scanLine(int(y)));
                for (unsigned long x = 0; x < w; ++x) line[x] = static_cast<QRgb>(v[i + 2 + y * w + x] & 0xffffffffUL);
            }
            best = img;
        }
        // Steps over the two size items and the pixels: after a 16x16 image at index 0, the next
        // header is at 2 + 256 = 258.
        i += 2 + w * h;
    }
    return best;
}
}  // namespace

TargetTracker::TargetTracker(Options options, QObject* parent) : QObject(parent), options_(std::move(options)) {
    if (options_.ownPid == 0) options_.ownPid = ::getpid();
    if (options_.ownClass.isEmpty()) options_.ownClass = QCoreApplication::applicationName();
    const QByteArray name = options_.displayName.isEmpty() ? qgetenv("DISPLAY") : options_.displayName.toLocal8Bit();
    if (name.isEmpty()) return;
    // Installed before the first request, since windows may vanish at any time. It holds for every
    // Xlib connection of the process, not just this one.
    XSetErrorHandler(ignoreXError);
    display_ = XOpenDisplay(name.constData());
    if (!display_) return;
    activeAtom_ = XInternAtom(display_, "_NET_ACTIVE_WINDOW", False);
    XSelectInput(display_, DefaultRootWindow(display_), PropertyChangeMask);
    // Nothing here waits for a reply, so without the flush the event request could stay in Xlib's
    // output buffer.
    XFlush(display_);
    notifier_ = new QSocketNotifier(ConnectionNumber(display_), QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &TargetTracker::drain);
}

TargetTracker::~TargetTracker() {
    // The notifier goes first, so that it never watches a descriptor that XCloseDisplay has
    // closed.
    delete notifier_;
    if (display_) XCloseDisplay(display_);
}

void TargetTracker::drain() {
    if (!display_) return;
    bool changed = false;
    // XNextEvent blocks on an empty queue, hence the XPending test before each call. Several
    // changes in one batch give a single signal, sent after the loop, when slots can query the
    // display again.
    while (XPending(display_) > 0) {
        XEvent e;
        XNextEvent(display_, &e);
        if (e.type == PropertyNotify && e.xproperty.atom == activeAtom_ &&
            e.xproperty.window == DefaultRootWindow(display_)) {
            changed = true;
        }
    }
    if (changed) Q_EMIT activeWindowChanged();
}

// Returns nothing if the window is already gone. If it goes later, the remaining reads come back
// empty and their fields keep their defaults. Waiting for replies can move events from the socket
// into Xlib's queue, where the notifier does not see them; the timer at the end has drain() pick
// them up.
std::optional<TargetTracker::Window> TargetTracker::describe(unsigned long window) {
    if (!display_ || window == None) return std::nullopt;
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display_, window, &attributes)) return std::nullopt;
    Window out;
    out.app.windowId = window;
    const auto pid = cardinals(display_, window, XInternAtom(display_, "_NET_WM_PID", False), XA_CARDINAL, 1);
    if (!pid.empty()) out.app.pid = static_cast<qint64>(pid.front());
    XClassHint hint{nullptr, nullptr};
    // Both strings belong to the caller after this call and are released with XFree.
    if (XGetClassHint(display_, window, &hint)) {
        if (hint.res_class) out.app.appClass = QString::fromLocal8Bit(hint.res_class);
        if (hint.res_name) XFree(hint.res_name);
        if (hint.res_class) XFree(hint.res_class);
    }
    out.app.name = QString::fromUtf8(bytesProperty(display_, window, XInternAtom(display_, "_NET_WM_NAME", False),
                                                   XInternAtom(display_, "UTF8_STRING", False)));
    out.app.icon = largestIcon(cardinals(display_, window, XInternAtom(display_, "_NET_WM_ICON", False), XA_CARDINAL,
                                         1 << 22));
    // The first type listed is the one the client prefers.
    const auto types = cardinals(display_, window, XInternAtom(display_, "_NET_WM_WINDOW_TYPE", False), XA_ATOM, 32);
    // Without any type the window stays regular, the default. Only the first type counts: a list
    // of dock, then normal, is not regular.
    if (!types.empty()) {
        const Atom first = types.front();
        out.regular = first == XInternAtom(display_, "_NET_WM_WINDOW_TYPE_NORMAL", False) ||
                      first == XInternAtom(display_, "_NET_WM_WINDOW_TYPE_DIALOG", False);
    }
    const Atom hiddenAtom = XInternAtom(display_, "_NET_WM_STATE_HIDDEN", False);
    for (unsigned long s : cardinals(display_, window, XInternAtom(display_, "_NET_WM_STATE", False), XA_ATOM, 64)) {
        if (s == hiddenAtom) out.hidden = true;
    }
    // Replies may have queued events behind them; serve them on the next turn.
    QTimer::singleShot(0, this, &TargetTracker::drain);
    return out;
}

std::optional<TargetTracker::Window> TargetTracker::activeWindow() {
    if (!display_) return std::nullopt;
    const auto active = cardinals(display_, DefaultRootWindow(display_), activeAtom_, XA_WINDOW, 1);
    if (active.empty() || active.front() == None) return std::nullopt;
    return describe(active.front());
}

std::optional<TargetTracker::Window> TargetTracker::topmostOtherRegular() {
    if (!display_) return std::nullopt;
    const auto active = cardinals(display_, DefaultRootWindow(display_), activeAtom_, XA_WINDOW, 1);
    const unsigned long activeId = active.empty() ? 0 : active.front();
    const auto stacking = cardinals(display_, DefaultRootWindow(display_),
                                    XInternAtom(display_, "_NET_CLIENT_LIST_STACKING", False), XA_WINDOW, 4096);
    // The list runs from bottom to top, hence the reverse walk. With A, B, this program's window
    // and the active C, it skips C by id, rejects its own window and returns B. The id test comes
    // first because describe() costs several round trips.
    for (auto it = stacking.rbegin(); it != stacking.rend(); ++it) {
        if (*it == activeId) continue;
        auto w = describe(*it);
        if (w && w->regular && !w->hidden && !isOwn(w->app)) return w;
    }
    return std::nullopt;
}

// A pid of 0 means unknown and never matches. The class is compared even when the pid differs, so
// another process with the same class also counts as this program.
bool TargetTracker::isOwn(const TargetApp& app) const {
    if (app.pid != 0 && app.pid == options_.ownPid) return true;
    return !app.appClass.isEmpty() && app.appClass == options_.ownClass;
}

bool TargetTracker::hasXTest() const {
    if (!display_) return false;
    int opcode = 0, event = 0, error = 0;
    // The three output numbers are required by the call but not used; only the presence of the
    // extension matters.
    return XQueryExtension(display_, "XTEST", &opcode, &event, &error);
}

void TargetTracker::setOnAllDesktops(unsigned long windowId, bool all) {
    if (!display_ || windowId == 0) return;
    // This value stands for all desktops in the window manager hints. On the way back the current
    // desktop is used, or 0 if the root does not name one.
    unsigned long desktop = 0xFFFFFFFFUL;
    if (!all) {
        const auto current = cardinals(display_, DefaultRootWindow(display_),
                                       XInternAtom(display_, "_NET_CURRENT_DESKTOP", False), XA_CARDINAL, 1);
        desktop = current.empty() ? 0 : current.front();
    }
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = windowId;
    e.xclient.message_type = XInternAtom(display_, "_NET_WM_DESKTOP", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = static_cast<long>(desktop);
    e.xclient.data.l[1] = 2;  // a pager-like request: applied as asked
    // The window manager owns the desktop of a mapped window, so the request goes to the root with
    // these masks for it to act on. No answer is awaited, and a refusal goes unnoticed.
    XSendEvent(display_, DefaultRootWindow(display_), False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
    XFlush(display_);
}

}  // namespace varnel
