// The varnel executable itself: command forwarding between two real
// processes and the exits of the launch that forwards.
#include "support/TestSupport.h"
#include "WatchedProcess.h"

#include <QDate>
#include <QDir>
#include <QFile>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <sys/stat.h>
#include <fcntl.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <optional>
#include <unistd.h>

using namespace varnel::test;

namespace {

// Runs the built varnel program in a throwaway home and judges it from outside, by printed lines,
// exit codes and the files it leaves. A test creates a UserDirsSandbox, derives the child's
// environment from it, and with a running instance waits for a start-up line before it sends a
// socket byte, a signal or another launch. Byte 2 asks for a recording toggle and byte 1 for the
// window. Onboarding is not completed in a fresh home, so a delivered toggle shows up as the
// blocked-hotkey line. Running instances are ended with SIGTERM and must exit with 0.
QString appLogIn(const QString& home) {
    const QDir logs(home + QStringLiteral("/.local/share/varnel/logs"));
    const QStringList files = logs.entryList({QStringLiteral("*_app.log")}, QDir::Files);
    // QDir sorts by name, so of several logs the first by name is taken. A missing folder lists
    // nothing and gives an empty path.
    return files.isEmpty() ? QString() : logs.filePath(files.first());
}

// Starts from the test's own environment, so PATH and sanitizer options carry over, then redirects
// everything tied to the user. The folder is taken by value because an empty one is replaced by
// <home>/run.
QProcessEnvironment sandboxEnvironment(const QString& home, QString runtimeDir = QString()) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home);
    // A runtime folder of the test's own, for the instance socket.
    if (runtimeDir.isEmpty()) runtimeDir = home + QStringLiteral("/run");
    QDir().mkpath(runtimeDir);
    // Sets the whole mode to 0700 whatever the umask gave, as a runtime folder must belong to its
    // owner alone. This also tightens a folder the caller passed in, so a test that wants it open
    // has to chmod it after this call.
    QFile::setPermissions(runtimeDir, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtimeDir);
    // These variables take precedence over HOME. An inherited one would send data outside the
    // sandbox, and the paths the tests build under .local/share/varnel would not match.
    for (const char* var : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "STT_LOG_DIR"}) env.remove(QString::fromLatin1(var));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    // The program prints every line only with STT_DEBUG set.
    env.insert(QStringLiteral("STT_DEBUG"), QStringLiteral("1"));
    return env;
}

// Two objects with the same home share one data folder and one socket path, which is how a second
// launch finds the first. The sandbox does not cover TCP port 45821, which is one for the whole
// machine, so these tests cannot run beside others that use it.
class Varnel : public WatchedProcess {
public:
    Varnel(const QString& home, QStringList args = {}, const QString& runtimeDir = QString())
        : WatchedProcess(buildPath(VARNEL_BIN), args, sandboxEnvironment(home, runtimeDir)) {}
};

// Runs a short Python client (as another user when uid is given); its exit code.
int runClient(const QString& script, std::optional<unsigned> uid = std::nullopt, QString* output = nullptr) {
    QProcess client;
    // A Python traceback goes to stderr; merging the channels puts it into output, where the
    // assertions print it.
    client.setProcessChannelMode(QProcess::MergedChannels);
    if (uid) {
        // Switching the user needs root. The group is changed and the extra groups are cleared
        // too, so that file access is decided by the bits for others and not by a group kept from
        // root.
        client.start(QStringLiteral("setpriv"), {QStringLiteral("--reuid=") + QString::number(*uid), QStringLiteral("--regid=") + QString::number(*uid),
                                                 QStringLiteral("--clear-groups"), QStringLiteral("/usr/bin/python3"), QStringLiteral("-c"), script});
    } else {
        client.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), script});
    }
    // -1 stands for a client that did not start or was still running after 10 seconds; output is
    // then left untouched, and QProcess kills a running child when it is destroyed.
    if (!client.waitForFinished(10000)) return -1;
    if (output) *output = QString::fromUtf8(client.readAll());
    return client.exitCode();
}

QString unixClient(const QString& socket, int byte) {
    // Both values go in with one arg call, so a percent sign in the path is not taken for a
    // placeholder. The list brackets matter: bytes([2]) is one byte of value 2, while bytes(2)
    // would be two zero bytes.
    return QStringLiteral("import socket\ns=socket.socket(socket.AF_UNIX)\ns.connect(%1)\ns.send(bytes([%2]))\ns.close()\n")
        .arg(QStringLiteral("'") + socket + u'\'', QString::number(byte));
}

