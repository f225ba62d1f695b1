// Desktop notifications over a private D-Bus daemon with a notification
// server of our own, and without any bus.
#include "core/AppIcon.h"
#include "core/AppLog.h"
#include "core/Async.h"
#include "platform/linux/LinuxNotifications.h"
#include "support/TestSupport.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QFileInfo>
#include <QProcess>
#include <QVariantMap>
#include <gtest/gtest.h>

using namespace varnel;

namespace {

// Q_CLASSINFO gives the exported slots the interface name that callers address. Qt picks the slot
// by name and argument types, so the parameters of Notify() must keep the types of the D-Bus
// signature even where they are unused.
class FakeNotificationServer : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    struct Call { QString app, icon, summary, body; QVariantMap hints; };
    QList<Call> calls;
public Q_SLOTS:
    uint Notify(const QString& app, uint, const QString& icon, const QString& summary, const QString& body,
                const QStringList&, const QVariantMap& hints, int) {
        calls.append({app, icon, summary, body, hints});
        // Ids start at 1, as the size is taken after appending; the protocol doesn't allow 0 as an
        // id.
        return static_cast<uint>(calls.size());
    }
};

// Runs a dbus-daemon of its own as a child process and reads the address it prints on standard
// output. With --nofork the daemon stays that child, so kill() reaches it. The address stays empty
// if the program can't start or prints nothing within five seconds, and the test has to check for
// that.
class PrivateBus {
public:
    PrivateBus() {
        daemon.start(QStringLiteral("dbus-daemon"),
                     {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
        if (!daemon.waitForStarted(5000)) return;
        while (address.isEmpty() && daemon.waitForReadyRead(5000)) {
            address = QString::fromUtf8(daemon.readLine()).trimmed();
        }
    }
    // Qt keeps connections by name for the whole process, and connectToBus() hands out an existing
    // one again. Dropping both names keeps a later test from getting a connection to this dead
    // bus.
    ~PrivateBus() {
        QDBusConnection::disconnectFromBus(QStringLiteral("fake-server"));
        QDBusConnection::disconnectFromBus(QStringLiteral("varnel-notifications"));
        daemon.kill();
        daemon.waitForFinished(2000);
    }
    QProcess daemon;
    QString address;
};

TEST(NotificationsTest, ShowsThroughTheFreedesktopServiceOnce) {
    // Declared first and so destroyed last, after the port and the fake server that use the bus.
    PrivateBus bus;
    ASSERT_FALSE(bus.address.isEmpty()) << "dbus-daemon is required (Debian package dbus)";
    QDBusConnection server = QDBusConnection::connectToBus(bus.address, QStringLiteral("fake-server"));
    ASSERT_TRUE(server.isConnected());
    FakeNotificationServer fake;
    // The object is registered before the service name, so whoever finds the name also finds the
    // object behind it.
    ASSERT_TRUE(server.registerObject(QStringLiteral("/org/freedesktop/Notifications"), &fake,
                                      QDBusConnection::ExportAllSlots));
    ASSERT_TRUE(server.registerService(QStringLiteral("org.freedesktop.Notifications")));

    LinuxNotifications port(bus.address);
    // The body comes first and the title second; the title arrives as the summary.
    awaitFuture(port.show(QStringLiteral("Updated to v1.2.3"), QStringLiteral("Varnel")), 5000);
    awaitFuture(port.show(QStringLiteral("второе"), QStringLiteral("Varnel")), 5000);
    ASSERT_EQ(fake.calls.size(), 2);
    EXPECT_EQ(fake.calls[0].app, QStringLiteral("Varnel"));
    EXPECT_EQ(fake.calls[0].summary, QStringLiteral("Varnel"));
    EXPECT_EQ(fake.calls[0].body, QStringLiteral("Updated to v1.2.3"));
    EXPECT_EQ(fake.calls[1].body, QStringLiteral("второе"));
    // Each notification carries a fresh random id.
    EXPECT_NE(fake.calls[0].hints.value(QStringLiteral("x-varnel-id")), fake.calls[1].hints.value(QStringLiteral("x-varnel-id")));
    // The application's icon as a file the build rendered, and its desktop entry.
    EXPECT_EQ(fake.calls[0].icon, AppIcon::pngPath(128));
    EXPECT_TRUE(QFileInfo(fake.calls[0].icon).isFile()) << fake.calls[0].icon.toStdString();
    EXPECT_EQ(fake.calls[0].hints.value(QStringLiteral("desktop-entry")).toString(), QStringLiteral("com.varnel.app"));
    EXPECT_TRUE(port.isSetUp());
}

TEST(NotificationsTest, WithoutABusItLogsAndCompletes) {
    QStringList lines;
    const auto previous = AppLog::debugPrintFunction();
    AppLog::setDebugPrintFunction([&lines](const QString& l) { lines << l; });
    // No socket exists at this path, so connecting fails.
    LinuxNotifications port(QStringLiteral("unix:path=/nonexistent/varnel-test-bus"));
    EXPECT_NO_THROW(awaitFuture(port.show(QStringLiteral("hello"), QStringLiteral("Varnel")), 5000));
    // Put back before the checks, because ASSERT_FALSE can leave the test early and the function
    // refers to the local lines.
    AppLog::setDebugPrintFunction(previous);
    QDBusConnection::disconnectFromBus(QStringLiteral("varnel-notifications"));
    ASSERT_FALSE(lines.isEmpty());
    EXPECT_TRUE(lines.first().startsWith(QStringLiteral("[LinuxNotifications] нет D-Bus session bus")));
    EXPECT_FALSE(port.isSetUp());
}

}  // namespace

#include "NotificationsTest.moc"
