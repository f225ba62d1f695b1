/*
 * Keeps a dictation's samples in a file while it runs and turns such a file back into chunks.
 * begin() creates the file and writes the header, append() adds one length-prefixed frame per
 * block, sealed when a key is loaded, and then close() keeps the file or discard() wipes it. fd_
 * tells whether a file is open, and failed_ stops all further frames after an error, so that the
 * frames before it stay readable. read() accepts the current and the earlier format, and
 * leftOvers() lists the files still in a folder.
 */
#include "dictation/DictationSpill.h"

#include "audio/PcmConverter.h"
#include "audio/SecureWipe.h"
#include "core/AppLog.h"
#include "core/AppPaths.h"
#include "core/Async.h"
#include "core/Errors.h"
#include "storage/security/EncryptionService.h"

#include <QDir>
#include <QFile>
#include <QtEndian>

#include <algorithm>
#include <cmath>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#include <utility>

namespace varnel {

namespace {
const QByteArray kSpillMagic = QByteArrayLiteral("VDSPILL2");
// Magic at 0, sealed flag at 8, start time in milliseconds at 9, sample rate at 17: 21 bytes.
// read() uses these offsets as plain numbers, so both must change together.
constexpr int kSpillHeaderSize = 8 + 1 + 8 + 4;
// The version before: frames of chunks, at 16 kHz, no rate in the header.
const QByteArray kChunkSpillMagic = QByteArrayLiteral("VDSPILL1");
constexpr int kChunkSpillHeaderSize = 8 + 1 + 8;
// Rates a file may name; another is damage.
constexpr quint32 kMinSpillRate = 8000;
constexpr quint32 kMaxSpillRate = 192000;
const QString kSpillTag = QStringLiteral("dictation");

// Repeats interrupted and short writes until all is out. On false, errno still holds the reason
// and part of the data may already be in the file.
bool spillWriteAll(int fd, const char* data, qsizetype size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, static_cast<size_t>(size));
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += n;
        size -= n;
    }
    return true;
}

// Reads the current errno, so call it before anything else can change it.
QString spillErrno() { return QString::fromLocal8Bit(std::strerror(errno)); }

// count is in samples of two bytes. Dividing by 32768 maps -32768 to -1.0 and 16384 to 0.5.
QList<float> spillPcmSamples(const char* data, qsizetype count) {
    QList<float> out(count);
    for (qsizetype i = 0; i < count; ++i) out[i] = static_cast<float>(qFromLittleEndian<qint16>(data + 2 * i)) / 32768.0f;
    return out;
}

// Samples at rate brought to 16 kHz (linear interpolation).
QList<float> spillAtSampleRate(const QList<float>& in, quint32 rate) {
    if (rate == quint32(DictationSpill::kSampleRate) || in.isEmpty()) return in;
    // Multiplied in 64 bits and rounded down: 480 samples at 48000 give 160, and the step below is
    // 3, so output 10 is input 30.
    const qsizetype count = qsizetype(qint64(in.size()) * DictationSpill::kSampleRate / rate);
    QList<float> out(count);
    const double step = double(rate) / DictationSpill::kSampleRate;
    for (qsizetype i = 0; i < count; ++i) {
        const double at = double(i) * step;
        // The clamp keeps the index inside the input even if the floating-point position rounds
        // up.
        const qsizetype k = std::min<qsizetype>(qsizetype(at), in.size() - 1);
        const double f = at - double(k);
        // The last sample has no neighbour and stands in for it. From 8000, where the step is 0.5,
        // output 1 lies halfway between inputs 0 and 1.
        const float next = k + 1 < in.size() ? in[k + 1] : in[k];
        out[i] = static_cast<float>(in[k] * (1.0 - f) + next * f);
    }
    return out;
}

