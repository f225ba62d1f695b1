#include "platform/linux/LinuxPermissionsChannel.h"

#include "core/AppLog.h"
#include "core/Errors.h"

#include <QCoreApplication>

namespace varnel {

LinuxPermissionsChannel::LinuxPermissionsChannel() : channel_(QString::fromLatin1(kChannelName)) {}

PermissionStatus LinuxPermissionsChannel::statusFromReply(const QVariant& reply) {
    const QString text = reply.toString();
    if (text == QLatin1String("notDetermined")) return PermissionStatus::notDetermined;
    if (text == QLatin1String("granted")) return PermissionStatus::granted;
    if (text == QLatin1String("denied")) return PermissionStatus::denied;
    return PermissionStatus::unknown;
}

QFuture<PermissionStatus> LinuxPermissionsChannel::ask(const QString& method) {
    return channel_.invokeMethod(method)
        .then(QCoreApplication::instance(), [](const QVariant& reply) { return statusFromReply(reply); })
        .onFailed(QCoreApplication::instance(), [method](const std::exception& e) {
            AppLog::debugPrint(QStringLiteral("[LinuxPermissions] ") + method + QStringLiteral(" ошибка: ") + errorText(e));
            return PermissionStatus::unknown;
        });
}

QFuture<void> LinuxPermissionsChannel::open(const QString& method) {
    return channel_.invokeMethod(method)
        .then(QCoreApplication::instance(), [](const QVariant&) {})
        .onFailed(QCoreApplication::instance(), [method](const std::exception& e) {
            AppLog::debugPrint(QStringLiteral("[LinuxPermissions] ") + method + QStringLiteral(" ошибка: ") + errorText(e));
        });
}

QFuture<PermissionStatus> LinuxPermissionsChannel::checkMicrophone() { return ask(QStringLiteral("checkMicrophone")); }
QFuture<PermissionStatus> LinuxPermissionsChannel::checkAccessibility() { return ask(QStringLiteral("checkAccessibility")); }
QFuture<PermissionStatus> LinuxPermissionsChannel::requestMicrophone() { return ask(QStringLiteral("requestMicrophone")); }
QFuture<PermissionStatus> LinuxPermissionsChannel::requestAccessibility() { return ask(QStringLiteral("requestAccessibility")); }
QFuture<void> LinuxPermissionsChannel::openSettingsMicrophone() { return open(QStringLiteral("openSettingsMicrophone")); }
QFuture<void> LinuxPermissionsChannel::openSettingsAccessibility() { return open(QStringLiteral("openSettingsAccessibility")); }

}  // namespace varnel
