/*
 * Puts text on the clipboard and reads it back, using Qt's clipboard together with a second X
 * connection of its own. putText changes a property on a hidden Qt window; the native event filter
 * sees that event and queues offer, which sets the data, checks who owns the clipboard and starts
 * over if it is not Qt. A timer makes the same offer when the event stays away, so the two paths
 * share a Pending and its done flag. Reading another program's text is a blocking exchange on
 * readWindow_ under one deadline.
 */
#include "QtPasteClipboard.h"

#include "ReadNoticingMimeData.h"

#include "core/AppLog.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QGuiApplication>
#include <QList>
#include <QWindow>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <xcb/xproto.h>

#include <cerrno>
#include <climits>
#include <poll.h>
#include <utility>

namespace varnel {

struct QtPasteClipboard::Pending {
    QString text;
    bool primaryToo = false;
    std::function<void(bool)> then;
    bool done = false;
    int attempts = 0;
};

// Off X11, or when the display cannot be opened, the handles stay zero; a null stampWindow_ then
// sends putText straight to offer and plainText to Qt.
QtPasteClipboard::QtPasteClipboard(PasteScheduler& scheduler, QObject* parent)
    : QObject(parent), scheduler_(scheduler) {
    if (QGuiApplication::platformName() != QLatin1String("xcb")) return;
    dpy_ = XOpenDisplay(nullptr);
    if (!dpy_) return;
    stampAtom_ = XInternAtom(dpy_, "_VARNEL_CLIPBOARD_STAMP", False);
    clipboardAtom_ = XInternAtom(dpy_, "CLIPBOARD", False);
    readAtom_ = XInternAtom(dpy_, "_VARNEL_CLIPBOARD_READ", False);
    readWindow_ = XCreateSimpleWindow(dpy_, DefaultRootWindow(dpy_), -10, -10, 1, 1, 0, 0, 0);
    XSelectInput(dpy_, readWindow_, PropertyChangeMask);
    stampWindow_ = new QWindow;
    stampWindow_->create();  // never shown; Qt listens to its property changes
    QCoreApplication::instance()->installNativeEventFilter(this);
}

QtPasteClipboard::~QtPasteClipboard() {
    // The filter compares events with stampWindow_, so it goes before the window does.
    if (stampWindow_) QCoreApplication::instance()->removeNativeEventFilter(this);
    delete stampWindow_;
    if (readWindow_) XDestroyWindow(dpy_, readWindow_);
    if (dpy_) XCloseDisplay(dpy_);
}

std::optional<QString> QtPasteClipboard::plainText() {
    // Qt's own text must not be asked for over the second connection: this thread would sit in
    // poll while it is also the one that has to answer the request, until the limit ran out.
    if (dpy_ && stampWindow_ && !ownsClipboard()) return readForeignText();
    const QMimeData* data = QGuiApplication::clipboard()->mimeData(QClipboard::Clipboard);
    if (!data || !data->hasText()) return std::nullopt;
    return data->text();
}

std::optional<QString> QtPasteClipboard::readForeignText() {
    if (XGetSelectionOwner(dpy_, clipboardAtom_) == 0) return std::nullopt;
    // A late answer to an earlier read is not this one's.
    XSync(dpy_, True);
    // One deadline covers both conversions and the pieces of an INCR transfer, so the whole read
    // holds the thread for about a second at most.
    const QDeadlineTimer deadline(kReadLimitMs);
    const auto convert = [this, &deadline](Atom target, std::optional<QByteArray>& bytes) {
        XDeleteProperty(dpy_, readWindow_, readAtom_);
        XConvertSelection(dpy_, clipboardAtom_, target, readAtom_, readWindow_, CurrentTime);
        XFlush(dpy_);
        if (awaitConversion(deadline, bytes)) return true;
        AppLog::debugPrint(QStringLiteral("[paste] владелец буфера обмена не ответил за %1 мс — прежний текст не сохранён")
                               .arg(kReadLimitMs));
        return false;
    };
    // Text only when the owner offers it as text (an image is no text).
    std::optional<QByteArray> targets;
    if (!convert(XInternAtom(dpy_, "TARGETS", False), targets) || !targets) return std::nullopt;
    QList<Atom> offered;
    // Atoms come as longs: where a long has 8 bytes, 24 bytes are three atoms. An incomplete one
    // at the end is not read.
    for (qsizetype i = 0; i + qsizetype(sizeof(Atom)) <= targets->size(); i += sizeof(Atom)) {
        offered << *reinterpret_cast<const Atom*>(targets->constData() + i);
    }
    // UTF-8 is tried first; STRING is Latin-1. A refusal moves on to the next form, a timeout ends
    // the read.
    for (const char* name : {"UTF8_STRING", "STRING"}) {
        const Atom target = XInternAtom(dpy_, name, False);
        if (!offered.contains(target)) continue;
        std::optional<QByteArray> bytes;
        if (!convert(target, bytes)) return std::nullopt;
        if (bytes) return name[0] == 'U' ? QString::fromUtf8(*bytes) : QString::fromLatin1(*bytes);
    }
    return std::nullopt;
}

bool QtPasteClipboard::awaitConversion(const QDeadlineTimer& deadline, std::optional<QByteArray>& bytes) {
    XEvent event;
    if (!nextReadEvent(SelectionNotify, deadline, event)) return false;
    bytes.reset();
    if (event.xselection.property == None) return true;  // refused: no such form
    // One value, deleted as it is read (32-bit items as Xlib gives them, in
    // longs); INCR announces pieces, each a new value of the property, the
    // empty one last.
    const auto take = [this](Atom* type) -> std::optional<QByteArray> {
        int format = 0;
        unsigned long items = 0, after = 0;
        unsigned char* data = nullptr;
        // A length of LONG_MAX / 4 asks for the whole value in one go. Deleting it on reading is
        // also the sign to an INCR owner to send the next piece.
        if (XGetWindowProperty(dpy_, readWindow_, readAtom_, 0, LONG_MAX / 4, True, AnyPropertyType, type, &format,
                               &items, &after, &data) != Success) {
            return std::nullopt;
        }
        const qsizetype unit = format == 32 ? qsizetype(sizeof(long)) : format / 8;
        std::optional<QByteArray> out;
        if (unit > 0 || items == 0) out = QByteArray(reinterpret_cast<const char*>(data), qsizetype(items) * unit);
        if (data) XFree(data);
        return out;
    };
    Atom type = None;
    std::optional<QByteArray> first = take(&type);
    if (type != XInternAtom(dpy_, "INCR", False)) {
        bytes = std::move(first);
        return true;
    }
    QByteArray whole;
    for (;;) {
        if (!nextReadEvent(PropertyNotify, deadline, event)) return false;
        // The deletions made by take raise this event as well, with another state.
        if (event.xproperty.atom != readAtom_ || event.xproperty.state != PropertyNewValue) continue;
        const std::optional<QByteArray> piece = take(&type);
        if (!piece) return true;
        if (type == None) continue;  // no value (any more): not a piece
        if (piece->isEmpty()) break;
        whole += *piece;
    }
    bytes = std::move(whole);
    return true;
}

bool QtPasteClipboard::nextReadEvent(int type, const QDeadlineTimer& deadline, XEvent& event) {
    for (;;) {
        // Events already received are looked at before the clock, so an answer that came in time
        // still counts. Others are dropped on the way, so the wait for SelectionNotify also uses
        // up the property events before it.
        while (XPending(dpy_) > 0) {
            XNextEvent(dpy_, &event);
            if (event.type == type && event.xany.window == readWindow_) return true;
        }
        const qint64 left = deadline.remainingTime();
        if (left == 0) return false;
        pollfd fd{ConnectionNumber(dpy_), POLLIN, 0};
        if (::poll(&fd, 1, static_cast<int>(left)) < 0 && errno != EINTR) return false;
    }
}

void QtPasteClipboard::putText(const QString& text, bool primaryToo, std::function<void(bool)> then) {
    auto pending = std::make_shared<Pending>();
    pending->text = text;
    pending->primaryToo = primaryToo;
    pending->then = std::move(then);
    if (!stampWindow_) {
        offer(pending);
        return;
    }
    stampThenOffer(pending, kStampWaitLimit);
}

void QtPasteClipboard::stampThenOffer(const std::shared_ptr<Pending>& pending, double waitLimit) {
    // A retry comes with done set by the offer before it; cleared, this round can offer again.
    pending->done = false;
    pending_ = pending;
    // Appending no bytes leaves the value alone, yet the server still reports a property change
    // with its current time.
    XChangeProperty(dpy_, static_cast<Window>(stampWindow_->winId()), stampAtom_, XA_STRING, 8, PropModeAppend,
                    nullptr, 0);
    XFlush(dpy_);
    // Should the event not come, the text is offered all the same.
    const int attempt = pending->attempts;
    scheduler_.schedule(waitLimit, [this, alive = std::weak_ptr<char>(alive_), pending, attempt] {
        // attempts tells the rounds apart: the first timer holds 0, and once an offer has made it
        // 1 that timer does nothing, though a retry has cleared done again.
        if (alive.lock() && pending->attempts == attempt) offer(pending);
    });
}

bool QtPasteClipboard::ownsClipboard() const {
    if (!dpy_ || !stampWindow_) return true;  // not X11: Qt's word is all there is
    const quint64 owner = XGetSelectionOwner(dpy_, clipboardAtom_);
    // Every window of one client shares the id bits outside the server's
    // resource mask (Xlib keeps the mask after resource_base).
    const quint64 mask = reinterpret_cast<_XPrivDisplay>(dpy_)->private4;
    // With a mask of 0x1fffff, windows 0x2600007 and 0x2600012 both leave 0x2600000 and so belong
    // to one client. No owner (0) counts as not owned.
    return owner != 0 && (owner & ~mask) == (quint64(stampWindow_->winId()) & ~mask);
}

bool QtPasteClipboard::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) {
    // Every path returns false, since Qt has to handle these events itself.
    if (eventType != "xcb_generic_event_t" || !stampWindow_) return false;
    auto* event = static_cast<xcb_generic_event_t*>(message);
    if ((event->response_type & 0x7f) == XCB_SELECTION_REQUEST) {
        // Qt answers it right after this filter, reading the data then.
        auto* request = reinterpret_cast<xcb_selection_request_event_t*>(event);
        if (request->selection == clipboardAtom_) requestor_ = request->requestor;
        return false;
    }
    if (!pending_ || (event->response_type & 0x7f) != XCB_PROPERTY_NOTIFY) return false;
    auto* notify = reinterpret_cast<xcb_property_notify_event_t*>(event);
    if (notify->window != stampWindow_->winId() || notify->atom != stampAtom_) return false;
    // Qt takes the event's time once this filter lets it through; the text
    // goes on the clipboard after that, on the next turn.
    std::shared_ptr<Pending> pending = std::move(pending_);
    QMetaObject::invokeMethod(
        this, [this, pending] { offer(pending); }, Qt::QueuedConnection);
    return false;
}