// A chunk of these samples starting `at` samples into the file, with its
// level worked out from them.
AudioChunk spillChunkOf(QList<float> samples, qint64 at) {
    AudioChunk chunk;
    double energy = 0;
    double peak = 0;
    for (float v : samples) {
        energy += double(v) * v;
        peak = std::max(peak, double(std::abs(v)));
    }
    // Taken before the samples are moved away.
    const qsizetype count = samples.size();
    chunk.samples = std::move(samples);
    // Counts frames of 10 ms, 160 samples each; the timestamp is the offset as time, so sample
    // 16000 gives 1000000 microseconds.
    chunk.frameCount = static_cast<int>(count / 160);
    chunk.timestamp = std::chrono::microseconds(at * 1000000LL / DictationSpill::kSampleRate);
    // An empty chunk gets level 0 instead of a division by zero, and so counts as silent.
    chunk.metrics.rms = count > 0 ? std::sqrt(energy / double(count)) : 0.0;
    chunk.metrics.peak = peak;
    chunk.metrics.db = AudioMetricsV3::dbFromRms(chunk.metrics.rms);
    chunk.metrics.isSilent = chunk.metrics.rms < 0.005;
    return chunk;
}
}  // namespace

DictationSpill::DictationSpill(std::shared_ptr<EncryptionService> encryption, QString folder)
    : encryption_(std::move(encryption)), folder_(std::move(folder)) {}

DictationSpill::~DictationSpill() { closeFile(); }

void DictationSpill::log(const QString& message) { AppLog::log(QStringLiteral("[DictationSpill] ") + message, kSpillTag); }

QString DictationSpill::folderPath() const {
    // Looked up on first use and then kept.
    if (folder_.isEmpty()) folder_ = AppPaths::sessionsCacheDir();
    return folder_;
}

