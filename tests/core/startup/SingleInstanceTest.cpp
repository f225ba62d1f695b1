// The single-instance guard and the signal teardown with real processes on
// the real port 127.0.0.1:45821 (these tests hold the instance_port lock).
#include "core/startup/SingleInstanceLock.h"
#include "support/TestSupport.h"
#include "WatchedProcess.h"

#include <QElapsedTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QHostAddress>
#include <QProcess>
#include <QTcpSocket>
#include <QThread>
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace varnel;
using namespace varnel::test;

namespace {

class Host : public WatchedProcess {
public:
    explicit Host(QStringList args = {}) : WatchedProcess(buildPath(INSTANCE_HOST), args) {}
    bool waitFor(const QString& text, int timeoutMs = 5000) { return WatchedProcess::waitFor(text, timeoutMs); }
    int finish(int timeoutMs = 6000) { return WatchedProcess::finish(timeoutMs); }
};

// Sends one byte from this process and waits until the server has closed.
void sendByte(char byte) {
    QTcpSocket s;
    s.connectToHost(QHostAddress::LocalHost, SingleInstanceLock::kPort);
    ASSERT_TRUE(s.waitForConnected(2000));
    s.write(&byte, 1);
    s.flush();
    s.waitForBytesWritten(1000);
    s.waitForDisconnected(2000);
}

TEST(SingleInstanceTest, SecondLaunchAsksTheFirstToShowAndExitsZero) {
    Host first;
    ASSERT_TRUE(first.waitFor(QStringLiteral("[host] ready"))) << first.output.toStdString();
    EXPECT_TRUE(first.output.contains(QStringLiteral("[main] Single-instance lock получен (порт 45821)")));
    Host second;
    EXPECT_EQ(second.finish(), 0);
    // This user's socket answers before the port is tried.
    EXPECT_FALSE(second.output.contains(QStringLiteral("bind не удался"))) << second.output.toStdString();
    EXPECT_TRUE(second.output.contains(QStringLiteral("[main] Живой экземпляр ответил — сигнал фокуса отправлен, выходим")));
    EXPECT_TRUE(second.output.contains(QStringLiteral("[main] Уже запущен другой экземпляр — выход")));
    EXPECT_FALSE(second.output.contains(QStringLiteral("[host] ready")));
    ASSERT_TRUE(first.waitFor(QStringLiteral("[host] show"))) << first.output.toStdString();
    EXPECT_TRUE(first.output.contains(QStringLiteral("[main] Получен сигнал повторного запуска — показываем окно")));
}

TEST(SingleInstanceTest, ToggleIsForwardedToTheRunningInstance) {
    Host first;
    ASSERT_TRUE(first.waitFor(QStringLiteral("[host] ready")));
    Host toggle({QStringLiteral("--toggle-recording")});
    EXPECT_EQ(toggle.finish(), 0);
    EXPECT_TRUE(toggle.output.contains(QStringLiteral("[main] Сигнал 2 отправлен запущенному экземпляру")));
    EXPECT_FALSE(toggle.output.contains(QStringLiteral("Single-instance lock")));  // never binds
    ASSERT_TRUE(first.waitFor(QStringLiteral("[host] toggle"))) << first.output.toStdString();
    EXPECT_TRUE(first.output.contains(
        QStringLiteral("[main] Получен сигнал toggle-recording (внешний hotkey-триггер, напр. Wayland-компоузитор)")));
}

TEST(SingleInstanceTest, ToggleWithoutAnInstanceExitsZeroWithTheFailureLine) {
    Host toggle({QStringLiteral("--toggle-recording")});
    EXPECT_EQ(toggle.finish(), 0);
    EXPECT_TRUE(toggle.output.contains(QStringLiteral("[main] Не удалось отправить сигнал 2 (экземпляр не запущен?): ")))
        << toggle.output.toStdString();
}

TEST(SingleInstanceTest, TogglesWithinFourHundredMillisecondsAreDropped) {
    Host first;
    ASSERT_TRUE(first.waitFor(QStringLiteral("[host] ready")));
    QElapsedTimer t;
    t.start();
    sendByte(SingleInstanceLock::kToggleByte);
    QThread::msleep(100);
    sendByte(SingleInstanceLock::kToggleByte);
    ASSERT_TRUE(first.waitFor(QStringLiteral("отброшен"))) << first.output.toStdString();
    while (t.elapsed() < 450) QThread::msleep(5);
    sendByte(SingleInstanceLock::kToggleByte);
    ASSERT_TRUE(first.waitFor(QStringLiteral("[main] toggle-recording: подавлено дублей — 1")));
    first.waitFor(QStringLiteral("never-printed"), 300);  // collect what follows
    EXPECT_EQ(first.count(QStringLiteral("[main] toggle-recording отброшен: ")), 1);
    EXPECT_EQ(first.count(QStringLiteral("[host] toggle")), 2) << first.output.toStdString();
    // The drop line names the elapsed time and the window.
    EXPECT_TRUE(first.output.contains(QStringLiteral("мс с предыдущего (<400мс) — похоже на автоповтор системного биндинга")));
}

TEST(SingleInstanceTest, ConnectionsFromAnotherUserAreIgnored) {
    ASSERT_EQ(::getuid(), 0u) << "this test switches to uid 65534 and needs to run as root";
    Host first;
    ASSERT_TRUE(first.waitFor(QStringLiteral("[host] ready")));
    QProcess foreign;
    foreign.setProcessChannelMode(QProcess::MergedChannels);
    foreign.start(QStringLiteral("setpriv"),
                  {QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"), QStringLiteral("--clear-groups"),
                   QStringLiteral("/usr/bin/python3"), QStringLiteral("-c"),
                   QStringLiteral("import socket,time\n"
                                  "s=socket.create_connection(('127.0.0.1',45821))\n"
                                  "s.sendall(bytes([2]))\n"
                                  "time.sleep(0.5)\n"
                                  "s.close()\n")});
    ASSERT_TRUE(foreign.waitForFinished(5000));
    ASSERT_EQ(foreign.exitCode(), 0) << foreign.readAll().toStdString();
    ASSERT_TRUE(first.waitFor(QStringLiteral("отклонено (uid 65534"))) << first.output.toStdString();
    first.waitFor(QStringLiteral("never-printed"), 300);
    EXPECT_FALSE(first.output.contains(QStringLiteral("[host] toggle")));
    EXPECT_FALSE(first.output.contains(QStringLiteral("Получен сигнал toggle-recording")));
    // The same bytes from this user still work.
    sendByte(SingleInstanceLock::kToggleByte);
    EXPECT_TRUE(first.waitFor(QStringLiteral("[host] toggle")));
}

TEST(SingleInstanceTest, SigtermRunsTheStepsInOrderAndCutsAHangingStep) {
    Host host({QStringLiteral("--steps"), QStringLiteral("record-stop:3000:10,stt:300:hang,audio:3000:10,llm:3000:fail")});
    ASSERT_TRUE(host.waitFor(QStringLiteral("[host] ready"))) << host.output.toStdString();
    host.signal(SIGTERM);
    EXPECT_EQ(host.finish(), 0) << host.output.toStdString();
    const QString& out = host.output;
    EXPECT_TRUE(out.contains(QStringLiteral("[main] SIGTERM получен — завершаем приложение")));
    EXPECT_TRUE(out.contains(QStringLiteral("[AppLifecycle] graceful teardown старт: 5 шагов")));
    const QStringList markers = {
        QStringLiteral("[AppLifecycle] ✓ record-stop ("),
        QStringLiteral("[host] step stt"),
        QStringLiteral("[AppLifecycle] ✗ stt ошибка/таймаут ("),
        QStringLiteral("[host] step audio"),
        QStringLiteral("[AppLifecycle] ✓ audio ("),
        QStringLiteral("[AppLifecycle] ✗ llm ошибка/таймаут ("),
        QStringLiteral("[AppLifecycle] ✓ socket ("),
        QStringLiteral("[AppLifecycle] teardown завершён за "),
    };
    qsizetype at = 0;
    for (const QString& m : markers) {
        const qsizetype found = out.indexOf(m, at);
        ASSERT_GE(found, 0) << "missing or out of order: " << m.toStdString() << "\n" << out.toStdString();
        at = found;
    }
    EXPECT_TRUE(out.contains(QStringLiteral("мс, лимит 300мс): TimeoutException")));
    EXPECT_TRUE(out.contains(QStringLiteral("step failed on purpose — продолжаем")));
}

TEST(SingleInstanceTest, SigintExitsWith130AndASecondSigintAtOnce) {
    {
        Host host({QStringLiteral("--steps"), QStringLiteral("record-stop:3000:10")});
        ASSERT_TRUE(host.waitFor(QStringLiteral("[host] ready")));
        host.signal(SIGINT);
        EXPECT_EQ(host.finish(), 130);
        EXPECT_TRUE(host.output.contains(QStringLiteral("[main] SIGINT получен — завершаем приложение")));
        EXPECT_TRUE(host.output.contains(QStringLiteral("[AppLifecycle] ✓ record-stop (")));
    }
    {
        Host host({QStringLiteral("--steps"), QStringLiteral("stt:3000:hang")});
        ASSERT_TRUE(host.waitFor(QStringLiteral("[host] ready")));
        QElapsedTimer t;
        t.start();
        host.signal(SIGINT);
        ASSERT_TRUE(host.waitFor(QStringLiteral("[host] step stt")));
        host.signal(SIGINT);
        EXPECT_EQ(host.finish(), 130);
        EXPECT_LT(t.elapsed(), 2000) << "the second SIGINT must not wait for the teardown";
        EXPECT_FALSE(host.output.contains(QStringLiteral("teardown завершён")));
    }
}

// The host and the app library copied where another user can run them: the
// build folder may sit under a folder only its owner can enter (a checkout in
// a private temporary folder, a home of mode 0700). Made once per process.
struct SingleInstanceForeignCopy {
    SingleInstanceForeignCopy() {
        if (!dir.isValid()) return;
        host = dir.path() + QStringLiteral("/instance_host");
        const QString library = dir.path() + QStringLiteral("/libvarnelapp.so");
        if (!QFile::copy(buildPath(INSTANCE_HOST), host) ||
            !QFile::copy(buildDir() + QStringLiteral("/lib/libvarnelapp.so"), library)) {
            host.clear();
            return;
        }
        const QFile::Permissions open = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup |
                                        QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther;
        for (const QString& path : {dir.path(), host, library}) QFile::setPermissions(path, open);
        const QString runLog = optionValue(qEnvironmentVariable("ASAN_OPTIONS"), QStringLiteral("log_path"));
        if (!runLog.isEmpty()) {
            runReports = QFileInfo(runLog).absolutePath();
            QDir().mkpath(reports());
            ::chmod(QFile::encodeName(reports()).constData(), 01777);
        }
    }
    // A sanitized run writes every report under the run's reports folder,
    // which the other user cannot write to: theirs go to a folder of the copy
    // and are moved to the run's folder at exit, so none goes unseen.
    ~SingleInstanceForeignCopy() {
        if (runReports.isEmpty()) return;
        const QDir own(reports());
        for (const QString& name : own.entryList(QDir::Files)) {
            QFile::rename(own.filePath(name), runReports + QStringLiteral("/foreign-") + name);
        }
    }
    // The sanitizer options with their log_path and suppressions moved into
    // the copy, where the other user can write and read them.
    QString sanitizerOptions(const QString& options) const {
        QStringList out;
        for (const QString& option : options.split(u':')) {
            const QString key = option.section(u'=', 0, 0);
            const QString value = option.section(u'=', 1);
            if (key == QStringLiteral("log_path")) {
                out << key + u'=' + reports() + QStringLiteral("/report");
            } else if (key == QStringLiteral("suppressions")) {
                const QString copy = dir.path() + u'/' + QFileInfo(value).fileName();
                if (!QFileInfo::exists(copy)) QFile::copy(value, copy);
                QFile::setPermissions(copy, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
                out << key + u'=' + copy;
            } else {
                out << option;
            }
        }
        return out.join(u':');
    }
    // The value of one key of a sanitizer's "key=value:key=value" options.
    static QString optionValue(const QString& options, const QString& key) {
        for (const QString& option : options.split(u':')) {
            if (option.section(u'=', 0, 0) == key) return option.section(u'=', 1);
        }
        return QString();
    }
    QString reports() const { return dir.path() + QStringLiteral("/reports"); }
    static SingleInstanceForeignCopy& get() {
        static SingleInstanceForeignCopy copy;
        return copy;
    }
    QTemporaryDir dir;
    QString host;        // empty when the copy failed
    QString runReports;  // the run's reports folder, when the run is sanitized
};

// A runtime folder for the other user (uid 65534).
bool ownedByTheOtherUser(const QTemporaryDir& dir) {
    return dir.isValid() && ::chown(QFile::encodeName(dir.path()).constData(), 65534, 65534) == 0;
}

// A launch of another user (its own uid and runtime folder, as on a shared
// workstation or with fast user switching).
class ForeignHost : public WatchedProcess {
public:
    explicit ForeignHost(const QString& runtimeDir, const QStringList& args = {})
        : WatchedProcess(QStringLiteral("setpriv"),
                         QStringList{QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
                                     QStringLiteral("--clear-groups"), hostProgram()} +
                             args,
                         environmentFor(runtimeDir)) {}
    bool waitFor(const QString& text, int timeoutMs = 5000) { return WatchedProcess::waitFor(text, timeoutMs); }
    int finish(int timeoutMs = 6000) { return WatchedProcess::finish(timeoutMs); }

private:
    static QString hostProgram() {
        const QString host = SingleInstanceForeignCopy::get().host;
        EXPECT_FALSE(host.isEmpty()) << "the host could not be copied where another user can run it";
        return host;
    }
    static QProcessEnvironment environmentFor(const QString& runtimeDir) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtimeDir);
        env.insert(QStringLiteral("HOME"), runtimeDir);
        // Searched before the host's own run path, which points into the build.
        const SingleInstanceForeignCopy& copy = SingleInstanceForeignCopy::get();
        env.insert(QStringLiteral("LD_LIBRARY_PATH"), copy.dir.path());
        for (const QString& name : {QStringLiteral("ASAN_OPTIONS"), QStringLiteral("LSAN_OPTIONS"), QStringLiteral("UBSAN_OPTIONS")}) {
            if (env.contains(name)) env.insert(name, copy.sanitizerOptions(env.value(name)));
        }
        return env;
    }
};

