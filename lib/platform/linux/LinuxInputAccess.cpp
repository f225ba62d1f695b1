#include "platform/linux/LinuxInputAccess.h"

#include "core/AppLog.h"
#include "core/Errors.h"
#include "core/startup/CoTask.h"

#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>

namespace varnel {

namespace {

struct ProcessOutcome {
    int exitCode = -1;
    QString output;
};

void printInputAccess(const QString& line) { AppLog::debugPrint(QStringLiteral("[LinuxInputAccess] ") + line); }

// Runs the program with its arguments (no shell) and completes with its exit
// code and standard output; fails when it cannot start or crashes.
QFuture<ProcessOutcome> runProgram(const QString& program, const QStringList& arguments) {
    auto promise = std::make_shared<QPromise<ProcessOutcome>>();
    promise->start();
    auto* process = new QProcess;
    process->setProcessChannelMode(QProcess::SeparateChannels);
    process->setStandardInputFile(QProcess::nullDevice());
    auto done = std::make_shared<bool>(false);
    QObject::connect(process, &QProcess::finished, process, [process, promise, done](int code, QProcess::ExitStatus status) {
        if (*done) return;
        *done = true;
        if (status == QProcess::NormalExit) {
            promise->addResult(ProcessOutcome{code, QString::fromUtf8(process->readAllStandardOutput())});
        } else {
            promise->setException(std::make_exception_ptr(StateError(process->program() + QStringLiteral(" crashed"))));
        }
        promise->finish();
        process->deleteLater();
    });
    QObject::connect(process, &QProcess::errorOccurred, process, [process, promise, done](QProcess::ProcessError error) {
        if (error != QProcess::FailedToStart || *done) return;  // other errors end in finished()
        *done = true;
        promise->setException(std::make_exception_ptr(StateError(process->errorString())));
        promise->finish();
        process->deleteLater();
    });
    process->start(program, arguments, QIODevice::ReadOnly);
    return promise->future();
}

QSet<QString> groupNamesOf(const QString& text) {
    static const QRegularExpression blanks(QStringLiteral("\\s+"));
    const QStringList parts = text.trimmed().split(blanks, Qt::SkipEmptyParts);
    return QSet<QString>(parts.begin(), parts.end());
}

QString userFromEnvironment() {
    const QString user = qEnvironmentVariable("USER");
    if (!user.isEmpty()) return user;
    return qEnvironmentVariable("LOGNAME");
}

CoResult<QSet<QString>> runSessionGroups() {
    try {
        QFuture<ProcessOutcome> run = runProgram(QStringLiteral("id"), {QStringLiteral("-nG")});
        const ProcessOutcome outcome = co_await run;
        if (outcome.exitCode != 0) co_return QSet<QString>();
        co_return groupNamesOf(outcome.output);
    } catch (...) {
        printInputAccess(QStringLiteral("id -nG ошибка: ") + currentErrorText());
    }
    co_return QSet<QString>();
}

CoResult<bool> runListedInInputGroup(QString user) {
    if (user.isEmpty()) co_return false;
    try {
        QFuture<ProcessOutcome> run = runProgram(QStringLiteral("getent"), {QStringLiteral("group"), QStringLiteral("input")});
        const ProcessOutcome outcome = co_await run;
        if (outcome.exitCode != 0) co_return false;
        co_return LinuxInputAccess::parseGroupLine(outcome.output).contains(user);
    } catch (...) {
        printInputAccess(QStringLiteral("getent group input ошибка: ") + currentErrorText());
    }
    co_return false;
}

CoResult<std::optional<QString>> runCurrentUserName() {
    try {
        QFuture<ProcessOutcome> run = runProgram(QStringLiteral("id"), {QStringLiteral("-un")});
        const ProcessOutcome outcome = co_await run;
        if (outcome.exitCode == 0) co_return std::optional<QString>(outcome.output.trimmed());
    } catch (...) {
    }
    co_return std::optional<QString>();
}

CoResult<InputAccessStatus> runCheck(QString uinputPath, QString user) {
    if (!QFileInfo::exists(uinputPath)) {
        printInputAccess(QStringLiteral("/dev/uinput отсутствует → unavailable"));
        co_return InputAccessStatus::unavailable;
    }
    QFuture<QSet<QString>> groups = runSessionGroups().future();
    const QSet<QString> session = co_await groups;
    if (session.contains(QStringLiteral("input"))) {
        printInputAccess(QStringLiteral("группа input активна в сессии → ok"));
        co_return InputAccessStatus::ok;
    }
    QFuture<bool> listed = runListedInInputGroup(user).future();
    if (co_await listed) {
        printInputAccess(QStringLiteral("input в getent, но не в сессии → reloginPending"));
        co_return InputAccessStatus::reloginPending;
    }
    printInputAccess(QStringLiteral("пользователь не в группе input → needsInputGroup"));
    co_return InputAccessStatus::needsInputGroup;
}

}  // namespace

LinuxInputAccess::LinuxInputAccess(QString uinputPath)
    : uinputPath_(std::move(uinputPath)), userName_(userFromEnvironment()) {}

QFuture<InputAccessStatus> LinuxInputAccess::check() const { return runCheck(uinputPath_, userName_).future(); }

QFuture<QSet<QString>> LinuxInputAccess::sessionGroups() const { return runSessionGroups().future(); }

QFuture<bool> LinuxInputAccess::isListedInInputGroup() const { return runListedInInputGroup(userName_).future(); }

QFuture<std::optional<QString>> LinuxInputAccess::currentUserName() const { return runCurrentUserName().future(); }

QSet<QString> LinuxInputAccess::parseGroupLine(const QString& line) {
    const QStringList fields = line.trimmed().split(QLatin1Char(':'));
    if (fields.size() < 4) return {};
    QSet<QString> members;
    for (const QString& name : fields[3].split(QLatin1Char(','), Qt::SkipEmptyParts)) members.insert(name);
    return members;
}

}  // namespace varnel
