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
//
// The keyboard event nodes are what the hotkey listener reads on Wayland:
// an "event*" node of the input folder that opens for reading and is a
// keyboard (a node that cannot tell, such as a test's named pipe, counts).
class LinuxInputAccess {
public:
    // The user name comes from USER, else LOGNAME, else is empty, read now.
    // inputDir empty: defaultInputDir().
    explicit LinuxInputAccess(QString uinputPath = QStringLiteral("/dev/uinput"), QString inputDir = QString());

    // VARNEL_INPUT_DIR in a development build, else "/dev/input".
    static QString defaultInputDir();

    QFuture<InputAccessStatus> check() const;
    // "id -nG": the session's group names; the empty set when it fails.
    QFuture<QSet<QString>> sessionGroups() const;
    // "getent group input": whether the user is among the members.
    QFuture<bool> isListedInInputGroup() const;
    // "id -un": the user name, none when it fails.
    QFuture<std::optional<QString>> currentUserName() const;
    // Whether the folder has any "event*" node at all.
    bool hasEventNodes() const;
    // Whether one keyboard event node opens for reading.
    bool keyboardNodeReadable() const;
    // What keeps the keyboard nodes closed: none when one opens; no node at
    // all, or the input group active and still none opens: noKeyboardNode;
    // the group only in the database: reloginPending; else notInInputGroup.
    QFuture<PermissionGap> keyboardGap() const;
    // The members of a group line "name:password:gid:member,member".
    static QSet<QString> parseGroupLine(const QString& line);

    const QString& userName() const { return userName_; }
    const QString& uinputPath() const { return uinputPath_; }
    const QString& inputDir() const { return inputDir_; }

private:
    QString uinputPath_;
    QString inputDir_;
    QString userName_;
};

}  // namespace varnel