// A client the server may cut off before it has written: that is a refusal,
// not a failure of the client.
QString refusedClient(const QString& connectAndSend) {
    // The caller's lines become the body of the try, so each needs four spaces of indent and a
    // closing newline. Refused, reset and broken-pipe errors are all OSError and end with exit
    // code 0; other exceptions still fail the client.
    return QStringLiteral("import socket,time\ntry:\n") + connectAndSend + QStringLiteral("except OSError:\n    pass\n");
}

QString keysIn(const QString& home) { return home + QStringLiteral("/.local/share/varnel/keys"); }

TEST(RealAppTest, ToggleWithoutAnInstanceMakesNoWindowAndNoLog) {
    UserDirsSandbox home;
    // Not even a display is needed: the X platform without an X server.
    QProcessEnvironment env = sandboxEnvironment(home.root());
    // Replaces the offscreen platform set by the helper. Qt aborts when xcb finds no display, so
    // exit code 0 also shows that no GUI application was created on this path.
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    WatchedProcess toggle(buildPath(VARNEL_BIN), {QStringLiteral("--toggle-recording")}, env);
    EXPECT_EQ(toggle.finish(), 0) << toggle.output.toStdString();
    EXPECT_TRUE(toggle.output.contains(QStringLiteral("[main] Не удалось отправить сигнал 2 (экземпляр не запущен?): ")));
    EXPECT_FALSE(toggle.output.contains(QStringLiteral("SQLite FFI")));  // start-up never got to the window
    EXPECT_FALSE(QDir(home.root() + QStringLiteral("/.local/share/varnel/logs")).exists());
}

TEST(RealAppTest, SecondLaunchAndToggleReachTheRunningApp) {
    UserDirsSandbox home;
    Varnel first(home.root());
    // The first content phase serves as the sign that start-up is through. Launched earlier, the
    // second process could compete for the lock instead of finding it held.
    ASSERT_TRUE(first.waitFor(QStringLiteral("[AppRoot] setContent: переключаю фазу (generation 1)"))) << first.output.toStdString();

    Varnel second(home.root());
    EXPECT_EQ(second.finish(), 0);
    EXPECT_TRUE(second.output.contains(QStringLiteral("[main] Уже запущен другой экземпляр — выход")));
    EXPECT_FALSE(second.output.contains(QStringLiteral("SQLite FFI")));
    // The second process may exit before the first has handled its byte, so this has to wait
    // rather than look at the output collected so far.
    ASSERT_TRUE(first.waitFor(QStringLiteral("[main] Получен сигнал повторного запуска — показываем окно")));

    Varnel toggle(home.root(), {QStringLiteral("--toggle-recording")});
    EXPECT_EQ(toggle.finish(), 0);
    EXPECT_TRUE(toggle.output.contains(QStringLiteral("[main] Сигнал 2 отправлен запущенному экземпляру")));
    // The toggle reaches the hotkey service (gated: onboarding not completed).
    ASSERT_TRUE(first.waitFor(QStringLiteral("[hotkey] Нажат: ЗАБЛОКИРОВАН (онбординг не завершён)"))) << first.output.toStdString();

    first.signal(SIGTERM);
    EXPECT_EQ(first.finish(), 0);
    EXPECT_TRUE(first.output.contains(QStringLiteral("[AppLifecycle] ✓ socket (")));
    // Everything printed also went to the app log.
    const QString log = readTextFile(appLogIn(home.root()));
    // The tag is padded to 14 characters: debugPrint has 10, followed by 4 spaces. The log is read
    // after the process has ended, so the teardown line is in it too.
    EXPECT_TRUE(log.contains(QStringLiteral("[debugPrint    ] [hotkey] Нажат: ЗАБЛОКИРОВАН")));
    EXPECT_TRUE(log.contains(QStringLiteral("[debugPrint    ] [AppLifecycle] teardown завершён за ")));
}

