// The spill file of a dictation read back as a crash leaves it: sealed or
// plain, torn at its end, opened with the wrong key.
#include "dictation/DictationSpill.h"

#include "audio/PcmConverter.h"
#include "core/Async.h"
#include "core/Errors.h"
#include "storage/security/EncryptionService.h"
#include "support/TestSupport.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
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

AudioChunk spillChunk(int count, float from, double vad, bool isFinal) {
    AudioChunk c;
    c.samples = spillRamp(count, from);
    c.vadConfidence = vad;
    c.isFinal = isFinal;
    return c;
}

QString writeSpill(const QString& folder, const std::shared_ptr<EncryptionService>& cipher, const QDateTime& at) {
    DictationSpill spill(cipher, folder);
    EXPECT_TRUE(spill.begin(at));
    spill.append(spillChunk(1600, 0.1f, 0.875, false));
    spill.append(spillChunk(800, -0.2f, 0.25, true));
    return spill.close().value_or(QString());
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
        EXPECT_EQ(bytes.at(8), c.sealed ? '\1' : '\0');
        ASSERT_TRUE(file.resize(bytes.size() - c.cutBytes));
        const DictationSpill::Contents contents = DictationSpill::read(path, cipher);
        EXPECT_EQ(contents.samples.size(), c.samples);
        EXPECT_EQ(contents.truncated, c.truncated);
        EXPECT_EQ(contents.startedAt, at);
        EXPECT_NEAR(contents.samples[0], 0.1f, 1e-4);
        if (c.samples > 1600) {
            EXPECT_NEAR(contents.samples[1600], -0.2f, 1e-4);
        }
        // Each chunk comes back with its VAD confidence, its segment end and
        // its level (what the recogniser's guards look at).
        ASSERT_EQ(contents.chunks.size(), c.samples > 1600 ? 2 : 1);
        EXPECT_DOUBLE_EQ(contents.chunks[0].vadConfidence, 0.875);
        EXPECT_FALSE(contents.chunks[0].isFinal);
        EXPECT_FALSE(contents.chunks[0].metrics.isSilent);
        EXPECT_NEAR(contents.chunks[0].metrics.rms, 0.105, 0.01);
        EXPECT_EQ(contents.chunks[0].frameCount, 10);
        if (c.samples > 1600) {
            EXPECT_DOUBLE_EQ(contents.chunks[1].vadConfidence, 0.25);
            EXPECT_TRUE(contents.chunks[1].isFinal);
            EXPECT_EQ(contents.chunks[1].timestamp, std::chrono::microseconds(100000));
        }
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
    running.append(spillChunk(160, 0.1f, 0.5, false));
    EXPECT_EQ(DictationSpill::leftOvers(dir.path(), running.currentPath()), (QStringList{earlier, later}));
    EXPECT_EQ(DictationSpill::leftOvers(dir.path()).size(), 3);
    awaitFuture(running.discard(), 10000);
    EXPECT_EQ(DictationSpill::leftOvers(dir.path()), (QStringList{earlier, later}));
}
