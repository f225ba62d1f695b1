/*
 * Keeps captured audio on disk as WAV files, encrypted when that applies. While a recording runs,
 * stream listeners hand blocks of floats to append, which writes them as 16-bit PCM to a raw
 * temporary file; two-channel recordings pass through an interleaver first. stop then builds the
 * stored file in a chain of futures that alternates between pool threads for file work and the
 * application's loop for sealing and logging, and wipes the raw file. The recording state has no
 * lock, so calls and stream deliveries belong on one thread; the chained steps work on copies.
 */
#include "audio/AudioRecorderService.h"

#include "audio/PcmConverter.h"
#include "audio/SecureWipe.h"
#include "audio/StereoPcmInterleaver.h"
#include "audio/WavWriter.h"
#include "core/AppLog.h"
#include "core/AppPaths.h"
#include "core/AtomicFile.h"
#include "core/Errors.h"
#include "core/settings/SettingsService.h"
#include "storage/security/EncryptionService.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QObject>
#include <QtConcurrent/QtConcurrentRun>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

namespace varnel {

namespace {

const QString kRecorderTag = QStringLiteral("audio");

// Wall-clock microseconds, used to give each recording its file name.
qint64 recordingStartUs() {
    using namespace std::chrono;
    return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
}

// The raw file, created owner-only from the start (never briefly wider).
std::unique_ptr<QFile> createOwnerOnly(const QString& path, QString* error) {
    const QByteArray name = QFile::encodeName(path);
    // O_EXCL makes the call fail when the name already exists, so an earlier file is never
    // reopened or truncated, and the mode applies from the moment of creation.
    const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        *error = QString::fromLocal8Bit(std::strerror(errno));
        return nullptr;
    }
    auto file = std::make_unique<QFile>(path);
    // QFile owns the descriptor only once open succeeds. Until then closing it and removing the
    // new, empty file is up to this function.
    if (!file->open(fd, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle)) {
        *error = file->errorString();
        ::close(fd);
        ::unlink(name.constData());
        return nullptr;
    }
    return file;
}

// What stop hands to its off-loop steps.
struct StopJob {
    // Copies of the recording's members, taken because endRecording clears those before the
    // chained steps run.
    QString tempPath;
    QString finalPath;
    // The number of float values given to append, whether or not they reached the file; it is used
    // for the log lines.
    qint64 count = 0;
    int channels = 1;
    bool encrypt = false;
};

// The raw file read into one buffer behind the WAV header (one copy of the
// audio in memory, not two).
QByteArray readAsWav(const StopJob& job) {
    QFile file(job.tempPath);
    if (!file.open(QIODevice::ReadOnly)) throw VarnelError(QStringLiteral("cannot read ") + job.tempPath + QStringLiteral(": ") + file.errorString());
    const qint64 size = file.size();
    // Leaving the buffer uninitialised is fine because the header and the loop below fill every
    // byte or the function throws.
    QByteArray wav(WavWriter::kHeaderSize + size, Qt::Uninitialized);
    const QByteArray header = WavWriter::header(size, job.channels);
    std::memcpy(wav.data(), header.constData(), WavWriter::kHeaderSize);
    qint64 done = 0;
    while (done < size) {
        // One read may return less than asked, so the loop continues from where it stopped. A
        // result of 0 means the file ended before its measured size, and throwing keeps the
        // unfilled rest of the buffer from being stored as audio.
        const qint64 n = file.read(wav.data() + WavWriter::kHeaderSize + done, size - done);
        if (n <= 0) throw VarnelError(QStringLiteral("cannot read ") + job.tempPath + QStringLiteral(": ") + file.errorString());
        done += n;
    }
    return wav;
}

// The context object for continuations: they run on the thread the application object lives in.
QObject* recorderLoop() { return QCoreApplication::instance(); }

// The WAV as it is stored: sealed when asked, none when the sealing fails.
std::optional<QByteArray> sealedWav(QByteArray wav, bool encrypt, const std::shared_ptr<EncryptionService>& encryption) {
    if (!encrypt) return wav;
    QFuture<std::optional<QByteArray>> sealed = encryption->encryptBytes(wav);
    sealed.waitForFinished();  // finished on return
    // A cancelled future finishes without a result, so the count is checked before result() is
    // called.
    if (sealed.resultCount() > 0 && sealed.result()) return sealed.result();
    return std::nullopt;
}

}  // namespace