// The TCP port is one for every user: a launch yields only to an instance
// of its own user, found through that user's Unix socket, so two users each
// run one instance and each one's second launch reaches its own.
TEST(SingleInstanceTest, TwoUsersEachRunOneInstanceAndTheirSecondLaunchesReachTheirOwn) {
    ASSERT_EQ(::getuid(), 0u) << "this test switches to uid 65534 and needs to run as root";
    QTemporaryDir foreignRuntime;
    ASSERT_TRUE(ownedByTheOtherUser(foreignRuntime));
    ASSERT_EQ(::chmod(QFile::encodeName(foreignRuntime.path()).constData(), 0700), 0);

    Host mine;
    ASSERT_TRUE(mine.waitFor(QStringLiteral("[host] ready"))) << mine.output.toStdString();
    ForeignHost theirs(foreignRuntime.path());
    ASSERT_TRUE(theirs.waitFor(QStringLiteral("[host] ready"))) << theirs.output.toStdString();
    EXPECT_TRUE(theirs.output.contains(QStringLiteral(
        "[main] Порт 45821 занят экземпляром другого пользователя (uid 0) — стартуем с Unix-сокетом этого пользователя")))
        << theirs.output.toStdString();
    EXPECT_FALSE(mine.output.contains(QStringLiteral("[host] show")));

    // Their second launch shows their instance, not mine.
    ForeignHost theirSecond(foreignRuntime.path());
    EXPECT_EQ(theirSecond.finish(), 0) << theirSecond.output.toStdString();
    EXPECT_TRUE(theirSecond.output.contains(QStringLiteral("[main] Живой экземпляр ответил — сигнал фокуса отправлен, выходим")));
    EXPECT_FALSE(theirSecond.output.contains(QStringLiteral("[host] ready")));
    EXPECT_TRUE(theirs.waitFor(QStringLiteral("[host] show"))) << theirs.output.toStdString();

    // Mine shows mine.
    Host mySecond;
    EXPECT_EQ(mySecond.finish(), 0) << mySecond.output.toStdString();
    EXPECT_TRUE(mine.waitFor(QStringLiteral("[host] show"))) << mine.output.toStdString();
    theirs.waitFor(QStringLiteral("never-printed"), 300);
    EXPECT_EQ(theirs.output.count(QStringLiteral("[host] show")), 1);

    // A toggle of theirs reaches theirs, never mine.
    ForeignHost theirToggle(foreignRuntime.path(), {QStringLiteral("--toggle-recording")});
    EXPECT_EQ(theirToggle.finish(), 0);
    EXPECT_TRUE(theirToggle.output.contains(QStringLiteral("[main] Сигнал 2 отправлен запущенному экземпляру")));
    EXPECT_TRUE(theirs.waitFor(QStringLiteral("[host] toggle"))) << theirs.output.toStdString();
    EXPECT_FALSE(mine.output.contains(QStringLiteral("[host] toggle")));
}

