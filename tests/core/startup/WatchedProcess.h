#pragma once

// A child process whose merged output the test reads while it runs.
#include <QElapsedTimer>
#include <QProcess>
#include <QString>

#include <csignal>
#include <functional>

namespace varnel::test {

class WatchedProcess {
public:
    WatchedProcess(const QString& program, const QStringList& args,
                   const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment(),
                   const std::function<void()>& childModifier = {}) {
        proc.setProcessEnvironment(env);
        // Runs in the child between fork and exec (e.g. setsid).
        if (childModifier) proc.setChildProcessModifier(childModifier);
        proc.setProcessChannelMode(QProcess::MergedChannels);
        proc.start(program, args);
    }
    ~WatchedProcess() {
        if (proc.state() != QProcess::NotRunning) {
            proc.kill();
            proc.waitForFinished(3000);
        }
    }
    // Waits until the output holds the text; keeps what was read.
    bool waitFor(const QString& text, int timeoutMs = 60000) {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < timeoutMs) {
            output += QString::fromUtf8(proc.readAll());
            if (output.contains(text)) return true;
            if (proc.state() == QProcess::NotRunning) break;
            proc.waitForReadyRead(50);
        }
        output += QString::fromUtf8(proc.readAll());
        return output.contains(text);
    }
    // The exit code, or -1 after a crash or signal.
    int finish(int timeoutMs = 60000) {
        proc.waitForFinished(timeoutMs);
        output += QString::fromUtf8(proc.readAll());
        return proc.exitStatus() == QProcess::NormalExit ? proc.exitCode() : -1;
    }
    void signal(int sig) { ::kill(static_cast<pid_t>(proc.processId()), sig); }
    int count(const QString& text) const { return static_cast<int>(output.count(text)); }

    QProcess proc;
    QString output;
};

}  // namespace varnel::test