AudioRecorderService::AudioRecorderService(std::shared_ptr<EncryptionService> encryption,
                                           std::shared_ptr<SettingsService> settings, QString recordingsDir)
    : encryption_(std::move(encryption)), settings_(std::move(settings)), folder_(std::move(recordingsDir)) {}

AudioRecorderService::~AudioRecorderService() {
    // A recording still running at exit leaves its raw file; the next
    // start-up wipes it. The streams may be gone already: their listeners
    // end with the context and are not touched here.
    subscriptionContext_.reset();
    if (sink_) sink_->close();
}

void AudioRecorderService::log(const QString& message, int level) {
    AppLog::log(QStringLiteral("[AudioRecorder] ") + message, kRecorderTag, QString(), QString(), level);
}

// An empty folder_ is resolved on first use and then kept, so later calls return the same path.
QString AudioRecorderService::recordingsDirectoryPath() const {
    if (folder_.isEmpty()) folder_ = AppPaths::recordingsDir();
    return folder_;
}

// Stores samples that are already in memory, without touching the state of a running recording.
// The future yields the path, none when sealing failed, or an exception when the folder or file
// could not be written. Its steps capture values rather than this, so they can finish after the
// service is gone.
QFuture<std::optional<QString>> AudioRecorderService::keepSamples(const QList<float>& samples) {
    const QString folder = recordingsDirectoryPath();
    if (!AppPaths::ensureDir(folder, 0700)) {
        return QtFuture::makeExceptionalFuture<std::optional<QString>>(
            std::make_exception_ptr(VarnelError(QStringLiteral("cannot create ") + folder)));
    }
    const QString path = folder + QStringLiteral("/rec_") + QString::number(recordingStartUs()) + QStringLiteral(".wav");
    // Read once here, so the sealing and the log line agree even if the setting changes meanwhile.
    const bool encrypt = encryptFlag();
    auto encryption = encryption_;
    const qsizetype count = samples.size();
    return QtConcurrent::run([samples] { return WavWriter::wrapPcm16(PcmConverter::floatToPcm16(samples)); })
        .then(recorderLoop(),
              [encrypt, encryption](QByteArray wav) { return sealedWav(std::move(wav), encrypt, encryption); })
        .then(QtFuture::Launch::Async,
              [path](std::optional<QByteArray> bytes) -> std::optional<QString> {
                  // After a failed sealing nothing is written; there is no fallback to an
                  // unencrypted file.
                  if (!bytes) return std::nullopt;
                  QString error;
                  if (!AtomicFile::write(path, *bytes, 0600, &error)) {
                      throw VarnelError(QStringLiteral("cannot write ") + path + QStringLiteral(": ") + error);
                  }
                  return path;
              })
        .then(recorderLoop(), [count, encrypt](std::optional<QString> kept) {
            if (kept) {
                log(QStringLiteral("kept: ") + *kept + QStringLiteral(" (") + QString::number(count) +
                    QStringLiteral(" смп, encrypted=") + (encrypt ? QStringLiteral("true") : QStringLiteral("false")) + u')');
            } else {
                log(QStringLiteral("ERROR: kept audio: шифрование не удалось — запись не сохранена"), kLogError);
            }
            return kept;
        });
}

// Needs an encryption service that has a key, and the debug setting must not switch it off.
// Without a settings object the key alone decides.
bool AudioRecorderService::encryptFlag() const {
    return encryption_ && encryption_->hasKey() && !(settings_ && settings_->debugDisableRecordingEncryption());
}

