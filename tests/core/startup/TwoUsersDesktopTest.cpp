// Two users on one machine with the real varnel: another user's instance
// holds the instance port while this user's instance runs on its socket
// alone; when the port holder quits, this user's second start still reaches
// this user's instance, whose window comes forward on the test's desktop,
// and no second instance of this user starts.
#include "DesktopSession.h"
#include "WatchedProcess.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <csignal>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

using namespace varnel::test;

namespace {

constexpr unsigned kOtherUid = 65534;

QString xdotool(const DesktopSession& desktop, const QStringList& args) {
    QProcess x;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), QString::fromStdString(desktop.display()));
    x.setProcessEnvironment(env);
    x.start(QStringLiteral("xdotool"), args);
    if (!x.waitForFinished(10000)) return QString();
    return QString::fromUtf8(x.readAllStandardOutput()).trimmed();
}

// A user's own home, runtime folder and temporary folder, as the user's
// session would have them.
QProcessEnvironment userEnvironment(const QString& home) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* var : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "STT_LOG_DIR", "XAUTHORITY",
                            "WAYLAND_DISPLAY", "XDG_CURRENT_DESKTOP"}) {
        env.remove(QString::fromLatin1(var));
    }
    env.insert(QStringLiteral("HOME"), home);
    // The program prints every line only with STT_DEBUG set.
    env.insert(QStringLiteral("STT_DEBUG"), QStringLiteral("1"));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home + QStringLiteral("/run"));
    env.insert(QStringLiteral("TMPDIR"), home);
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=/nonexistent/varnel-test-bus"));
    return env;
}

// The processes of this varnel executable that run as uid with this home
// (other tests may run varnel at the same time).
int instancesOf(const QString& program, unsigned uid, const QString& home) {
    const QString target = QFileInfo(program).canonicalFilePath();
    int n = 0;
    for (const QString& pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool numeric = false;
        pid.toInt(&numeric);
        if (!numeric) continue;
        struct stat st {};
        if (::stat(QFile::encodeName(QStringLiteral("/proc/") + pid).constData(), &st) != 0 || st.st_uid != uid) continue;
        if (QFileInfo(QStringLiteral("/proc/") + pid + QStringLiteral("/exe")).canonicalFilePath() != target) continue;
        QFile environ(QStringLiteral("/proc/") + pid + QStringLiteral("/environ"));
        if (!environ.open(QIODevice::ReadOnly)) continue;
        if (environ.readAll().split('\0').contains(QFile::encodeName(QStringLiteral("HOME=") + home))) ++n;
    }
    return n;
}

}  // namespace