void QtPasteClipboard::offer(const std::shared_ptr<Pending>& pending) {
    if (pending->done) return;
    pending->done = true;
    if (pending_ == pending) pending_.reset();
    QClipboard* clipboard = QGuiApplication::clipboard();
    auto put = [this, &pending, clipboard](QClipboard::Mode mode) {
        auto* data = new ReadNoticingMimeData;
        data->setText(pending->text);
        // The requestor is cleared with the read, so a read with no request noted since reports 0.
        connect(data, &ReadNoticingMimeData::dataRead, this, [this] {
            // A copy: the function may replace itself.
            if (auto fn = onRead_) fn(std::exchange(requestor_, 0));
        });
        clipboard->setMimeData(data, mode);  // the clipboard owns it
    };
    put(QClipboard::Clipboard);
    if (pending->primaryToo && clipboard->supportsSelection()) put(QClipboard::Selection);
    ++pending->attempts;
    const bool owned = ownsClipboard();
    // At worst the offers come after waits of 0.5, 2 and 2 seconds, so the caller hears the result
    // after about 4.5.
    if (!owned && pending->attempts < kOfferAttempts) {
        AppLog::debugPrint(QStringLiteral("[paste] буфер обмена не взят (попытка %1) — ещё раз со свежим временем")
                               .arg(pending->attempts));
        stampThenOffer(pending, kRetryStampWaitLimit);
        return;
    }
    if (!owned) AppLog::debugPrint(QStringLiteral("[paste] буфер обмена не взят — в нём прежний текст"));
    if (pending->then) pending->then(owned);
}

void QtPasteClipboard::onRead(std::function<void(quint64)> fn) { onRead_ = std::move(fn); }

void QtPasteClipboard::restoreText(const QString& text) {
    // Set without a fresh stamp and as plain data, so reads of it do not reach onRead_.
    QGuiApplication::clipboard()->setText(text, QClipboard::Clipboard);
}

}  // namespace varnel
