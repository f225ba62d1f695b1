/*
 * Turns a growing recording into text piece by piece. A periodic tick asks the recorder how far
 * its file is flushed, decodes the range after decodedUpTo_ through a temporary WAV file and
 * appends the text; finish() stops the ticks, waits for a running round and decodes what is left.
 * isDecoding_ and isFinishing_ keep the two paths apart, and the shared alive_ flag tells a
 * resumed coroutine whether the object still exists. start() must come first, since isFinishing_
 * is initially true and blocks the ticks.
 */
#include "dictation/BatchDecodeCoordinator.h"

#include "audio/AudioRecorderService.h"
#include "core/AppLog.h"
#include "core/Async.h"
#include "core/startup/CoTask.h"

#include <QDir>
#include <QFile>
#include <QPromise>
#include <QtEndian>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace varnel {

using namespace Qt::StringLiterals;

namespace {

QString batchErrnoText(int e) { return QString::fromLocal8Bit(std::strerror(e)); }

// A chunk WAV in a fresh private folder, both removed when it goes.
class BatchChunkFile {
public:
    explicit BatchChunkFile(const QByteArray& wav) {
        QByteArray pattern = QFile::encodeName(QDir::tempPath() + u"/batch-chunk-XXXXXX"_s);
        // mkdtemp writes the final name into the pattern itself, so the buffer must be writable
        // and holds the real folder afterwards.
        if (!::mkdtemp(pattern.data())) throw VarnelError(u"cannot create a chunk folder: "_s + batchErrnoText(errno));
        dir_ = pattern;
        const QByteArray file = dir_ + "/chunk.wav";
        // O_EXCL and O_NOFOLLOW make the open fail rather than reuse an existing file or follow a
        // link.
        const int fd = ::open(file.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) throw VarnelError(u"cannot create the chunk file: "_s + batchErrnoText(errno));
        file_ = file;
        qsizetype done = 0;
        while (done < wav.size()) {
            const ssize_t n = ::write(fd, wav.constData() + done, std::size_t(wav.size() - done));
            // An interrupted write has stored nothing and is repeated; a short one moves done
            // forward and the loop writes the rest.
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                // The text is taken before close(), which may change errno.
                const QString why = batchErrnoText(errno);
                ::close(fd);
                throw VarnelError(u"cannot write the chunk file: "_s + why);
            }
            done += n;
        }
        ::close(fd);
    }
    ~BatchChunkFile() {
        // The file goes first, because rmdir removes only an empty folder.
        if (!file_.isEmpty()) ::unlink(file_.constData());
        if (!dir_.isEmpty()) ::rmdir(dir_.constData());
    }
    // A copy would delete the same file and folder a second time, perhaps while the decode still
    // reads them.
    BatchChunkFile(const BatchChunkFile&) = delete;
    BatchChunkFile& operator=(const BatchChunkFile&) = delete;
    QString path() const { return QFile::decodeName(file_); }

private:
    QByteArray dir_;
    QByteArray file_;
};

void batchPutU32(QByteArray& out, quint32 v) {
    char b[4];
    qToLittleEndian(v, b);
    out.append(b, 4);
}
void batchPutU16(QByteArray& out, quint16 v) {
    char b[2];
    qToLittleEndian(v, b);
    out.append(b, 2);
}

}  // namespace

BatchDecodeCoordinator::BatchDecodeCoordinator(std::shared_ptr<AudioRecorderService> recorder,
                                               std::shared_ptr<FileTranscriptionWorkerRunner> runner, Log log,
                                               std::shared_ptr<EngineClock> clock)
    : recorder_(std::move(recorder)),
      runner_(std::move(runner)),
      log_(log ? std::move(log) : Log([](const QString& line) { AppLog::debugPrint(line); })),
      clock_(clock ? std::move(clock) : EngineClock::system()) {}

// Coroutines hold their own reference to the flag, so they can still read it after this object is
// gone.
BatchDecodeCoordinator::~BatchDecodeCoordinator() {
    *alive_ = false;
    if (timer_) timer_->cancel();
}

void BatchDecodeCoordinator::log(const QString& message) const { log_(u"[BatchDecodeCoordinator] "_s + message); }

// The RIFF size counts everything after its own field: 36 header bytes plus the data. One second
// of sound is 32000 bytes, which gives a RIFF size of 32036 and 32044 bytes in all.
QByteArray BatchDecodeCoordinator::wavBytes(const QByteArray& pcm) {
    QByteArray out;
    out.reserve(44 + pcm.size());
    out.append("RIFF", 4);
    batchPutU32(out, quint32(36 + pcm.size()));
    out.append("WAVEfmt ", 8);
    batchPutU32(out, 16);
    // The two ones are the PCM format and the single channel.
    batchPutU16(out, 1);
    batchPutU16(out, 1);
    batchPutU32(out, 16000);
    // Bytes per second: 16000 samples of 2 bytes; the next field is the 2 bytes of one sample
    // frame.
    batchPutU32(out, 32000);
    batchPutU16(out, 2);
    batchPutU16(out, 16);
    out.append("data", 4);
    batchPutU32(out, quint32(pcm.size()));
    out.append(pcm);
    return out;
}

