/*
 * Presses keys through a RemoteDesktop session of the desktop portal, over D-Bus. Starting is a
 * chain of replies, CreateSession, SelectDevices and Start, where each reply begins the next step
 * or ends the chain with a failure. After that, keys and text become press and release events in
 * one queue, and the reply to each event lets the next one go. Replies can arrive after the sender
 * is destroyed, so they test a weak pointer before touching it. A restore token, loaded before and
 * saved after the user's consent, carries the permission over to later sessions.
 */
#include "PortalKeySender.h"

#include "PasteEngine.h"
#include "platform/linux/PortalRequest.h"

#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>

#include <xkbcommon/xkbcommon.h>

namespace varnel {

namespace {
const QString kRemoteDesktopInterface = QStringLiteral("org.freedesktop.portal.RemoteDesktop");
const QString kSessionInterface = QStringLiteral("org.freedesktop.portal.Session");
// A bit in the portal's device mask, used both to ask for the keyboard and to test what was
// granted.
constexpr uint kKeyboard = 1;
// Until the user revokes it.
constexpr uint kPersistUntilRevoked = 2;

}  // namespace

// Key symbols (xkbcommon's names).
namespace keysym {
constexpr quint32 kControl = 0xffe3;  // Control_L
constexpr quint32 kShift = 0xffe1;    // Shift_L
constexpr quint32 kSuper = 0xffeb;    // Super_L
// The lower-case letter; Shift is pressed as a key of its own where a shortcut needs it.
constexpr quint32 kV = 0x0076;
constexpr quint32 kInsert = 0xff63;
constexpr quint32 kReturn = 0xff0d;
constexpr quint32 kLeft = 0xff51;
constexpr quint32 kBackSpace = 0xff08;
}  // namespace keysym

namespace {

void logPortal(const QString& line) { logOverlayChannel(QStringLiteral("[portal] ") + line); }
}  // namespace

PortalKeySender::PortalKeySender(QDBusConnection bus, TokenStore tokens)
    : bus_(std::move(bus)), tokens_(std::move(tokens)) {}

// The close call isn't waited for, so destruction doesn't block. Without a session path there is
// nothing to close.
PortalKeySender::~PortalKeySender() {
    if (session_.isEmpty()) return;
    bus_.asyncCall(QDBusMessage::createMethodCall(QString::fromLatin1(PortalRequest::kService), session_,
                                                  kSessionInterface, QStringLiteral("Close")));
}

// Returns the interface version, or 0 when the interface is absent, the query fails or no keyboard
// is offered. It creates no session. The property query blocks the calling thread for up to 3000
// ms.
uint PortalKeySender::probe(QDBusConnection bus) {
    const uint version = PortalRequest::interfaceVersion(bus, kRemoteDesktopInterface);
    if (version == 0) return 0;
    QDBusMessage get = QDBusMessage::createMethodCall(QString::fromLatin1(PortalRequest::kService),
                                                      QString::fromLatin1(PortalRequest::kPath),
                                                      QStringLiteral("org.freedesktop.DBus.Properties"),
                                                      QStringLiteral("Get"));
    get.setArguments({kRemoteDesktopInterface, QStringLiteral("AvailableDeviceTypes")});
    const QDBusMessage reply = bus.call(get, QDBus::Block, 3000);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return 0;
    const uint types = reply.arguments().constFirst().value<QDBusVariant>().variant().toUInt();
    // With types 3 the keyboard bit is set and the version is returned; with types 2 it isn't, and
    // the result is 0.
    return (types & kKeyboard) ? version : 0;
}

// done may run before start returns, when the interface is missing. If the sender is destroyed
// while a reply is pending, done doesn't run at all.
void PortalKeySender::start(std::function<void(bool)> done) {
    version_ = PortalRequest::interfaceVersion(bus_, kRemoteDesktopInterface);
    if (version_ == 0) {
        logPortal(QStringLiteral("RemoteDesktop недоступен"));
        done(false);
        return;
    }
    // Holds no ownership: it expires with the sender, which is how a late reply learns that this
    // is no longer valid.
    std::weak_ptr<char> alive = alive_;
    QVariantMap options{{QStringLiteral("session_handle_token"), PortalRequest::newToken()}};
    PortalRequest::call(bus_, kRemoteDesktopInterface, QStringLiteral("CreateSession"), {}, options,
                        [this, alive, done = std::move(done)](uint response, const QVariantMap& results) mutable {
                            if (alive.expired()) return;
                            // Stored before the later steps run and kept if one of them fails, so
                            // the destructor can still close the session.
                            session_ = PortalRequest::pathValue(results.value(QStringLiteral("session_handle")));
                            // A reply of 0 without a session path also counts as a failure, since
                            // every later call needs the path.
                            if (response != 0 || session_.isEmpty()) return fail(QStringLiteral("CreateSession"), response, done);
                            logPortal(QStringLiteral("сеанс RemoteDesktop создан (версия %1)").arg(version_));
                            selectDevices(std::move(done));
                        });
}

void PortalKeySender::selectDevices(std::function<void(bool)> done) {
    QVariantMap options{{QStringLiteral("types"), kKeyboard}};
    // Restore tokens came with version 2; an older portal refuses no option
    // but drops them.
    if (version_ >= 2) {
        options.insert(QStringLiteral("persist_mode"), kPersistUntilRevoked);
        // A missing load function is treated like having no token: the option is left out and the
        // portal asks the user.
        const QString token = tokens_.load ? tokens_.load() : QString();
        if (!token.isEmpty()) options.insert(QStringLiteral("restore_token"), token);
        logPortal(token.isEmpty() ? QStringLiteral("нет сохранённого разрешения — портал спросит пользователя")
                                  : QStringLiteral("сохранённое разрешение передано порталу"));
    }
    std::weak_ptr<char> alive = alive_;
    PortalRequest::call(bus_, kRemoteDesktopInterface, QStringLiteral("SelectDevices"), {QVariant::fromValue(QDBusObjectPath(session_))},
                        options, [this, alive, done = std::move(done)](uint response, const QVariantMap&) mutable {
                            if (alive.expired()) return;
                            if (response != 0) return fail(QStringLiteral("SelectDevices"), response, done);
                            startSession(std::move(done));
                        });
}

void PortalKeySender::startSession(std::function<void(bool)> done) {
    std::weak_ptr<char> alive = alive_;
    PortalRequest::call(bus_, kRemoteDesktopInterface, QStringLiteral("Start"),
                        {QVariant::fromValue(QDBusObjectPath(session_)), QString()}, {},
                        [this, alive, done = std::move(done)](uint response, const QVariantMap& results) mutable {
                            if (alive.expired()) return;
                            if (response != 0) return fail(QStringLiteral("Start"), response, done);
                            // Response 0 only says that the dialog was completed. The user may
                            // have withheld the keyboard, so the granted devices are tested
                            // separately.
                            const uint devices = results.value(QStringLiteral("devices")).toUInt();
                            if (!(devices & kKeyboard)) {
                                logPortal(QStringLiteral("пользователь не дал клавиатуру"));
                                refused_ = true;
                                done(false);
                                return;
                            }
                            const QString token = results.value(QStringLiteral("restore_token")).toString();
                            // A restore token is good for one use, so the one from this reply must
                            // replace the one just spent.
                            if (!token.isEmpty() && tokens_.save) tokens_.save(token);
                            started_ = true;
                            refused_ = false;
                            logPortal(QStringLiteral("сеанс RemoteDesktop запущен, клавиатура разрешена"));
                            done(true);
                        });
}

// Common end of a failed step. Response 1 is the user's refusal; other codes are logged as errors,
// including 0 when CreateSession gave no path. done is taken by reference because the calling
// lambda still owns it.
void PortalKeySender::fail(const QString& step, uint response, std::function<void(bool)>& done) {
    refused_ = response == 1;
    logPortal(QStringLiteral("%1: %2").arg(step, refused_ ? QStringLiteral("пользователь отказал")
                                                         : QStringLiteral("ошибка (%1)").arg(response)));
    // A refused token is spent: the next start asks again.
    if (tokens_.save && version_ >= 2) tokens_.save(QString());
    started_ = false;
    done(false);
}

// Modifiers come first and the main key last; tap relies on this order. A value outside the enum
// gives an empty list, which presses nothing.
QList<quint32> PortalKeySender::keysyms(PasteKey key) {
    switch (key) {
    case PasteKey::CtrlV: return {keysym::kControl, keysym::kV};
    case PasteKey::ShiftInsert: return {keysym::kShift, keysym::kInsert};
    case PasteKey::CtrlShiftV: return {keysym::kControl, keysym::kShift, keysym::kV};
    case PasteKey::Return: return {keysym::kReturn};
    case PasteKey::CtrlReturn: return {keysym::kControl, keysym::kReturn};
    case PasteKey::SuperReturn: return {keysym::kSuper, keysym::kReturn};
    case PasteKey::ShiftLeft: return {keysym::kShift, keysym::kLeft};
    case PasteKey::BackSpace: return {keysym::kBackSpace};
    }
    return {};
}

void PortalKeySender::notify(quint32 keysym, bool down) {
    queue_.push_back({keysym, down});
    pump();
}

// Sends at most one event and returns; the reply calls it again. When the queue is empty and no
// reply is pending, it runs the callbacks that waited for that.
void PortalKeySender::pump() {
    if (inFlight_) return;
    if (queue_.empty()) {
        std::vector<std::function<void()>> drained;
        // Swapped into a local list first, because a callback may queue keys or register another
        // callback, which would change drained_ during the loop.
        drained.swap(drained_);
        for (auto& fn : drained) fn();
        return;
    }
    const KeyEvent event = queue_.front();
    queue_.pop_front();
    QDBusMessage message = QDBusMessage::createMethodCall(QString::fromLatin1(PortalRequest::kService),
                                                          QString::fromLatin1(PortalRequest::kPath), kRemoteDesktopInterface,
                                                          QStringLiteral("NotifyKeyboardKeysym"));
    // The portal's signature wants the symbol as a signed integer and the state as 1 for pressed,
    // 0 for released.
    message.setArguments({QVariant::fromValue(QDBusObjectPath(session_)), QVariantMap(), qint32(event.sym),
                          uint(event.down ? 1 : 0)});
    // The portal may handle calls on several threads: the next key goes
    // only once it answered this one, else a modifier can come after its key.
    inFlight_ = true;
    // After 5000 ms without an answer the call finishes with an error, so a silent portal delays
    // the queue but can't stop it for good.
    auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(message, 5000));
    std::weak_ptr<char> alive = alive_;
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher, [this, alive](QDBusPendingCallWatcher* w) {
        w->deleteLater();
        if (alive.expired()) return;
        // Only the first error is logged, or a broken session would write a line for each event.
        // The failed event isn't repeated; the queue moves on.
        if (w->isError() && !keyErrorLogged_) {
            keyErrorLogged_ = true;
            logPortal(QStringLiteral("NotifyKeyboardKeysym: ") + w->error().message());
        }
        // Must be cleared before pump, which otherwise returns at once and leaves the remaining
        // keys unsent.
        inFlight_ = false;
        pump();
    });
}

