/*
 * Keeps a session's audio in two places: the newest samples in a memory ring, and all of them in a
 * private spill file removed on close. open prepares the folder, creates the file and hands its
 * descriptor to the object. append feeds the ring and then the disk; range joins both by absolute
 * sample position, while window reads the ring alone. totalSamples_ less the ring's length is the
 * position of the ring's oldest sample, which both readers rely on.
 */
#include "stt/SessionAudioDrafter.h"

#include "core/Errors.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace varnel {

using namespace Qt::StringLiterals;

namespace {

QString drafterErrnoText(int e) { return QString::fromLocal8Bit(std::strerror(e)); }

}  // namespace

// The random part has at most six hex digits, so ids can collide; open settles that by creating
// the file exclusively.
QString SessionAudioDrafter::newSessionId() {
    const qint64 seconds = QDateTime::currentSecsSinceEpoch();
    const quint32 random = QRandomGenerator::system()->bounded(16777215u);
    return QString::number(seconds) + u'-' + QString::number(random, 16);
}

void SessionAudioDrafter::ensurePrivateFolder(const QString& folder) {
    const QByteArray path = QFile::encodeName(folder);
    struct stat st{};
    // lstat does not follow a symbolic link, so a link in the folder's place fails the directory
    // check below instead of passing as its target.
    if (::lstat(path.constData(), &st) != 0) {
        if (errno != ENOENT) {
            throw VarnelError(u"spill folder unreadable: "_s + folder + u": "_s + drafterErrnoText(errno));
        }
        // Parents as usual; the folder itself private from its first moment.
        const QString parent = QFileInfo(folder).absolutePath();
        if (!QDir().mkpath(parent)) throw VarnelError(u"cannot create "_s + parent);
        // EEXIST is no error: another process may have made the folder since the first lstat. The
        // second lstat puts whatever is there through the same checks.
        if (::mkdir(path.constData(), 0700) != 0 && errno != EEXIST) {
            throw VarnelError(u"cannot create spill folder "_s + folder + u": "_s + drafterErrnoText(errno));
        }
        if (::lstat(path.constData(), &st) != 0) {
            throw VarnelError(u"spill folder unreadable: "_s + folder + u": "_s + drafterErrnoText(errno));
        }
    }
    if (!S_ISDIR(st.st_mode)) throw VarnelError(u"spill folder is not a directory: "_s + folder);
    if (st.st_uid != ::geteuid()) throw VarnelError(u"spill folder belongs to another user: "_s + folder);
    // A folder of the user's own with wider rights, such as 0755, is narrowed rather than refused.
    if ((st.st_mode & 0777) != 0700 && ::chmod(path.constData(), 0700) != 0) {
        throw VarnelError(u"cannot make spill folder private: "_s + folder + u": "_s + drafterErrnoText(errno));
    }
}

std::unique_ptr<SessionAudioDrafter> SessionAudioDrafter::open(const QString& folder, const QString& sessionId) {
    ensurePrivateFolder(folder);
    // The caller's id serves for the first attempt only, so the object's id can differ from the
    // one passed in.
    QString id = sessionId;
    for (int attempt = 0; attempt < kOpenAttempts; ++attempt) {
        const QString path = folder + u"/session-"_s + id + u".pcm"_s;
        // O_EXCL refuses any existing name, a link included. Reading is asked for too, because
        // range reads back through this descriptor, and O_CLOEXEC keeps it from programs started
        // later.
        const int fd = ::open(QFile::encodeName(path).constData(),
                              O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0) return std::unique_ptr<SessionAudioDrafter>(new SessionAudioDrafter(id, path, fd));
        if (errno != EEXIST) {
            throw VarnelError(u"cannot create spill file "_s + path + u": "_s + drafterErrnoText(errno));
        }
        // Something (a file, a planted link) already has this name: never
        // write through it, take another name.
        id = newSessionId();
    }
    throw VarnelError(u"cannot create a spill file in "_s + folder + u": every name taken"_s);
}

SessionAudioDrafter::SessionAudioDrafter(QString sessionId, QString path, int fd)
    : sessionId_(std::move(sessionId)), path_(std::move(path)), fd_(fd) {}

SessionAudioDrafter::~SessionAudioDrafter() { close(); }

