/*
 * Replaces whole files through a temporary neighbour and renames damaged files out of the way.
 * write() keeps a strict order: the bytes are synced before the rename, so the final name does not
 * come to point at data that is not yet on disk, and the folder is synced afterwards so the rename
 * itself lasts. Both functions ignore a failed folder sync, since the rename has already happened
 * by then.
 */
#include "core/AtomicFile.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

namespace varnel {

namespace {

QString errnoText(const char* what) {
    return QString::fromUtf8(what) + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(errno));
}

void setError(QString* error, const QString& text) {
    if (error) *error = text;
}

void syncFolder(const QString& folder) {
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

}  // namespace

bool AtomicFile::write(const QString& path, const QByteArray& bytes, unsigned mode, QString* error) {
    const QFileInfo target(path);
    const QString folder = target.absolutePath();
    // Staying in the target's folder keeps both names on one file system, which rename needs.
    const QString tmpPath = target.absoluteFilePath() + QStringLiteral(".tmp-") +
                            QString::number(QRandomGenerator::system()->generate64(), 36);
    const QByteArray tmpName = QFile::encodeName(tmpPath);

    const int fd = ::open(tmpName.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0) {
        setError(error, errnoText("open") + QStringLiteral(" (") + tmpPath + QStringLiteral(")"));
        return false;
    }
    auto fail = [&](const QString& text) {
        ::close(fd);
        ::unlink(tmpName.constData());
        setError(error, text);
        return false;
    };
    // The umask can strip bits from open's mode, for example 0664 to 0644 under 022; fchmod sets
    // the exact value.
    if (::fchmod(fd, mode) != 0) return fail(errnoText("fchmod"));
    qsizetype done = 0;
    while (done < bytes.size()) {
        // A write may take only part: if 4096 of 10000 bytes go, the next pass starts at 4096 with
        // 5904 left.
        const ssize_t n = ::write(fd, bytes.constData() + done, static_cast<size_t>(bytes.size() - done));
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(errnoText("write"));
        }
        done += n;
    }
    if (::fsync(fd) != 0) return fail(errnoText("fsync"));
    if (::close(fd) != 0) {
        ::unlink(tmpName.constData());
        setError(error, errnoText("close"));
        return false;
    }
    if (::rename(tmpName.constData(), QFile::encodeName(target.absoluteFilePath()).constData()) != 0) {
        // Taken before unlink, which may change errno.
        const QString text = errnoText("rename");
        ::unlink(tmpName.constData());
        setError(error, text);
        return false;
    }
    syncFolder(folder);
    return true;
}

QString AtomicFile::moveAside(const QString& path, QString* error) {
    const QString base = path + QStringLiteral(".damaged-") +
                         QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    const QByteArray from = QFile::encodeName(path);
    // The stamp has one-second resolution, so a second move within that second meets EEXIST and
    // tries "-2", up to "-999"; any other error ends the loop at once.
    for (int i = 1; i < 1000; ++i) {
        const QString aside = i == 1 ? base : base + QLatin1Char('-') + QString::number(i);
        // Never replaces an earlier set-aside copy.
        if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, QFile::encodeName(aside).constData(),
                        RENAME_NOREPLACE) == 0) {
            syncFolder(QFileInfo(path).absolutePath());
            return aside;
        }
        if (errno != EEXIST) break;
    }
    setError(error, errnoText("rename"));
    return QString();
}

}  // namespace varnel