void BatchDecodeCoordinator::start() {
    decodedUpTo_ = 0;
    pieces_.clear();
    isFinishing_ = false;
    if (timer_) timer_->cancel();
    // The future of a tick can be dropped because onTick() catches the errors of its round itself.
    timer_ = clock_->start(std::chrono::seconds(kPeriodSeconds), [this] { (void)onTick(); }, true);
}

// Gives a future that the clock finishes after ms. The callback holds the holder that owns the
// timer, so the pair keeps itself alive until the reset.
QFuture<void> BatchDecodeCoordinator::pause(int ms) {
    auto promise = std::make_shared<QPromise<void>>();
    promise->start();
    auto holder = std::make_shared<std::unique_ptr<EngineTimer>>();
    *holder = clock_->start(std::chrono::milliseconds(ms), [promise, holder] {
        promise->finish();
        // The timer stays alive until its call has returned.
        QMetaObject::invokeMethod(QCoreApplication::instance(), [holder] { holder->reset(); }, Qt::QueuedConnection);
    });
    return promise->future();
}

QFuture<void> BatchDecodeCoordinator::onTick() {
    return [](BatchDecodeCoordinator* self, std::shared_ptr<bool> alive) -> CoTask {
        // Checked and set with no suspension between, so two ticks cannot both enter a round.
        if (self->isDecoding_ || self->isFinishing_) co_return;
        self->isDecoding_ = true;
        try {
            const qint64 end = co_await self->recorder_->flushedPcmLength();
            if (!*alive) co_return;
            // finish() may have begun during the wait for the length; this round then leaves the
            // range to it.
            if (self->decodedUpTo_ < end && !self->isFinishing_) {
                co_await self->decodeRange(end, [](FileTranscriptionPhase, double) {});
            }
        } catch (...) {
            if (!*alive) co_return;
            // The error ends here and decodedUpTo_ has not moved, so the next tick tries again
            // from the same offset with a longer range.
            self->log(u"WARN: фоновый chunk decode упал: "_s + currentErrorText() + u" — попробуем позже"_s);
        }
        // Reached after success and failure alike; finish() polls until this is false.
        if (*alive) self->isDecoding_ = false;
    }(this, alive_);
}

QFuture<void> BatchDecodeCoordinator::decodeRange(qint64 end, FileTranscriptionWorkerRunner::Progress progress) {
    return [](BatchDecodeCoordinator* self, std::shared_ptr<bool> alive, qint64 end,
              FileTranscriptionWorkerRunner::Progress progress) -> CoTask {
        const qint64 from = self->decodedUpTo_;
        const QByteArray pcm = co_await self->recorder_->readPcmRange(from, end);
        if (!*alive) co_return;
        auto chunk = std::make_shared<BatchChunkFile>(wavBytes(pcm));
        FileTranscriptionRequest request{chunk->path(), std::nullopt, false};
        FileTranscriptionResult result;
        try {
            result = co_await self->runner_->runWithLiveEngineReleased(std::move(progress), request);
        } catch (...) {
            // Removes the file before the error reaches the caller.
            chunk.reset();
            throw;
        }
        chunk.reset();
        if (!*alive) co_return;
        // The text and the offset change together, with no suspension between them. With the
        // offset at 1000 and end at 2500, success makes the next range start at 2500, and failure
        // leaves it at 1000 with no text added.
        self->pieces_ << result.text;
        self->decodedUpTo_ = end;
    }(this, alive_, end, std::move(progress));
}

// Blank pieces, such as a silent stretch may give, leave no double space: "one ", "" and " two"
// become "one two".
QString BatchDecodeCoordinator::joined() const {
    QStringList parts;
    for (const QString& p : pieces_) {
        if (!p.trimmed().isEmpty()) parts << p.trimmed();
    }
    return parts.join(u' ');
}

QFuture<QString> BatchDecodeCoordinator::finish(FileTranscriptionWorkerRunner::Progress progress) {
    return [](BatchDecodeCoordinator* self, std::shared_ptr<bool> alive,
              FileTranscriptionWorkerRunner::Progress progress) -> CoResult<QString> {
        // Set before the wait, so that no new tick can start a round while this one polls.
        self->isFinishing_ = true;
        if (self->timer_) self->timer_->cancel();
        while (self->isDecoding_) {
            co_await self->pause(kPollMs);
            if (!*alive) co_return QString();
        }
        // Read after the running round has ended, so the last range starts where that round
        // stopped.
        const qint64 end = co_await self->recorder_->flushedPcmLength();
        if (self->decodedUpTo_ < end) {
            try {
                co_await self->decodeRange(end, std::move(progress));
            } catch (...) {
                const QString error = currentErrorText();
                const QString partial = *alive ? self->joined() : QString();
                if (*alive) {
                    self->log(u"final range failed after "_s + QString::number(self->pieces_.size()) +
                              u" pieces: "_s + error);
                }
                // Carries the earlier pieces along with the error text; the partial text is empty
                // when the coordinator is gone.
                throw BatchDecodeFailed(error, partial);
            }
        }
        co_return self->joined();
    }(this, alive_, std::move(progress));
}

void BatchDecodeCoordinator::dispose() {
    // Makes any later tick return at once, until start() clears it.
    isFinishing_ = true;
    if (timer_) timer_->cancel();
    timer_.reset();
    if (runner_) runner_->cancel();
}

}  // namespace varnel