bool DictationSpill::begin(const QDateTime& startedAt) {
    // A file still open from an earlier dictation is closed and kept, not wiped.
    if (fd_ >= 0) close();
    failed_ = false;
    samples_ = 0;
    unsynced_ = 0;
    const QString folder = folderPath();
    if (!AppPaths::ensureDir(folder, 0700)) {
        log(QStringLiteral("ERROR: the folder ") + folder + QStringLiteral(" cannot be created — the dictation runs without a spill file"));
        return false;
    }
    const qint64 stamp = startedAt.toMSecsSinceEpoch();
    // Two dictations within one millisecond: the second takes the next name.
    for (qint64 n = stamp; n < stamp + 1000; ++n) {
        path_ = folder + QStringLiteral("/dictation-") + QString::number(n) + QStringLiteral(".spill");
        fd_ = ::open(QFile::encodeName(path_).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        // Only a taken name leads to the next number; any other error ends the search. If the name
        // for 5000 exists, the file is named with 5001 while its header still says 5000.
        if (fd_ >= 0 || errno != EEXIST) break;
    }
    if (fd_ < 0) {
        log(QStringLiteral("ERROR: ") + path_ + QStringLiteral(" cannot be created: ") + spillErrno() +
            QStringLiteral(" — the dictation runs without a spill file"));
        path_.clear();
        return false;
    }
    // Decided once for the whole file: the header has a single flag, so a key loaded or dropped
    // midway must not change how frames are written.
    sealed_ = encryption_ && encryption_->hasKey();
    QByteArray header = kSpillMagic;
    header.append(sealed_ ? '\1' : '\0');
    char when[8];
    qToLittleEndian<qint64>(stamp, when);
    header.append(when, 8);
    char rate[4];
    qToLittleEndian<quint32>(kSampleRate, rate);
    header.append(rate, 4);
    if (!spillWriteAll(fd_, header.constData(), header.size())) {
        log(QStringLiteral("ERROR: writing ") + path_ + QStringLiteral(" failed: ") + spillErrno());
        failed_ = true;
    }
    return true;
}

void DictationSpill::append(const QList<float>& samples) {
    if (fd_ < 0 || failed_ || samples.isEmpty()) return;
    // Two bytes per sample, little-endian as read() expects; sealing may change the size, so the
    // frame's length is taken from the final payload.
    QByteArray payload = PcmConverter::floatToPcm16(samples);
    if (sealed_) {
        const std::optional<QByteArray> sealed = finishedFutureResult(encryption_->encryptBytes(payload));
        if (!sealed) {
            // Never in the clear: the spill ends here, what came before stays.
            log(QStringLiteral("ERROR: a block could not be sealed — the spill file ends at ") +
                QString::number(samples_) + QStringLiteral(" samples"));
            failed_ = true;
            return;
        }
        payload = *sealed;
    }
    writeFrame(payload);
    samples_ += samples.size();
    unsynced_ += samples.size();
    // Syncing at intervals limits what a power loss can take to roughly the samples since the last
    // sync, without a disk flush for every block.
    if (!failed_ && unsynced_ >= kSyncEverySamples) {
        ::fdatasync(fd_);
        unsynced_ = 0;
    }
}

void DictationSpill::writeFrame(const QByteArray& payload) {
    // The length and payload go out as one buffer: 160 unsealed samples make 320 bytes of payload
    // and a frame of 324.
    QByteArray frame(4, Qt::Uninitialized);
    qToLittleEndian<quint32>(static_cast<quint32>(payload.size()), frame.data());
    frame.append(payload);
    if (!spillWriteAll(fd_, frame.constData(), frame.size())) {
        log(QStringLiteral("ERROR: writing ") + path_ + QStringLiteral(" failed: ") + spillErrno() +
            QStringLiteral(" — the spill file ends here"));
        // Nothing may follow a half-written frame, since read() would take the new bytes for the
        // rest of it.
        failed_ = true;
    }
}

void DictationSpill::closeFile() {
    // Makes a second call harmless; the destructor relies on this after close() or discard().
    if (fd_ < 0) return;
    ::fdatasync(fd_);
    ::close(fd_);
    fd_ = -1;
}

std::optional<QString> DictationSpill::close() {
    if (fd_ < 0) return std::nullopt;
    closeFile();
    // The path is given once per file: a second close() finds no open file and returns nothing.
    return path_;
}

QFuture<void> DictationSpill::discard() {
    // Noted before closeFile() resets fd_. After close() this is false, so a file that was kept is
    // not wiped here.
    const bool open = fd_ >= 0;
    closeFile();
    if (!open || path_.isEmpty()) return readyFuture();
    // Clears the member, so this object no longer names a file that is being wiped.
    const QString path = std::exchange(path_, QString());
    return SecureWipe::wipeFile(path).then([](bool) {});
}

// Throws when the file as a whole cannot be used. Damage further in only sets truncated, and the
// frames before it are returned.
DictationSpill::Contents DictationSpill::read(const QString& path, const std::shared_ptr<EncryptionService>& encryption) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        throw StateError(QStringLiteral("[DictationSpill] ") + path + QStringLiteral(" cannot be read: ") + file.errorString());
    }
    const QByteArray bytes = file.readAll();
    const bool chunked = bytes.startsWith(kChunkSpillMagic);
    const int headerSize = chunked ? kChunkSpillHeaderSize : kSpillHeaderSize;
    // The size is checked before the fixed offsets are read, so those reads stay inside the
    // buffer.
    if (bytes.size() < headerSize || !(chunked || bytes.startsWith(kSpillMagic))) {
        throw StateError(QStringLiteral("[DictationSpill] ") + path + QStringLiteral(" is not a spill file"));
    }
    // In the earlier format the first frame starts at offset 17, so its rate is not read but taken
    // as fixed.
    const quint32 rate = chunked ? quint32(kSampleRate) : qFromLittleEndian<quint32>(bytes.constData() + 17);
    if (rate < kMinSpillRate || rate > kMaxSpillRate) {
        throw StateError(QStringLiteral("[DictationSpill] ") + path + QStringLiteral(" names no usable sample rate (") +
                         QString::number(rate) + u')');
    }
    const bool sealed = bytes.at(8) != '\0';
    if (sealed && !(encryption && encryption->hasKey())) {
        throw StateError(QStringLiteral("[DictationSpill] ") + path + QStringLiteral(" is sealed and no key is loaded"));
    }
    Contents contents;
    contents.startedAt = QDateTime::fromMSecsSinceEpoch(qFromLittleEndian<qint64>(bytes.constData() + 9));
    QList<float> blocks;  // the captured blocks, at the file's rate
    qsizetype at = headerSize;
    int frames = 0;
    while (at < bytes.size()) {
        if (bytes.size() - at < 4) {
            contents.truncated = true;
            break;
        }
        const quint32 length = qFromLittleEndian<quint32>(bytes.constData() + at);
        // A length beyond the limit or past the end of the file stops the reading: 320 announced
        // with 10 bytes left is a cut-off frame.
        if (length > kMaxFrameBytes || bytes.size() - at - 4 < static_cast<qsizetype>(length)) {
            contents.truncated = true;
            break;
        }
        QByteArray payload = bytes.mid(at + 4, length);
        at += 4 + static_cast<qsizetype>(length);
        if (sealed) {
            const std::optional<QByteArray> opened = finishedFutureResult(encryption->decryptBytes(payload));
            if (!opened) {
                // The first frame not opening is the wrong key; a later one, damage.
                if (frames == 0) {
                    throw StateError(QStringLiteral("[DictationSpill] ") + path +
                                     QStringLiteral(" does not open with the loaded key"));
                }
                contents.truncated = true;
                break;
            }
            payload = *opened;
        }
        ++frames;
        if (!chunked) {
            // Blocks are collected at the file's own rate and converted in one go after the loop,
            // so the interpolation runs across block borders without a seam.
            blocks.append(spillPcmSamples(payload.constData(), payload.size() / 2));
            continue;
        }
        // An earlier-format payload opens with 4 bytes of voice confidence and 1 byte for the
        // final flag.
        if (payload.size() < 5) {
            contents.truncated = true;
            break;
        }
        // The samples gathered so far give the chunk its start time, so this must come before the
        // append below.
        AudioChunk chunk = spillChunkOf(spillPcmSamples(payload.constData() + 5, (payload.size() - 5) / 2), contents.samples.size());
        chunk.vadConfidence = qFromLittleEndian<float>(payload.constData());
        chunk.isFinal = payload.at(4) != '\0';
        // Copied before the chunk is moved into the list.
        contents.samples.append(chunk.samples);
        contents.chunks.append(std::move(chunk));
    }
    // Earlier files bring their own chunk borders and final flags, which are kept.
    if (chunked) return contents;
    contents.samples = spillAtSampleRate(blocks, rate);
    for (qsizetype from = 0; from < contents.samples.size(); from += kReadChunkSamples) {
        // Padding goes into the chunk only, and contents.samples keeps its true length: a last
        // part of 1000 samples becomes 1120.
        QList<float> part = contents.samples.mid(from, kReadChunkSamples);
        // Whole 10 ms, as the capture's chunks are.
        if (part.size() % 160 != 0) part.resize(part.size() + 160 - part.size() % 160, 0.0f);
        contents.chunks.append(spillChunkOf(std::move(part), from));
    }
    // The capture ended there: a segment ends, as at a stop.
    if (!contents.chunks.isEmpty()) contents.chunks.last().isFinal = true;
    return contents;
}

QStringList DictationSpill::leftOvers(const QString& folder, const QString& skip) {
    QStringList out;
    const QFileInfoList files =
        QDir(folder).entryInfoList({QStringLiteral("dictation-*.spill")}, QDir::Files | QDir::NoSymLinks, QDir::Name);
    for (const QFileInfo& f : files) {
        // Compared as absolute paths, so skip may also be given as a relative one; an empty skip
        // leaves nothing out.
        if (skip.isEmpty() || f.absoluteFilePath() != QFileInfo(skip).absoluteFilePath()) out << f.absoluteFilePath();
    }
    // By the start time in the name, oldest first.
    std::sort(out.begin(), out.end(), [](const QString& a, const QString& b) {
        // Compared as numbers, because as text 1000 would come before 999. A name without a number
        // counts as 0 and sorts to the front.
        auto stamp = [](const QString& p) {
            const QString name = QFileInfo(p).completeBaseName();
            return name.mid(name.indexOf(u'-') + 1).toLongLong();
        };
        return stamp(a) < stamp(b);
    });
    return out;
}

}  // namespace varnel
