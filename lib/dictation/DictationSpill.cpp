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
const QByteArray kSpillMagic = QByteArrayLiteral("VDSPILL1");
constexpr int kSpillHeaderSize = 8 + 1 + 8;
const QString kSpillTag = QStringLiteral("dictation");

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

QString spillErrno() { return QString::fromLocal8Bit(std::strerror(errno)); }
}  // namespace

DictationSpill::DictationSpill(std::shared_ptr<EncryptionService> encryption, QString folder)
    : encryption_(std::move(encryption)), folder_(std::move(folder)) {}

DictationSpill::~DictationSpill() { closeFile(); }

void DictationSpill::log(const QString& message) { AppLog::log(QStringLiteral("[DictationSpill] ") + message, kSpillTag); }

QString DictationSpill::folderPath() const {
    if (folder_.isEmpty()) folder_ = AppPaths::sessionsCacheDir();
    return folder_;
}

bool DictationSpill::begin(const QDateTime& startedAt) {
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
        if (fd_ >= 0 || errno != EEXIST) break;
    }
    if (fd_ < 0) {
        log(QStringLiteral("ERROR: ") + path_ + QStringLiteral(" cannot be created: ") + spillErrno() +
            QStringLiteral(" — the dictation runs without a spill file"));
        path_.clear();
        return false;
    }
    sealed_ = encryption_ && encryption_->hasKey();
    QByteArray header = kSpillMagic;
    header.append(sealed_ ? '\1' : '\0');
    char when[8];
    qToLittleEndian<qint64>(stamp, when);
    header.append(when, 8);
    if (!spillWriteAll(fd_, header.constData(), header.size())) {
        log(QStringLiteral("ERROR: writing ") + path_ + QStringLiteral(" failed: ") + spillErrno());
        failed_ = true;
    }
    return true;
}

void DictationSpill::append(const AudioChunk& chunk) {
    const QList<float>& samples = chunk.samples;
    if (fd_ < 0 || failed_ || samples.isEmpty()) return;
    QByteArray payload(5, Qt::Uninitialized);
    qToLittleEndian<float>(static_cast<float>(chunk.vadConfidence), payload.data());
    payload[4] = chunk.isFinal ? '\1' : '\0';
    payload.append(PcmConverter::floatToPcm16(samples));
    if (sealed_) {
        const std::optional<QByteArray> sealed = finishedFutureResult(encryption_->encryptBytes(payload));
        if (!sealed) {
            // Never in the clear: the spill ends here, what came before stays.
            log(QStringLiteral("ERROR: a chunk could not be sealed — the spill file ends at ") +
                QString::number(samples_) + QStringLiteral(" samples"));
            failed_ = true;
            return;
        }
        payload = *sealed;
    }
    writeFrame(payload);
    samples_ += samples.size();
    unsynced_ += samples.size();
    if (!failed_ && unsynced_ >= kSyncEverySamples) {
        ::fdatasync(fd_);
        unsynced_ = 0;
    }
}

void DictationSpill::writeFrame(const QByteArray& payload) {
    QByteArray frame(4, Qt::Uninitialized);
    qToLittleEndian<quint32>(static_cast<quint32>(payload.size()), frame.data());
    frame.append(payload);
    if (!spillWriteAll(fd_, frame.constData(), frame.size())) {
        log(QStringLiteral("ERROR: writing ") + path_ + QStringLiteral(" failed: ") + spillErrno() +
            QStringLiteral(" — the spill file ends here"));
        failed_ = true;
    }
}

void DictationSpill::closeFile() {
    if (fd_ < 0) return;
    ::fdatasync(fd_);
    ::close(fd_);
    fd_ = -1;
}

std::optional<QString> DictationSpill::close() {
    if (fd_ < 0) return std::nullopt;
    closeFile();
    return path_;
}

QFuture<void> DictationSpill::discard() {
    const bool open = fd_ >= 0;
    closeFile();
    if (!open || path_.isEmpty()) return readyFuture();
    const QString path = std::exchange(path_, QString());
    return SecureWipe::wipeFile(path).then([](bool) {});
}

DictationSpill::Contents DictationSpill::read(const QString& path, const std::shared_ptr<EncryptionService>& encryption) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        throw StateError(QStringLiteral("[DictationSpill] ") + path + QStringLiteral(" cannot be read: ") + file.errorString());
    }
    const QByteArray bytes = file.readAll();
    if (bytes.size() < kSpillHeaderSize || !bytes.startsWith(kSpillMagic)) {
        throw StateError(QStringLiteral("[DictationSpill] ") + path + QStringLiteral(" is not a spill file"));
    }
    const bool sealed = bytes.at(8) != '\0';
    if (sealed && !(encryption && encryption->hasKey())) {
        throw StateError(QStringLiteral("[DictationSpill] ") + path + QStringLiteral(" is sealed and no key is loaded"));
    }
    Contents contents;
    contents.startedAt = QDateTime::fromMSecsSinceEpoch(qFromLittleEndian<qint64>(bytes.constData() + 9));
    qsizetype at = kSpillHeaderSize;
    int frames = 0;
    while (at < bytes.size()) {
        if (bytes.size() - at < 4) {
            contents.truncated = true;
            break;
        }
        const quint32 length = qFromLittleEndian<quint32>(bytes.constData() + at);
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
        if (payload.size() < 5) {
            contents.truncated = true;
            break;
        }
        AudioChunk chunk;
        chunk.vadConfidence = qFromLittleEndian<float>(payload.constData());
        chunk.isFinal = payload.at(4) != '\0';
        const qsizetype count = (payload.size() - 5) / 2;
        chunk.samples.reserve(count);
        double energy = 0;
        double peak = 0;
        for (qsizetype i = 0; i < count; ++i) {
            const float v = static_cast<float>(qFromLittleEndian<qint16>(payload.constData() + 5 + 2 * i)) / 32768.0f;
            chunk.samples.append(v);
            energy += double(v) * v;
            peak = std::max(peak, double(std::abs(v)));
        }
        chunk.frameCount = static_cast<int>(count / 160);
        chunk.timestamp = std::chrono::microseconds(contents.samples.size() * 1000000LL / kSampleRate);
        chunk.metrics.rms = count > 0 ? std::sqrt(energy / double(count)) : 0.0;
        chunk.metrics.peak = peak;
        chunk.metrics.db = AudioMetricsV3::dbFromRms(chunk.metrics.rms);
        chunk.metrics.isSilent = chunk.metrics.rms < 0.005;
        contents.samples.append(chunk.samples);
        contents.chunks.append(std::move(chunk));
        ++frames;
    }
    return contents;
}

QStringList DictationSpill::leftOvers(const QString& folder, const QString& skip) {
    QStringList out;
    const QFileInfoList files =
        QDir(folder).entryInfoList({QStringLiteral("dictation-*.spill")}, QDir::Files | QDir::NoSymLinks, QDir::Name);
    for (const QFileInfo& f : files) {
        if (skip.isEmpty() || f.absoluteFilePath() != QFileInfo(skip).absoluteFilePath()) out << f.absoluteFilePath();
    }
    // By the start time in the name, oldest first.
    std::sort(out.begin(), out.end(), [](const QString& a, const QString& b) {
        auto stamp = [](const QString& p) {
            const QString name = QFileInfo(p).completeBaseName();
            return name.mid(name.indexOf(u'-') + 1).toLongLong();
        };
        return stamp(a) < stamp(b);
    });
    return out;
}

}  // namespace varnel
