/*
 * Overwrites a file's bytes and removes its name. wipeFile runs wipeFileNow on Qt's global thread
 * pool; that one takes the size once, calls overwrite for one pattern after another and unlinks
 * the path at the end. overwrite reports failure as text, which wipeFileNow logs and folds into
 * its bool, so callers learn the reason from the log alone.
 */
#include "audio/SecureWipe.h"

#include "core/AppLog.h"
#include "core/enums/Enums.h"

#include <QFile>
#include <QFileInfo>
#include <QtConcurrent/QtConcurrentRun>

#include <openssl/rand.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace varnel {

namespace {
void secureWipeLog(const QString& message, const QString& error = QString()) {
    AppLog::log(QStringLiteral("[SecureWipe] ") + message, QStringLiteral("security"), error);
}
// errno must be read before another call can change it, so call this directly after the failure.
QString systemError() { return QString::fromLocal8Bit(std::strerror(errno)); }

// One pass; gives an error text, empty on success.
QString overwrite(const QString& path, qint64 length, WipePattern pattern) {
    const QByteArray file = QFile::encodeName(path);
    // No O_TRUNC, which would discard the old contents before they are overwritten, and no
    // O_CREAT, so a vanished file is an error and not a new empty one.
    const int fd = ::open(file.constData(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return systemError();
    std::vector<unsigned char> block(static_cast<size_t>(SecureWipe::kBlockSize),
                                     pattern == WipePattern::ones ? 0xFF : 0x00);
    QString error;
    qint64 done = 0;
    while (done < length && error.isEmpty()) {
        const size_t n = static_cast<size_t>(std::min<qint64>(SecureWipe::kBlockSize, length - done));
        if (pattern == WipePattern::random && RAND_bytes(block.data(), static_cast<int>(n)) != 1) {
            error = QStringLiteral("random generator failed");
            break;
        }
        size_t written = 0;
        while (written < n) {
            // pwrite may write less than asked; the offset done + written makes the next turn
            // continue exactly behind the bytes already out.
            const ssize_t w = ::pwrite(fd, block.data() + written, n - written, static_cast<off_t>(done + written));
            if (w < 0) {
                if (errno == EINTR) continue;
                error = systemError();
                break;
            }
            written += static_cast<size_t>(w);
        }
        done += static_cast<qint64>(written);
    }
    // Written data may still sit in the page cache; without the flush the next pass could replace
    // it there before it reached the disk.
    if (error.isEmpty() && ::fsync(fd) != 0) error = systemError();
    if (::close(fd) != 0 && error.isEmpty()) error = systemError();
    return error;
}
}  // namespace

bool SecureWipe::wipeFileNow(const QString& path) {
    const QFileInfo info(path);
    // exists() follows links, so a dangling link looks missing; the second test sends it on to be
    // unlinked.
    if (!info.exists() && !info.isSymLink()) {
        secureWipeLog(QStringLiteral("wipeFile: файл не существует: ") + path);
        return true;
    }
    const qint64 length = info.size();
    secureWipeLog(QStringLiteral("wipeFile: ") + path + QStringLiteral(" (") + QString::number(length) + QStringLiteral(" bytes, passes=") +
        QString::number(kPasses) + QStringLiteral(")"));
    bool ok = true;
    int pass = 0;
    for (WipePattern pattern : enumValues<WipePattern>()) {
        const QString error = overwrite(path, length, pattern);
        if (!error.isEmpty()) {
            secureWipeLog(QStringLiteral("wipeFile: ошибка overwrite ") + path + QStringLiteral(": ") + error);
            ok = false;
            break;
        }
        secureWipeLog(QStringLiteral("wipeFile: pass ") + QString::number(pass) + QLatin1Char('/') + QString::number(kPasses) + QStringLiteral(" (") +
            enumName(pattern) + QStringLiteral(") done"));
        ++pass;
    }
    if (::unlink(QFile::encodeName(path).constData()) != 0) {
        secureWipeLog(QStringLiteral("wipeFile: ошибка delete ") + path + QStringLiteral(": ") + systemError());
        ok = false;
    }
    return ok;
}

QFuture<bool> SecureWipe::wipeFile(const QString& path) {
    return QtConcurrent::run([path] { return wipeFileNow(path); });
}

}  // namespace varnel
