#pragma once

#include <QDBusArgument>
#include <QList>
#include <QMetaType>
#include <QString>
#include <QVariantMap>

namespace varnel {

// One shortcut of the desktop portal's global shortcuts, (sa{sv}) on the bus:
// its id and properties ("description", "preferred_trigger",
// "trigger_description").
struct PortalShortcut {
    QString id;
    QVariantMap properties;

    // Registers the type and its list (a(sa{sv})) with Qt D-Bus; once is
    // enough, more is harmless.
    static void registerTypes();
};

QDBusArgument& operator<<(QDBusArgument& argument, const PortalShortcut& shortcut);
const QDBusArgument& operator>>(const QDBusArgument& argument, PortalShortcut& shortcut);

}  // namespace varnel

Q_DECLARE_METATYPE(varnel::PortalShortcut)
