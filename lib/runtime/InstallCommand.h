#pragma once

#include <QString>
#include <QStringList>
#include <optional>

namespace varnel {

// A command that installs system packages: a program and its arguments,
// started without a shell (unless the program is "sh" itself), through the
// administrator prompt when it needs root.
struct InstallCommand {
    QString label;       // shown to the user
    QString executable;  // looked up on the search path (root commands: in the system folders)
    QStringList arguments;
    bool needsRoot = false;
    std::optional<QString> id;  // stable identifier ("audio-gtk-deps")

    // "sudo " for a root command, then the program and the arguments joined
    // by single spaces. Shown and logged only; nothing runs it.
    QString displayLine() const;
    // The command as one line of POSIX shell: the script of a command that is
    // exactly "sh" "-c" <script>; otherwise the program and the arguments
    // joined by single spaces, each one quoted (shellQuote) unless it is made
    // only of characters the shell leaves alone.
    QString shellLine() const;
    // True when the command is "sh" with exactly the arguments "-c" and a script.
    bool isShellScript() const;

    // A word for POSIX sh: as it is when made only of [A-Za-z0-9@%+=:,./_-]
    // (and not empty), otherwise in single quotes with each ' written '\''.
    static QString shellQuote(const QString& word);

    bool operator==(const InstallCommand&) const = default;
};

}  // namespace varnel