// The port holder of another user quits: this user's next launch still
// finds this user's instance on its socket, and does not take the port.
TEST(SingleInstanceTest, WhenThePortHolderQuitsTheSecondLaunchStillReachesThisUsersInstance) {
    ASSERT_EQ(::getuid(), 0u) << "this test switches to uid 65534 and needs to run as root";
    QTemporaryDir foreignRuntime;
    ASSERT_TRUE(ownedByTheOtherUser(foreignRuntime));
    ForeignHost theirs(foreignRuntime.path());
    ASSERT_TRUE(theirs.waitFor(QStringLiteral("[host] ready"))) << theirs.output.toStdString();
    Host mine;
    ASSERT_TRUE(mine.waitFor(QStringLiteral("[host] ready"))) << mine.output.toStdString();
    EXPECT_TRUE(mine.output.contains(QStringLiteral("(uid 65534) — стартуем с Unix-сокетом этого пользователя")));

    theirs.signal(SIGTERM);
    EXPECT_EQ(theirs.finish(), 0) << theirs.output.toStdString();
    Host mySecond;
    EXPECT_EQ(mySecond.finish(), 0) << mySecond.output.toStdString();
    EXPECT_TRUE(mySecond.output.contains(QStringLiteral("[main] Живой экземпляр ответил — сигнал фокуса отправлен, выходим")));
    EXPECT_FALSE(mySecond.output.contains(QStringLiteral("Single-instance lock получен")));
    EXPECT_FALSE(mySecond.output.contains(QStringLiteral("[host] ready")));
    EXPECT_TRUE(mine.waitFor(QStringLiteral("[host] show"))) << mine.output.toStdString();
    EXPECT_TRUE(QFileInfo::exists(SingleInstanceLock::socketPath())) << "the first instance keeps its socket name";
}

