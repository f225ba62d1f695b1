// The recorder over real files: what it writes is read back by Python's
// wave module and soxi, sealed recordings are opened with the machine key
// by Python's cryptography, and a crash's leftover is wiped by the next run.
#include "support/LogCapture.h"
#include "support/TestSupport.h"

#include "audio/AudioRecorderService.h"
#include "audio/PcmConverter.h"
#include "audio/WavWriter.h"
#include "core/AppPaths.h"
#include "core/Async.h"
#include "core/settings/EncryptedPreferences.h"
#include "core/settings/PreferencesStore.h"
#include "core/settings/SettingsService.h"
#include "platform/linux/FileKeyring.h"
#include "storage/security/EncryptionService.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QtEndian>

#include <gtest/gtest.h>

#include <cmath>
#include <csignal>

using namespace varnel;
using namespace varnel::test;

namespace {

// A program's standard output; a test failure when it does not exit 0.
QString runProgram(const QString& program, const QStringList& args) {
    QProcess p;
    p.start(program, args);
    // A program that cannot be started, one still running after 30 s, a crash and a nonzero exit
    // all take this branch. The failure recorded is not fatal, so the caller carries on with an
    // empty string.
    if (!p.waitForFinished(30000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        ADD_FAILURE() << program.toStdString() << " " << args.join(' ').toStdString() << " failed: "
                      << p.readAllStandardError().toStdString();
        return {};
    }
    // Trimming drops the newline the tools print, so soxi's output compares equal to a bare
    // "16000".
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

// What read_recording.py makes of a file.
QJsonObject readBack(const QString& file, const QStringList& extra = {}) {
    const QString out = runProgram(QStringLiteral("/usr/bin/python3"),
                                   QStringList{sourceDir() + QStringLiteral("/tests/audio/read_recording.py"), file} + extra);
    // Empty or unparsable output becomes an empty object, whose fields then read as 0, false or an
    // empty string. When the script fails, runProgram has already recorded the failure.
    return QJsonDocument::fromJson(out.toUtf8()).object();
}

// soxi's rate, channels, bits and samples.
QStringList soxiOf(const QString& file) {
    QStringList r;
    // One soxi run for each flag, and their order fixes the order of the expected lists. The
    // sample count is per channel: the stereo test expects 1440, not 2880.
    for (const char* flag : {"-r", "-c", "-b", "-s"}) r << runProgram(QStringLiteral("soxi"), {QString::fromLatin1(flag), file});
    return r;
}

// A tone of amplitude 0.5 at 16000 samples a second. The offset is the position of the first
// sample in a longer tone, so consecutive blocks join without a jump in phase.
QList<float> sine(qsizetype n, double hz, qsizetype offset = 0) {
    QList<float> s(n);
    for (qsizetype i = 0; i < n; ++i) s[i] = float(0.5 * std::sin(2 * M_PI * hz * double(i + offset) / 16000.0));
    return s;
}

// A file that cannot be opened reads as empty, which shows up as a mismatch in the caller's
// comparison.
QByteArray recordingBytes(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Hidden files are listed too, so a leftover whose name starts with a dot would also be noticed.
// Subfolders are not listed.
QStringList filesIn(const QString& folder) { return QDir(folder).entryList(QDir::Files | QDir::Hidden); }

// The streams belong to the fixture while each test makes its own recorder as a local, so the
// recorder is destroyed before the streams it listened to.
class AudioRecorderTest : public ::testing::Test {
protected:
    UserDirsSandbox sandbox;
    LogCapture log;
    BroadcastStream<TimestampedPcm> mic;
    BroadcastStream<TimestampedPcm> system;

    // Feeds blocks of the given sizes; the samples fed, in order.
    QList<float> feed(BroadcastStream<TimestampedPcm>& stream, std::initializer_list<qsizetype> sizes) {
        QList<float> all;
        for (qsizetype n : sizes) {
            // The samples fed so far are the offset: with sizes 4000 and 6000 the second block
            // starts at sample 4000 of the tone. A new call to feed starts again at phase zero.
            QList<float> s = sine(n, 440, all.size());
            all.append(s);
            stream.add(TimestampedPcm{s, 0});
        }
        return all;
    }
};

// Takes one recorder through a whole mono recording: the files made by start, byte ranges read
// while samples still arrive, the finished WAV, and the answers given once nothing is running.
TEST_F(AudioRecorderTest, AMonoRecordingIsReadWhileItGrowsAndBecomesAPlainWav) {
    AudioRecorderService recorder;
    const QString folder = recorder.recordingsDirectoryPath();
    EXPECT_EQ(folder, AppPaths::recordingsDir());
    EXPECT_FALSE(QFileInfo::exists(folder));  // asking creates nothing

    awaitFuture(recorder.start(mic));
    const QString temp = recorder.temporaryPath();
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^rec_\\d{16}\\.pcm\\.tmp$")).match(QFileInfo(temp).fileName()).hasMatch()) << temp.toStdString();
    EXPECT_TRUE(log.hasLine(QStringLiteral("[audio] [AudioRecorder] start: пишу в ") + temp));
    // Folder and raw file are open to their owner alone from the start, and the finished WAV must
    // keep the same 0600.
    EXPECT_EQ(fileMode(folder), 0700);
    EXPECT_EQ(fileMode(temp), 0600);

    const QList<float> first = feed(mic, {4000, 6000});
    // The length is in bytes, not samples: 4000 + 6000 samples of 16 bits make 20000 bytes.
    EXPECT_EQ(awaitFuture(recorder.flushedPcmLength()), 20000);
    const QByteArray pcm = PcmConverter::floatToPcm16(first);
    // Ranges are byte offsets with the end left out, so 0 to 10 gives ten bytes.
    EXPECT_EQ(awaitFuture(recorder.readPcmRange(0, 10)), pcm.left(10));
    EXPECT_EQ(awaitFuture(recorder.readPcmRange(19990, 30000)), pcm.mid(19990));  // fewer at the end
    // An empty range and a reversed one both give no bytes instead of an error.
    EXPECT_TRUE(awaitFuture(recorder.readPcmRange(100, 100)).isEmpty());
    EXPECT_TRUE(awaitFuture(recorder.readPcmRange(200, 100)).isEmpty());
    QList<float> all = first;
    all.append(feed(mic, {6000}));

    const std::optional<QString> wav = awaitFuture(recorder.stop());
    ASSERT_TRUE(wav);
    EXPECT_EQ(QFileInfo(*wav).fileName(), QFileInfo(temp).fileName().replace(QStringLiteral(".pcm.tmp"), QStringLiteral(".wav")));
    EXPECT_EQ(filesIn(folder), QStringList{QFileInfo(*wav).fileName()});  // the raw file is gone
    EXPECT_EQ(fileMode(*wav), 0600);
    EXPECT_TRUE(log.hasLine(QStringLiteral("[audio] [AudioRecorder] stop: ") + *wav + QStringLiteral(" (16000 смп, encrypted=false)")));
    // Compared byte for byte, header included, against all 16000 samples, so a block lost or
    // doubled around the reads above would show here.
    EXPECT_EQ(recordingBytes(*wav), WavWriter::wrapPcm16(PcmConverter::floatToPcm16(all)));

    const QJsonObject back = readBack(*wav);
    EXPECT_FALSE(back.value("sealed").toBool());
    EXPECT_EQ(back.value("rate").toInt(), 16000);
    EXPECT_EQ(back.value("channels").toInt(), 1);
    EXPECT_EQ(back.value("width").toInt(), 2);
    EXPECT_EQ(back.value("frames").toInt(), 16000);
    EXPECT_EQ(soxiOf(*wav), (QStringList{"16000", "1", "16", "16000"}));

    // Nothing is running any more.
    EXPECT_EQ(awaitFuture(recorder.flushedPcmLength()), 0);
    // After stop the readers answer with zero or nothing, and a second stop returns no path.
    EXPECT_TRUE(awaitFuture(recorder.readPcmRange(0, 10)).isEmpty());
    EXPECT_FALSE(awaitFuture(recorder.stop()));
    mic.add(TimestampedPcm{QList<float>(160, 0.1f), 0});  // no listener left
    EXPECT_FALSE(mic.hasListener());
}

// The system channel is fed one block less than the microphone, which shows both how blocks are
// paired during the recording and how the shorter channel is filled up at stop.
TEST_F(AudioRecorderTest, AStereoRecordingPairsTheChannelsByCaptureTime) {
    AudioRecorderService recorder;
    const qint64 start = 1'700'000'000'000'000;
    awaitFuture(recorder.startStereo(mic, system, start));
    EXPECT_TRUE(log.hasLine(QStringLiteral("[audio] [AudioRecorder] startStereo: recordingStartEpochUs=1700000000000000, sampleRate=16000")));
    EXPECT_TRUE(log.hasLine(QStringLiteral("[audio] [AudioRecorder] startStereo: пишу в ") + recorder.temporaryPath()));
    // Three microphone blocks, two of system audio, all contiguous.
    for (int i = 0; i < 3; ++i) {
        // Times are in microseconds: 480 samples at 16000 a second last 30 ms, so each block
        // starts 30000 after the one before and leaves no gap.
        mic.add(TimestampedPcm{QList<float>(480, 0.25f), start + i * 30000});
        if (i < 2) system.add(TimestampedPcm{QList<float>(480, -0.5f), start + i * 30000});
    }
    // The count covers both channels. Only the 960 frames present on both sides are counted,
    // giving 1920; the third microphone block is still waiting for its partner. Stop then writes
    // it too, hence the 2880 in the log line below.
    EXPECT_EQ(recorder.sampleCount(), 2 * 960);
    const std::optional<QString> wav = awaitFuture(recorder.stop());
    ASSERT_TRUE(wav);
    EXPECT_TRUE(log.hasLine(QStringLiteral("[audio] [AudioRecorder] stop: ") + *wav + QStringLiteral(" (2880 смп, encrypted=false)")));
    // Stop puts the channel count back to mono, although the recording just finished was stereo.
    EXPECT_EQ(recorder.channels(), 1);

    const QByteArray bytes = recordingBytes(*wav);
    // A 44-byte header, then 1440 frames of two 16-bit samples, four bytes each: 5804 bytes.
    ASSERT_EQ(bytes.size(), 44 + 1440 * 4);
    for (int frame = 0; frame < 1440; ++frame) {
        const qint16 left = qFromLittleEndian<qint16>(bytes.constData() + 44 + 4 * frame);
        const qint16 right = qFromLittleEndian<qint16>(bytes.constData() + 46 + 4 * frame);
        // 0.25 × 32767 is 8191.75 and is expected as 8191, not rounded up. A fatal check ends the
        // test at the first wrong frame instead of reporting up to 1440 of them.
        ASSERT_EQ(left, 8191) << frame;
        // -0.5 × 32768 is -16384. From frame 960 on there was no system audio, so the right
        // channel must be silence and not a shortened file.
        ASSERT_EQ(right, frame < 960 ? -16384 : 0) << frame;
    }
    const QJsonObject back = readBack(*wav);
    EXPECT_EQ(back.value("channels").toInt(), 2);
    EXPECT_EQ(back.value("frames").toInt(), 1440);
    EXPECT_EQ(soxiOf(*wav), (QStringList{"16000", "2", "16", "1440"}));
}

TEST_F(AudioRecorderTest, ASecondStartIsIgnoredAndCancelLeavesNothing) {
    AudioRecorderService recorder;
    awaitFuture(recorder.start(mic));
    const QString temp = recorder.temporaryPath();
    feed(mic, {1600});
    // The second start names the other stream on purpose: if it were not ignored, the system
    // stream would have a listener, which is checked below.
    awaitFuture(recorder.start(system));
    awaitFuture(recorder.startStereo(mic, system, 0));
    EXPECT_TRUE(log.hasLine(QStringLiteral("[audio] [AudioRecorder] start: уже идёт запись — игнорирую")));
    EXPECT_TRUE(log.hasLine(QStringLiteral("[audio] [AudioRecorder] startStereo: уже идёт запись — игнорирую")));
    EXPECT_EQ(recorder.temporaryPath(), temp);
    EXPECT_FALSE(system.hasListener());

    awaitFuture(recorder.cancel());
    EXPECT_TRUE(log.hasLine(QStringLiteral("[audio] [AudioRecorder] cancel: запись отменена")));
    EXPECT_TRUE(filesIn(recorder.recordingsDirectoryPath()).isEmpty());
    EXPECT_FALSE(recorder.isRecording());
    // After a cancel there is nothing to finish, so stop returns no path.
    EXPECT_FALSE(awaitFuture(recorder.stop()));
    // A stereo recording cancelled the same way.
    awaitFuture(recorder.startStereo(mic, system, 0));
    // Only the microphone is fed, so the cancel comes while its block has no system audio to pair
    // with.
    feed(mic, {480});
    awaitFuture(recorder.cancel());
    EXPECT_TRUE(filesIn(recorder.recordingsDirectoryPath()).isEmpty());
}

// Adds a recorder's encryption and settings to the fixture. The key is made ready first, and the
// encrypted preferences share the same encryption service.
class SealedRecorderTest : public AudioRecorderTest {
protected:
    void SetUp() override {
        encryption = std::make_shared<EncryptionService>(std::make_shared<FileKeyring>(), nullptr);
        awaitFuture(encryption->init());
        ASSERT_TRUE(encryption->hasKey());
        prefs = PreferencesStore::openDefault();
        settings = std::make_shared<SettingsService>(prefs, std::make_shared<EncryptedPreferences>(prefs, encryption));
    }
    // A fresh keyring object is enough to find the key file, since the path depends on the account
    // name and not on the instance made in SetUp.
    QString keyFile() const { return FileKeyring().itemPath(EncryptionService::keyringAccount()); }

    std::shared_ptr<EncryptionService> encryption;
    std::shared_ptr<PreferencesStore> prefs;
    std::shared_ptr<SettingsService> settings;
};

TEST_F(SealedRecorderTest, WithTheMachineKeyTheWavIsSealedUnlessTheDebugSettingSaysNo) {
    AudioRecorderService recorder(encryption, settings);
    awaitFuture(recorder.start(mic));
    const QList<float> samples = feed(mic, {8000, 8000});
    const std::optional<QString> wav = awaitFuture(recorder.stop());
    ASSERT_TRUE(wav);
    EXPECT_TRUE(log.hasLine(QStringLiteral("[audio] [AudioRecorder] stop: ") + *wav + QStringLiteral(" (16000 смп, encrypted=true)")));
    // A plain WAV begins with "RIFF", so any other start shows that the header was sealed along
    // with the samples.
    EXPECT_NE(recordingBytes(*wav).left(4), "RIFF");
    EXPECT_EQ(fileMode(*wav), 0600);
    EXPECT_EQ(filesIn(recorder.recordingsDirectoryPath()).size(), 1);

    const QString plain = sandbox.path(QStringLiteral("opened.wav"));
    const QJsonObject back = readBack(*wav, {QStringLiteral("--key"), keyFile(), QStringLiteral("--out"), plain});
    EXPECT_TRUE(back.value("sealed").toBool());
    const QByteArray expected = WavWriter::wrapPcm16(PcmConverter::floatToPcm16(samples));
    // The hash covers the header and every sample, so a match means the opened recording is
    // identical to the WAV that would have been written without a key.
    EXPECT_EQ(back.value("sha256").toString(),
              QString::fromLatin1(QCryptographicHash::hash(expected, QCryptographicHash::Sha256).toHex()));
    EXPECT_EQ(back.value("frames").toInt(), 16000);
    EXPECT_EQ(soxiOf(plain), (QStringList{"16000", "1", "16", "16000"}));

    // The setting changes between two recordings of the same recorder, which must follow it
    // without being built anew, even though the key is still there.
    awaitFuture(settings->setDebugDisableRecordingEncryption(true));
    awaitFuture(recorder.start(mic));
    feed(mic, {1600});
    const std::optional<QString> debugWav = awaitFuture(recorder.stop());
    ASSERT_TRUE(debugWav);
    EXPECT_EQ(recordingBytes(*debugWav).left(4), "RIFF");
    EXPECT_TRUE(log.has(QStringLiteral(" (1600 смп, encrypted=false)")));
}

TEST_F(SealedRecorderTest, ASealingFailureWritesNoWavAndWipesTheRawFile) {
    AudioRecorderService recorder(encryption, settings);
    encryption->setNonceSourceForTesting([] { return QByteArray(); });  // every seal fails
    awaitFuture(recorder.start(mic));
    feed(mic, {4800});
    // Taken while the recording runs, to be matched against the wipe line after stop.
    const QString temp = recorder.temporaryPath();
    // A failed seal must not fall back to a plain WAV: stop returns no path and the folder ends up
    // empty.
    EXPECT_FALSE(awaitFuture(recorder.stop()));
    EXPECT_TRUE(filesIn(recorder.recordingsDirectoryPath()).isEmpty());
    EXPECT_TRUE(log.has(QStringLiteral("[SecureWipe] wipeFile: ") + temp));
    const QStringList errors = log.matching(QStringLiteral("[audio] [AudioRecorder] ERROR: stop: шифрование записи не удалось"));
    EXPECT_EQ(errors.size(), 1) << log.text().toStdString();
    // The success line has an absolute path right after "stop: ", so the slash tells it apart from
    // the error line.
    EXPECT_FALSE(log.has(QStringLiteral("[AudioRecorder] stop: /")));
    // The next recording works again.
    encryption->setNonceSourceForTesting(nullptr);
    // The failed stop must leave the recorder idle, otherwise this start would be ignored as a
    // second one.
    awaitFuture(recorder.start(mic));
    feed(mic, {160});
    EXPECT_TRUE(awaitFuture(recorder.stop()));
}

// A child process records into the same folder and is killed in the middle, leaving a real raw
// file for a recorder in this process to find.
TEST_F(AudioRecorderTest, AKilledRecordingsRawFileIsWipedByTheNextRun) {
    const QString folder = AppPaths::recordingsDir();
    QProcess child;
    child.start(buildPath(VARNEL_RECORDER_CRASH_CHILD), {folder});
    ASSERT_TRUE(child.waitForStarted(10000));
    QString said;
    // The child's line may arrive in pieces, so output is gathered until the newline; before that
    // the path could be cut short.
    while (!said.contains(u'\n')) {
        ASSERT_TRUE(child.waitForReadyRead(30000)) << child.readAllStandardError().toStdString();
        said += QString::fromLocal8Bit(child.readAllStandardOutput());
    }
    ASSERT_TRUE(said.startsWith(QStringLiteral("recording "))) << said.toStdString();
    // "recording " is ten characters long, and the rest of the line is the path of the child's raw
    // file.
    const QString leftover = said.mid(10).trimmed();
    ::kill(static_cast<pid_t>(child.processId()), SIGKILL);
    // SIGKILL cannot be caught, so the child gets no chance to remove its file. Waiting here makes
    // sure it has ended before the file is examined.
    ASSERT_TRUE(child.waitForFinished(10000));
    ASSERT_TRUE(QFileInfo::exists(leftover));
    EXPECT_GT(QFileInfo(leftover).size(), 0);

    // The next run, already recording again when the clean-up comes.
    AudioRecorderService recorder;
    awaitFuture(recorder.start(mic));
    feed(mic, {160});
    const QString own = recorder.temporaryPath();
    // Two raw files are in the folder now, but only the dead process's one counts: the recorder
    // must pass over the file it is writing itself.
    EXPECT_EQ(awaitFuture(recorder.wipeLeftoverTemporaryFiles()), 1);
    EXPECT_FALSE(QFileInfo::exists(leftover));
    EXPECT_TRUE(QFileInfo::exists(own));
    EXPECT_EQ(log.count(QStringLiteral("[AudioRecorder] cleanup: стёрт оставшийся временный файл записи ")), 1);
    EXPECT_TRUE(log.hasLine(QStringLiteral("[audio] [AudioRecorder] cleanup: стёрт оставшийся временный файл записи ") + leftover));
    // A second pass finds nothing, although the recorder's own raw file is still there.
    EXPECT_EQ(awaitFuture(recorder.wipeLeftoverTemporaryFiles()), 0);
    awaitFuture(recorder.cancel());
}

}  // namespace
