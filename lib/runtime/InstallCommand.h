#pragma once

#include <QString>
#include <QStringList>
#include <optional>

namespace varnel {

class DependencyInstaller;

// A command that installs system packages: a program and its arguments,
// started without a shell, through the administrator prompt when it needs
// root. Only DependencyInstaller makes one, from the program's own fixed
// lists, and nothing changes one afterwards: no text from outside (a
// catalogue, a manifest, a setting) can become a part of a command. A
// default command is empty and runs nothing.
class InstallCommand {
public:
    InstallCommand() = default;

    const QString& label() const { return label_; }             // shown to the user
    const QString& executable() const { return executable_; }   // a bare name, looked up by the installer
    const QStringList& arguments() const { return arguments_; }
    bool needsRoot() const { return needsRoot_; }
    const std::optional<QString>& id() const { return id_; }    // stable identifier ("audio-gtk-deps")

    // "sudo " for a root command, then the program and the arguments joined
    // by single spaces. Shown and logged only; nothing runs it.
    QString displayLine() const;
    // The command as one line of POSIX shell: the script of the installer's
    // joined command ("sh" "-c" <script>); otherwise the program and the
    // arguments joined by single spaces, each one quoted (shellQuote) unless
    // it is made only of characters the shell leaves alone.
    QString shellLine() const;

    // A word for POSIX sh: as it is when made only of [A-Za-z0-9@%+=:,./_-]
    // (and not empty), otherwise in single quotes with each ' written '\''.
    static QString shellQuote(const QString& word);

    bool operator==(const InstallCommand&) const = default;

private:
    friend class DependencyInstaller;
    InstallCommand(QString label, QString executable, QStringList arguments, bool needsRoot, std::optional<QString> id)
        : label_(std::move(label)), executable_(std::move(executable)), arguments_(std::move(arguments)),
          needsRoot_(needsRoot), id_(std::move(id)) {}
    // The installer's joined command: "sh" "-c" and the joined lines.
    bool isJoined() const { return executable_ == u"sh" && arguments_.size() == 2 && arguments_[0] == u"-c"; }

    QString label_;
    QString executable_;
    QStringList arguments_;
    bool needsRoot_ = false;
    std::optional<QString> id_;
};

}  // namespace varnel
