/*
 * Answers whether the user can inject and read input by looking at device nodes and at the output
 * of "id" and "getent". The public methods start coroutines that await child processes through
 * runProgram(), and the two verdicts, check() and keyboardGap(), go from the cheapest test to the
 * dearest: files first, then the session's groups, then the group database. The session is asked
 * before the database because a group added there takes effect only with a new login. Program
 * failures turn into empty or false answers inside the helpers, so the verdicts need no error
 * handling of their own.
 */
#include "platform/linux/LinuxInputAccess.h"

#include "core/AppLog.h"
#include "core/AppPaths.h"
#include "core/Errors.h"
#include "core/startup/CoTask.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>

#include <fcntl.h>
#include <linux/input.h>
#include <sys/ioctl.h>
#include <unistd.h>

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
    // Shared by both signal handlers, which outlive this function; the process is on the heap for
    // the same reason and deletes itself once it has ended.
    auto promise = std::make_shared<QPromise<ProcessOutcome>>();
    promise->start();
    auto* process = new QProcess;
    // Standard error stays apart, since the callers parse the output and a warning mixed in would
    // read as a group name.
    process->setProcessChannelMode(QProcess::SeparateChannels);
    process->setStandardInputFile(QProcess::nullDevice());
    // Whichever handler comes first completes the promise; the flag keeps the other from finishing
    // it again.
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
        // Deferred deletion, because this code runs inside a signal of the process itself.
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

// Splits on any run of white space: "wheel  input\n" gives {wheel, input}, and blank text gives
// the empty set.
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

// A failed "id" looks the same as a session without groups, so runCheck() and runKeyboardGap()
// then go on to the group database.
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

// The user name is taken by value, as the coroutine can still be suspended after the caller's
// string is gone. An empty name answers false without starting a process.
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
        // Success with blank output gives an empty name, not none; none stands for a nonzero exit
        // code or a failed run.
        if (outcome.exitCode == 0) co_return std::optional<QString>(outcome.output.trimmed());
    } catch (...) {
    }
    co_return std::optional<QString>();
}

// Only the existence of the uinput node is tested, not whether it opens; the rest of the verdict
// rests on membership of the input group.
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

QStringList eventNodes(const QString& dir) {
    // QDir::System is what lets device nodes and named pipes through; QDir::Files alone would list
    // regular files only. A missing folder gives an empty list.
    return QDir(dir).entryList({QStringLiteral("event*")}, QDir::System | QDir::Files | QDir::NoDotAndDotDot, QDir::Name);
}

// A node that answers the key-bits question must have the A key; one that
// cannot answer (not an evdev device) counts as a keyboard.
bool isKeyboard(int fd) {
    // One bit per key code, rounded up to whole words: with 64-bit longs and KEY_MAX 767 that is
    // 768 / 64 + 1 = 13 words. KEY_A is 30, so its bit is bit 30 of word 0.
    unsigned long bits[(KEY_MAX + 1) / (8 * sizeof(unsigned long)) + 1] = {};
    if (::ioctl(fd, EVIOCGBIT(EV_KEY, sizeof bits), bits) < 0) return true;
    const unsigned long word = bits[KEY_A / (8 * sizeof(unsigned long))];
    return (word >> (KEY_A % (8 * sizeof(unsigned long)))) & 1UL;
}

// Works on its own copy of the access object, so the LinuxInputAccess that was asked may be
// destroyed while the child processes run.
CoResult<PermissionGap> runKeyboardGap(LinuxInputAccess access) {
    // An open keyboard node settles the question whatever the groups say, for access can also come
    // by other means than the input group.
    if (access.keyboardNodeReadable()) co_return PermissionGap::none;
    if (!access.hasEventNodes()) {
        printInputAccess(QStringLiteral("нет узлов event* в ") + access.inputDir() + QStringLiteral(" → noKeyboardNode"));
        co_return PermissionGap::noKeyboardNode;
    }
    QFuture<QSet<QString>> groups = access.sessionGroups();
    if ((co_await groups).contains(QStringLiteral("input"))) {
        printInputAccess(QStringLiteral("группа input активна, но узлы клавиатуры не открываются → noKeyboardNode"));
        co_return PermissionGap::noKeyboardNode;
    }
    QFuture<bool> listed = access.isListedInInputGroup();
    if (co_await listed) {
        printInputAccess(QStringLiteral("input в getent, но не в сессии → reloginPending"));
        co_return PermissionGap::reloginPending;
    }
    printInputAccess(QStringLiteral("узлы клавиатуры закрыты, пользователь не в группе input → notInInputGroup"));
    co_return PermissionGap::notInInputGroup;
}

}  // namespace

LinuxInputAccess::LinuxInputAccess(QString uinputPath, QString inputDir)
    : uinputPath_(std::move(uinputPath)),
      inputDir_(inputDir.isEmpty() ? defaultInputDir() : std::move(inputDir)),
      userName_(userFromEnvironment()) {}

QString LinuxInputAccess::defaultInputDir() {
    if (AppPaths::isDevelopmentBuild()) {
        // Read only in a development build; a variable that is set but empty counts as unset.
        const QString dir = qEnvironmentVariable("VARNEL_INPUT_DIR");
        if (!dir.isEmpty()) return dir;
    }
    return QStringLiteral("/dev/input");
}

bool LinuxInputAccess::hasEventNodes() const { return !eventNodes(inputDir_).isEmpty(); }

bool LinuxInputAccess::keyboardNodeReadable() const {
    for (const QString& name : eventNodes(inputDir_)) {
        const QByteArray path = QFile::encodeName(inputDir_ + u'/' + name);
        // O_NONBLOCK keeps the open from hanging on a named pipe without a writer, and O_CLOEXEC
        // keeps the descriptor out of child processes such as "id".
        const int fd = ::open(path.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        // One closed node proves nothing; the search goes on until a keyboard opens or the list
        // ends.
        if (fd < 0) continue;
        const bool keyboard = isKeyboard(fd);
        ::close(fd);
        if (keyboard) return true;
    }
    return false;
}

QFuture<PermissionGap> LinuxInputAccess::keyboardGap() const { return runKeyboardGap(*this).future(); }

QFuture<InputAccessStatus> LinuxInputAccess::check() const { return runCheck(uinputPath_, userName_).future(); }

QFuture<QSet<QString>> LinuxInputAccess::sessionGroups() const { return runSessionGroups().future(); }

QFuture<bool> LinuxInputAccess::isListedInInputGroup() const { return runListedInInputGroup(userName_).future(); }

QFuture<std::optional<QString>> LinuxInputAccess::currentUserName() const { return runCurrentUserName().future(); }

QSet<QString> LinuxInputAccess::parseGroupLine(const QString& line) {
    // Trimming drops the line end, which would otherwise stick to the last member.
    // "input:x:104:user1,user2" gives {user1, user2}; "input:x:104:" has four fields but no
    // members; a line with fewer than four gives the empty set.
    const QStringList fields = line.trimmed().split(QLatin1Char(':'));
    if (fields.size() < 4) return {};
    QSet<QString> members;
    for (const QString& name : fields[3].split(QLatin1Char(','), Qt::SkipEmptyParts)) members.insert(name);
    return members;
}

}  // namespace varnel
