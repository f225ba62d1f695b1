#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QVariantList>
#include <QVariantMap>

#include <functional>

namespace varnel {

// One call of the desktop portal ("org.freedesktop.portal.Desktop") that
// answers through a Request object: the Response signal on the request's
// path is watched before the call goes out (the path follows from the
// caller's bus name and the handle token), so an early answer is not missed.
// done runs once on the main loop, with the response (0 success, 1 the user
// refused, 2 anything else; a call the portal rejects counts as 2) and the
// results. The object deletes itself after that.
class PortalRequest : public QObject {
    Q_OBJECT
public:
    using Done = std::function<void(uint response, const QVariantMap& results)>;

    static constexpr const char* kService = "org.freedesktop.portal.Desktop";
    static constexpr const char* kPath = "/org/freedesktop/portal/desktop";

    // Calls interface.method(args..., options + handle_token). The options
    // go last, as every portal method that answers through a request has them.
    static void call(QDBusConnection bus, const QString& interface, const QString& method, QVariantList args,
                     QVariantMap options, Done done);

    // A fresh token for handle_token and session_handle_token.
    static QString newToken();
    // A session or request handle's value in results: an object path or a
    // string, as portals differ.
    static QString pathValue(const QVariant& value);
    // The portal interface's "version" property; 0 when it is not there (no
    // back-end for it, no portal on the bus). Waits up to timeoutMs.
    static uint interfaceVersion(QDBusConnection bus, const QString& interface, int timeoutMs = 3000);

private Q_SLOTS:
    void onResponse(uint response, const QVariantMap& results);

private:
    PortalRequest(QDBusConnection bus, QString path, Done done);
    void finish(uint response, const QVariantMap& results);

    QDBusConnection bus_;
    QString path_;
    Done done_;
};

}  // namespace varnel
