#include "platform/MethodChannel.h"

#include "core/Async.h"
#include "core/Errors.h"

#include <map>

namespace varnel {

namespace {
struct Endpoints {
    std::map<QString, MethodChannel::Handler> platform;  // answers App's calls
    std::map<QString, MethodChannel::Handler> app;       // answers the platform's calls
};
Endpoints& endpoints() {
    static Endpoints e;
    return e;
}

QFuture<QVariant> dispatch(const std::map<QString, MethodChannel::Handler>& table, const QString& name,
                           const QString& method, const QVariant& arguments) {
    const auto it = table.find(name);
    if (it == table.end() || !it->second) {
        return failedFuture<QVariant>(std::make_exception_ptr(
            StateError(QStringLiteral("MissingPluginException(No implementation found for method ") + method +
                       QStringLiteral(" on channel ") + name + u')')));
    }
    try {
        const MethodChannel::Handler handler = it->second;
        return handler(method, arguments);
    } catch (...) {
        return failedFuture<QVariant>(std::current_exception());
    }
}
}  // namespace

MethodChannel::MethodChannel(QString name) : name_(std::move(name)) {}

QFuture<QVariant> MethodChannel::invokeMethod(const QString& method, const QVariant& arguments) const {
    return dispatch(endpoints().platform, name_, method, arguments);
}

void MethodChannel::setMethodCallHandler(Handler handler) { endpoints().app[name_] = std::move(handler); }

void MethodChannel::setPlatformHandler(const QString& name, Handler handler) {
    endpoints().platform[name] = std::move(handler);
}

bool MethodChannel::hasPlatformHandler(const QString& name) {
    const auto it = endpoints().platform.find(name);
    return it != endpoints().platform.end() && it->second;
}

QFuture<QVariant> MethodChannel::invokeFromPlatform(const QString& name, const QString& method,
                                                    const QVariant& arguments) {
    return dispatch(endpoints().app, name, method, arguments);
}

}  // namespace varnel