// A socket name nobody listens on (a crashed instance's) refuses the
// connection: it is taken over. A name that answers is never taken.
TEST(SingleInstanceTest, OnlyASocketNameThatRefusesIsTakenOver) {
    const QString path = SingleInstanceLock::socketPath();
    QDir().mkpath(QFileInfo(path).absolutePath());
    ::chmod(QFile::encodeName(QFileInfo(path).absolutePath()).constData(), 0700);
    QFile::remove(path);
    // Bound, never listening, closed: the name stays and refuses connections.
    QProcess leftover;
    leftover.start(QStringLiteral("/usr/bin/python3"),
                   {QStringLiteral("-c"), QStringLiteral("import socket\ns=socket.socket(socket.AF_UNIX)\ns.bind(%1)\ns.close()\n")
                                              .arg(u'\'' + path + u'\'')});
    ASSERT_TRUE(leftover.waitForFinished(5000));
    ASSERT_TRUE(QFileInfo::exists(path));
    Host first;
    ASSERT_TRUE(first.waitFor(QStringLiteral("[host] ready"))) << first.output.toStdString();
    EXPECT_TRUE(first.output.contains(QStringLiteral("[main] Single-instance lock получен (порт 45821)")));
    Host second;
    EXPECT_EQ(second.finish(), 0) << second.output.toStdString();
    EXPECT_TRUE(first.waitFor(QStringLiteral("[host] show"))) << "the name is the first instance's now";
}

