/*
 * Does the disk side of a download: one object holds the partial file open for appends, and static
 * helpers measure, cut, remove, flush and hash files by path. Space is checked before the bytes
 * arrive, then pieces are appended, and the object is closed before the path is hashed, because
 * bytes still in Qt's buffer are not seen by a second descriptor. Failures surface as
 * DownloadFileError, except in the flush helpers and the space query, which pass over a failed
 * system call.
 */
#include "runtime/DownloadFile.h"

#include "core/text/TextFormat.h"
#include "runtime/CancelToken.h"
#include "runtime/FileDigest.h"

#include <QFileInfo>
#include <QPromise>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace varnel {

DownloadFile::DownloadFile(const QString& path, bool truncate) : file_(path) {
    // Append has to be named, because Qt empties the file on a plain WriteOnly open and the bytes
    // kept for a resume would be lost.
    const QIODevice::OpenMode mode = QIODevice::WriteOnly | (truncate ? QIODevice::Truncate : QIODevice::Append);
    if (!file_.open(mode)) {
        throw DownloadFileError(QStringLiteral("не удалось открыть ") + path + QStringLiteral(": ") + file_.errorString());
    }
}

DownloadFile::~DownloadFile() { close(); }

void DownloadFile::append(const QByteArray& bytes) {
    // A short write counts as a failure too, not just the -1 of an error.
    if (file_.write(bytes) != bytes.size()) {
        throw DownloadFileError(QStringLiteral("запись в ") + file_.fileName() + QStringLiteral(" не удалась: ") +
                                file_.errorString());
    }
}

void DownloadFile::close() {
    if (file_.isOpen()) {
        file_.flush();
        file_.close();
    }
}

qint64 DownloadFile::sizeOf(const QString& path) {
    QFileInfo info(path);
    return info.exists() ? info.size() : 0;
}

bool DownloadFile::exists(const QString& path) { return QFileInfo::exists(path); }

void DownloadFile::truncate(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        throw DownloadFileError(QStringLiteral("не удалось обнулить ") + path + QStringLiteral(": ") + f.errorString());
    }
    // fsync needs the descriptor, so it comes before close.
    f.flush();
    ::fsync(f.handle());
    f.close();
}

void DownloadFile::cutBack(const QString& path, qint64 size) {
    // A missing file passes here, since remove reports success for it.
    if (size <= 0) {
        QString error;
        if (!remove(path, &error)) throw DownloadFileError(QStringLiteral("не удалось удалить ") + path + QStringLiteral(": ") + error);
        return;
    }
    if (::truncate(QFile::encodeName(path).constData(), size) != 0) {
        throw DownloadFileError(QStringLiteral("не удалось обрезать ") + path + QStringLiteral(": ") +
                                QString::fromLocal8Bit(std::strerror(errno)));
    }
}

void DownloadFile::requireFreeSpace(const QString& folder, qint64 bytes) {
    if (bytes <= 0) return;
    struct statvfs fs {};
    // Passing when the query fails leaves a real shortage to show up as a write error.
    if (::statvfs(QFile::encodeName(folder).constData(), &fs) != 0) return;
    // f_bavail counts blocks open to unprivileged users, in units of f_frsize. A 10 MiB file needs
    // 26 MiB here, the margin included.
    const qint64 available = qint64(fs.f_bavail) * qint64(fs.f_frsize);
    const qint64 needed = bytes + kFreeSpaceMarginBytes;
    if (available >= needed) return;
    throw DownloadFileError(QStringLiteral("Недостаточно места на диске: нужно ") + formatFixed(bytesToMb(needed), 1) +
                            QStringLiteral(" МБ (файл ") + formatFixed(bytesToMb(bytes), 1) + QStringLiteral(" МБ и запас ") +
                            formatFixed(bytesToMb(kFreeSpaceMarginBytes), 0) + QStringLiteral(" МБ), свободно ") +
                            formatFixed(bytesToMb(available), 1) + QStringLiteral(" МБ в ") + folder);
}

// Expects sizes that differ; 90 against 100 gives "90 < 100".
QString DownloadFile::wrongSizeText(qint64 actual, qint64 expected) {
    return QStringLiteral("Скачанный файл повреждён: ") + QString::number(actual) +
           (actual < expected ? QStringLiteral(" < ") : QStringLiteral(" > ")) + QString::number(expected);
}

bool DownloadFile::remove(const QString& path, QString* error) {
    QFile f(path);
    if (!f.exists()) return true;
    if (f.remove()) return true;
    if (error) *error = f.errorString();
    return false;
}

QFuture<QString> DownloadFile::syncAndHash(const QString& path) {
    return QtConcurrent::run([path] {
        // A read-only descriptor is enough, as fsync flushes the file's dirty pages whichever
        // descriptor wrote them. If the open fails, the hashing below reports the error.
        const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
        if (fd >= 0) {
            ::fsync(fd);
            ::close(fd);
        }
        return sha256OfFile(path);
    });
}

QFuture<void> DownloadFile::sync(const QString& path) {
    return QtConcurrent::run([path] {
        const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
        if (fd >= 0) {
            ::fsync(fd);
            ::close(fd);
        }
    });
}

// The timer needs the calling thread's event loop. Its expiry and the cancel both go through end,
// and since done is a plain bool and a QTimer belongs to its thread, the cancel must arrive on
// that same thread.
QFuture<void> DownloadFile::wait(int ms, std::shared_ptr<CancelToken> token) {
    auto promise = std::make_shared<QPromise<void>>();
    promise->start();
    QFuture<void> f = promise->future();
    auto* timer = new QTimer();
    timer->setSingleShot(true);
    auto done = std::make_shared<bool>(false);
    auto listenerId = std::make_shared<int>(0);
    auto end = [promise, done, timer] {
        // Whichever of expiry and cancel comes second stops here, so the promise is finished once.
        if (*done) return;
        *done = true;
        timer->stop();
        timer->deleteLater();
        promise->finish();
    };
    QObject::connect(timer, &QTimer::timeout, timer, [end, token, listenerId] {
        // Unhooks the listener, so repeated waits on one token don't pile up finished closures.
        if (token) token->removeOnCancel(*listenerId);
        end();
    });
    if (token) {
        *listenerId = token->addOnCancel(end);
        // end may already have run inside addOnCancel; starting the timer then would re-arm one
        // that is due for deletion.
        if (*done) return f;
    }
    timer->start(ms);
    return f;
}

}  // namespace varnel
