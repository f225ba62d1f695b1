/*
 * Installs a bundled model file by way of a checked temporary copy, so the target name appears
 * only once the contents are complete. installSileroVad leaves an existing target alone, checks
 * the source's digest and creates the folder; vadCopyInto then copies, syncs, checks the copy's
 * digest and links it in. Problems travel as exceptions up to installSileroVad, which logs them
 * and still returns a ready future. The copying is done on the calling thread, before the future
 * is returned.
 */
#include "stt/SileroVadInstaller.h"

#include "core/AppLog.h"
#include "core/Async.h"
#include "core/Errors.h"
#include "runtime/FileDigest.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace varnel {

using namespace Qt::StringLiterals;

namespace {

QString vadErrnoText(int e) { return QString::fromLocal8Bit(std::strerror(e)); }

// Copies source to a fresh temporary file beside target, syncs it and links
// it in under target's name, which fails when target exists meanwhile.
void vadCopyInto(const QString& source, const QString& target) {
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly)) throw VarnelError(u"cannot read "_s + source + u": "_s + in.errorString());
    const QString temp = target + u".partial-"_s + QString::number(QRandomGenerator::system()->generate64(), 36);
    const QByteArray tempName = QFile::encodeName(temp);
    // O_EXCL makes the open fail if the random name is already taken, so an existing file is never
    // written over.
    const int fd = ::open(tempName.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) throw VarnelError(u"cannot create "_s + temp + u": "_s + vadErrnoText(errno));
    // For use only while fd is open: it closes fd, removes the temporary file and throws. The
    // message is built before the call, so close and unlink cannot change the errno it reports.
    auto fail = [&](const QString& why) {
        ::close(fd);
        ::unlink(tempName.constData());
        throw VarnelError(why);
    };
    while (!in.atEnd()) {
        const QByteArray block = in.read(1 << 20);
        if (block.isEmpty() && in.error() != QFile::NoError) fail(u"cannot read "_s + source + u": "_s + in.errorString());
        qsizetype done = 0;
        // write may take just a part of the block, so done moves on until all of it is out; EINTR
        // repeats the same part.
        while (done < block.size()) {
            const ssize_t n = ::write(fd, block.constData() + done, std::size_t(block.size() - done));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) fail(u"cannot write "_s + temp + u": "_s + vadErrnoText(errno));
            done += n;
        }
    }
    if (::fsync(fd) != 0) fail(u"cannot sync "_s + temp + u": "_s + vadErrnoText(errno));
    ::close(fd);
    if (!sha256Equals(sha256OfFile(temp), QString::fromLatin1(SileroVadInstaller::kSha256))) {
        ::unlink(tempName.constData());
        throw VarnelError(u"copy of "_s + source + u" differs from the bundled model"_s);
    }
    const QByteArray targetName = QFile::encodeName(target);
    const int linked = ::link(tempName.constData(), targetName.constData());
    // Saved at once, because unlink may overwrite errno.
    const int linkErr = errno;
    ::unlink(tempName.constData());
    if (linked != 0 && linkErr != EEXIST) throw VarnelError(u"cannot move "_s + temp + u" to "_s + target + u": "_s + vadErrnoText(linkErr));
    // EEXIST: another start put a model there first; it stays.
}

}  // namespace

QString SileroVadInstaller::targetPath(const QString& appDataDir) {
    return appDataDir + u"/models/"_s + u"stt"_s + u"/"_s + QString::fromLatin1(kModelFile);
}

QFuture<void> SileroVadInstaller::installSileroVad(const QString& appDataDir, const QString& assetsBase) {
    try {
        const QString target = targetPath(appDataDir);
        // exists() follows links and is false for a dangling one; isSymLink() makes such a link
        // count as present too.
        if (QFileInfo(target).exists() || QFileInfo(target).isSymLink()) return readyFuture();
        const QString source = assetsBase + u"vad/"_s + QString::fromLatin1(kModelFile);
        if (!QFileInfo::exists(source)) {
            AppLog::debugPrint(u"[vad-installer] ВНИМАНИЕ: bundled VAD asset не найден: "_s + source);
            return readyFuture();
        }
        if (!sha256Equals(sha256OfFile(source), QString::fromLatin1(kSha256))) {
            throw VarnelError(u"bundled VAD model damaged (SHA-256 differs): "_s + source);
        }
        const QString folder = QFileInfo(target).absolutePath();
        if (!QDir().mkpath(folder)) throw VarnelError(u"cannot create "_s + folder);
        vadCopyInto(source, target);
        AppLog::debugPrint(u"[vad-installer] Silero VAD установлена: "_s + target);
    } catch (...) {
        AppLog::debugPrint(u"[vad-installer] ОШИБКА установки VAD (best-effort): "_s + currentErrorText());
    }
    return readyFuture();
}

}  // namespace varnel
