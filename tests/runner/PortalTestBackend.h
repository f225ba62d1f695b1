#pragma once

#include <QDBusConnection>
#include <QDBusVirtualObject>
#include <QMutex>
#include <QProcess>
#include <QThread>
#include <QStringList>
#include <QTemporaryDir>

#include <functional>
#include <memory>

namespace varnel::test {

// The desktop's side of the portal conversation, for tests: the back-end
// interfaces org.freedesktop.impl.portal.RemoteDesktop and GlobalShortcuts
// that the real xdg-desktop-portal calls, answered here. With frontend set it
// stands in for xdg-desktop-portal itself instead (org.freedesktop.portal.*,
// RemoteDesktop version 2 with restore tokens, which Debian 12's frontend
// lacks), answering through Request objects as the frontend does.
//
// It answers on a thread of its own, so the client may block on it. Every
// call is kept in events(), in order: "rd.create", "rd.select types=1
// persist=2 token=T", "rd.consent" (the dialog a real desktop shows),
// "rd.start", "rd.key SYM down|up", "gs.create", "gs.bind ID TRIGGER",
// "gs.consent".
class PortalTestBackend : public QDBusVirtualObject {
public:
    static constexpr const char* kName = "org.freedesktop.impl.portal.desktop.varneltest";

    explicit PortalTestBackend(QDBusConnection bus, bool frontend = false);
    ~PortalTestBackend() override;

    QStringList events() const;
    int count(const QString& prefix) const;
    // The answer of the next consent dialogs: the keyboard granted, or the
    // user's refusal.
    void setGrant(bool grant);
    // The session the shortcuts were bound in.
    QString shortcutsSession() const;

    // Runs on the back-end's thread at each key event, as a compositor
    // would hand the key to the focused program.
    void onKey(std::function<void(quint32 keysym, bool down)> fn);

    // The desktop reports the shortcut's press or release.
    void activate(const QString& shortcutId, bool pressed);

    QString introspect(const QString& path) const override;
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override;

private:
    bool handleImpl(const QDBusMessage& message);
    bool handleFrontend(const QDBusMessage& message);
    bool handleProperties(const QDBusMessage& message);
    QVariantMap startResults(const QString& token);
    void respondLater(const QString& requestPath, uint response, const QVariantMap& results);

    void note(const QString& event);
    bool grantNow() const;

    QDBusConnection bus_;
    const bool frontend_;
    mutable QMutex mutex_;
    QStringList events_;
    bool grant_ = true;
    // The restore tokens handed out and not used yet (frontend mode).
    QStringList validTokens_;
    bool restored_ = false;
    QString remoteDesktopSession_;
    QString shortcutsSession_;
    std::function<void(quint32, bool)> onKey_;
};

// A private session bus with the real xdg-desktop-portal on it, whose only
// back-end is a PortalTestBackend of this process (found through a .portal
// file of its own folder, XDG_DESKTOP_PORTAL_DIR). The client side connects
// as clientBus().
class PortalBus {
public:
    // frontend: no xdg-desktop-portal; the back-end plays it (version 2).
    explicit PortalBus(bool frontend = false);
    ~PortalBus();

    bool ready() const { return ready_; }
    QString error() const { return error_; }
    QDBusConnection clientBus() const;
    PortalTestBackend& backend() { return *backend_; }
    // What xdg-desktop-portal wrote (its -v lines).
    QString portalLog() const;

private:
    QProcess daemon_;
    QProcess portal_;
    QTemporaryDir dir_;
    QString address_;
    std::unique_ptr<PortalTestBackend> backend_;
    QThread thread_;
    bool ready_ = false;
    QString error_;
};

}  // namespace varnel::test
