#pragma once

#include "platform/HotkeyPort.h"

#include <QDBusConnection>
#include <QDBusObjectPath>
#include <QObject>
#include <QVariantMap>

#include <memory>

namespace varnel {

// HotkeyPort over the desktop portal's global shortcuts
// ("org.freedesktop.portal.GlobalShortcuts": KDE, newer GNOME, some wlroots
// desktops), probed at initialize, never assumed. A registration makes a
// session of its own and binds one shortcut, "dictation", with the
// combination as its preferred trigger; the desktop may ask the user to
// confirm or change it. Activated runs the press handler, Deactivated the
// release one. Without the portal, or when it refuses, everything goes to the
// fallback port (the keyboard listener).
class PortalHotkey : public QObject, public HotkeyPort {
    Q_OBJECT
public:
    static constexpr const char* kShortcutId = "dictation";

    PortalHotkey(QDBusConnection bus, std::shared_ptr<HotkeyPort> fallback);
    ~PortalHotkey() override;

    // The portal's GlobalShortcuts version; 0 without it.
    static uint probe(QDBusConnection bus);
    // "ctrl+alt+space" → "CTRL+ALT+space", "alt_r" → "Alt_R" (the trigger
    // format of the shortcuts specification).
    static QString trigger(const QString& combination);

    QString implementationName() const override { return QStringLiteral("PortalHotkey"); }
    bool isSupported() const override;
    QFuture<void> initialize() override;
    QFuture<bool> registerHotkey(const QString& combination, Handler onPressed, Handler onReleased = {}) override;
    QFuture<void> unregister() override;
    std::optional<QString> lastError() const override;
    QFuture<HotkeyPermissionStatus> checkPermissionStatus() override;
    QFuture<bool> requestSystemPrompt() override;
    QFuture<bool> openPermissionSettings() override;
    void dispose() override;

    // Whether the portal serves the hotkeys (after initialize).
    bool usesPortal() const { return version_ > 0; }
    // Whether the current registration is bound through the portal.
    bool isBound() const { return bound_; }
    // What the desktop says triggers the shortcut ("Ctrl+Alt+Space"); empty
    // when it did not say.
    QString boundTrigger() const { return boundTrigger_; }

private Q_SLOTS:
    void onActivated(const QDBusObjectPath& session, const QString& id, qulonglong timestamp, const QVariantMap& options);
    void onDeactivated(const QDBusObjectPath& session, const QString& id, qulonglong timestamp, const QVariantMap& options);

private:
    void closeSession();
    void bind(const QString& combination, std::function<void(bool)> done);

    QDBusConnection bus_;
    std::shared_ptr<HotkeyPort> fallback_;
    uint version_ = 0;
    bool initialized_ = false;
    bool disposed_ = false;
    bool bound_ = false;
    bool onFallback_ = false;
    QString session_;
    QString boundTrigger_;
    Handler onPressed_;
    Handler onReleased_;
    std::optional<QString> lastError_;
    std::shared_ptr<char> alive_ = std::make_shared<char>();
};

}  // namespace varnel
