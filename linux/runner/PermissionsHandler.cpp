#include "PermissionsHandler.h"

#include "core/AppLog.h"
#include "core/Async.h"
#include "core/ServiceLocator.h"
#include "platform/HotkeyPort.h"
#include "platform/MethodChannel.h"

#include <QCoreApplication>
#include <QPromise>
#include <QTimer>
#include <QtConcurrent/QtConcurrent>

namespace varnel {

namespace {
void printPermissionsHandler(const QString& line) { AppLog::debugPrint(QStringLiteral("[permissions] ") + line); }

QFuture<QVariant> asVariant(QFuture<QString> f) {
    return f.then(QCoreApplication::instance(), [](const QString& s) { return QVariant(s); });
}
}  // namespace

PermissionsHandler::PermissionsHandler() : PermissionsHandler(Options()) {}

PermissionsHandler::PermissionsHandler(Options options) : options_(std::make_shared<Options>(std::move(options))) {}

void PermissionsHandler::install(const QString& channelName) {
    MethodChannel::setPlatformHandler(channelName, [self = *this](const QString& method, const QVariant& arguments) mutable {
        return self.handle(method, arguments);
    });
}

QFuture<QString> PermissionsHandler::microphone(const QString& method) {
    const MicrophoneProbe::Options probe = options_->microphone;
    return QtConcurrent::run([probe] { return MicrophoneProbe::check(probe); })
        .then(QCoreApplication::instance(), [method](const QString& status) {
            printPermissionsHandler(method + (method == QLatin1String("checkMicrophone") ? QStringLiteral(" → ") : QStringLiteral(" result → ")) +
                  status);
            return status;
        });
}

QFuture<QString> PermissionsHandler::accessibility() {
    std::shared_ptr<HotkeyPort> port;
    if (options_->hotkeyPort) port = options_->hotkeyPort();
    else if (ServiceLocator::isRegistered<HotkeyPort>()) port = ServiceLocator::get<HotkeyPort>();
    if (!port) return readyFuture(QStringLiteral("denied"));
    return port->checkPermissionStatus()
        .then(QCoreApplication::instance(),
              [](HotkeyPermissionStatus s) {
                  return s == HotkeyPermissionStatus::granted ? QStringLiteral("granted") : QStringLiteral("denied");
              })
        .onFailed(QCoreApplication::instance(), [] { return QStringLiteral("denied"); });
}

QFuture<QVariant> PermissionsHandler::handle(const QString& method, const QVariant&) {
    if (method == QLatin1String("checkMicrophone")) return asVariant(microphone(method));
    if (method == QLatin1String("requestMicrophone")) {
        printPermissionsHandler(QStringLiteral("requestMicrophone → системного запроса нет, отвечаю проверкой устройства"));
        return asVariant(microphone(method));
    }
    if (method == QLatin1String("checkAccessibility")) {
        return asVariant(accessibility().then(QCoreApplication::instance(), [](const QString& s) {
            printPermissionsHandler(QStringLiteral("checkAccessibility → ") + s);
            return s;
        }));
    }
    if (method == QLatin1String("requestAccessibility")) {
        printPermissionsHandler(QStringLiteral("requestAccessibility → системного запроса нет, проверка через 0.25 с"));
        auto promise = std::make_shared<QPromise<QVariant>>();
        promise->start();
        QFuture<QVariant> answer = promise->future();
        PermissionsHandler self = *this;
        QTimer::singleShot(options_->requestAccessibilityDelayMs, QCoreApplication::instance(), [self, promise]() mutable {
            self.accessibility().then(QCoreApplication::instance(), [promise](const QString& s) {
                printPermissionsHandler(QStringLiteral("requestAccessibility result → ") + s);
                promise->addResult(QVariant(s));
                promise->finish();
            });
        });
        return answer;
    }
    if (method == QLatin1String("openSettingsMicrophone") || method == QLatin1String("openSettingsAccessibility")) {
        const QString tag = method == QLatin1String("openSettingsMicrophone") ? QStringLiteral("Microphone")
                                                                              : QStringLiteral("Accessibility");
        printPermissionsHandler(QStringLiteral("open Settings ") + tag + QStringLiteral(" → opened=false"));
        return readyFuture(QVariant(false));
    }
    return MethodChannel::notImplemented();
}

}  // namespace varnel