// With only another user's instance on the port, a toggle says it found no
// instance rather than report a byte the other instance drops unread.
TEST(SingleInstanceTest, AToggleWithOnlyAnotherUsersInstanceRunningFindsNone) {
    ASSERT_EQ(::getuid(), 0u) << "this test switches to uid 65534 and needs to run as root";
    QTemporaryDir foreignRuntime;
    ASSERT_TRUE(ownedByTheOtherUser(foreignRuntime));
    ForeignHost theirs(foreignRuntime.path());
    ASSERT_TRUE(theirs.waitFor(QStringLiteral("[host] ready"))) << theirs.output.toStdString();
    Host toggle({QStringLiteral("--toggle-recording")});
    EXPECT_EQ(toggle.finish(), 0);
    EXPECT_TRUE(toggle.output.contains(QStringLiteral("[main] Не удалось отправить сигнал 2 (экземпляр не запущен?): "
                                                      "порт 45821 занят экземпляром другого пользователя (uid 65534)")))
        << toggle.output.toStdString();
    // And a launch of mine runs beside theirs.
    Host mine;
    EXPECT_TRUE(mine.waitFor(QStringLiteral("[host] ready"))) << mine.output.toStdString();
    EXPECT_TRUE(mine.output.contains(QStringLiteral("(uid 65534) — стартуем с Unix-сокетом этого пользователя")));
}

