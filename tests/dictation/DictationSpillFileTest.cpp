// The spill file of a dictation read back as a crash leaves it: sealed or
// plain, torn at its end, opened with the wrong key, at another rate, or
// left by the version before.
#include "dictation/DictationSpill.h"

#include "audio/PcmConverter.h"
#include "core/Async.h"
#include "core/Errors.h"
#include "storage/security/EncryptionService.h"
#include "support/TestSupport.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtEndian>
#include <gtest/gtest.h>

using namespace varnel;
using namespace varnel::test;

namespace {

std::shared_ptr<EncryptionService> spillCipher(char fill) {
    auto e = std::make_shared<EncryptionService>(nullptr, nullptr, QString());
    awaitFuture(e->useExternalKey(QByteArray(EncryptionService::kKeyLength, fill)));
    return e;
}

QList<float> spillRamp(int count, float from) {
    QList<float> out;
    for (int i = 0; i < count; ++i) out << from + 0.0001f * static_cast<float>(i % 100);
    return out;
}

QString writeSpill(const QString& folder, const std::shared_ptr<EncryptionService>& cipher, const QDateTime& at) {
    DictationSpill spill(cipher, folder);
    EXPECT_TRUE(spill.begin(at));
    spill.append(spillRamp(1600, 0.1f));
    spill.append(spillRamp(800, -0.2f));
    return spill.close().value_or(QString());
}

// A spill file put together byte by byte: the magic, the flag, the start,
// the rate when given, then each body as a frame (sealed with cipher when
// there is one).
QString handMadeSpill(const QString& path, const QByteArray& magic, const std::shared_ptr<EncryptionService>& cipher,
                      qint64 startMs, std::optional<quint32> rate, const QList<QByteArray>& bodies) {
    QByteArray bytes = magic;
    bytes.append(cipher ? '\1' : '\0');
    char field[8];
    qToLittleEndian<qint64>(startMs, field);
    bytes.append(field, 8);
    if (rate) {
        qToLittleEndian<quint32>(*rate, field);
        bytes.append(field, 4);
    }
    for (QByteArray body : bodies) {
        if (cipher) body = awaitFuture(cipher->encryptBytes(body), 10000).value();
        qToLittleEndian<quint32>(quint32(body.size()), field);
        bytes.append(field, 4);
        bytes.append(body);
    }
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
    return path;
}

// A chunk's frame body in the version before: VAD confidence, segment end, PCM.
QByteArray chunkBody(const QList<float>& samples, float vad, bool isFinal) {
    QByteArray body(5, Qt::Uninitialized);
    qToLittleEndian<float>(vad, body.data());
    body[4] = isFinal ? '\1' : '\0';
    return body + PcmConverter::floatToPcm16(samples);
}

}  // namespace