void SessionAudioDrafter::append(std::span<const float> samples) {
    if (closed_) throw StateError(u"SessionAudioDrafter уже закрыт"_s);
    if (samples.empty()) return;
    // Memory and the total are updated before the disk, so when the write below throws, these
    // samples are already held and must not be appended again.
    ring_.append(samples);
    if (ring_.length() > kRingCapacity) ring_.keepLast(kRingCapacity);
    totalSamples_ += qint64(samples.size());
    if (fd_ >= 0) {
        // The samples' bytes as they lie in memory (little-endian here).
        const char* bytes = reinterpret_cast<const char*>(samples.data());
        // write may take only part of the bytes or be interrupted by a signal, so the loop goes on
        // until none are left.
        std::size_t left = samples.size() * sizeof(float);
        while (left > 0) {
            const ssize_t n = ::write(fd_, bytes, left);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                // The memory keeps taking audio; the spill stops here.
                const QString why = drafterErrnoText(errno);
                ::close(fd_);
                // Without a descriptor later appends skip the disk and raise no further error, and
                // range has only the ring to read from.
                fd_ = -1;
                throw VarnelError(u"spill write failed: "_s + path_ + u": "_s + why);
            }
            bytes += n;
            left -= std::size_t(n);
        }
        spilledSamples_ += qint64(samples.size());
    }
}

std::vector<float> SessionAudioDrafter::range(Micros start, Micros end) const {
    // Times are cut to whole milliseconds, 16 samples each: 1000500 µs becomes sample 16000. A
    // negative start becomes 0 and the end is held to the audio present; a start beyond it gives
    // an empty result.
    const qint64 first = std::max<qint64>(0, start.count() / 1000 * 16);
    const qint64 last = std::min<qint64>(totalSamples_, std::max<qint64>(first, end.count() / 1000 * 16));
    const qint64 ringFirst = totalSamples_ - qint64(ring_.length());
    std::vector<float> out;
    if (first >= last) return out;
    out.reserve(std::size_t(last - first));
    // With 100000 samples in all and 60000 in the ring, the ring begins at 40000. A request for
    // 30000 to 50000 then takes 10000 from the file and 10000 from the ring's start.
    if (first < ringFirst && fd_ >= 0) {
        // The older part lies on disk only.
        const qint64 fileLast = std::min(last, std::min(ringFirst, spilledSamples_));
        out.resize(std::size_t(std::max<qint64>(0, fileLast - first)));
        char* bytes = reinterpret_cast<char*>(out.data());
        std::size_t left = out.size() * sizeof(float);
        off_t at = off_t(first) * off_t(sizeof(float));
        while (left > 0) {
            // pread leaves the file position alone, so the next append still writes at the end.
            const ssize_t n = ::pread(fd_, bytes, left, at);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                throw VarnelError(u"spill read failed: "_s + path_ + u": "_s +
                                  (n < 0 ? drafterErrnoText(errno) : u"short file"_s));
            }
            bytes += n;
            left -= std::size_t(n);
            at += n;
        }
    }
    const auto view = ring_.view();
    const qint64 from = std::max(first, ringFirst);
    // Without a spill file the part older than the ring is left out, and the result begins later
    // than asked.
    if (from < last) out.insert(out.end(), view.begin() + (from - ringFirst), view.begin() + (last - ringFirst));
    return out;
}

std::vector<float> SessionAudioDrafter::window(Micros start, Micros end) const {
    const auto view = ring_.view();
    const qint64 ringStartMs = totalSamples_ * 1000 / 16000 - qint64(ring_.length()) * 1000 / 16000;
    const qint64 startMs = start.count() / 1000;
    // A start older than the ring gives the whole ring, whatever the end.
    if (startMs < ringStartMs) return {view.begin(), view.end()};
    const qint64 offset = std::min<qint64>((startMs - ringStartMs) * 16, qint64(view.size()));
    // The length comes from end less start: with the ring beginning at 10 s, a window from 12 s to
    // 15 s covers samples 32000 to 80000 of it. An end before the start gives an empty window.
    const qint64 stop = std::min<qint64>(offset + std::max<qint64>(0, (end.count() - start.count()) / 1000) * 16,
                                         qint64(view.size()));
    return {view.begin() + offset, view.begin() + std::max(offset, stop)};
}

// Runs once, though the destructor calls it again. The spill file goes with it; later appends
// throw and reads come back empty.
void SessionAudioDrafter::close() {
    if (closed_) return;
    closed_ = true;
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    if (!path_.isEmpty()) QFile::remove(path_);
    ring_.clear();
}

}  // namespace varnel