TEST(SingleInstanceTest, PortHeldByANonListenerStartsWithoutLockAndWithoutWatchers) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(SingleInstanceLock::kPort);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The bind must be a plain one (the program's own bind sets
    // SO_REUSEADDR and would share the port with a socket that did too).
    // A connection an earlier case's instance closed first waits out its
    // TIME_WAIT on the port, up to a minute, and refuses a plain bind.
    QElapsedTimer waited;
    waited.start();
    int bound = -1;
    while ((bound = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr)) != 0 && errno == EADDRINUSE &&
           waited.elapsed() < 70000) {
        QThread::msleep(200);
    }
    ASSERT_EQ(bound, 0) << "port 45821 is busy";
    Host host;
    const bool ready = host.waitFor(QStringLiteral("[host] ready"));
    ::close(fd);
    ASSERT_TRUE(ready) << host.output.toStdString();
    EXPECT_TRUE(host.output.contains(QStringLiteral("— spurious bind-failure, стартуем без single-instance lock")));
    host.signal(SIGTERM);
    host.proc.waitForFinished(5000);
    EXPECT_EQ(host.proc.exitStatus(), QProcess::CrashExit);  // the default action: no teardown
    host.output += QString::fromUtf8(host.proc.readAll());
    EXPECT_FALSE(host.output.contains(QStringLiteral("graceful teardown")));
}

TEST(SingleInstanceTest, LoopbackPeerOwnerFromProcNetTcp) {
    const QString table = QStringLiteral(
        "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
        "   0: 0100007F:B2FD 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0        0 100 1\n"
        "   1: 0100007F:D431 0100007F:B2FD 01 00000000:00000000 00:00000000 00000000  1000        0 200 1\n"
        "   2: 0100007F:B2FD 0100007F:D431 01 00000000:00000000 00:00000000 00000000     0        0 300 1\n");
    EXPECT_EQ(SingleInstanceLock::loopbackPeerUid(table, 0xD431, 45821), 1000u);
    EXPECT_EQ(SingleInstanceLock::loopbackPeerUid(table, 0xD432, 45821), std::nullopt);
    EXPECT_EQ(SingleInstanceLock::loopbackPeerUid(QString(), 0xD431, 45821), std::nullopt);
    // A client that has already closed: its line waits out the last state
    // with uid 0 and inode 0, which says nothing about who it was.
    const QString closed = QStringLiteral(
        "   3: 0100007F:D500 0100007F:B2FD 06 00000000:00000000 03:00001770 00000000     0        0 0 3 0000000000000000\n");
    EXPECT_EQ(SingleInstanceLock::loopbackPeerUid(closed, 0xD500, 45821), std::nullopt);

    // The port's owner is its listening socket's, not a connection's.
    EXPECT_EQ(SingleInstanceLock::loopbackListenerUid(table, 45821), 0u);
    const QString foreign = QStringLiteral(
        "   0: 0100007F:D431 0100007F:B2FD 01 00000000:00000000 00:00000000 00000000     0        0 200 1\n"
        "   1: 0100007F:B2FD 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        0 100 1\n");
    EXPECT_EQ(SingleInstanceLock::loopbackListenerUid(foreign, 45821), 1000u);
    EXPECT_EQ(SingleInstanceLock::loopbackListenerUid(closed, 45821), std::nullopt);
    EXPECT_EQ(SingleInstanceLock::loopbackListenerUid(table, 45822), std::nullopt);
}

}  // namespace