TEST(RealAppTest, ALockedMasterPasswordWaitsOnTheLockScreenBeforeAnyEncryptedDataIsOpened) {
    UserDirsSandbox home;
    // The file is in place before launch because start-up picks its screen from it. The iteration
    // count 210000 comes back in the state line checked below, which shows that this very file was
    // read.
    ASSERT_TRUE(writeFile(keysIn(home.root()) + "/.master_password.json",
                          R"({"version":1,"iterations":210000,"salt":"c2FsdA==","verification_salt":"dnNhbHQ=","verification_hash":"aGFzaA=="})"));
    Varnel app(home.root());
    ASSERT_TRUE(app.waitFor(QStringLiteral("[main] Master password enabled → показываем LockScreen"))) << app.output.toStdString();
    ASSERT_TRUE(app.waitFor(QStringLiteral("[AppRoot] setContent: переключаю фазу (generation 1)"))) << app.output.toStdString();
    EXPECT_TRUE(app.output.contains(QStringLiteral("[MasterPassword] Конфиг загружен, state=locked (iterations=210000)")));
    // The checks for absent lines come after the lock screen is up; made earlier they would pass
    // simply because start-up had not got that far. The two file checks below confirm on disk that
    // no key was created.
    EXPECT_FALSE(app.output.contains(QStringLiteral("[Encryption] Инициализация"))) << "the machine key was not set up";
    EXPECT_FALSE(app.output.contains(QStringLiteral("Reset выполнен")));
    EXPECT_FALSE(app.output.contains(QStringLiteral("[SettingsService] initialized")));
    EXPECT_FALSE(QFile::exists(keysIn(home.root()) + "/.encryption_key"));
    EXPECT_FALSE(QDir(keysIn(home.root()) + "/keyring").exists());
    // The process waits on the lock screen and ends normally.
    app.signal(SIGTERM);
    EXPECT_EQ(app.finish(), 0) << app.output.toStdString();
}

TEST(RealAppTest, AnInterruptedMasterPasswordChangeWaitsOnItsScreenAndIsAudited) {
    UserDirsSandbox home;
    const QString marker = keysIn(home.root()) + "/.master_password_migration.json";
    // Scenario, stage and start time are printed back unchanged in the MigrationMarker line, so
    // the values here and in the checks below have to change together.
    ASSERT_TRUE(writeFile(marker, R"({"scenario":"change","stage":"prefs","startedAt":"2026-01-02T03:04:05.006"})"));
    Varnel app(home.root());
    ASSERT_TRUE(app.waitFor(QStringLiteral("[main] PARTIAL migration detected → blocking startup"))) << app.output.toStdString();
    ASSERT_TRUE(app.waitFor(QStringLiteral("[AppRoot] setContent: переключаю фазу (generation 1)"))) << app.output.toStdString();
    EXPECT_TRUE(app.output.contains(QStringLiteral("MigrationMarker(scenario=change, stage=prefs, startedAt=2026-01-02T03:04:05.006)")));
    EXPECT_FALSE(app.output.contains(QStringLiteral("[Encryption] Инициализация")));
    EXPECT_TRUE(QFile::exists(marker)) << "the marker stays until the user has acknowledged it";
    // The audit log has one name per day: on 2 January 2026 it would be
    // security_audit_20260102.log.
    const QString audit = readTextFile(home.root() + "/.local/share/varnel/logs/security_audit_" +
                                       QDate::currentDate().toString("yyyyMMdd") + ".log");
    // The expected text fixes the order of the first three fields and stops before the closing
    // brace, so further fields may follow.
    EXPECT_TRUE(audit.contains(R"("details":{"event":"migrationCrashDetected","scenario":"change","stage":"prefs")")) << audit.toStdString();
    app.signal(SIGTERM);
    EXPECT_EQ(app.finish(), 0);
}

TEST(RealAppTest, AUnixSocketClientThatWritesAndClosesAtOnceIsServed) {
    UserDirsSandbox home;
    Varnel app(home.root());
    ASSERT_TRUE(app.waitFor(QStringLiteral("[AppRoot] setContent: переключаю фазу (generation 1)"))) << app.output.toStdString();
    const QString socket = home.root() + "/run/varnel/instance.sock";
    ASSERT_TRUE(QFileInfo::exists(socket)) << app.output.toStdString();
    EXPECT_EQ(fileMode(home.root() + "/run/varnel"), 0700);
    QString out;
    ASSERT_EQ(runClient(unixClient(socket, 2), std::nullopt, &out), 0) << out.toStdString();
    ASSERT_TRUE(app.waitFor(QStringLiteral("[hotkey] Нажат: ЗАБЛОКИРОВАН"))) << app.output.toStdString();
    EXPECT_TRUE(app.output.contains(QStringLiteral("[main] Получен сигнал toggle-recording")));
    // Linux records a Unix socket peer's credentials when it connects, so the owner can still be
    // told after the client has closed. Over TCP the same quick client cannot be verified, as a
    // later test shows.
    EXPECT_FALSE(app.output.contains(QStringLiteral("отклонено")));
    // The same for the show byte.
    ASSERT_EQ(runClient(unixClient(socket, 1)), 0);
    ASSERT_TRUE(app.waitFor(QStringLiteral("[main] Получен сигнал повторного запуска — показываем окно")));
    app.signal(SIGTERM);
    EXPECT_EQ(app.finish(), 0);
    EXPECT_FALSE(QFileInfo::exists(socket)) << "the socket goes with the instance";
}

