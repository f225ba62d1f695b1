#pragma once

#include "core/enums/Enums.h"

#include <QFuture>
#include <QSet>
#include <QString>
#include <optional>

namespace varnel {

// Whether this session may read and inject input events: the uinput device
// exists and the user belongs to the "input" group, in this session or only
// in the group database (then a new login is pending). The programs "id" and
// "getent" are found on PATH and run as child processes whose end is
// awaited; every failure becomes a status, the empty set or false, never an
// exception. Lines start with "[LinuxInputAccess]". Main loop only.
class LinuxInputAccess {
public:
    // The user name comes from USER, else LOGNAME, else is empty, read now.
    explicit LinuxInputAccess(QString uinputPath = QStringLiteral("/dev/uinput"));

    QFuture<InputAccessStatus> check() const;
    // "id -nG": the session's group names; the empty set when it fails.
    QFuture<QSet<QString>> sessionGroups() const;
    // "getent group input": whether the user is among the members.
    QFuture<bool> isListedInInputGroup() const;
    // "id -un": the user name, none when it fails.
    QFuture<std::optional<QString>> currentUserName() const;
    // The members of a group line "name:password:gid:member,member".
    static QSet<QString> parseGroupLine(const QString& line);

    const QString& userName() const { return userName_; }
    const QString& uinputPath() const { return uinputPath_; }

private:
    QString uinputPath_;
    QString userName_;
};

}  // namespace varnel