// Returns false only when a recording is already running. A folder or file that cannot be opened
// still gives true with a null sink_: the recording then counts samples, writes nothing, and stop
// yields no path.
bool AudioRecorderService::begin(const QString& what) {
    if (recording_) {
        log(what + QStringLiteral(": уже идёт запись — игнорирую"));
        return false;
    }
    const QString folder = recordingsDirectoryPath();
    // Must be asked before ensureDir, after which the folder exists either way. It limits the
    // chmod below to a folder created by this call.
    const bool made = !QFileInfo(folder).isDir();
    if (!AppPaths::ensureDir(folder, 0700)) {
        log(QStringLiteral("ERROR: ") + what + QStringLiteral(": не удалось создать папку ") + folder +
                QStringLiteral(" — запись не сохраняется"),
            kLogError);
    } else if (made) {
        ::chmod(QFile::encodeName(folder).constData(), 0700);
    }
    // Both names share one stem, and the raw one matches the rec_*.pcm.tmp pattern that
    // wipeLeftoverTemporaryFiles looks for after an unclean exit.
    const QString stem = folder + QStringLiteral("/rec_") + QString::number(recordingStartUs());
    tempPath_ = stem + QStringLiteral(".pcm.tmp");
    finalPath_ = stem + QStringLiteral(".wav");
    QString error;
    sink_ = createOwnerOnly(tempPath_, &error);
    if (!sink_) {
        // The dictation goes on; only its audio is not kept.
        log(QStringLiteral("ERROR: ") + what + QStringLiteral(": не удалось открыть ") + tempPath_ + QStringLiteral(": ") + error +
                QStringLiteral(" — запись не сохраняется"),
            kLogError);
        // Empty paths tell readPcmRange, flushedPcmLength and cancel that there is no raw file to
        // read or wipe.
        tempPath_.clear();
        finalPath_.clear();
    }
    sinkError_.clear();
    count_ = 0;
    // Fixed for the whole recording: a key or setting that changes before stop does not alter how
    // this one is stored.
    encrypt_ = encryptFlag();
    recording_ = true;
    subscriptionContext_ = std::make_unique<QObject>();
    return true;
}

// The first write error sticks: later blocks are counted but not written, which avoids a file with
// a hole in the middle, and stop turns the error into a failed future. A partial write counts as
// an error too.
void AudioRecorderService::append(const QList<float>& samples) {
    count_ += samples.size();
    if (!sink_ || !sinkError_.isEmpty() || samples.isEmpty()) return;
    const QByteArray bytes = PcmConverter::floatToPcm16(samples);
    if (sink_->write(bytes) != bytes.size()) {
        sinkError_ = sink_->errorString();
        log(QStringLiteral("ERROR: запись в ") + tempPath_ + QStringLiteral(" не удалась: ") + sinkError_, kLogError);
    }
}

// The future is ready at once and does not tell whether the call was ignored or the file could not
// be opened; both show up in the log.
QFuture<void> AudioRecorderService::start(BroadcastStream<TimestampedPcm>& blocks) {
    if (!begin(QStringLiteral("start"))) return QtFuture::makeReadyFuture();
    channels_ = 1;
    monoStream_ = &blocks;
    monoSub_ = blocks.listen([this](const TimestampedPcm& block) { append(block.samples); }, {}, subscriptionContext_.get());
    if (sink_) log(QStringLiteral("start: пишу в ") + tempPath_);
    return QtFuture::makeReadyFuture();
}

QFuture<void> AudioRecorderService::startStereo(BroadcastStream<TimestampedPcm>& microphone,
                                                BroadcastStream<TimestampedPcm>& system, qint64 startEpochUs) {
    if (!begin(QStringLiteral("startStereo"))) return QtFuture::makeReadyFuture();
    channels_ = 2;
    // Has to exist before the listeners below are attached, since they use it on their first
    // block.
    interleaver_ = std::make_unique<StereoPcmInterleaver>(
        startEpochUs, [](const QString& line) { AppLog::log(line, kRecorderTag); }, WavWriter::kSampleRate);
    log(QStringLiteral("startStereo: recordingStartEpochUs=") + QString::number(startEpochUs) + QStringLiteral(", sampleRate=") +
        QString::number(WavWriter::kSampleRate));
    micStream_ = &microphone;
    systemStream_ = &system;
    // Builds one listener per channel. A block from either side is added and whatever the
    // interleaver can then release is written straight away; if it releases nothing, append
    // returns without writing.
    auto feed = [this](StereoPcmInterleaver::Channel channel) {
        return [this, channel](const TimestampedPcm& block) {
            interleaver_->add(channel, block);
            append(interleaver_->drain());
        };
    };
    micSub_ = microphone.listen(feed(StereoPcmInterleaver::Channel::left), {}, subscriptionContext_.get());
    systemSub_ = system.listen(feed(StereoPcmInterleaver::Channel::right), {}, subscriptionContext_.get());
    if (sink_) log(QStringLiteral("startStereo: пишу в ") + tempPath_);
    return QtFuture::makeReadyFuture();
}

