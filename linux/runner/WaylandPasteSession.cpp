/*
 * Opens a separate Wayland connection, binds the seat and the two managers a paste needs, and then
 * feeds incoming events to their listeners from the Qt event loop. open() blocks for one
 * roundtrip, during which global() fills the pointers; afterwards the notifier calls readEvents()
 * when the socket has data. Requests wait in libwayland's buffer until a flush, a roundtrip or the
 * next readEvents() sends them.
 */
#include "WaylandPasteSession.h"

#include "virtual-keyboard-unstable-v1-client-protocol.h"
#include "wlr-data-control-unstable-v1-client-protocol.h"

#include <QSocketNotifier>
#include <QStringList>

#include <wayland-client.h>

#include <poll.h>

#include <cstring>
#include <ctime>

namespace varnel {

std::unique_ptr<WaylandPasteSession> WaylandPasteSession::open(const QByteArray& display) {
    wl_display* dpy = wl_display_connect(display.isEmpty() ? nullptr : display.constData());
    if (!dpy) return nullptr;
    std::unique_ptr<WaylandPasteSession> session(new WaylandPasteSession);
    session->display_ = dpy;
    session->registry_ = wl_display_get_registry(dpy);
    static const wl_registry_listener listener = {&WaylandPasteSession::global, &WaylandPasteSession::globalRemove};
    wl_registry_add_listener(session->registry_, &listener, session.get());
    // The registry's globals are announced before this roundtrip ends, so global() has already
    // made its binds when it returns. On failure the session's destructor releases what exists so
    // far.
    if (wl_display_roundtrip(dpy) < 0) return nullptr;
    session->notifier_ = std::make_unique<QSocketNotifier>(wl_display_get_fd(dpy), QSocketNotifier::Read);
    QObject::connect(session->notifier_.get(), &QSocketNotifier::activated, [s = session.get()] { s->readEvents(); });
    return session;
}

// The notifier goes first because it watches the socket that the disconnect closes, and the
// proxies go before the display they belong to. Pointers can be null here: open() may give up
// halfway, and a compositor may lack a manager.
WaylandPasteSession::~WaylandPasteSession() {
    notifier_.reset();
    if (keyboardManager_) zwp_virtual_keyboard_manager_v1_destroy(keyboardManager_);
    if (dataControl_) zwlr_data_control_manager_v1_destroy(dataControl_);
    if (seat_) wl_seat_destroy(seat_);
    if (registry_) wl_registry_destroy(registry_);
    if (display_) wl_display_disconnect(display_);
}

void WaylandPasteSession::global(void* data, wl_registry* registry, uint32_t name, const char* interface,
                                 uint32_t version) {
    auto* self = static_cast<WaylandPasteSession*>(data);
    if (std::strcmp(interface, wl_seat_interface.name) == 0 && !self->seat_) {
        // The first seat is the user's.
        self->seat_ = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
    } else if (std::strcmp(interface, zwp_virtual_keyboard_manager_v1_interface.name) == 0) {
        self->keyboardManager_ = static_cast<zwp_virtual_keyboard_manager_v1*>(
            wl_registry_bind(registry, name, &zwp_virtual_keyboard_manager_v1_interface, 1));
    } else if (std::strcmp(interface, zwlr_data_control_manager_v1_interface.name) == 0) {
        self->dataControl_ = static_cast<zwlr_data_control_manager_v1*>(
            wl_registry_bind(registry, name, &zwlr_data_control_manager_v1_interface, 1));
    }
    Q_UNUSED(version);
}

void WaylandPasteSession::globalRemove(void*, wl_registry*, uint32_t) {}

QString WaylandPasteSession::missing() const {
    QStringList out;
    if (!seat_) out << QStringLiteral("wl_seat");
    if (!keyboardManager_) out << QStringLiteral("zwp_virtual_keyboard_manager_v1");
    if (!dataControl_) out << QStringLiteral("zwlr_data_control_manager_v1");
    return out.join(QStringLiteral(", "));
}

void WaylandPasteSession::flush() { wl_display_flush(display_); }

// Dispatches events while it waits, so listeners can run inside this call.
bool WaylandPasteSession::roundtrip() { return wl_display_roundtrip(display_) >= 0; }

// wl_display_prepare_read() refuses while events are still queued, hence the dispatch loop. Once
// it succeeds, the read has to end in wl_display_read_events() or wl_display_cancel_read(), one in
// each branch.
void WaylandPasteSession::readEvents() {
    // Never blocks: a roundtrip may have read the events the notifier saw.
    while (wl_display_prepare_read(display_) != 0) wl_display_dispatch_pending(display_);
    wl_display_flush(display_);
    pollfd pfd{wl_display_get_fd(display_), POLLIN, 0};
    if (::poll(&pfd, 1, 0) > 0 && (pfd.revents & POLLIN)) {
        if (wl_display_read_events(display_) < 0) {
            // The compositor went away: no more events will come.
            notifier_->setEnabled(false);
            return;
        }
    } else {
        wl_display_cancel_read(display_);
        if (pfd.revents & (POLLHUP | POLLERR)) notifier_->setEnabled(false);
    }
    // Reading only queues the events; the listeners run here, and the flush sends what they
    // requested.
    wl_display_dispatch_pending(display_);
    wl_display_flush(display_);
}

quint32 WaylandPasteSession::nowMs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // 5 s and 250000000 ns give 5250. The cut to 32 bits wraps after about 49.7 days, so compare
    // times by unsigned difference.
    return quint32(quint64(ts.tv_sec) * 1000u + quint64(ts.tv_nsec) / 1000000u);
}

}  // namespace varnel
