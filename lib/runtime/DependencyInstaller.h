#pragma once

#include "core/enums/Enums.h"
#include "runtime/InstallCommand.h"
#include "runtime/InstallResult.h"
#include "runtime/LinuxDistroDetector.h"

#include <QFuture>
#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

namespace varnel {

// Knows the machine's package manager, offers the commands that install the
// system packages the program needs, drops those already installed and runs
// one, streaming its output lines to the caller. It runs only commands it
// made itself (InstallCommand has no other maker): the fixed lists below,
// the tool commands of the program's known tools, and their joined form;
// no outside text becomes part of a command. A root command goes through
// pkexec (the administrator prompt) with its program resolved in the system
// folders, never from the user's PATH. Package and tool names are checked
// again before a command is built or joined. Everything runs on the main loop;
// the installer must outlive the futures it returns. Lines go to AppLog with
// the tag "setup"; the output lines are printed.
class DependencyInstaller {
public:
    using LineCallback = std::function<void(const QString& line)>;

    struct Options {
        // Where a root command's program is looked for, in order; empty:
        // "/usr/sbin", "/usr/bin", "/sbin", "/bin".
        QStringList rootProgramFolders;
    };

    explicit DependencyInstaller(std::shared_ptr<LinuxDistroDetector> detector, Options options = {});

    // From the distribution, else homebrew when brew is on the search path;
    // cached after the first detection. Never fails.
    QFuture<PackageManager> detectPackageManager();
    // The fixed commands of the detected manager (none for unknown).
    QFuture<QList<InstallCommand>> allDependencyCommands();
    static QList<InstallCommand> dependencyCommandsFor(PackageManager manager);
    // One command installing the tools' packages; none for no tools or an
    // unknown manager. Throws ArgumentError "недопустимое имя пакета: <name>"
    // for a tool or package name the installer does not accept, and
    // "неизвестная утилита: <name>" for a tool that is not one of
    // knownTools().
    static std::optional<InstallCommand> commandForTools(const QStringList& tools, PackageManager manager);
    // The commands that still have something to install, in their order,
    // each narrowed to its packages that are not installed (every package
    // is asked). A command without packages stays as it is.
    QFuture<QList<InstallCommand>> filterMissing(QList<InstallCommand> commands);
    // Never fails: a check that cannot run counts as not installed.
    QFuture<bool> isPackageInstalled(QString package, PackageManager manager);
    QFuture<bool> isHomebrewAvailable();
    // Runs the command; every output line reaches onLine as "> <line>"
    // (standard output) or "! <line>" (standard error) in arrival order,
    // then "[exit=<code>]". Never fails.
    QFuture<InstallResult> run(InstallCommand command, LineCallback onLine);

    // The shell lines of the commands joined with " && ", to run as one root
    // command ("sh" "-c" <text>) behind one password prompt. Throws
    // ArgumentError for a package name the installer does not accept.
    static QString joinCommands(const QList<InstallCommand>& commands);
    // The commands as one ("sh" "-c" <joinCommands>), a root command when
    // any of them is; none for no commands.
    static std::optional<InstallCommand> joined(const QList<InstallCommand>& commands);
    // The package names a command installs: the words after an install verb
    // ("install", "-S", "-Sy", "-Sq"), up to the next joined command ("&&"),
    // that are no option, no manager name, no address ("://") and no
    // command substitution ("$(").
    static QStringList packagesOf(const InstallCommand& command);
    // The command with only those of its packages that are in packages; a
    // joined command as it is.
    static InstallCommand narrowedTo(const InstallCommand& command, const QStringList& packages);
    // The absolute path of a root command's program in the system folders,
    // or none.
    std::optional<QString> resolveRootProgram(const QString& program) const;
    const QStringList& rootProgramFolders() const { return options_.rootProgramFolders; }

private:
    std::shared_ptr<LinuxDistroDetector> detector_;
    Options options_;
    std::optional<PackageManager> manager_;
};

}  // namespace varnel