// Runs fn at once when nothing is queued or awaiting a reply. Otherwise fn waits for the whole
// queue to empty, including keys added after this call. An empty fn is dropped.
void PortalKeySender::whenSent(std::function<void()> fn) {
    if (!fn) return;
    if (!inFlight_ && queue_.empty()) {
        fn();
        return;
    }
    drained_.push_back(std::move(fn));
}

// Presses in list order and releases in reverse, so modifiers enclose the key. CtrlShiftV gives
// six events: Control, Shift and V down, then V, Shift and Control up.
void PortalKeySender::tap(const QList<quint32>& syms) {
    for (quint32 sym : syms) notify(sym, true);
    for (auto it = syms.crbegin(); it != syms.crend(); ++it) notify(*it, false);
}

// True means that the events were queued, not that the portal has accepted them; a later error
// shows only in the log.
bool PortalKeySender::sendKey(PasteKey key) {
    if (!isStarted()) return false;
    tap(keysyms(key));
    return true;
}

// The window argument is unused, as the portal has no parameter for it and the keys go to whatever
// has the focus. Without a started session no key is sent, but sent still gets its turn, so the
// caller's sequence goes on.
void PortalKeySender::type(const QStringList& graphemes, quint64, std::function<void()> sent) {
    if (isStarted()) {
        for (const QString& grapheme : graphemes) {
            // Each code point is tapped separately: an "e" followed by a combining accent is one
            // grapheme but two taps.
            for (char32_t cp : grapheme.toStdU32String()) {
                // A line break is typed as Return. A code point without a key symbol gives 0 and
                // is skipped, while the rest of the text is still typed.
                const quint32 sym = cp == U'\n' ? keysym::kReturn : xkb_utf32_to_keysym(cp);
                if (sym != 0) tap({sym});
            }
        }
    }
    // sent runs once the portal has taken the keys before it.
    whenSent(std::move(sent));
}

void PortalKeySender::finishTyping(quint64, std::function<void()> done) {
    // Key symbols change nothing of the user's keyboard.
    if (done) done();
}

}  // namespace varnel
