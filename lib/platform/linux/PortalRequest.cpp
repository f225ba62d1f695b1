/*
 * Sends one method call to the desktop portal over D-Bus and brings the answer back to a callback.
 * call() works out the request's path, subscribes to Response there and sends the message; the
 * signal, a rejected call and a failed subscription all end in finish(). finish() empties done_
 * before running it, so the ending that comes first wins and later ones return at once.
 * interfaceVersion() stands apart: it blocks for a property read and makes no request object.
 */
#include "platform/linux/PortalRequest.h"

#include "core/AppLog.h"

#include <QCoreApplication>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>

#include <atomic>

namespace varnel {

namespace {
constexpr const char* kRequestInterface = "org.freedesktop.portal.Request";
std::atomic<int> gTokens{0};
}  // namespace

PortalRequest::PortalRequest(QDBusConnection bus, QString path, Done done)
    : bus_(std::move(bus)), path_(std::move(path)), done_(std::move(done)) {}

QString PortalRequest::newToken() {
    // The process id keeps the tokens of two running instances apart and the atomic counter those
    // of one process, from whatever thread they are asked: process 4242 gets varnel4242_1, then
    // varnel4242_2.
    return QStringLiteral("varnel%1_%2").arg(QCoreApplication::applicationPid()).arg(++gTokens);
}

QString PortalRequest::pathValue(const QVariant& value) {
    // An object path is a D-Bus type of its own and has to be unwrapped; toString() serves the
    // handles that arrive as plain strings.
    if (value.canConvert<QDBusObjectPath>() && value.metaType() == QMetaType::fromType<QDBusObjectPath>())
        return value.value<QDBusObjectPath>().path();
    return value.toString();
}

void PortalRequest::call(QDBusConnection bus, const QString& interface, const QString& method, QVariantList args,
                         QVariantMap options, Done done) {
    const QString token = newToken();
    options.insert(QStringLiteral("handle_token"), token);
    // ":1.42" answers on ".../request/1_42/<token>".
    QString sender = bus.baseService();
    sender.remove(0, 1).replace(u'.', u'_');
    const QString path = QStringLiteral("/org/freedesktop/portal/desktop/request/%1/%2").arg(sender, token);
    auto* request = new PortalRequest(bus, path, std::move(done));
    // When the subscription fails nothing is sent, since the answer could not be heard; done then
    // runs inside call(), before it returns.
    if (!bus.connect(QString::fromLatin1(kService), path, QString::fromLatin1(kRequestInterface),
                     QStringLiteral("Response"), request, SLOT(onResponse(uint, QVariantMap)))) {
        AppLog::debugPrint(QStringLiteral("[portal] %1.%2: ответ не отслеживается").arg(interface, method));
        request->finish(2, {});
        return;
    }
    QDBusMessage message = QDBusMessage::createMethodCall(QString::fromLatin1(kService), QString::fromLatin1(kPath),
                                                          interface, method);
    args << options;
    message.setArguments(args);
    // A consent dialog may stay up as long as the user likes: only the
    // call's own answer (the request's path) has a limit.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(message, 10000), request);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, request,
                     [request, interface, method](QDBusPendingCallWatcher* w) {
                         w->deleteLater();
                         const QDBusPendingReply<QDBusObjectPath> reply = *w;
                         // A successful reply just says that the request was taken up; done goes
                         // on waiting for Response.
                         if (reply.isError()) {
                             AppLog::debugPrint(QStringLiteral("[portal] %1.%2: %3")
                                                    .arg(interface, method, reply.error().message()));
                             request->finish(2, {});
                         }
                     });
}

void PortalRequest::onResponse(uint response, const QVariantMap& results) { finish(response, results); }

void PortalRequest::finish(uint response, const QVariantMap& results) {
    if (!done_) return;
    bus_.disconnect(QString::fromLatin1(kService), path_, QString::fromLatin1(kRequestInterface),
                    QStringLiteral("Response"), this, SLOT(onResponse(uint, QVariantMap)));
    // Moved out, with the deletion queued, before it runs: done may start another portal call
    // without this request getting in its way.
    Done done = std::move(done_);
    done_ = nullptr;
    deleteLater();
    done(response, results);
}

uint PortalRequest::interfaceVersion(QDBusConnection bus, const QString& interface, int timeoutMs) {
    if (!bus.isConnected()) return 0;
    QDBusMessage message = QDBusMessage::createMethodCall(QString::fromLatin1(kService), QString::fromLatin1(kPath),
                                                          QStringLiteral("org.freedesktop.DBus.Properties"),
                                                          QStringLiteral("Get"));
    message.setArguments({interface, QStringLiteral("version")});
    // Blocks the calling thread for up to timeoutMs; an error reply, a timeout and an empty reply
    // all read as 0.
    const QDBusMessage reply = bus.call(message, QDBus::Block, timeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return 0;
    return reply.arguments().constFirst().value<QDBusVariant>().variant().toUInt();
}

}  // namespace varnel