TEST(RealAppTest, AToggleBeforeTheToggleHandlerIsQueuedAndRunsOnceTheHandlerIsSet) {
    UserDirsSandbox home;
    // Start-up reads the stored runtime manifest on a worker while its main
    // loop goes on serving the lock. A named pipe in the manifest's place
    // holds start-up there, after the lock and before the toggle handler,
    // until the test opens the pipe's other end.
    const QString runtime = home.root() + "/.local/share/varnel/runtime";
    ASSERT_TRUE(QDir().mkpath(runtime));
    const QByteArray manifest = QFile::encodeName(runtime + "/manifest.json");
    // Opening a pipe for reading blocks until someone opens it for writing, and that is what holds
    // the worker. The pipe must exist before launch, or start-up would run straight past this
    // point.
    ASSERT_EQ(::mkfifo(manifest.constData(), 0600), 0);
    Varnel app(home.root());
    ASSERT_TRUE(app.waitFor(QStringLiteral("[integrity] T5 runtime manifest candidate: "))) << app.output.toStdString();

    QString out;
    ASSERT_EQ(runClient(unixClient(home.root() + "/run/varnel/instance.sock", 2), std::nullopt, &out), 0) << out.toStdString();
    ASSERT_TRUE(app.waitFor(QStringLiteral("[main] toggle-recording: обработчик ещё не готов — сигнал поставлен в очередь")))
        << app.output.toStdString();
    EXPECT_TRUE(app.output.contains(QStringLiteral("[main] Получен сигнал toggle-recording")));
    // Shows that the toggle was queued and not run. It is checked while start-up is still held,
    // since releasing the pipe lets the line appear.
    EXPECT_FALSE(app.output.contains(QStringLiteral("[hotkey] Нажат: ЗАБЛОКИРОВАН")));
    EXPECT_FALSE(app.output.contains(QStringLiteral("[AppRoot] setContent")));  // start-up is still held

    // Release start-up: the reader gets an empty manifest (skipped), and the
    // name is gone before it could be opened again.
    int writer = -1;
    QElapsedTimer waited;
    waited.start();
    // With O_NONBLOCK, opening a pipe for writing fails with ENXIO while no reader has it open, so
    // the loop retries for up to 60 seconds. Any other error ends it at once. A blocking open
    // would hang the test if the reader never came.
    while ((writer = ::open(manifest.constData(), O_WRONLY | O_NONBLOCK)) < 0 && errno == ENXIO && waited.elapsed() < 60000) {
        QThread::msleep(20);  // the reader has printed its line but not yet opened the pipe
    }
    ASSERT_GE(writer, 0) << std::strerror(errno);
    ::unlink(manifest.constData());
    ::close(writer);

    ASSERT_TRUE(app.waitFor(QStringLiteral("[hotkey] Нажат: ЗАБЛОКИРОВАН"))) << app.output.toStdString();
    EXPECT_TRUE(app.output.contains(QStringLiteral("[main] toggle-recording: обработчик готов — выполняю отложенные сигналы: 1")));
    // The result is not asserted: the wait lets start-up run on, so that a second run of the
    // queued toggle would be in the output before the count.
    app.waitFor(QStringLiteral("[AppRoot] setContent: переключаю фазу (generation 1)"));
    EXPECT_EQ(app.count(QStringLiteral("[hotkey] Нажат: ЗАБЛОКИРОВАН")), 1) << "the queued toggle runs once";
    app.signal(SIGTERM);
    EXPECT_EQ(app.finish(), 0);
}

