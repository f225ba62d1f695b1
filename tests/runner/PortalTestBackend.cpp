/*
 * Plays the desktop's half of the portal protocol on a private D-Bus daemon. Calls enter at
 * handleMessage, which answers property reads and Session or Request calls itself and passes the
 * rest to handleImpl or handleFrontend, by the mode fixed at construction. The first puts its
 * results in the method reply; the second, key events aside, replies with a request path and sends
 * the results in a later Response signal. Tests read events and set grants from their own thread,
 * so that state sits behind mutex_. PortalBus starts daemon, back-end and portal in that order and
 * stops the daemon last.
 */
#include "PortalTestBackend.h"

#include "platform/linux/PortalShortcut.h"

#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDeadlineTimer>
#include <QFile>
#include <QTimer>
#include <QUuid>

namespace varnel::test {

namespace {
const QString kPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kImplRemote = QStringLiteral("org.freedesktop.impl.portal.RemoteDesktop");
const QString kImplShortcuts = QStringLiteral("org.freedesktop.impl.portal.GlobalShortcuts");
const QString kRemote = QStringLiteral("org.freedesktop.portal.RemoteDesktop");
const QString kProperties = QStringLiteral("org.freedesktop.DBus.Properties");

// A nested a{sv} argument reaches a virtual object still marshalled, as a QDBusArgument, and
// toMap() on that would give an empty map. A plain map passes through, and any other type, or an
// invalid QVariant, ends as an empty map, so callers can look up options without checking first.
QVariantMap mapOf(const QVariant& v) {
    if (v.metaType() == QMetaType::fromType<QDBusArgument>()) return qdbus_cast<QVariantMap>(v.value<QDBusArgument>());
    return v.toMap();
}

// An object path arrives as its own type, which has to be unwrapped; a plain string is taken as it
// is. A missing argument gives an empty string.
QString pathOf(const QVariant& v) {
    if (v.metaType() == QMetaType::fromType<QDBusObjectPath>()) return v.value<QDBusObjectPath>().path();
    return v.toString();
}

// fromValue keeps the list's registered D-Bus type, so even an empty list is marshalled as an
// array of shortcuts and not as something untyped.
QVariant shortcutList(const QList<PortalShortcut>& list) { return QVariant::fromValue(list); }
}  // namespace

// The shortcut types must be registered before the first BindShortcuts call is read or a shortcut
// list is sent, since QtDBus cannot marshal a type it does not know.
PortalTestBackend::PortalTestBackend(QDBusConnection bus, bool frontend) : bus_(std::move(bus)), frontend_(frontend) {
    PortalShortcut::registerTypes();
}

PortalTestBackend::~PortalTestBackend() = default;

// Counts over a snapshot from events(), which takes the lock itself, so this must not be called
// with mutex_ held. With "rd.create", "rd.start" and "gs.create" recorded, the prefix "rd." gives
// 2.
int PortalTestBackend::count(const QString& prefix) const {
    int n = 0;
    for (const QString& e : events()) n += e.startsWith(prefix) ? 1 : 0;
    return n;
}

QStringList PortalTestBackend::events() const {
    QMutexLocker lock(&mutex_);
    return events_;
}

void PortalTestBackend::note(const QString& event) {
    QMutexLocker lock(&mutex_);
    events_ << event;
}

void PortalTestBackend::setGrant(bool grant) {
    QMutexLocker lock(&mutex_);
    grant_ = grant;
}

void PortalTestBackend::onKey(std::function<void(quint32, bool)> fn) {
    QMutexLocker lock(&mutex_);
    onKey_ = std::move(fn);
}

QString PortalTestBackend::shortcutsSession() const {
    QMutexLocker lock(&mutex_);
    return shortcutsSession_;
}

QString PortalTestBackend::introspect(const QString&) const { return QString(); }

bool PortalTestBackend::handleMessage(const QDBusMessage& message, const QDBusConnection&) {
    if (message.interface() == kProperties) return handleProperties(message);
    // Sessions and requests live at paths below kPath, which get here because the object is
    // registered with SubPath. Both modes share this branch; the path tells a session from a
    // request, and the event goes into the log without its handle.
    if (message.interface().endsWith(QLatin1String(".Session")) || message.interface().endsWith(QLatin1String(".Request"))) {
        note(message.path().contains(QLatin1String("/session/")) ? QStringLiteral("close session") : QStringLiteral("close request"));
        bus_.send(message.createReply());
        return true;
    }
    // A false result tells QtDBus that the message was not handled here.
    return frontend_ ? handleFrontend(message) : handleImpl(message);
}

// Picks the property table by the interface named in the first argument, then serves GetAll or Get
// from it. The public RemoteDesktop interface is known only in frontend mode; in back-end mode the
// real portal owns it. Errors are sent as replies too, so the result is true on every path.
bool PortalTestBackend::handleProperties(const QDBusMessage& message) {
    const QVariantList args = message.arguments();
    const QString interface = args.value(0).toString();
    QVariantMap properties;
    if (interface == kImplRemote) properties = {{QStringLiteral("AvailableDeviceTypes"), 3u}, {QStringLiteral("version"), 1u}};
    else if (interface == kImplShortcuts) properties = {{QStringLiteral("version"), 1u}};
    else if (interface == kRemote && frontend_) properties = {{QStringLiteral("AvailableDeviceTypes"), 1u}, {QStringLiteral("version"), 2u}};
    else {
        bus_.send(message.createErrorReply(QDBusError::UnknownInterface, interface));
        return true;
    }
    if (message.member() == QLatin1String("GetAll")) {
        bus_.send(message.createReply(QVariant::fromValue(properties)));
    } else if (message.member() == QLatin1String("Get") && properties.contains(args.value(1).toString())) {
        // Get has to return a D-Bus variant, hence the QDBusVariant wrapper; GetAll's map already
        // holds its values as variants.
        bus_.send(message.createReply(QVariant::fromValue(QDBusVariant(properties.value(args.value(1).toString())))));
    } else {
        bus_.send(message.createErrorReply(QDBusError::UnknownProperty, args.value(1).toString()));
    }
    return true;
}

// Reads the grant under the lock and releases it before the caller sends anything. The value
// counts at the moment of the dialog, so setGrant affects the next Start or BindShortcuts, not one
// already answered.
bool PortalTestBackend::grantNow() const {
    QMutexLocker lock(&mutex_);
    return grant_;
}

// An empty token means a grant that cannot be restored: the map then holds only the devices. With
// a token, the restore token and the persist mode are added together.
QVariantMap PortalTestBackend::startResults(const QString& token) {
    QVariantMap results{{QStringLiteral("devices"), 1u}};
    if (!token.isEmpty()) {
        results.insert(QStringLiteral("restore_token"), token);
        results.insert(QStringLiteral("persist_mode"), 2u);
    }
    return results;
}

bool PortalTestBackend::handleImpl(const QDBusMessage& message) {
    const QVariantList a = message.arguments();
    const QString member = message.member();
    // Back-end methods answer with a response code and a result map in the reply itself: 0 for
    // success, 1 for the user's refusal.
    auto answer = [&](uint response, const QVariantMap& results) {
        bus_.send(message.createReply({response, QVariant::fromValue(results)}));
    };
    if (message.interface() == kImplRemote) {
        if (member == QLatin1String("CreateSession")) {
            // Argument 0 is the request handle and argument 1 the session handle, both chosen by
            // the calling portal; here the session is only remembered.
            remoteDesktopSession_ = pathOf(a.value(1));
            note(QStringLiteral("rd.create"));
            answer(0, {});
        } else if (member == QLatin1String("SelectDevices")) {
            const QVariantMap o = mapOf(a.value(3));
            note(QStringLiteral("rd.select types=%1 persist=%2 token=%3")
                          .arg(o.value(QStringLiteral("types")).toUInt())
                          .arg(o.value(QStringLiteral("persist_mode")).toUInt())
                          .arg(o.value(QStringLiteral("restore_token")).toString()));
            answer(0, {});
        } else if (member == QLatin1String("Start")) {
            // This mode hands out no restore tokens, so each Start counts as a consent dialog, and
            // it is recorded before the grant is looked at: a refused start leaves "rd.consent"
            // and "rd.start" as well.
            note(QStringLiteral("rd.consent"));
            note(QStringLiteral("rd.start"));
            if (grantNow()) answer(0, startResults(QString()));
            else answer(1, {});
        } else if (member == QLatin1String("NotifyKeyboardKeysym")) {
            note(QStringLiteral("rd.key %1 %2").arg(a.value(2).toInt()).arg(a.value(3).toUInt() ? "down" : "up"));
            // The reply goes out before the handler runs, so a slow handler does not keep the
            // caller waiting.
            bus_.send(message.createReply());
            std::function<void(quint32, bool)> fn;
            {
                // The handler is copied under the lock and called after it is released. QMutex is
                // not recursive, so a handler that called events() or onKey() with the lock held
                // would deadlock.
                QMutexLocker lock(&mutex_);
                fn = onKey_;
            }
            if (fn) fn(quint32(a.value(2).toInt()), a.value(3).toUInt() != 0);
        } else {
            bus_.send(message.createErrorReply(QDBusError::UnknownMethod, member));
        }
        return true;
    }
    if (message.interface() == kImplShortcuts) {
        if (member == QLatin1String("CreateSession")) {
            {
                QMutexLocker lock(&mutex_);
                // Kept for activate(), which has to name this session in its signals; a later
                // CreateSession replaces it.
                shortcutsSession_ = pathOf(a.value(1));
            }
            note(QStringLiteral("gs.create"));
            // Debian 12's frontend reads "shortcuts" from this answer.
            answer(0, {{QStringLiteral("shortcuts"), shortcutList({})}});
        } else if (member == QLatin1String("BindShortcuts")) {
            QList<PortalShortcut> asked = qdbus_cast<QList<PortalShortcut>>(a.value(2).value<QDBusArgument>());
            QList<PortalShortcut> bound;
            // Each wish is recorded with its preferred trigger before consent is decided, so
            // "gs.bind" events appear for a refused request too. The answer keeps id and
            // description but reports the same fixed trigger for each shortcut, whatever was
            // preferred.
            for (const PortalShortcut& s : asked) {
                note(QStringLiteral("gs.bind %1 %2").arg(s.id, s.properties.value(QStringLiteral("preferred_trigger")).toString()));
                bound << PortalShortcut{s.id, {{QStringLiteral("description"), s.properties.value(QStringLiteral("description"))},
                                               {QStringLiteral("trigger_description"), QStringLiteral("Ctrl+Alt+Space")}}};
            }
            note(QStringLiteral("gs.consent"));
            if (grantNow()) answer(0, {{QStringLiteral("shortcuts"), shortcutList(bound)}});
            else answer(1, {});
        } else if (member == QLatin1String("ListShortcuts")) {
            answer(0, {{QStringLiteral("shortcuts"), shortcutList({})}});
        } else {
            bus_.send(message.createErrorReply(QDBusError::UnknownMethod, member));
        }
        return true;
    }
    return false;
}

// Sends the Response from the next turn of the calling thread's event loop, which must therefore
// be running. The lambda holds copies of everything it needs and never touches the back-end
// object.
void PortalTestBackend::respondLater(const QString& requestPath, uint response, const QVariantMap& results) {
    QTimer::singleShot(0, [bus = bus_, requestPath, response, results]() mutable {
        QDBusMessage signal = QDBusMessage::createSignal(requestPath, QStringLiteral("org.freedesktop.portal.Request"),
                                                         QStringLiteral("Response"));
        signal.setArguments({response, QVariant::fromValue(results)});
        bus.send(signal);
    });
}

bool PortalTestBackend::handleFrontend(const QDBusMessage& message) {
    if (message.interface() != kRemote) return false;
    const QVariantList a = message.arguments();
    const QString member = message.member();
    QString sender = message.service();
    // The portal's rule for request paths: drop the leading colon of the unique name and turn dots
    // into underscores. A caller ":1.42" with handle_token "t7" gets ".../request/1_42/t7". The
    // client works out the same path to subscribe in advance, so any difference here would lose
    // the Response.
    sender.remove(0, 1).replace(u'.', u'_');
    // CreateSession, SelectDevices and Start carry their options last. A key event ends with its
    // state instead, which yields an empty map that its branch does not use.
    const QVariantMap options = mapOf(a.isEmpty() ? QVariant() : a.last());
    const QString request = QStringLiteral("/org/freedesktop/portal/desktop/request/%1/%2")
                                .arg(sender, options.value(QStringLiteral("handle_token")).toString());
    if (member == QLatin1String("NotifyKeyboardKeysym")) {
        note(QStringLiteral("rd.key %1 %2").arg(a.value(2).toInt()).arg(a.value(3).toUInt() ? "down" : "up"));
        bus_.send(message.createReply());
        return true;
    }
    // The reply with the request path is sent before any branch queues its Response, so the client
    // sees the two in that order.
    bus_.send(message.createReply(QVariant::fromValue(QDBusObjectPath(request))));
    if (member == QLatin1String("CreateSession")) {
        remoteDesktopSession_ = QStringLiteral("/org/freedesktop/portal/desktop/session/%1/%2")
                                   .arg(sender, options.value(QStringLiteral("session_handle_token")).toString());
        note(QStringLiteral("rd.create"));
        respondLater(request, 0, {{QStringLiteral("session_handle"), remoteDesktopSession_}});
    } else if (member == QLatin1String("SelectDevices")) {
        note(QStringLiteral("rd.select types=%1 persist=%2 token=%3")
                      .arg(options.value(QStringLiteral("types")).toUInt())
                      .arg(options.value(QStringLiteral("persist_mode")).toUInt())
                      .arg(options.value(QStringLiteral("restore_token")).toString()));
        const QString token = options.value(QStringLiteral("restore_token")).toString();
        // A token serves once.
        QMutexLocker lock(&mutex_);
        // Removing the token is what makes it single use. If T was issued, the first select with T
        // finds it and sets restored_; a second select with T removes nothing and clears it. An
        // empty token never restores.
        restored_ = !token.isEmpty() && validTokens_.removeAll(token) > 0;
        respondLater(request, 0, {});
    } else if (member == QLatin1String("Start")) {
        if (!restored_) note(QStringLiteral("rd.consent"));
        note(QStringLiteral("rd.start"));
        // A restored session starts without a dialog, so setGrant(false) does not stop it; only a
        // session that needed consent can be refused.
        if (!restored_ && !grantNow()) {
            respondLater(request, 1, {});
            return true;
        }
        // Each successful Start issues a fresh token, also after a restore, because the one
        // presented was used up in SelectDevices.
        const QString token = QUuid::createUuid().toString(QUuid::WithoutBraces);
        {
            QMutexLocker lock(&mutex_);
            validTokens_ << token;
        }
        respondLater(request, 0, startResults(token));
    }
    return true;
}

// Needs a shortcuts session created earlier: until then the session path is empty, which is not a
// valid object path. The path is read through the locking getter because tests call this from
// outside the back-end's thread.
void PortalTestBackend::activate(const QString& shortcutId, bool pressed) {
    QDBusMessage signal = QDBusMessage::createSignal(kPath, kImplShortcuts, pressed ? QStringLiteral("Activated")
                                                                                    : QStringLiteral("Deactivated"));
    signal.setArguments({QVariant::fromValue(QDBusObjectPath(shortcutsSession())), shortcutId,
                         qulonglong(QDateTime::currentMSecsSinceEpoch()), QVariant::fromValue(QVariantMap())});
    bus_.send(signal);
}

// Reports failure through error_ and leaves ready_ false; nothing is thrown. The back-end exists
// only once the daemon has printed an address, so callers check ready() before they use backend().
PortalBus::PortalBus(bool frontend) {
    // Without forking, the daemon stays a direct child that the destructor can kill, and its
    // address comes out on the standard output read below.
    daemon_.start(QStringLiteral("dbus-daemon"), {QStringLiteral("--session"), QStringLiteral("--nofork"),
                                                  QStringLiteral("--print-address=1")});
    if (!daemon_.waitForStarted(5000)) {
        error_ = QStringLiteral("dbus-daemon did not start (Debian package dbus)");
        return;
    }
    while (address_.isEmpty() && daemon_.waitForReadyRead(5000)) address_ = QString::fromUtf8(daemon_.readLine()).trimmed();
    if (address_.isEmpty()) {
        error_ = QStringLiteral("dbus-daemon gave no address");
        return;
    }
    // Connection names are global to the process, and connecting again under a name in use returns
    // the old connection. Two PortalBus objects alive at once would therefore share this one.
    QDBusConnection server = QDBusConnection::connectToBus(address_, QStringLiteral("portal-test-backend"));
    backend_ = std::make_unique<PortalTestBackend>(server, frontend);
    // Registered before the bus name is taken, so the first caller to see the name also finds the
    // object.
    server.registerVirtualObject(kPath, backend_.get(), QDBusConnection::SubPath);
    thread_.start();
    // Must be called from the thread that owns the object, here the constructing one. From then on
    // its messages are handled on thread_, and a test can block in a D-Bus call without stopping
    // the answers.
    backend_->moveToThread(&thread_);
    if (frontend) {
        ready_ = server.registerService(QStringLiteral("org.freedesktop.portal.Desktop"));
        if (!ready_) error_ = QStringLiteral("the portal's name was not taken");
        return;
    }
    // The name has to be owned before the portal starts, since the portal looks for its back-end
    // under it.
    if (!server.registerService(QString::fromLatin1(PortalTestBackend::kName))) {
        error_ = QStringLiteral("the back-end's name was not taken");
        return;
    }
    const QString portalBinary = QStringLiteral("/usr/libexec/xdg-desktop-portal");
    if (!QFile::exists(portalBinary)) {
        error_ = QStringLiteral("xdg-desktop-portal is required (Debian package xdg-desktop-portal)");
        return;
    }
    // DBusName must match the name registered above, and UseIn must match the XDG_CURRENT_DESKTOP
    // set below; otherwise the portal would not choose this back-end.
    QFile file(dir_.filePath(QStringLiteral("varneltest.portal")));
    file.open(QIODevice::WriteOnly);
    file.write(QByteArray("[portal]\nDBusName=") + PortalTestBackend::kName +
               "\nInterfaces=org.freedesktop.impl.portal.RemoteDesktop;org.freedesktop.impl.portal.GlobalShortcuts;\n"
               "UseIn=varneltest\n");
    file.close();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The bus address puts the portal on the private daemon, and the portal directory limits its
    // search to the file just written.
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), address_);
    env.insert(QStringLiteral("XDG_DESKTOP_PORTAL_DIR"), dir_.path());
    env.insert(QStringLiteral("XDG_CURRENT_DESKTOP"), QStringLiteral("varneltest"));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), dir_.path());
    // With both display variables gone, the portal does not connect to the desktop the tests are
    // run from.
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    portal_.setProcessEnvironment(env);
    portal_.setProcessChannelMode(QProcess::MergedChannels);
    // Because the channels are merged, this one file gets both outputs; portalLog() reads it back.
    portal_.setStandardOutputFile(dir_.filePath(QStringLiteral("portal.log")));
    portal_.start(portalBinary, {QStringLiteral("--verbose"), QStringLiteral("--replace")});
    if (!portal_.waitForStarted(5000)) {
        error_ = QStringLiteral("xdg-desktop-portal did not start");
        return;
    }
    // Up once its interfaces answer on the bus.
    QDBusConnection client = clientBus();
    QDeadlineTimer deadline(15000);
    while (!deadline.hasExpired()) {
        QDBusMessage get = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.portal.Desktop"), kPath, kProperties,
                                                          QStringLiteral("Get"));
        // Reading a RemoteDesktop property proves more than ownership of the bus name: the portal
        // must have exported that interface. An error, such as a name not yet owned, only leads to
        // another try.
        get.setArguments({kRemote, QStringLiteral("version")});
        // The back-end answers on this thread: the call must not block it.
        QDBusPendingCall pending = client.asyncCall(get, 2000);
        while (!pending.isFinished()) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        if (!pending.isError()) {
            ready_ = true;
            return;
        }
        // A portal that has already exited cannot come up, so the rest of the 15 seconds is not
        // waited out.
        if (portal_.state() != QProcess::Running) break;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    error_ = QStringLiteral("xdg-desktop-portal did not come up: ") + portalLog();
}

// The portal goes first, while its bus still exists. Disconnecting then ends the delivery of
// calls, and the thread is stopped before the back-end is deleted, because an object must not be
// destroyed while its thread may still run its handlers. This also works after an early failure: a
// process or thread that never started has nothing to wait for.
PortalBus::~PortalBus() {
    if (portal_.state() == QProcess::Running) {
        portal_.terminate();
        if (!portal_.waitForFinished(3000)) portal_.kill();
        portal_.waitForFinished(2000);
    }
    QDBusConnection::disconnectFromBus(QStringLiteral("portal-client"));
    QDBusConnection::disconnectFromBus(QStringLiteral("portal-test-backend"));
    thread_.quit();
    thread_.wait();
    backend_.reset();
    daemon_.kill();
    daemon_.waitForFinished(2000);
}

// The first call connects; later ones return the same connection by its name until the destructor
// closes it.
QDBusConnection PortalBus::clientBus() const { return QDBusConnection::connectToBus(address_, QStringLiteral("portal-client")); }

// Gives an empty string when there is no log, as in frontend mode, where no portal process is
// started.
QString PortalBus::portalLog() const {
    QFile file(dir_.filePath(QStringLiteral("portal.log")));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

}  // namespace varnel::test
