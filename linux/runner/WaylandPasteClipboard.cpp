/*
 * Reads and sets the clipboard through the compositor's data control protocol, without needing
 * keyboard focus. Events fill the state: dataOffer() and offerMime() collect another client's
 * offer in offers_, and selection() makes it the current one. offer() publishes text of our own as
 * source_ with sourceText_, which send() writes out whenever a reader asks, until cancelled()
 * reports that it was replaced. plainText() answers from sourceText_ while source_ is set and
 * otherwise reads the current offer through a pipe.
 */
#include "WaylandPasteClipboard.h"

#include "PasteScheduler.h"
#include "WaylandPasteSession.h"
#include "wlr-data-control-unstable-v1-client-protocol.h"

#include <QElapsedTimer>

#include <wayland-client.h>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>

namespace varnel {

namespace {
// The text types we offer, and read in this order of preference.
const char* const kTextTypes[] = {"text/plain;charset=utf-8", "UTF8_STRING", "text/plain", "STRING", "TEXT"};
}  // namespace

WaylandPasteClipboard::WaylandPasteClipboard(WaylandPasteSession& session, PasteScheduler& scheduler)
    : session_(session), scheduler_(scheduler) {
    // Without data control or a seat device_ stays null: offer() then fails and plainText() finds
    // nothing.
    if (!session_.dataControl() || !session_.seat()) return;
    device_ = zwlr_data_control_manager_v1_get_data_control(session_.dataControl(), session_.seat());
    zwlr_data_control_v1_add_listener(device_, deviceListener(), this);
    // The current selection arrives at once.
    session_.roundtrip();
}

WaylandPasteClipboard::~WaylandPasteClipboard() {
    // The source and the offers are destroyed before the device they came with; the flush then
    // sends these requests, which are only queued until then.
    dropSource();
    for (auto it = offers_.begin(); it != offers_.end(); ++it) zwlr_data_control_offer_v1_destroy(it.key());
    if (device_) zwlr_data_control_v1_destroy(device_);
    session_.flush();
}

void WaylandPasteClipboard::dataOffer(void* data, zwlr_data_control_v1*, zwlr_data_control_offer_v1* offer) {
    auto* self = static_cast<WaylandPasteClipboard*>(data);
    self->offers_.insert(offer, {});
    // The MIME types follow as events on the offer itself, so the listener must be attached before
    // the next event is handled.
    zwlr_data_control_offer_v1_add_listener(offer, offerListener(), self);
}

void WaylandPasteClipboard::offerMime(void* data, zwlr_data_control_offer_v1* offer, const char* mime) {
    auto* self = static_cast<WaylandPasteClipboard*>(data);
    self->offers_[offer] << QString::fromUtf8(mime);
}

// The compositor passes null when the clipboard is empty; then no key matches, all offers are
// destroyed and selection_ becomes null.
void WaylandPasteClipboard::selection(void* data, zwlr_data_control_v1*, zwlr_data_control_offer_v1* offer) {
    auto* self = static_cast<WaylandPasteClipboard*>(data);
    // Every earlier offer is void now.
    for (auto it = self->offers_.begin(); it != self->offers_.end();) {
        if (it.key() == offer) {
            ++it;
            continue;
        }
        zwlr_data_control_offer_v1_destroy(it.key());
        it = self->offers_.erase(it);
    }
    self->selection_ = offer;
}

// The compositor has ended this device. With device_ null the destructor does not destroy it
// twice, and later calls to offer() return false.
void WaylandPasteClipboard::finished(void* data, zwlr_data_control_v1*) {
    auto* self = static_cast<WaylandPasteClipboard*>(data);
    zwlr_data_control_v1_destroy(self->device_);
    self->device_ = nullptr;
    self->selection_ = nullptr;
}

// Runs when a client pastes our text. A request for a source other than the current one gets no
// data, only the closed pipe, which its reader sees as an empty result.
void WaylandPasteClipboard::send(void* data, zwlr_data_control_source_v1* source, const char*, int32_t fd) {
    auto* self = static_cast<WaylandPasteClipboard*>(data);
    if (source == self->source_) {
        // The reader reads while we write: a text larger than the pipe
        // blocks only until it has read the rest.
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
        const QByteArray& text = self->sourceText_;
        qsizetype done = 0;
        // A write may take only part of the text: of 100000 bytes it may accept 65536, and the
        // next round starts at that offset. An interrupted write is repeated; any other error ends
        // the transfer.
        while (done < text.size()) {
            const ssize_t n = ::write(fd, text.constData() + done, size_t(text.size() - done));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            done += n;
        }
        // The paste's callbacks run on a later turn, outside the event dispatch.
        if (self->onRead_) {
            // The weak pointer expires with this object, so a call still waiting at that time does
            // nothing. onRead_ is tested again because it may have been replaced by then.
            self->scheduler_.schedule(0.0, [self, alive = std::weak_ptr<char>(self->alive_)] {
                if (alive.lock() && self->onRead_) self->onRead_(0);
            });
        }
    }
    ::close(fd);
}

// Another selection has taken over. Clearing source_ makes plainText() turn to the new offer
// instead of our old text.
void WaylandPasteClipboard::cancelled(void* data, zwlr_data_control_source_v1* source) {
    auto* self = static_cast<WaylandPasteClipboard*>(data);
    if (source == self->source_) {
        self->source_ = nullptr;
        self->sourceText_.clear();
    }
    zwlr_data_control_source_v1_destroy(source);
}

void WaylandPasteClipboard::dropSource() {
    if (!source_) return;
    zwlr_data_control_source_v1_destroy(source_);
    source_ = nullptr;
    sourceText_.clear();
}

std::optional<QString> WaylandPasteClipboard::plainText() {
    // Our own offer is answered by this thread: never read it through the pipe.
    if (source_) return QString::fromUtf8(sourceText_);
    if (!device_ || !selection_) return std::nullopt;
    const QStringList types = offers_.value(selection_);
    QByteArray type;
    // Our order decides, not that of the offer: if it lists STRING before UTF8_STRING, UTF8_STRING
    // is still taken.
    for (const char* t : kTextTypes) {
        if (types.contains(QLatin1String(t))) {
            type = t;
            break;
        }
    }
    if (type.isEmpty()) return std::nullopt;
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return std::nullopt;
    // The other client writes into the pipe. Our copy of the write end is closed right after,
    // since the read below would never see the end of the data while it stays open.
    zwlr_data_control_offer_v1_receive(selection_, type.constData(), fds[1]);
    ::close(fds[1]);
    session_.flush();
    QByteArray out;
    QElapsedTimer clock;
    clock.start();
    bool complete = false;
    // The timeout covers the whole transfer, not each read: every poll gets only the time that
    // remains, so a slow writer cannot extend it.
    while (clock.elapsed() < kReadTimeoutMs) {
        pollfd pfd{fds[0], POLLIN, 0};
        const int ready = ::poll(&pfd, 1, int(kReadTimeoutMs - clock.elapsed()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) break;
        char buf[4096];
        const ssize_t n = ::read(fds[0], buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // Only the end of the data counts as success. After a timeout or an error the part
            // already read is discarded, while an empty text that ended properly returns an empty
            // string, not nullopt.
            complete = n == 0;
            break;
        }
        out.append(buf, n);
    }
    ::close(fds[0]);
    if (!complete) return std::nullopt;
    return QString::fromUtf8(out);
}

// Replaces any earlier source of ours. The text is stored before the selection is set, because the
// round trip at the end can already deliver a read request to send(). It can deliver cancelled()
// too, which is why source_ is tested once more.
bool WaylandPasteClipboard::offer(const QString& text) {
    if (!device_) return false;
    dropSource();
    source_ = zwlr_data_control_manager_v1_create_data_source(session_.dataControl());
    zwlr_data_control_source_v1_add_listener(source_, sourceListener(), this);
    for (const char* t : kTextTypes) zwlr_data_control_source_v1_offer(source_, t);
    sourceText_ = text.toUtf8();
    zwlr_data_control_v1_set_selection(device_, source_);
    // The compositor has made it the selection once this returns.
    return session_.roundtrip() && source_ != nullptr;
}

// The text is offered at once, but the result always arrives on a later turn, and not at all if
// this object is gone by then.
void WaylandPasteClipboard::putText(const QString& text, bool, std::function<void(bool)> then) {
    const bool ok = offer(text);
    scheduler_.schedule(0.0, [ok, then = std::move(then), alive = std::weak_ptr<char>(alive_)] {
        if (alive.lock()) then(ok);
    });
}

// Holds one handler; a further call replaces it. send() passes it 0 as the window, whoever is
// reading.
void WaylandPasteClipboard::onRead(std::function<void(quint64)> fn) { onRead_ = std::move(fn); }

// The old text comes back as an offer of our own, so it too is served by send() while this object
// lives.
void WaylandPasteClipboard::restoreText(const QString& text) { offer(text); }

const zwlr_data_control_v1_listener* WaylandPasteClipboard::deviceListener() {
    // libwayland keeps the pointer and does not copy the table, so it must outlive the proxies;
    // hence static. The entries follow the order of the events in the protocol.
    static const zwlr_data_control_v1_listener listener = {
        &WaylandPasteClipboard::dataOffer, &WaylandPasteClipboard::selection, &WaylandPasteClipboard::finished};
    return &listener;
}
const zwlr_data_control_offer_v1_listener* WaylandPasteClipboard::offerListener() {
    static const zwlr_data_control_offer_v1_listener listener = {&WaylandPasteClipboard::offerMime};
    return &listener;
}
const zwlr_data_control_source_v1_listener* WaylandPasteClipboard::sourceListener() {
    static const zwlr_data_control_source_v1_listener listener = {&WaylandPasteClipboard::send,
                                                                   &WaylandPasteClipboard::cancelled};
    return &listener;
}

}  // namespace varnel
