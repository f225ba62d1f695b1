// The varnel executable as a user starts it: it writes its app log and exits
// cleanly on SIGTERM (0) and SIGINT (130).
#include "support/TestSupport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QThread>
#include <gtest/gtest.h>

#include <csignal>

using namespace varnel::test;

namespace {

QString findAppLog(const QString& logsDir) {
    const QStringList logs = QDir(logsDir).entryList({QStringLiteral("*_app.log")}, QDir::Files);
    return logs.isEmpty() ? QString() : QDir(logsDir).filePath(logs.first());
}

// Starts varnel in a sandboxed home and waits until its app log shows that
// start-up got past logging.
class RunningVarnel {
public:
    explicit RunningVarnel(const UserDirsSandbox& sandbox) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), sandbox.root());
        env.remove(QStringLiteral("XDG_DATA_HOME"));
        env.remove(QStringLiteral("STT_LOG_DIR"));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        proc.setProcessEnvironment(env);
        proc.setProcessChannelMode(QProcess::MergedChannels);
        proc.start(QStringLiteral(VARNEL_BIN), {});
        logsDir = sandbox.root() + QStringLiteral("/.local/share/varnel/logs");
    }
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
    ASSERT_TRUE(app.waitForLogLine(QStringLiteral("[debugPrint    ] [main] App-логирование: ")));
    ::kill(static_cast<pid_t>(app.proc.processId()), SIGTERM);
    ASSERT_TRUE(app.proc.waitForFinished(10000));
    EXPECT_EQ(app.proc.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(app.proc.exitCode(), 0);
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
    EXPECT_EQ(app.proc.exitCode(), 130);
}

}  // namespace
