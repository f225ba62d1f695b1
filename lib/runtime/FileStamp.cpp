#include "runtime/FileStamp.h"

#include <QFile>
#include <cerrno>
#include <sys/stat.h>

namespace varnel {

FileStamp FileStamp::of(const QString& path) {
    FileStamp s;
    if (!path.startsWith(u'/')) return s;  // bare names are the dynamic loader's business, not the working directory's
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0) {
        s.statFailed = errno != ENOENT && errno != ENOTDIR;
        return s;
    }
    s.exists = true;
    s.size = static_cast<qint64>(st.st_size);
    s.mtimeMs = static_cast<qint64>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
    s.inode = static_cast<quint64>(st.st_ino);
    return s;
}

}  // namespace varnel
