// The varnel executable as a user starts it: it writes its app log and exits
// cleanly on SIGTERM (0) and SIGINT (130).
#include "DesktopSession.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QThread>
#include <gtest/gtest.h>

#include <csignal>
#include <functional>

using namespace varnel::test;

namespace {

// Gives an empty string while the folder or the log does not exist yet, which callers take as a
// reason to keep waiting. With several logs it takes the first by name.
QString findAppLog(const QString& logsDir) {
    const QStringList logs = QDir(logsDir).entryList({QStringLiteral("*_app.log")}, QDir::Files);
    return logs.isEmpty() ? QString() : QDir(logsDir).filePath(logs.first());
}

// Starts varnel in a sandboxed home and waits until its app log shows that
// start-up got past logging.
class RunningVarnel {
public:
    // Only launches the program; a test must still wait for the start and for a log line. The
    // process ends with this object at the latest, since QProcess kills a running child when it is
    // destroyed, for example after a failed ASSERT.
    explicit RunningVarnel(const UserDirsSandbox& sandbox,
                           const std::function<void(QProcessEnvironment&)>& adjust = {}) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), sandbox.root());
        // Either variable could move the logs away from the sandboxed home, and logsDir below
        // counts on the default place under HOME.
        env.remove(QStringLiteral("XDG_DATA_HOME"));
        env.remove(QStringLiteral("STT_LOG_DIR"));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        // The program prints every line only with STT_DEBUG set.
        env.insert(QStringLiteral("STT_DEBUG"), QStringLiteral("1"));
        // Runs last, so a test can override or remove anything set above.
        if (adjust) adjust(env);
        proc.setProcessEnvironment(env);
        proc.setProcessChannelMode(QProcess::MergedChannels);
        proc.start(buildPath(VARNEL_BIN), {});
        logsDir = sandbox.root() + QStringLiteral("/.local/share/varnel/logs");
    }
    // Polls the log every 50 ms. A program that has exited ends the wait at once, so a crash at
    // start-up does not cost the whole timeout.
    bool waitForLogLine(const QString& needle, int timeoutMs = 15000) {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < timeoutMs) {
            const QString path = findAppLog(logsDir);
            if (!path.isEmpty() && readTextFile(path).contains(needle)) return true;
            if (proc.state() == QProcess::NotRunning) return false;
            QThread::msleep(50);
        }
        return false;
    }
    QProcess proc;
    QString logsDir;
};

TEST(RunnerTest, WritesTheAppLogAndExitsCleanlyOnSigterm) {
    UserDirsSandbox sandbox;
    RunningVarnel app(sandbox);
    ASSERT_TRUE(app.proc.waitForStarted(10000));
    ASSERT_TRUE(app.waitForLogLine(QStringLiteral("=== App logging started ===")))
        << app.proc.readAll().toStdString();
    // A signal sent before start-up had got this far could arrive before the program handles it
    // and kill it outright.
    ASSERT_TRUE(app.waitForLogLine(QStringLiteral("[debugPrint    ] [main] App-логирование: ")));
    ::kill(static_cast<pid_t>(app.proc.processId()), SIGTERM);
    ASSERT_TRUE(app.proc.waitForFinished(10000));
    // A process killed by an unhandled signal is reported as CrashExit, so this tells a handled
    // SIGTERM from the default action.
    EXPECT_EQ(app.proc.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(app.proc.exitCode(), 0);
    // The log may be read and written by its owner only.
    EXPECT_EQ(fileMode(findAppLog(app.logsDir)), 0600);
}

TEST(RunnerTest, SigintExitsWith130) {
    UserDirsSandbox sandbox;
    RunningVarnel app(sandbox);
    ASSERT_TRUE(app.proc.waitForStarted(10000));
    ASSERT_TRUE(app.waitForLogLine(QStringLiteral("App-логирование")));
    ::kill(static_cast<pid_t>(app.proc.processId()), SIGINT);
    ASSERT_TRUE(app.proc.waitForFinished(10000));
    EXPECT_EQ(app.proc.exitStatus(), QProcess::NormalExit);
    // The shell convention for an end by signal: 128 plus the signal's number, and SIGINT is 2.
    EXPECT_EQ(app.proc.exitCode(), 130);
}

// In a Wayland session with an X display the shell runs on xcb (through
// XWayland), unless the user chose a Qt platform.
TEST(RunnerTest, AWaylandSessionWithAnXDisplayRunsOnXcb) {
    // One X display serves both cases; the home folder and the program are new for each.
    DesktopSession desktop;
    struct Case {
        bool platformSet;
        const char* line;
    };
    for (const Case& c : {Case{false, "[linux] Qt platform: xcb"}, Case{true, "[linux] Qt platform: offscreen"}}) {
        UserDirsSandbox sandbox;
        RunningVarnel app(sandbox, [&](QProcessEnvironment& env) {
            env.insert(QStringLiteral("DISPLAY"), QString::fromStdString(desktop.display()));
            // The outer session's authority file is meant for another display than the one set
            // here.
            env.remove(QStringLiteral("XAUTHORITY"));
            env.insert(QStringLiteral("WAYLAND_DISPLAY"), QStringLiteral("wayland-varnel-test"));
            env.insert(QStringLiteral("XDG_SESSION_TYPE"), QStringLiteral("wayland"));
            // Without the variable the program chooses the platform itself and must come to xcb.
            // In the other case the "offscreen" from the constructor stays and stands for the
            // user's choice, which must win.
            if (!c.platformSet) env.remove(QStringLiteral("QT_QPA_PLATFORM"));
        });
        ASSERT_TRUE(app.proc.waitForStarted(10000));
        ASSERT_TRUE(app.waitForLogLine(QStringLiteral("App-логирование"))) << app.proc.readAll().toStdString();
        ::kill(static_cast<pid_t>(app.proc.processId()), SIGTERM);
        ASSERT_TRUE(app.proc.waitForFinished(10000));
        EXPECT_EQ(app.proc.exitCode(), 0);
        // Read after the exit, so the output is complete. The readAll() in the ASSERT above runs
        // only if that check fails and takes nothing away from here.
        const QString out = QString::fromUtf8(app.proc.readAll());
        EXPECT_TRUE(out.contains(QString::fromLatin1(c.line))) << out.toStdString();
        EXPECT_TRUE(out.contains(QStringLiteral("[linux] Platform channel инициализирован: com.varnel.app/window")));
        EXPECT_TRUE(out.contains(QStringLiteral("[permissions] Platform channel инициализирован: com.varnel.app/permissions")));
    }
}

}  // namespace
