/*
 * Shows a desktop notification by calling Notify on the freedesktop service over D-Bus, without
 * blocking for the reply. A missing bus or service only skips the notification and completes the
 * future normally; an error reply to the call itself ends the future with a VarnelError. The check
 * for the service is remembered in setUp_ once it has succeeded.
 */
#include "platform/linux/LinuxNotifications.h"

#include "core/AppIcon.h"
#include "core/AppLog.h"
#include "core/Async.h"
#include "core/Errors.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QFileInfo>
#include <QUuid>
#include <QVariantMap>

namespace varnel {

namespace {
const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
}  // namespace

QFuture<void> LinuxNotifications::show(const QString& message, const QString& title) {
    QDBusConnection bus = busAddress_.isEmpty()
                              ? QDBusConnection::sessionBus()
                              : QDBusConnection::connectToBus(busAddress_, QStringLiteral("varnel-notifications"));
    if (!bus.isConnected()) {
        AppLog::debugPrint(QStringLiteral("[LinuxNotifications] нет D-Bus session bus — уведомление пропущено: ") + message);
        (void)title;
        return readyFuture();
    }
    if (!setUp_) {
        // Once per process: the notification service must exist on the bus.
        if (!bus.interface() || !bus.interface()->isServiceRegistered(kService).value()) {
            AppLog::debugPrint(QStringLiteral("[LinuxNotifications] сервис уведомлений недоступен — уведомление пропущено"));
            return readyFuture();
        }
        // Reached only when the service was found; until then each call asks the bus again, so a
        // service that starts later is picked up.
        setUp_ = true;
    }
    // The freedesktop protocol identifies notifications by the server's id;
    // our own random id goes along as a hint for log correlation.
    const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kService, QStringLiteral("Notify"));
    QVariantMap hints;
    hints.insert(QStringLiteral("x-varnel-id"), id);
    hints.insert(QStringLiteral("suppress-sound"), false);
    // The server shows the application's icon and may group by its entry.
    hints.insert(QStringLiteral("desktop-entry"), AppIcon::name());
    // A full path when the 128-pixel file exists, else the icon's name for the server to look up
    // in its theme.
    const QString icon = QFileInfo::exists(AppIcon::pngPath(128)) ? AppIcon::pngPath(128) : AppIcon::name();
    // Order and types must match the signature of Notify: application name, replaced id (0u: a new
    // notification, sent as unsigned), icon, summary, body, actions, hints, and the timeout, where
    // -1 leaves the duration to the server.
    call << QStringLiteral("Varnel") << 0u << icon << (title.isEmpty() ? QStringLiteral("Varnel") : title)
         << message << QStringList() << hints << -1;
    auto promise = std::make_shared<QPromise<void>>();
    promise->start();
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call));
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, [promise, watcher] {
        // The typed reply also turns into an error when the answer does not hold an unsigned
        // integer. The id itself is not kept, so a shown notification cannot be replaced or closed
        // from here.
        QDBusPendingReply<uint> reply = *watcher;
        if (reply.isError()) {
            promise->setException(std::make_exception_ptr(
                VarnelError(QStringLiteral("Notify: ") + reply.error().message())));
        }
        // Runs after success and error alike; without it a waiting caller would not see the future
        // end.
        promise->finish();
        watcher->deleteLater();
    });
    return promise->future();
}

}  // namespace varnel
