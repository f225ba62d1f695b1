#pragma once

#include <QString>

namespace varnel {

// What identifies a version of a file cheaply: existence, size and
// modification time in whole milliseconds (plus the inode, for files that
// are replaced by a rename).
struct FileStamp {
    bool exists = false;
    bool statFailed = false;
    qint64 size = 0;
    qint64 mtimeMs = 0;
    quint64 inode = 0;

    static FileStamp of(const QString& path);
    bool sameContentKey(const FileStamp& o) const {
        return exists == o.exists && statFailed == o.statFailed && size == o.size && mtimeMs == o.mtimeMs;
    }
    bool operator==(const FileStamp& o) const { return sameContentKey(o) && inode == o.inode; }
};

}  // namespace varnel
