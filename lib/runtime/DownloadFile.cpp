#include "runtime/DownloadFile.h"

#include "runtime/CancelToken.h"
#include "runtime/FileDigest.h"

#include <QFileInfo>
#include <QPromise>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>
#include <fcntl.h>
#include <unistd.h>

namespace varnel {

DownloadFile::DownloadFile(const QString& path, bool truncate) : file_(path) {
    const QIODevice::OpenMode mode = QIODevice::WriteOnly | (truncate ? QIODevice::Truncate : QIODevice::Append);
    if (!file_.open(mode)) {
        throw DownloadFileError(QStringLiteral("не удалось открыть ") + path + QStringLiteral(": ") + file_.errorString());
    }
}

DownloadFile::~DownloadFile() { close(); }

void DownloadFile::append(const QByteArray& bytes) {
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
    f.flush();
    ::fsync(f.handle());
    f.close();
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

QFuture<void> DownloadFile::wait(int ms, std::shared_ptr<CancelToken> token) {
    auto promise = std::make_shared<QPromise<void>>();
    promise->start();
    QFuture<void> f = promise->future();
    auto* timer = new QTimer();
    timer->setSingleShot(true);
    auto done = std::make_shared<bool>(false);
    auto listenerId = std::make_shared<int>(0);
    auto end = [promise, done, timer] {
        if (*done) return;
        *done = true;
        timer->stop();
        timer->deleteLater();
        promise->finish();
    };
    QObject::connect(timer, &QTimer::timeout, timer, [end, token, listenerId] {
        if (token) token->removeOnCancel(*listenerId);
        end();
    });
    if (token) {
        *listenerId = token->addOnCancel(end);
        if (*done) return f;
    }
    timer->start(ms);
    return f;
}

}  // namespace varnel