TEST(DictationSpillFile, ReadsBackSealedAndPlainAndKeepsTheWholeFramesOfATornFile) {
    struct Case {
        const char* name;
        bool sealed;
        int cutBytes;  // taken off the end, as a power loss mid-write
        qsizetype samples;
        bool truncated;
    };
    for (const Case& c : {Case{"plain", false, 0, 2400, false}, Case{"sealed", true, 0, 2400, false},
                          Case{"plain, torn", false, 7, 1600, true}, Case{"sealed, torn", true, 3, 1600, true}}) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const auto cipher = c.sealed ? spillCipher('k') : nullptr;
        const QDateTime at = QDateTime::fromMSecsSinceEpoch(1765000000123);
        const QString path = writeSpill(dir.path(), cipher, at);
        ASSERT_FALSE(path.isEmpty());
        EXPECT_EQ(QFileInfo(path).fileName(), "dictation-1765000000123.spill");
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        file.close();
        // Sealed audio never stands in the clear in the file.
        const QByteArray firstPcm = PcmConverter::floatToPcm16(spillRamp(1600, 0.1f)).left(64);
        EXPECT_EQ(bytes.contains(firstPcm), !c.sealed);
        EXPECT_TRUE(bytes.startsWith("VDSPILL2"));
        EXPECT_EQ(bytes.at(8), c.sealed ? '\1' : '\0');
        EXPECT_EQ(qFromLittleEndian<quint32>(bytes.constData() + 17), 16000u) << "the rate is in the header";
        ASSERT_TRUE(file.resize(bytes.size() - c.cutBytes));
        const DictationSpill::Contents contents = DictationSpill::read(path, cipher);
        EXPECT_EQ(contents.samples.size(), c.samples);
        EXPECT_EQ(contents.truncated, c.truncated);
        EXPECT_EQ(contents.startedAt, at);
        EXPECT_NEAR(contents.samples[0], 0.1f, 1e-4);
        if (c.samples > 1600) {
            EXPECT_NEAR(contents.samples[1600], -0.2f, 1e-4);
        }
        // The blocks come back as one chunk for the recogniser that ends the
        // segment, with its level (what the recogniser's guards look at).
        ASSERT_EQ(contents.chunks.size(), 1);
        EXPECT_EQ(contents.chunks[0].samples.size(), c.samples);
        EXPECT_TRUE(contents.chunks[0].isFinal);
        EXPECT_FALSE(contents.chunks[0].metrics.isSilent);
        EXPECT_EQ(contents.chunks[0].frameCount, int(c.samples / 160));
    }
}

// Long audio comes back in chunks of a second, the last one padded to whole
// 10 ms and ending the segment; a file that names another rate is brought
// to 16 kHz; one that names none usable stays unread, never misread.
TEST(DictationSpillFile, BlocksComeBackInChunksAtTheRecognisersRate) {
    QTemporaryDir dir;
    {
        DictationSpill spill(nullptr, dir.path());
        ASSERT_TRUE(spill.begin(QDateTime::currentDateTime()));
        // 2.5 s in 30 ms blocks and one odd block: 40,405 samples.
        for (int i = 0; i < 83; ++i) spill.append(spillRamp(480, 0.1f));
        spill.append(spillRamp(565, 0.3f));
        const QString path = spill.currentPath();
        const DictationSpill::Contents contents = DictationSpill::read(path, nullptr);
        ASSERT_EQ(contents.samples.size(), 83 * 480 + 565);
        ASSERT_EQ(contents.chunks.size(), 3);
        EXPECT_EQ(contents.chunks[0].samples.size(), 16000);
        EXPECT_EQ(contents.chunks[1].samples.size(), 16000);
        EXPECT_EQ(contents.chunks[1].timestamp, std::chrono::microseconds(1000000));
        EXPECT_EQ(contents.chunks[2].samples.size(), 8480) << "8405 samples padded to whole 10 ms";
        EXPECT_FLOAT_EQ(contents.chunks[2].samples.last(), 0.0f);
        EXPECT_FALSE(contents.chunks[0].isFinal);
        EXPECT_FALSE(contents.chunks[1].isFinal);
        EXPECT_TRUE(contents.chunks[2].isFinal);
        awaitFuture(spill.discard(), 10000);
    }
    const QList<float> half = spillRamp(800, 0.1f);
    const QString at8k = handMadeSpill(dir.path() + "/dictation-1.spill", "VDSPILL2", nullptr, 1, 8000u,
                                       {PcmConverter::floatToPcm16(half)});
    const DictationSpill::Contents upsampled = DictationSpill::read(at8k, nullptr);
    ASSERT_EQ(upsampled.samples.size(), 1600);
    EXPECT_NEAR(upsampled.samples[0], half[0], 1e-4);
    EXPECT_NEAR(upsampled.samples[20], half[10], 1e-4);
    EXPECT_NEAR(upsampled.samples[21], (half[10] + half[11]) / 2, 1e-4);
    const QString noRate = handMadeSpill(dir.path() + "/dictation-2.spill", "VDSPILL2", nullptr, 1, 0u,
                                         {PcmConverter::floatToPcm16(half)});
    EXPECT_THROW(DictationSpill::read(noRate, nullptr), StateError);
    EXPECT_TRUE(QFile::exists(noRate));
}