TEST(RealAppTest, ClientsOfAnotherUserAreRefusedOnTheSocketAndOnThePort) {
    ASSERT_EQ(::getuid(), 0u) << "this test switches to uid 65534 and needs to run as root";
    UserDirsSandbox home;
    // A runtime folder the other user could reach, so the peer check itself is what refuses.
    QTemporaryDir runtime;
    Varnel app(home.root(), {}, runtime.path());
    ASSERT_TRUE(app.waitFor(QStringLiteral("[AppRoot] setContent: переключаю фазу (generation 1)"))) << app.output.toStdString();
    const QString socket = runtime.path() + "/varnel/instance.sock";
    // Done after start-up, because the launch helper resets the folder to 0700 and the program
    // creates the subfolder and socket itself. Connecting needs search permission on both folders
    // and write permission on the socket; without them the client fails inside its try and no
    // refusal is ever printed.
    for (const QString& path : {runtime.path(), runtime.path() + "/varnel", socket}) ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0777), 0);
    QString out;
    ASSERT_EQ(runClient(refusedClient(QStringLiteral("    s=socket.socket(socket.AF_UNIX)\n    s.connect('") + socket +
                                      QStringLiteral("')\n    s.send(bytes([2]))\n    time.sleep(0.2)\n    s.close()\n")),
                        65534, &out),
              0)
        << out.toStdString();
    ASSERT_TRUE(app.waitFor(QStringLiteral("[main] Single-instance: соединение через Unix-сокет отклонено (uid 65534 ≠ 0)"))) << app.output.toStdString();
    // The client stays connected for half a second so that its socket is still in the kernel's
    // table, with its uid, when the instance looks up the owner.
    ASSERT_EQ(runClient(refusedClient(QStringLiteral("    s=socket.create_connection(('127.0.0.1',45821))\n    s.sendall(bytes([2]))\n"
                                                     "    time.sleep(0.5)\n    s.close()\n")),
                        65534, &out),
              0)
        << out.toStdString();
    ASSERT_TRUE(app.waitFor(QStringLiteral(" отклонено (uid 65534 ≠ 0)"))) << app.output.toStdString();
    // This text is not expected; the call just collects output for 300 ms, so that a toggle
    // handled late would still be caught by the two checks below.
    app.waitFor(QStringLiteral("never-printed"), 300);
    EXPECT_FALSE(app.output.contains(QStringLiteral("[hotkey] Нажат: ЗАБЛОКИРОВАН")));
    EXPECT_FALSE(app.output.contains(QStringLiteral("Получен сигнал toggle-recording")));
    app.signal(SIGTERM);
    EXPECT_EQ(app.finish(), 0);
}

TEST(RealAppTest, ATcpClientWhoseOwnerCannotBeVerifiedIsDroppedWithAHint) {
    UserDirsSandbox home;
    Varnel app(home.root());
    ASSERT_TRUE(app.waitFor(QStringLiteral("[AppRoot] setContent: переключаю фазу (generation 1)"))) << app.output.toStdString();
    // While the instance is stopped, a client connects, writes and closes: by
    // the time the instance sees the connection its peer socket is gone.
    app.signal(SIGSTOP);
    QString out;
    const int rc = runClient(QStringLiteral("import socket\ns=socket.create_connection(('127.0.0.1',45821))\ns.sendall(bytes([2]))\ns.close()\n"),
                             std::nullopt, &out);
    // Resumed before the client's result is asserted: a failed ASSERT leaves the test at once and
    // would leave the instance stopped.
    app.signal(SIGCONT);
    ASSERT_EQ(rc, 0) << out.toStdString();
    ASSERT_TRUE(app.waitFor(QStringLiteral("отброшено: владельца не удалось проверить"))) << app.output.toStdString();
    EXPECT_TRUE(app.output.contains(QStringLiteral("используйте `varnel --toggle-recording`")));
    app.waitFor(QStringLiteral("never-printed"), 300);
    EXPECT_FALSE(app.output.contains(QStringLiteral("[hotkey] Нажат: ЗАБЛОКИРОВАН")));
    // The program's own forwarding still works.
    Varnel toggle(home.root(), {QStringLiteral("--toggle-recording")});
    EXPECT_EQ(toggle.finish(), 0);
    // The earlier check found no such line, so this one can come only from the forwarded toggle.
    ASSERT_TRUE(app.waitFor(QStringLiteral("[hotkey] Нажат: ЗАБЛОКИРОВАН"))) << app.output.toStdString();
    app.signal(SIGTERM);
    EXPECT_EQ(app.finish(), 0);
}

}  // namespace