// Ends the listeners before dropping the interleaver and the file they write to. sinkError_ is
// left set on purpose, because the flush here can still add an error that stop reads afterwards;
// callers clear it themselves.
void AudioRecorderService::endRecording() {
    if (monoStream_) monoStream_->cancel(monoSub_);
    if (micStream_) micStream_->cancel(micSub_);
    if (systemStream_) systemStream_->cancel(systemSub_);
    monoStream_ = micStream_ = systemStream_ = nullptr;
    subscriptionContext_.reset();
    interleaver_.reset();
    if (sink_) {
        // QFile buffers writes, so a full disk may show only at this flush. An earlier error is
        // kept, as it is the one that stopped the writing.
        if (!sink_->flush() && sinkError_.isEmpty()) sinkError_ = sink_->errorString();
        sink_->close();
        sink_.reset();
    }
    channels_ = 1;
    count_ = 0;
    tempPath_.clear();
    finalPath_.clear();
    recording_ = false;
}

// Yields the stored file's path, or none when nothing was recording, no raw file could be opened
// or the sealing failed. Read and write errors make the future fail. The recording state is
// already reset when this returns, so a new recording can begin while the chain still runs.
QFuture<std::optional<QString>> AudioRecorderService::stop() {
    if (!recording_) return QtFuture::makeReadyFuture(std::optional<QString>());
    if (interleaver_ && sink_) {
        // The blocks still unpaired, the shorter channel padded with silence.
        micStream_->cancel(micSub_);
        // Both listeners end before the flush, so no block can be added after the remainder has
        // been taken.
        systemStream_->cancel(systemSub_);
        append(interleaver_->flush());
    }
    // The job and hadSink must be taken before endRecording, which clears the members they come
    // from, while writeError is read after it to include a failed final flush.
    StopJob job{tempPath_, finalPath_, count_, channels_, encrypt_};
    const bool hadSink = sink_ != nullptr;
    endRecording();
    const QString writeError = sinkError_;
    sinkError_.clear();
    if (!hadSink) return QtFuture::makeReadyFuture(std::optional<QString>());
    if (!writeError.isEmpty()) {
        // A raw file with a write error is incomplete, so it is wiped rather than turned into a
        // WAV, and the future fails with the first error.
        return SecureWipe::wipeFile(job.tempPath).then(recorderLoop(), [job, writeError](bool) -> std::optional<QString> {
            throw VarnelError(QStringLiteral("recording ") + job.tempPath + QStringLiteral(" could not be written: ") + writeError);
        });
    }

    auto encryption = encryption_;
    return QtConcurrent::run([job] { return readAsWav(job); })
        .then(recorderLoop(),
              [job, encryption](QByteArray wav) { return sealedWav(std::move(wav), job.encrypt, encryption); })
        .then(QtFuture::Launch::Async,
              [job](std::optional<QByteArray> bytes) -> std::optional<QString> {
                  // A failed sealing is a result, not an exception: the raw audio is wiped and the
                  // empty path travels on to the logging step.
                  if (!bytes) {
                      SecureWipe::wipeFileNow(job.tempPath);
                      return std::nullopt;
                  }
                  QString error;
                  if (!AtomicFile::write(job.finalPath, *bytes, 0600, &error)) {
                      throw VarnelError(QStringLiteral("cannot write ") + job.finalPath + QStringLiteral(": ") + error);
                  }
                  // Releases the stored copy's memory before the wipe, which may take a while on a
                  // long recording.
                  bytes.reset();
                  SecureWipe::wipeFileNow(job.tempPath);
                  return job.finalPath;
              })
        .then(recorderLoop(),
              [job](std::optional<QString> path) {
                  if (!path) {
                      log(QStringLiteral("ERROR: stop: шифрование записи не удалось — запись не сохранена, временный файл стёрт (") +
                              QString::number(job.count) + QStringLiteral(" смп)"),
                          kLogError);
                      return path;
                  }
                  log(QStringLiteral("stop: ") + *path + QStringLiteral(" (") + QString::number(job.count) +
                      QStringLiteral(" смп, encrypted=") + (job.encrypt ? QStringLiteral("true") : QStringLiteral("false")) +
                      u')');
                  return path;
              })
        .onFailed(recorderLoop(), [job](const std::exception& e) -> std::optional<QString> {
            // Whatever step failed, the raw audio does not stay behind.
            SecureWipe::wipeFileNow(job.tempPath);
            log(QStringLiteral("ERROR: stop: запись не сохранена: ") + errorText(e), kLogError);
            // Rethrown with the same text, so callers see one error type whichever step failed.
            throw VarnelError(errorText(e));
        });
}

