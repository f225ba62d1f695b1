/*
 * Decodes 16 kHz mono WAV files straight through libheron and keeps the texts on disk, so that a
 * repeated decode of the same input costs only a file read. The constructor settles the model path
 * and search settings, then loads the library and the model, throwing if either cannot be used.
 * decodeFile() hashes the file and settings into a key, returns a kept text if there is one, and
 * otherwise passes the samples from readWav16k() to decode(). Unreadable input, a failed decode
 * and speechless audio all come back as an empty string.
 */
#include "HeronDirectDecoder.h"

#include "benchmark/TuningConfig.h"
#include "core/Async.h"
#include "platform/linux/LinuxNativeLoader.h"
#include "runtime/FfiLoader.h"
#include "runtime/RuntimePathResolver.h"
#include "runtime/WhisperBindings.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QSaveFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace varnel::e2e {

// Member order matters: the loader is built from the runtime folder's path and the bindings from
// the loader, so each must be declared after what it uses. The context is a raw pointer that the
// decoder's destructor frees.
struct HeronDirectDecoder::Native {
    QTemporaryDir runtime;  // an empty runtime folder: libheron comes from build/assets
    FfiLoader loader;
    WhisperBindings bindings;
    void* context = nullptr;

    Native()
        : loader(std::make_shared<LinuxNativeLoader>(),
                 RuntimePathResolver(runtime.path(), QStringLiteral(VARNEL_E2E_BUILD_DIR "/assets/"))),
          bindings(loader) {}
};

HeronDirectDecoder::HeronDirectDecoder(Settings settings) : settings_(std::move(settings)) {
    if (settings_.modelPath.isEmpty()) settings_.modelPath = QStringLiteral(VARNEL_E2E_BUILD_DIR "/assets/models/ggml-base.bin");
    // A negative value means "take the shipped one"; zero or more is kept as given. A key absent
    // from the shipped map falls back to 0 for beam_size and 1 for best_of.
    if (settings_.beamSize < 0 || settings_.bestOf < 0) {
        const QVariantMap shipped = awaitFuture(TuningConfig::loadTunedOverrides(
            SttEngineType::realtimeWhisper, QStringLiteral(VARNEL_E2E_BUILD_DIR "/share/varnel/configs")));
        if (settings_.beamSize < 0) settings_.beamSize = shipped.value(QStringLiteral("beam_size"), 0).toInt();
        if (settings_.bestOf < 0) settings_.bestOf = shipped.value(QStringLiteral("best_of"), 1).toInt();
    }
    native_ = std::make_unique<Native>();
    if (!native_->bindings.transcribeTuned) throw std::runtime_error("HeronDirectDecoder: libheron has no wrapper_transcribe_tuned");
    native_->context = native_->bindings.init(settings_.modelPath.toUtf8().constData());
    if (!native_->context) throw std::runtime_error("HeronDirectDecoder: the model did not load: " + settings_.modelPath.toStdString());
}

HeronDirectDecoder::~HeronDirectDecoder() {
    // Freed here, while the bindings that hold the free function still exist; native_ itself is
    // destroyed only after this body.
    if (native_ && native_->context) native_->bindings.free(native_->context);
}

QString HeronDirectDecoder::decode(const std::vector<float>& samples) {
    if (samples.empty()) return {};
    // Silence goes before the speech, at 16 samples per millisecond: a prePadMs of 200 would add
    // 3200 zeros.
    std::vector<float> padded(size_t(settings_.prePadMs) * 16, 0.0f);
    padded.insert(padded.end(), samples.begin(), samples.end());
    const WhisperBindings& b = native_->bindings;
    const QByteArray language = settings_.language.toUtf8();
    if (b.transcribeTuned(native_->context, padded.data(), int32_t(padded.size()), language.isEmpty() ? nullptr : language.constData(),
                          settings_.threads, 0.0f, settings_.beamSize, std::max(1, settings_.bestOf), nullptr) != 0) {
        return {};
    }
    QStringList texts;
    for (int32_t i = 0; i < b.nSegments(native_->context); ++i) {
        const QString t = QString::fromUtf8(b.getSegmentText(native_->context, i)).trimmed();
        if (!t.isEmpty()) texts << t;
    }
    return texts.join(u' ');
}