TEST(TwoUsersDesktopTest, WhenThePortHolderQuitsTheSecondStartBringsThisUsersWindowForward) {
    ASSERT_EQ(::getuid(), 0u) << "this test runs varnel as uid 65534 and needs to run as root";
    const QString varnel = buildPath(VARNEL_BIN);
    DesktopSession desktop;

    // The other user: its own home (under a folder it can reach), without a
    // display of its own.
    QTemporaryDir theirBase;
    ASSERT_TRUE(theirBase.isValid());
    ::chmod(QFile::encodeName(theirBase.path()).constData(), 0755);
    const QString theirHome = theirBase.filePath(QStringLiteral("home"));
    ASSERT_TRUE(QDir().mkpath(theirHome + QStringLiteral("/run")));
    for (const QString& p : {theirHome, theirHome + QStringLiteral("/run")}) {
        ASSERT_EQ(::chown(QFile::encodeName(p).constData(), kOtherUid, kOtherUid), 0);
        ASSERT_EQ(::chmod(QFile::encodeName(p).constData(), 0700), 0);
    }
    QProcessEnvironment theirEnv = userEnvironment(theirHome);
    theirEnv.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    theirEnv.remove(QStringLiteral("DISPLAY"));
    // Sanitizer reports of the other user go to its output (the run's
    // report folder is not theirs to write).
    for (const QString& name : {QStringLiteral("ASAN_OPTIONS"), QStringLiteral("LSAN_OPTIONS"), QStringLiteral("UBSAN_OPTIONS")}) {
        if (!theirEnv.contains(name)) continue;
        QStringList kept;
        for (const QString& o : theirEnv.value(name).split(u':')) {
            if (!o.startsWith(QStringLiteral("log_path=")) && !o.startsWith(QStringLiteral("suppressions="))) kept << o;
        }
        theirEnv.insert(name, kept.join(u':'));
    }
    const QStringList asOther{QStringLiteral("--reuid=") + QString::number(kOtherUid),
                              QStringLiteral("--regid=") + QString::number(kOtherUid), QStringLiteral("--clear-groups"), varnel};
    WatchedProcess holder(QStringLiteral("setpriv"), asOther, theirEnv);
    ASSERT_TRUE(holder.waitFor(QStringLiteral("[main] Single-instance lock получен (порт 45821)"))) << holder.output.toStdString();

    // This user, on the desktop: runs beside it on its own socket.
    UserDirsSandbox mine;
    ASSERT_TRUE(QDir().mkpath(mine.path(QStringLiteral("run"))));
    ::chmod(QFile::encodeName(mine.path(QStringLiteral("run"))).constData(), 0700);
    QProcessEnvironment myEnv = userEnvironment(mine.root());
    myEnv.insert(QStringLiteral("TMPDIR"), qEnvironmentVariable("TMPDIR", QStringLiteral("/tmp")));
    myEnv.insert(QStringLiteral("DISPLAY"), QString::fromStdString(desktop.display()));
    myEnv.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    WatchedProcess first(varnel, {}, myEnv);
    ASSERT_TRUE(first.waitFor(QStringLiteral("[AppRoot] setContent"))) << first.output.toStdString();
    EXPECT_TRUE(first.output.contains(QStringLiteral("[main] Порт 45821 занят экземпляром другого пользователя (uid 65534) — "
                                                     "стартуем с Unix-сокетом этого пользователя")))
        << first.output.toStdString();
    QString window;
    ASSERT_TRUE(pumpUntil([&] {
        window = xdotool(desktop, {QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"),
                                   QStringLiteral("^Varnel$")})
                     .section(u'\n', 0, 0);
        return !window.isEmpty();
    }));
    // Out of the way: minimised, another window active.
    xdotool(desktop, {QStringLiteral("windowminimize"), window});
    ASSERT_TRUE(pumpUntil([&] { return xdotool(desktop, {QStringLiteral("getactivewindow")}) != window; }));

    holder.signal(SIGTERM);
    EXPECT_EQ(holder.finish(), 0) << holder.output.toStdString();

    WatchedProcess second(varnel, {}, myEnv);
    EXPECT_EQ(second.finish(), 0) << second.output.toStdString();
    EXPECT_TRUE(second.output.contains(QStringLiteral("[main] Живой экземпляр ответил — сигнал фокуса отправлен, выходим")))
        << second.output.toStdString();
    EXPECT_FALSE(second.output.contains(QStringLiteral("Single-instance lock получен"))) << "the freed port is not taken";
    ASSERT_TRUE(first.waitFor(QStringLiteral("[main] Получен сигнал повторного запуска — показываем окно")))
        << first.output.toStdString();
    EXPECT_TRUE(pumpUntil([&] { return xdotool(desktop, {QStringLiteral("getactivewindow")}) == window; }))
        << "the first instance's window comes forward";
    EXPECT_EQ(instancesOf(varnel, 0, mine.root()), 1) << "one instance of this user";
    EXPECT_EQ(instancesOf(varnel, kOtherUid, theirHome), 0);

    first.signal(SIGTERM);
    EXPECT_EQ(first.finish(), 0) << first.output.toStdString();
}