QFuture<void> AudioRecorderService::cancel() {
    if (!recording_) return QtFuture::makeReadyFuture();
    // Copied first, because endRecording clears tempPath_ and the wipe needs it.
    const QString temp = tempPath_;
    endRecording();
    sinkError_.clear();
    log(QStringLiteral("cancel: запись отменена"));
    if (temp.isEmpty() || !QFileInfo::exists(temp)) return QtFuture::makeReadyFuture();
    return SecureWipe::wipeFile(temp).then(recorderLoop(), [](bool) {});
}

// The length in bytes of the headerless PCM, so 1000 samples count as 2000. The flush comes first
// because the size is taken from the file system, which does not see data still in QFile's buffer.
// Without an open raw file the answer is 0.
QFuture<qint64> AudioRecorderService::flushedPcmLength() {
    if (!sink_ || tempPath_.isEmpty()) return QtFuture::makeReadyFuture(qint64(0));
    sink_->flush();
    return QtFuture::makeReadyFuture(QFileInfo(tempPath_).size());
}

// Byte offsets into the raw PCM, end exclusive: 0 to 3200 returns at most 3200 bytes, fewer when
// the file is shorter. An invalid range or an unreadable file gives an empty array. Reading
// through a separate QFile leaves the sink's write position alone.
QFuture<QByteArray> AudioRecorderService::readPcmRange(qint64 start, qint64 end) {
    if (tempPath_.isEmpty() || start >= end || start < 0) return QtFuture::makeReadyFuture(QByteArray());
    if (sink_) sink_->flush();
    QFile file(tempPath_);
    if (!file.open(QIODevice::ReadOnly) || !file.seek(start)) return QtFuture::makeReadyFuture(QByteArray());
    return QtFuture::makeReadyFuture(file.read(end - start));
}

QFuture<int> AudioRecorderService::wipeLeftoverTemporaryFiles() {
    const QString folder = recordingsDirectoryPath();
    QStringList leftovers;
    const QStringList names = QDir(folder).entryList({QStringLiteral("rec_*.pcm.tmp")}, QDir::Files | QDir::Hidden);
    for (const QString& name : names) {
        const QString path = folder + u'/' + name;
        // The file of a recording in progress matches the pattern as well and must not be wiped.
        if (path != tempPath_) leftovers << path;
    }
    if (leftovers.isEmpty()) return QtFuture::makeReadyFuture(0);
    return QtConcurrent::run([leftovers] {
               QList<bool> wiped;
               // One result per path in the same order; the logging step below pairs the two lists
               // by index.
               for (const QString& path : leftovers) wiped << SecureWipe::wipeFileNow(path);
               return wiped;
           })
        .then(recorderLoop(), [leftovers](const QList<bool>& wiped) {
            // Counts the files actually wiped. Failures are only logged, and a file that remains
            // is found again by a later call.
            int count = 0;
            for (qsizetype i = 0; i < leftovers.size(); ++i) {
                if (wiped[i]) {
                    ++count;
                    log(QStringLiteral("cleanup: стёрт оставшийся временный файл записи ") + leftovers[i]);
                } else {
                    log(QStringLiteral("WARN: cleanup: не удалось стереть оставшийся временный файл записи ") + leftovers[i], kLogWarn);
                }
            }
            return count;
        });
}

}  // namespace varnel
