#include "dictation/ExternalPasteScript.h"

#include "core/AppLog.h"

#include <QCoreApplication>
#include <QPointer>
#include <QProcess>
#include <QPromise>
#include <QTimer>

#include <csignal>
#include <memory>
#include <sys/types.h>
#include <unistd.h>

namespace varnel {

namespace {

QString limitText(int limitMs) {
    return limitMs % 1000 == 0 ? QString::number(limitMs / 1000) + u's' : QString::number(limitMs) + QStringLiteral("ms");
}

// One script run: settles its promise once, ends the script's group on the
// time-out, and deletes itself when the script has ended.
class ScriptRun : public QObject {
public:
    // Owned by the application until the script has ended: a run still going
    // when the application quits is ended with it (the process is killed).
    ScriptRun(QString tag, int limitMs)
        : QObject(QCoreApplication::instance()), tag_(std::move(tag)), limitMs_(limitMs) {
        promise_.start();
        process_ = new QProcess(this);
        process_->setProcessChannelMode(QProcess::SeparateChannels);
        process_->setStandardOutputFile(QProcess::nullDevice());
        process_->setStandardInputFile(QProcess::nullDevice());
        // Its own process group, so the time-out reaches what it started too.
        process_->setChildProcessModifier([] { ::setpgid(0, 0); });
        connect(process_, &QProcess::finished, this, &ScriptRun::onFinished);
        connect(process_, &QProcess::errorOccurred, this, &ScriptRun::onError);
    }

    ~ScriptRun() override {
        const pid_t group = static_cast<pid_t>(process_->processId());
        if (process_->state() != QProcess::NotRunning && group > 0) ::kill(-group, SIGKILL);
    }

    QFuture<bool> start(const QString& program, const QString& text) {
        QFuture<bool> future = promise_.future();
        timer_.setSingleShot(true);
        connect(&timer_, &QTimer::timeout, this, &ScriptRun::onTimeout);
        timer_.start(limitMs_);
        process_->start(program, QStringList{text}, QIODevice::ReadOnly);
        return future;
    }

private:
    void print(const QString& line) const { AppLog::debugPrint(tag_ + u' ' + line); }

    void settle(bool ok) {
        if (settled_) return;
        settled_ = true;
        timer_.stop();
        promise_.addResult(ok);
        promise_.finish();
    }

    void onFinished(int exitCode, QProcess::ExitStatus status) {
        if (timedOut_) {
            print(QStringLiteral("externalScript timeout ") + limitText(limitMs_));
            settle(false);
        } else if (!settled_) {
            const QString stderrText = QString::fromUtf8(process_->readAllStandardError()).trimmed();
            if (status == QProcess::CrashExit) {
                print(QStringLiteral("externalScript error: ") + process_->errorString() +
                      (stderrText.isEmpty() ? QString() : QStringLiteral(" stderr=") + stderrText));
                settle(false);
            } else {
                print(QStringLiteral("externalScript exit=") + QString::number(exitCode) + QStringLiteral(" stderr=") +
                      stderrText);
                settle(exitCode == 0);
            }
        }
        finished_ = true;
        if (!killPending_) deleteLater();
    }

    void onError(QProcess::ProcessError error) {
        // A crash (also the end after a time-out) is reported by finished.
        if (error != QProcess::FailedToStart || settled_) return;
        print(QStringLiteral("externalScript error: ") + process_->errorString());
        settle(false);
        finished_ = true;
        deleteLater();
    }

    void onTimeout() {
        if (settled_ || process_->state() == QProcess::NotRunning) return;
        timedOut_ = true;
        const pid_t group = static_cast<pid_t>(process_->processId());
        if (group > 0) ::kill(-group, SIGTERM);
        // The kill goes to the whole group even when the script itself has
        // ended by then: what it started may still run.
        killPending_ = true;
        QTimer::singleShot(ExternalPasteScript::kKillGraceMs, this, [this, group] {
            killPending_ = false;
            if (group > 0) ::kill(-group, SIGKILL);
            if (finished_) deleteLater();
        });
    }

    QString tag_;
    int limitMs_;
    QProcess* process_ = nullptr;
    QTimer timer_;
    QPromise<bool> promise_;
    bool settled_ = false;
    bool timedOut_ = false;
    bool finished_ = false;
    bool killPending_ = false;
};

}  // namespace

QFuture<bool> ExternalPasteScript::run(const QString& scriptPath, const QString& text, int limitMs, const QString& tag) {
    auto* run = new ScriptRun(tag, limitMs);
    return run->start(scriptPath, text);
}

}  // namespace varnel
