/*
 * Puts bytes into a fresh private folder and removes file and folder again in the destructor. The
 * fields record only what has been created, so a throw halfway through write still cleans up
 * through the unique_ptr.
 */
#include "stt/FasterWhisperTempAudio.h"

#include "core/Errors.h"

#include <QDir>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace varnel {

using namespace Qt::StringLiterals;

namespace {

QString errnoText() { return QString::fromLocal8Bit(std::strerror(errno)); }

}  // namespace

std::unique_ptr<FasterWhisperTempAudio> FasterWhisperTempAudio::write(const QByteArray& bytes) {
    auto t = std::unique_ptr<FasterWhisperTempAudio>(new FasterWhisperTempAudio);
    // mkdtemp overwrites the X characters in place, so the pattern has to be a writable array.
    QByteArray pattern = QFile::encodeName(QDir::tempPath() + u"/fw-XXXXXX"_s);
    if (!::mkdtemp(pattern.data())) throw StateError(u"cannot create a temporary folder: "_s + errnoText());
    t->dir_ = pattern;
    const QByteArray file = t->dir_ + "/chunk.wav";
    const int fd = ::open(file.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) throw StateError(u"cannot create "_s + QFile::decodeName(file) + u": "_s + errnoText());
    t->file_ = file;
    qsizetype done = 0;
    while (done < bytes.size()) {
        // write may take fewer bytes than asked, so done advances by what was accepted.
        const ssize_t n = ::write(fd, bytes.constData() + done, std::size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // The text is taken before close, which may change errno.
            const QString why = errnoText();
            ::close(fd);
            throw StateError(u"cannot write "_s + QFile::decodeName(file) + u": "_s + why);
        }
        done += n;
    }
    // Some write errors surface only at close.
    if (::close(fd) != 0) throw StateError(u"cannot write "_s + QFile::decodeName(file) + u": "_s + errnoText());
    return t;
}

FasterWhisperTempAudio::~FasterWhisperTempAudio() {
    // The file goes first, since rmdir removes only empty folders.
    if (!file_.isEmpty()) ::unlink(file_.constData());
    if (!dir_.isEmpty()) ::rmdir(dir_.constData());
}

}  // namespace varnel
