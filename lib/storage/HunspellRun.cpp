#include "storage/HunspellRun.h"

#include "core/Errors.h"

#include <QCoreApplication>
#include <QProcess>
#include <QThread>
#include <QTimer>

#include <csignal>
#include <sys/prctl.h>
#include <unistd.h>

namespace varnel {

namespace {

// The spell thread, started with the first run and ended with the
// application object. Its runs are children of one object of the thread,
// deleted (their processes killed) when the thread ends.
struct SpellThread {
    QThread* thread = nullptr;
    QObject* home = nullptr;
};

SpellThread& spellThread() {
    static SpellThread spell;
    if (!spell.thread) {
        spell.thread = new QThread;
        spell.thread->setObjectName(QStringLiteral("spell"));
        spell.home = new QObject;
        spell.home->moveToThread(spell.thread);
        QObject::connect(spell.thread, &QThread::finished, spell.home, &QObject::deleteLater);
        spell.thread->start();
        qAddPostRoutine([] {
            spell.thread->quit();
            if (spell.thread->wait(5000)) delete spell.thread;  // else left to the exit
            spell = SpellThread{};
        });
    }
    return spell;
}

}  // namespace

QFuture<QByteArray> HunspellRun::start(const QString& program, const QStringList& arguments, const QByteArray& input,
                                       const Limits& limits, OutputComplete complete) {
    auto* run = new HunspellRun(limits, std::move(complete));
    QFuture<QByteArray> future = run->promise_.future();
    const SpellThread& spell = spellThread();
    run->moveToThread(spell.thread);
    QMetaObject::invokeMethod(
        spell.home,
        [run, home = spell.home, program, arguments, input] {
            run->setParent(home);
            run->begin(program, arguments, input);
        },
        Qt::QueuedConnection);
    return future;
}

HunspellRun::HunspellRun(const Limits& limits, OutputComplete complete)
    : limits_(limits), complete_(std::move(complete)) {
    promise_.start();
    outputTimer_ = new QTimer(this);
    outputTimer_->setSingleShot(true);
    outputTimer_->setTimerType(Qt::PreciseTimer);
    exitTimer_ = new QTimer(this);
    exitTimer_->setSingleShot(true);
    exitTimer_->setTimerType(Qt::PreciseTimer);
}

void HunspellRun::begin(const QString& program, const QStringList& arguments, const QByteArray& input) {
    process_ = new QProcess(this);
    process_->setProgram(program);
    process_->setArguments(arguments);
    process_->setStandardErrorFile(QProcess::nullDevice());
    // The process ends when the thread that started it does: the spell
    // thread ends with the program, however the program ends.
    const pid_t parent = ::getpid();
    process_->setChildProcessModifier([parent] {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent) ::_exit(127);  // the program ended before the line above
    });
    connect(process_, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart) {
            fail(QStringLiteral("не удалось запустить: ") + process_->errorString());
        } else if (error == QProcess::WriteError) {
            fail(QStringLiteral("запись ввода не удалась: ") + process_->errorString());
        }
    });
    connect(process_, &QProcess::readyReadStandardOutput, this, [this] {
        if (finishing_ || outputComplete_) return;
        output_ += process_->readAllStandardOutput();
        if (complete_ && complete_(output_)) outputDone();
    });
    connect(process_, &QProcess::finished, this, [this] {
        exited_ = true;
        if (finishing_) {
            settle();
            return;
        }
        outputDone();  // everything it wrote has been read by now
        if (outputComplete_) succeed();
    });
    connect(outputTimer_, &QTimer::timeout, this, [this] {
        fail(QStringLiteral("нет вывода за %1 мс").arg(limits_.outputMs));
    });
    connect(exitTimer_, &QTimer::timeout, this, [this] {
        fail(QStringLiteral("процесс не завершился за %1 мс").arg(limits_.exitMs));
    });
    process_->start(QIODevice::ReadWrite);
    if (finishing_) return;  // failed to start
    process_->write(input);
    process_->closeWriteChannel();
    outputTimer_->start(limits_.outputMs);
}

void HunspellRun::outputDone() {
    if (outputComplete_ || finishing_) return;
    outputComplete_ = true;
    outputTimer_->stop();
    output_ += process_->readAllStandardOutput();
    if (exited_) {
        succeed();
    } else {
        exitTimer_->start(limits_.exitMs);
    }
}

void HunspellRun::succeed() {
    if (finishing_) return;
    finish();
}

void HunspellRun::fail(const QString& reason) {
    if (finishing_) return;
    failure_ = reason;
    finish();
}

void HunspellRun::finish() {
    finishing_ = true;
    outputTimer_->stop();
    exitTimer_->stop();
    if (exited_ || process_->state() == QProcess::NotRunning) {
        settle();
        return;
    }
    process_->terminate();
    QTimer::singleShot(limits_.terminateMs, Qt::PreciseTimer, this, [this] {
        if (settled_ || exited_) return;
        process_->kill();
        // SIGKILL cannot be refused, but on a busy machine the process may
        // take a while to be scheduled, die and be reaped: the run settles
        // when it is gone. The last wait only keeps a process stuck in the
        // kernel from holding the caller.
        QTimer::singleShot(limits_.killMs, Qt::PreciseTimer, this, [this] { settle(); });
    });
}

void HunspellRun::settle() {
    if (settled_) return;
    settled_ = true;
    complete_ = nullptr;
    if (failure_.isEmpty()) {
        promise_.addResult(output_);
    } else {
        promise_.setException(std::make_exception_ptr(VarnelError(failure_)));
    }
    promise_.finish();
    if (process_->state() == QProcess::NotRunning) {
        deleteLater();
    } else {
        connect(process_, &QProcess::finished, this, &QObject::deleteLater);
    }
}

}  // namespace varnel
