/*
 * Hashes a file through POSIX descriptor calls and OpenSSL's EVP interface, feeding one reused 1
 * MiB buffer until read returns 0. Failures to open, to set up the hash or to read leave as
 * FileReadError, with an open descriptor closed first. A process-wide atomic counter adds up the
 * bytes read by all calls.
 */
#include "runtime/FileDigest.h"

#include <QFile>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

namespace varnel {

namespace {
std::atomic<quint64> g_bytesRead{0};
constexpr size_t kChunk = 1 << 20;
}  // namespace

QString FileDigest::sha256OfFile(const QString& path) {
    const QByteArray native = QFile::encodeName(path);
    const int fd = ::open(native.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw FileReadError(QStringLiteral("не удалось открыть %1: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno))));
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) {
        ::close(fd);
        throw FileReadError(QStringLiteral("SHA-256 недоступен"));
    }
    std::vector<unsigned char> buf(kChunk);
    for (;;) {
        const ssize_t n = ::read(fd, buf.data(), buf.size());
        if (n < 0) {
            // A signal can interrupt a read before any byte arrives; the same read is then
            // repeated.
            if (errno == EINTR) continue;
            // The text is taken before close, which may overwrite errno.
            const QString err = QString::fromLocal8Bit(std::strerror(errno));
            ::close(fd);
            throw FileReadError(QStringLiteral("ошибка чтения %1: %2").arg(path, err));
        }
        if (n == 0) break;
        g_bytesRead.fetch_add(static_cast<quint64>(n), std::memory_order_relaxed);
        EVP_DigestUpdate(ctx.get(), buf.data(), static_cast<size_t>(n));
    }
    ::close(fd);
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_DigestFinal_ex(ctx.get(), md, &len);
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(md), static_cast<int>(len)).toHex());
}

bool FileDigest::sha256Equals(const QString& actual, const std::optional<QString>& expected) {
    // An absent or empty digest never matches, so two empty strings compare unequal.
    if (!expected || expected->isEmpty() || actual.isEmpty()) return false;
    if (actual.size() != expected->size()) return false;
    return actual.compare(*expected, Qt::CaseInsensitive) == 0;
}

quint64 FileDigest::bytesRead() { return g_bytesRead.load(std::memory_order_relaxed); }

}  // namespace varnel
