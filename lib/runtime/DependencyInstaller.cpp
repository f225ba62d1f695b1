/*
 * Finds the machine's package manager, builds install commands for it, cuts them down to what is
 * missing and runs them as child processes. Detection comes first: its cached result selects both
 * the command table and the query program that filtering uses. Filtering reads the package names
 * back out of a command's own words, so the command builders and packagesOf must agree on the
 * verbs, options and separators. Running streams the child's lines to the log and the caller and
 * turns each outcome, including a failure to start, into an InstallResult. The asynchronous steps
 * are coroutines that own their arguments but hold a plain pointer to the installer.
 */
#include "runtime/DependencyInstaller.h"

#include "core/AppLog.h"
#include "core/Errors.h"
#include "core/startup/CoTask.h"
#include "runtime/ChildProgram.h"
#include "runtime/ToolPackages.h"

#include <QFileInfo>
#include <QRegularExpression>

#include <memory>

using namespace Qt::StringLiterals;

namespace varnel {

namespace {

const QString kInstallerTag = QStringLiteral("setup");

void logInstaller(const QString& message, const QString& error = {}) {
    AppLog::log(QStringLiteral("[DependencyInstaller] ") + message, kInstallerTag, error);
}

void printInstaller(const QString& message) { AppLog::debugPrint(QStringLiteral("[DependencyInstaller] ") + message); }

// The fixed start of a tool install command, to which commandForTools appends the package names.
// The executable points at a string literal, so the pointer stays valid for the whole process.
struct InstallerVerbs {
    const char16_t* executable;
    QStringList verbs;
    bool needsRoot;
};

// The -y and --noconfirm options answer the manager's questions in advance, as nothing here feeds
// the child an answer. Homebrew refuses to run as root, so its row is the one that does not ask
// for it.
std::optional<InstallerVerbs> installerVerbsFor(PackageManager manager) {
    switch (manager) {
    case PackageManager::apt: return InstallerVerbs{u"apt", {u"install"_s, u"-y"_s}, true};
    case PackageManager::dnf: return InstallerVerbs{u"dnf", {u"install"_s, u"-y"_s}, true};
    case PackageManager::pacman: return InstallerVerbs{u"pacman", {u"-S"_s, u"--noconfirm"_s}, true};
    case PackageManager::zypper: return InstallerVerbs{u"zypper", {u"install"_s, u"-y"_s}, true};
    case PackageManager::homebrew: return InstallerVerbs{u"brew", {u"install"_s}, false};
    case PackageManager::unknown: break;
    }
    return std::nullopt;
}

// Guards every place where a name enters a command or a shell line; throwing abandons the whole
// command, not just the bad name.
void requireValidName(const QString& name) {
    if (!isValidPackageName(name)) throw ArgumentError(QStringLiteral("недопустимое имя пакета: ") + name);
}

CoResult<bool> installerWhichBrew() {
    try {
        QFuture<ChildProgram::Outcome> which = ChildProgram::run(u"which"_s, {u"brew"_s});
        const ChildProgram::Outcome outcome = co_await which;
        // Both conditions are needed: a zero exit with blank output names no brew to run. An
        // exception from the child falls through to false, so detection carries on with an unknown
        // manager.
        co_return outcome.exitCode == 0 && !QString::fromUtf8(outcome.standardOutput).trimmed().isEmpty();
    } catch (...) {
    }
    co_return false;
}

// The detector is passed as a shared pointer by value, so the coroutine keeps it alive across its
// suspension.
CoResult<PackageManager> installerDetect(std::shared_ptr<LinuxDistroDetector> detector) {
    logInstaller(QStringLiteral("Определение пакетного менеджера через distro detector..."));
    const LinuxDistroInfo info = detector->detect();
    PackageManager manager = LinuxDistroDetector::packageManagerFor(info.distro);
    // Brew is probed only when the distribution gives no manager; on a recognised distribution
    // homebrew is not chosen even if it is installed.
    if (manager == PackageManager::unknown) {
        QFuture<bool> brew = installerWhichBrew().future();
        const bool available = co_await brew;
        if (available) manager = PackageManager::homebrew;
        logInstaller(QStringLiteral("distro=unknown, brew=") +
                     (available ? QStringLiteral("available") : QStringLiteral("missing")) +
                     QStringLiteral(" → packageManager=") + enumName(manager));
    } else {
        logInstaller(QStringLiteral("distro=") + enumName(info.distro) + QStringLiteral(" → packageManager=") +
                     enumName(manager));
    }
    co_return manager;
}

// Asks the manager's own database through its query command, which needs no root. The exit code
// answers for each manager but apt, where the output is read too.
CoResult<bool> installerCheckPackage(QString package, PackageManager manager) {
    QString program;
    QStringList arguments;
    switch (manager) {
    case PackageManager::apt: program = u"dpkg"_s, arguments = {u"-s"_s, package}; break;
    case PackageManager::dnf:
    case PackageManager::zypper: program = u"rpm"_s, arguments = {u"-q"_s, package}; break;
    case PackageManager::pacman: program = u"pacman"_s, arguments = {u"-Q"_s, package}; break;
    case PackageManager::homebrew: program = u"brew"_s, arguments = {u"list"_s, package}; break;
    case PackageManager::unknown: co_return false;
    }
    try {
        QFuture<ChildProgram::Outcome> check = ChildProgram::run(program, arguments);
        const ChildProgram::Outcome outcome = co_await check;
        if (outcome.exitCode != 0) co_return false;
        if (manager == PackageManager::apt) {
            // dpkg -s also exits with zero for a package that was removed but left its
            // configuration files, so only the full status line proves that it is installed.
            co_return QString::fromUtf8(outcome.standardOutput).contains(QStringLiteral("Status: install ok installed"));
        }
        co_return true;
    } catch (...) {
        // The failure is logged and then answered with false, so filterMissing keeps the package:
        // asking to install a package that is already there costs less than leaving out one that
        // is needed.
        logInstaller(QStringLiteral("isPackageInstalled(") + package + QStringLiteral(", ") + enumName(manager) +
                     QStringLiteral(") error: ") + currentErrorText());
    }
    co_return false;
}

CoResult<QList<InstallCommand>> installerFilter(DependencyInstaller* self, QList<InstallCommand> commands) {
    if (commands.isEmpty()) co_return commands;
    QFuture<PackageManager> detecting = self->detectPackageManager();
    const PackageManager manager = co_await detecting;
    // With no known manager there is no database to ask, so the commands go back unfiltered.
    if (manager == PackageManager::unknown) co_return commands;
    QList<InstallCommand> kept;
    for (const InstallCommand& command : commands) {
        const QStringList packages = DependencyInstaller::packagesOf(command);
        // There is nothing to ask about here, and an empty missing list would otherwise read as
        // "already installed" and drop the command.
        if (packages.isEmpty()) {
            kept << command;
            continue;
        }
        QStringList missing;
        for (const QString& package : packages) {
            // Each check is awaited before the next begins, so one query process runs at a time
            // and the missing names keep the command's order.
            QFuture<bool> check = self->isPackageInstalled(package, manager);
            if (!co_await check) missing << package;
        }
        if (missing.isEmpty()) {
            logInstaller(QStringLiteral("skip уже установлено: ") + command.label() + QStringLiteral(" (пакеты: ") +
                         packages.join(QStringLiteral(", ")) + u')');
        } else {
            logInstaller(QStringLiteral("не установлено: ") + missing.join(QStringLiteral(", ")));
            // If only xclip is missing, "apt install -y hunspell xclip" is kept as "apt install -y
            // xclip".
            kept << DependencyInstaller::narrowedTo(command, missing);
        }
    }
    co_return kept;
}

// Runs one command from start to result. Each way out returns an InstallResult: an empty command,
// an unresolved root program, a non-zero exit and an exception all become a failure with text.
CoResult<InstallResult> installerRun(DependencyInstaller* self, InstallCommand command,
                                     DependencyInstaller::LineCallback onLine) {
    if (command.executable().isEmpty()) {
        const QString error = QStringLiteral("пустая команда");
        logInstaller(error);
        co_return InstallResult{false, error};
    }
    const QString display = command.displayLine();
    logInstaller(QStringLiteral("Запуск: ") + display);
    printInstaller(QStringLiteral(">>> ") + display);
    // An exception from the caller's callback is printed and swallowed here, so a fault in showing
    // a line cannot end the run or change its result. The lambda refers to onLine in the coroutine
    // frame, so it must not be called after the coroutine has finished.
    auto tell = [&onLine](const QString& line) {
        try {
            if (onLine) onLine(line);
        } catch (...) {
            printInstaller(QStringLiteral("callback error: ") + currentErrorText());
        }
    };
    QString program = command.executable();
    QStringList arguments = command.arguments();
    if (command.needsRoot()) {
        const std::optional<QString> resolved = self->resolveRootProgram(command.executable());
        if (!resolved) {
            const QString error = QStringLiteral("программа ") + command.executable() + QStringLiteral(" не найдена в ") +
                                  self->rootProgramFolders().join(QStringLiteral(", "));
            logInstaller(error);
            co_return InstallResult{false, error};
        }
        // pkexec takes the program as its first argument, so the resolved path goes before the
        // command's own arguments: "apt install -y xclip" becomes "pkexec /usr/bin/apt install -y
        // xclip" when apt is found in /usr/bin.
        arguments.prepend(*resolved);
        program = u"pkexec"_s;
    }
    // Shared between the line handler, which fills it while the child runs, and the coroutine,
    // which reads it after the exit.
    auto errors = std::make_shared<QStringList>();
    try {
        QFuture<int> running = ChildProgram::stream(program, arguments, [errors, tell](ChildProgram::Channel channel,
                                                                                      const QString& line) {
            if (channel == ChildProgram::Channel::output) {
                printInstaller(QStringLiteral("> ") + line);
                tell(QStringLiteral("> ") + line);
            } else {
                *errors << line;
                printInstaller(QStringLiteral("! ") + line);
                tell(QStringLiteral("! ") + line);
            }
        });
        const int code = co_await running;
        printInstaller(QStringLiteral("[exit=%1]").arg(code));
        tell(QStringLiteral("[exit=%1]").arg(code));
        logInstaller(QStringLiteral("Результат: exitCode=%1, success=%2").arg(code).arg(code == 0 ? u"true"_s : u"false"_s));
        if (code == 0) co_return InstallResult{true, std::nullopt};
        // The error text is all the standard error lines, one per row. A child that failed
        // silently with code 100 gives "exit code 100", so a failure from here has a text in
        // either case.
        co_return InstallResult{false, errors->isEmpty() ? QStringLiteral("exit code %1").arg(code) : errors->join(u'\n')};
    } catch (...) {
        // Reached when the child cannot be started or its future fails; the caller then gets the
        // error line but no "[exit=...]" line.
        const QString error = currentErrorText();
        logInstaller(QStringLiteral("Ошибка запуска: ") + error, error);
        printInstaller(QStringLiteral("! Ошибка запуска: ") + error);
        tell(QStringLiteral("! Ошибка запуска: ") + error);
        co_return InstallResult{false, error};
    }
}

}  // namespace

DependencyInstaller::DependencyInstaller(std::shared_ptr<LinuxDistroDetector> detector, Options options)
    : detector_(std::move(detector)), options_(std::move(options)) {
    // An empty list means the defaults, so it cannot be used to switch the lookup off. The order
    // matters, because resolveRootProgram takes the first match.
    if (options_.rootProgramFolders.isEmpty()) options_.rootProgramFolders = {u"/usr/sbin"_s, u"/usr/bin"_s, u"/sbin"_s, u"/bin"_s};
}

QFuture<PackageManager> DependencyInstaller::detectPackageManager() {
    if (manager_) return readyFuture(*manager_);
    // The continuation runs in the application object's thread, so manager_ needs no lock. Calls
    // that overlap before the first result each start a detection; the first to finish sets the
    // value and the others return that one. An unknown result is cached too, so a brew installed
    // later is not noticed by this object.
    return installerDetect(detector_).future().then(QCoreApplication::instance(), [this](PackageManager m) {
        if (!manager_) manager_ = m;
        return *manager_;
    });
}

// Gives one command per known manager. The words must keep the form that packagesOf reads, verb
// first, then options and package names, or filterMissing could not narrow the command. The system
// lists share one id; the homebrew command has none and runs without root.
QList<InstallCommand> DependencyInstaller::dependencyCommandsFor(PackageManager manager) {
    // What the program loads or runs at run time: the sound server's client
    // library and the audio I/O library under the native audio library, the
    // spell checker with its two dictionaries, the X11 libraries of the
    // hotkey (XInput 2) and the paste (XTest), and the clipboard reader.
    // The rpm names of the X11 libraries have capitals, which no package
    // name here may have; a desktop there has them anyway.
    const QString label = QStringLiteral("Установка системных пакетов: звук, орфография, X11");
    const QString id = QStringLiteral("runtime-deps");
    switch (manager) {
    case PackageManager::apt:
        return {{label, u"apt"_s,
                 {u"install"_s, u"-y"_s, u"libpulse0"_s, u"libportaudio2"_s, u"hunspell"_s, u"hunspell-en-us"_s,
                  u"hunspell-ru"_s, u"libx11-6"_s, u"libxi6"_s, u"libxtst6"_s, u"xclip"_s},
                 true, id}};
    case PackageManager::dnf:
        return {{label, u"dnf"_s,
                 {u"install"_s, u"-y"_s, u"pulseaudio-libs"_s, u"portaudio"_s, u"hunspell"_s, u"hunspell-en"_s,
                  u"hunspell-ru"_s, u"xclip"_s},
                 true, id}};
    case PackageManager::pacman:
        return {{label, u"pacman"_s,
                 {u"-S"_s, u"--noconfirm"_s, u"libpulse"_s, u"portaudio"_s, u"hunspell"_s, u"hunspell-en_us"_s,
                  u"libx11"_s, u"libxi"_s, u"libxtst"_s, u"xclip"_s},
                 true, id}};
    case PackageManager::zypper:
        return {{label, u"zypper"_s,
                 {u"install"_s, u"-y"_s, u"libpulse0"_s, u"libportaudio2"_s, u"hunspell"_s, u"xclip"_s}, true, id}};
    case PackageManager::homebrew:
        return {{QStringLiteral("Установка ffmpeg (нужен для транскрибации видео)"), u"brew"_s,
                 {u"install"_s, u"ffmpeg"_s}, false, std::nullopt}};
    case PackageManager::unknown: break;
    }
    return {};
}

InstallCommand DependencyInstaller::narrowedTo(const InstallCommand& command, const QStringList& packages) {
    // A joined command holds its whole text in a single argument, so no package can be taken out
    // word by word.
    if (command.isJoined()) return command;
    const QStringList all = packagesOf(command);
    QStringList arguments;
    for (const QString& argument : command.arguments()) {
        // Drops only words that are packages and are not wanted; the verb and the options are not
        // in the package list and stay. From "install -y hunspell xclip" narrowed to xclip,
        // hunspell alone goes. An empty packages list would leave a bare "install -y", which
        // filterMissing avoids by dropping such a command first.
        if (!all.contains(argument) || packages.contains(argument)) arguments << argument;
    }
    return InstallCommand(command.label(), command.executable(), arguments, command.needsRoot(), command.id());
}

QFuture<QList<InstallCommand>> DependencyInstaller::allDependencyCommands() {
    return detectPackageManager().then(QCoreApplication::instance(), [](PackageManager manager) {
        logInstaller(QStringLiteral("Генерация всех команд зависимостей для ") + enumName(manager));
        return dependencyCommandsFor(manager);
    });
}

// Turns tool names into the manager's package names and puts them after its fixed verbs. The
// manager is looked up before the names are checked, so an unknown manager gives none even for a
// bad name.
std::optional<InstallCommand> DependencyInstaller::commandForTools(const QStringList& tools, PackageManager manager) {
    if (tools.isEmpty()) return std::nullopt;
    const std::optional<InstallerVerbs> verbs = installerVerbsFor(manager);
    if (!verbs) return std::nullopt;
    QStringList packages;
    for (const QString& tool : tools) {
        // The form is checked before the membership, so a malformed name is reported as malformed
        // and not as unknown. The package names from the table go through the same check.
        requireValidName(tool);
        if (!knownTools().contains(tool)) throw ArgumentError(QStringLiteral("неизвестная утилита: ") + tool);
        for (const QString& package : toolPackages(manager, tool)) {
            requireValidName(package);
            packages << package;
        }
    }
    return InstallCommand{QStringLiteral("Установка утилит: ") + tools.join(QStringLiteral(", ")),
                          QString::fromUtf16(verbs->executable), verbs->verbs + packages, verbs->needsRoot, std::nullopt};
}

// Scans the words with one flag, afterVerb, that says whether a word can be a package. In "apt
// install -y xclip && pacman -S --noconfirm libxi", install sets the flag, -y is skipped and xclip
// is taken; "&&" clears the flag, so pacman is passed over, and -S sets it again for libxi.
QStringList DependencyInstaller::packagesOf(const InstallCommand& command) {
    QStringList tokens;
    if (command.isJoined()) {
        static const QRegularExpression blanks(QStringLiteral("\\s+"));
        // The arguments of a joined command are "-c" and the shell text, so the words come from
        // the second one; isJoined must guarantee that it exists.
        tokens = command.arguments()[1].split(blanks, Qt::SkipEmptyParts);
    } else {
        tokens = QStringList{command.executable()} + command.arguments();
    }
    static const QStringList verbs{u"install"_s, u"-S"_s, u"-Sy"_s, u"-Sq"_s};
    static const QStringList managers{u"apt"_s, u"dnf"_s, u"pacman"_s, u"zypper"_s};
    QStringList packages;
    bool afterVerb = false;
    for (const QString& token : tokens) {
        if (token.contains(QStringLiteral("://"))) continue;
        // The separator is recognised only as a word of its own, which is why joinCommands puts a
        // blank on both sides of it.
        if (token == u"&&") {  // the next joined command
            afterVerb = false;
            continue;
        }
        if (verbs.contains(token)) {
            afterVerb = true;
            continue;
        }
        if (!afterVerb || token.startsWith(u'-') || managers.contains(token) || token.contains(QStringLiteral("$("))) continue;
        packages << token;
    }
    return packages;
}

QFuture<QList<InstallCommand>> DependencyInstaller::filterMissing(QList<InstallCommand> commands) {
    return installerFilter(this, std::move(commands)).future();
}

QFuture<bool> DependencyInstaller::isPackageInstalled(QString package, PackageManager manager) {
    return installerCheckPackage(std::move(package), manager).future();
}

// Goes by the exit code of which alone, and the closing onFailed turns a child that could not run
// into false, so the future carries no exception.
QFuture<bool> DependencyInstaller::isHomebrewAvailable() {
    return ChildProgram::run(u"which"_s, {u"brew"_s})
        .then(QCoreApplication::instance(), [](const ChildProgram::Outcome& outcome) { return outcome.exitCode == 0; })
        .onFailed(QCoreApplication::instance(), [] { return false; });
}

// The command and the callback are moved into the coroutine, so the caller need not keep them
// until the future finishes.
QFuture<InstallResult> DependencyInstaller::run(InstallCommand command, LineCallback onLine) {
    return installerRun(this, std::move(command), std::move(onLine)).future();
}

QString DependencyInstaller::joinCommands(const QList<InstallCommand>& commands) {
    QStringList lines;
    for (const InstallCommand& command : commands) {
        // The joined text is read by a shell, where a stray character in a name would change its
        // meaning, so the names are checked again at this last step. With "&&" the shell stops at
        // the first command that fails, and the later ones do not run.
        for (const QString& package : packagesOf(command)) requireValidName(package);
        lines << command.shellLine();
    }
    return lines.join(QStringLiteral(" && "));
}

std::optional<InstallCommand> DependencyInstaller::joined(const QList<InstallCommand>& commands) {
    if (commands.isEmpty()) return std::nullopt;
    QStringList labels;
    bool root = false;
    for (const InstallCommand& command : commands) {
        labels << command.label();
        root = root || command.needsRoot();
    }
    // The result counts as an ordinary command whose program is sh, so a root one has sh looked up
    // in the system folders when it runs. It carries no id, as it stands for several commands.
    return InstallCommand(labels.join(QStringLiteral("; ")), u"sh"_s, {u"-c"_s, joinCommands(commands)}, root, std::nullopt);
}

std::optional<QString> DependencyInstaller::resolveRootProgram(const QString& program) const {
    if (program.isEmpty()) return std::nullopt;
    if (program.contains(u'/')) {
        // Named by path: only inside one of the system folders.
        const QFileInfo info(program);
        // The parent folder must equal a listed one exactly: "/usr/bin/apt" passes, while
        // "/usr/bin/sub/apt" gives none because "/usr/bin/sub" is not in the list.
        if (!options_.rootProgramFolders.contains(info.absolutePath())) return std::nullopt;
        return info.isFile() && info.isExecutable() ? std::optional<QString>(info.absoluteFilePath()) : std::nullopt;
    }
    for (const QString& folder : options_.rootProgramFolders) {
        const QFileInfo info(folder + u'/' + program);
        // The first folder that holds an executable file of that name wins, and folders without
        // one are passed over. The user's PATH is not consulted, so a program found only there
        // gives none.
        if (info.isFile() && info.isExecutable()) return info.absoluteFilePath();
    }
    return std::nullopt;
}

}  // namespace varnel