QString HeronDirectDecoder::cacheKey(const QByteArray& wav) const {
    // An empty key tells decodeFile() to decode without keeping anything.
    if (settings_.cacheDir.isEmpty()) return {};
    QCryptographicHash hash(QCryptographicHash::Sha256);
    // Raise when decode() comes to give other texts for the same inputs.
    hash.addData("decode v1;");
    hash.addData(wav);
    const QFileInfo library(QStringLiteral(VARNEL_E2E_BUILD_DIR "/assets/libs/libheron.so"));
    // The model and library enter by path, size and modification time, not by content, so
    // replacing either one gives new keys without hashing it whole.
    for (const QFileInfo& f : {QFileInfo(settings_.modelPath), library})
        hash.addData(QStringLiteral("%1 %2 %3;").arg(f.absoluteFilePath()).arg(f.size()).arg(f.lastModified().toMSecsSinceEpoch()).toUtf8());
    hash.addData(QStringLiteral("%1 %2 %3 %4 %5")
                     .arg(settings_.threads)
                     .arg(settings_.prePadMs)
                     .arg(settings_.language)
                     .arg(settings_.beamSize)
                     .arg(settings_.bestOf)
                     .toUtf8());
    return QString::fromLatin1(hash.result().toHex());
}

QString HeronDirectDecoder::decodeFile(const QString& wav) {
    QFile file(wav);
    if (!file.open(QIODevice::ReadOnly)) return {};
    const QByteArray bytes = file.readAll();
    const QString key = cacheKey(bytes);
    if (key.isEmpty()) return decode(readWav16k(wav));
    QDir().mkpath(settings_.cacheDir);
    const QString path = QDir(settings_.cacheDir).filePath(key + QStringLiteral(".txt"));
    // A case that decodes the same file at the same time waits for this one's text.
    QLockFile lock(path + QStringLiteral(".lock"));
    // With zero, age alone never makes the lock stale, so a long decode keeps it against a waiting
    // process.
    lock.setStaleLockTime(0);
    lock.lock();
    QFile kept(path);
    if (kept.open(QIODevice::ReadOnly)) return QString::fromUtf8(kept.readAll());
    const QString text = decode(readWav16k(wav));
    // A failed or empty decode is not kept: the next case tries again.
    if (!text.isEmpty()) {
        // The text appears under its final name only at commit(), so an interrupted write leaves
        // no partial text to be read later.
        QSaveFile out(path);
        if (out.open(QIODevice::WriteOnly)) {
            out.write(text.toUtf8());
            out.commit();
        }
    }
    return text;
}

std::vector<float> HeronDirectDecoder::readWav16k(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    const QByteArray b = f.readAll();
    // Little-endian reads with no bounds check; callers check the size first. Bytes 80 3E 00 00
    // give 16000.
    auto u16 = [&](qsizetype at) { return uint16_t(uint8_t(b[at]) | uint8_t(b[at + 1]) << 8); };
    auto u32 = [&](qsizetype at) { return uint32_t(u16(at)) | uint32_t(u16(at + 2)) << 16; };
    if (b.size() < 12 || !b.startsWith("RIFF") || b.mid(8, 4) != "WAVE") return {};
    bool formatOk = false;
    for (qsizetype pos = 12; pos + 8 <= b.size();) {
        const qsizetype size = qsizetype(u32(pos + 4));
        const qsizetype body = pos + 8;
        if (body + size > b.size()) return {};
        const QByteArray id = b.mid(pos, 4);
        if (id == "fmt " && size >= 16) {
            // Accepts only PCM (1), one channel, 16000 Hz, 16 bits; this chunk must come before
            // the data.
            formatOk = u16(body) == 1 && u16(body + 2) == 1 && u32(body + 4) == 16000 && u16(body + 14) == 16;
        } else if (id == "data") {
            if (!formatOk) return {};
            std::vector<float> out(size_t(size / 2));
            // Scales to -1.0 up to just under 1.0: -32768 gives -1.0, 16384 gives 0.5.
            for (size_t i = 0; i < out.size(); ++i) out[i] = float(int16_t(u16(body + qsizetype(2 * i)))) / 32768.0f;
            return out;
        }
        // RIFF chunks are padded to even length: a 5-byte body moves the position by 6.
        pos = body + size + (size & 1);
    }
    return {};
}

}  // namespace varnel::e2e
