/*
 * Keeps each secret in a file of its own under the keyring folder. Both read and write first pass
 * the account name through itemPath, whose empty result means the name is refused before any file
 * is touched. isAvailable and write create the folders when needed; read creates nothing. A failed
 * read is logged and gives no value, whereas a failed write is logged and fails its future with
 * KeyringError. The work is done before each method returns, so the futures are already complete.
 */
#include "platform/linux/FileKeyring.h"

#include "core/AppLog.h"
#include "core/AppPaths.h"
#include "core/Async.h"
#include "core/AtomicFile.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

namespace varnel {

namespace {
const QString kKeyringLogTag = QStringLiteral("security");
}

FileKeyring::FileKeyring(QString folder) : folder_(std::move(folder)) {}

QString FileKeyring::folder() const {
    return folder_.isEmpty() ? AppPaths::keysDir() + QStringLiteral("/keyring") : folder_;
}

QString FileKeyring::itemPath(const QString& account) const {
    // Allows 1 to 128 characters and no slash, so an account cannot point into another folder:
    // "api.key" passes, ".key" and "a/b" do not.
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9_-][A-Za-z0-9._-]{0,127}$"));
    if (!plain.match(account).hasMatch()) return QString();
    return folder() + QLatin1Char('/') + serviceName() + QLatin1Char('.') + account;
}

QFuture<bool> FileKeyring::isAvailable() {
    const QString dir = folder();
    // The keys folder and this folder are owner-only when we create them.
    const bool ok = AppPaths::ensureDir(QFileInfo(dir).absolutePath(), 0700) && AppPaths::ensureDir(dir, 0700) &&
                    QFileInfo(dir).isWritable();
    if (!ok) AppLog::log(QStringLiteral("[FileKeyring] isAvailable: folder not usable: ") + dir, kKeyringLogTag);
    return readyFuture(ok);
}

QFuture<std::optional<QString>> FileKeyring::read(const QString& account) {
    const QString path = itemPath(account);
    if (path.isEmpty()) {
        AppLog::log(QStringLiteral("[FileKeyring] read ") + account + QStringLiteral(" failed: invalid account name"),
                    kKeyringLogTag);
        return readyFuture(std::optional<QString>());
    }
    QFile file(path);
    if (!file.exists()) return readyFuture(std::optional<QString>());
    if (!file.open(QIODevice::ReadOnly)) {
        AppLog::log(QStringLiteral("[FileKeyring] read ") + account + QStringLiteral(" failed: ") + file.errorString(),
                    kKeyringLogTag);
        return readyFuture(std::optional<QString>());
    }
    // Surrounding whitespace is dropped, so a file holding "abc" and a newline yields "abc", and
    // one with only whitespace reads as no secret.
    const QString secret = QString::fromUtf8(file.readAll()).trimmed();
    if (secret.isEmpty()) return readyFuture(std::optional<QString>());
    return readyFuture(std::optional<QString>(secret));
}

QFuture<void> FileKeyring::write(const QString& account, const QString& secret) {
    const QString path = itemPath(account);
    QString error;
    // Each failing branch leaves its reason in error and falls through to the shared logging and
    // failed future; only a successful write returns early.
    if (path.isEmpty()) {
        error = QStringLiteral("invalid account name");
    } else if (!AppPaths::ensureDir(QFileInfo(folder()).absolutePath(), 0700) || !AppPaths::ensureDir(folder(), 0700)) {
        error = QStringLiteral("cannot create folder ") + folder();
    } else if (AtomicFile::write(path, secret.toUtf8(), 0600, &error)) {
        return readyFuture();
    }
    AppLog::log(QStringLiteral("[FileKeyring] write ") + account + QStringLiteral(" failed: ") + error, kKeyringLogTag);
    return failedFuture<void>(std::make_exception_ptr(KeyringError(error)));
}

}  // namespace varnel