// A file an older version left (frames of the chunks it handed the
// recogniser) still reads back, sealed or plain: each chunk with its VAD
// confidence, its segment end and its level.
TEST(DictationSpillFile, AFileOfTheVersionBeforeReadsBackWithItsChunks) {
    for (const bool sealed : {false, true}) {
        SCOPED_TRACE(sealed ? "sealed" : "plain");
        QTemporaryDir dir;
        const auto cipher = sealed ? spillCipher('o') : nullptr;
        const QString path =
            handMadeSpill(dir.path() + "/dictation-1765000000123.spill", "VDSPILL1", cipher, 1765000000123, std::nullopt,
                          {chunkBody(spillRamp(1600, 0.1f), 0.875f, false), chunkBody(spillRamp(800, -0.2f), 0.25f, true)});
        const DictationSpill::Contents contents = DictationSpill::read(path, cipher);
        EXPECT_EQ(contents.startedAt, QDateTime::fromMSecsSinceEpoch(1765000000123));
        EXPECT_FALSE(contents.truncated);
        ASSERT_EQ(contents.samples.size(), 2400);
        EXPECT_NEAR(contents.samples[1600], -0.2f, 1e-4);
        ASSERT_EQ(contents.chunks.size(), 2);
        EXPECT_DOUBLE_EQ(contents.chunks[0].vadConfidence, 0.875);
        EXPECT_FALSE(contents.chunks[0].isFinal);
        EXPECT_NEAR(contents.chunks[0].metrics.rms, 0.105, 0.01);
        EXPECT_EQ(contents.chunks[0].frameCount, 10);
        EXPECT_DOUBLE_EQ(contents.chunks[1].vadConfidence, 0.25);
        EXPECT_TRUE(contents.chunks[1].isFinal);
        EXPECT_EQ(contents.chunks[1].timestamp, std::chrono::microseconds(100000));
    }
}

TEST(DictationSpillFile, ASealedFileDoesNotOpenWithoutItsKeyAndIsNotLost) {
    QTemporaryDir dir;
    const QString path = writeSpill(dir.path(), spillCipher('a'), QDateTime::currentDateTime());
    EXPECT_THROW(DictationSpill::read(path, spillCipher('b')), StateError);
    EXPECT_THROW(DictationSpill::read(path, nullptr), StateError);
    EXPECT_TRUE(QFile::exists(path));
    EXPECT_EQ(DictationSpill::read(path, spillCipher('a')).samples.size(), 2400);
}

TEST(DictationSpillFile, LeftOversAreOldestFirstWithoutTheRunningOneOrOtherFiles) {
    QTemporaryDir dir;
    const QString later = writeSpill(dir.path(), nullptr, QDateTime::fromMSecsSinceEpoch(2000000000000));
    const QString earlier = writeSpill(dir.path(), nullptr, QDateTime::fromMSecsSinceEpoch(999999999999));
    QFile other(dir.path() + "/session-1.pcm");
    ASSERT_TRUE(other.open(QIODevice::WriteOnly));
    other.close();
    DictationSpill running(nullptr, dir.path());
    ASSERT_TRUE(running.begin(QDateTime::fromMSecsSinceEpoch(3000000000000)));
    running.append(spillRamp(160, 0.1f));
    EXPECT_EQ(DictationSpill::leftOvers(dir.path(), running.currentPath()), (QStringList{earlier, later}));
    EXPECT_EQ(DictationSpill::leftOvers(dir.path()).size(), 3);
    awaitFuture(running.discard(), 10000);
    EXPECT_EQ(DictationSpill::leftOvers(dir.path()), (QStringList{earlier, later}));
}
