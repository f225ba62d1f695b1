// The batch decode coordinator over a recorder that reads a real raw file, a
// scripted file-transcription runner and a manual clock.
#include "audio/AudioRecorderService.h"
#include "core/Async.h"
#include "dictation/BatchDecodeCoordinator.h"
#include "support/ManualEngineClock.h"
#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPromise>
#include <QTemporaryDir>
#include <QtEndian>
#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace varnel;
using namespace varnel::test;
using namespace Qt::StringLiterals;
using std::chrono::milliseconds;
using std::chrono::minutes;

namespace {

// 60 seconds of 16000 samples at 2 bytes each, 1,920,000 bytes for a minute of 16-bit mono.
constexpr qint64 kBytesPerMinute = 60LL * 16000 * 2;

// The recorder's raw file as the coordinator sees it: its length and ranges
// of it, read from a real file that the test grows.
class RawFileRecorder : public AudioRecorderService {
public:
    explicit RawFileRecorder(QString path) : path_(std::move(path)) {}
    // The size is taken from disk on each call, so it follows the growing file; before the first
    // write there is no file and the size is 0.
    QFuture<qint64> flushedPcmLength() override { return readyFuture(QFileInfo(path_).size()); }
    // The range includes start and excludes end. An empty or reversed range, or a file that cannot
    // be opened, gives an empty array, and a range past the end of the file gives what there is.
    QFuture<QByteArray> readPcmRange(qint64 start, qint64 end) override {
        QFile f(path_);
        if (!f.open(QIODevice::ReadOnly) || start >= end) return readyFuture(QByteArray());
        f.seek(start);
        return readyFuture(f.read(end - start));
    }
    // Appends whole minutes. The file is closed on return, so a following read sees the new bytes.
    void record(int minutesOfAudio) {
        QFile f(path_);
        ASSERT_TRUE(f.open(QIODevice::Append));
        // The content does not matter, as the runner derives its answer from the length alone.
        const QByteArray block(int(kBytesPerMinute), '\x01');
        for (int i = 0; i < minutesOfAudio; ++i) ASSERT_EQ(f.write(block), block.size());
    }

private:
    QString path_;
};

// Keeps only the permission bits. A path that cannot be examined gives 0, which matches neither
// mode the tests expect.
mode_t batchModeOf(const QString& path) {
    struct stat st{};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0) return 0;
    return st.st_mode & 0777;
}

// Answers each job with "minutes<n>" for its chunk's length, or holds it, or
// fails it; records what each chunk file looked like while its job ran.
class ScriptedRunner : public FileTranscriptionWorkerRunner {
public:
    // Taken when the job arrives, because the chunk and its folder are gone by the time a test
    // looks.
    struct Job {
        QString path;
        qint64 bytes = 0;
        mode_t fileMode = 0;
        mode_t dirMode = 0;
    };
    QList<Job> jobs;
    bool hold = false;
    // Counts down one job at a time and wins over hold, so a failing job is not held.
    int failNext = 0;
    int cancels = 0;
    std::shared_ptr<QPromise<FileTranscriptionResult>> held;

    QFuture<FileTranscriptionResult> runWithLiveEngineReleased(Progress, const FileTranscriptionRequest& r,
                                                              Metadata = {}) override {
        Job j{r.path, QFileInfo(r.path).size(), batchModeOf(r.path), batchModeOf(QFileInfo(r.path).absolutePath())};
        jobs << j;
        // The 44 bytes are the WAV header. A five-minute chunk has 9,600,044 bytes, and (9,600,044
        // - 44) / 1,920,000 gives "minutes5"; a partial minute would be dropped.
        const QString text = u"minutes"_s + QString::number((j.bytes - 44) / kBytesPerMinute);
        if (failNext > 0) {
            --failNext;
            return failedFuture<FileTranscriptionResult>(std::make_exception_ptr(StateError(u"worker crashed"_s)));
        }
        if (hold) {
            // There is room for one held job; a second would replace the first promise.
            held = std::make_shared<QPromise<FileTranscriptionResult>>();
            held->start();
            heldText = text;
            return held->future();
        }
        return readyFuture(FileTranscriptionResult{.text = text});
    }
    // Ends a held job with an error, so that whoever waits for it can move on. Without one it only
    // counts the call.
    void cancel() override {
        ++cancels;
        if (held) {
            held->setException(std::make_exception_ptr(StateError(u"cancelled"_s)));
            held->finish();
            held.reset();
        }
    }
    // Needs a held job. The promise is moved out first, so held is already empty when finishing it
    // sets off further work, which may hold a new job.
    void release() {
        auto p = std::move(held);
        p->addResult(FileTranscriptionResult{.text = heldText});
        p->finish();
    }
    QString heldText;
};

// Later members are built from earlier ones, so their order matters. The coordinator comes last
// and is destroyed first, while the lines its log callback writes to and the folder with the raw
// file still exist.
struct CoordinatorTest : ::testing::Test {
    QTemporaryDir root;
    std::shared_ptr<RawFileRecorder> recorder = std::make_shared<RawFileRecorder>(root.filePath(u"rec_1.pcm.tmp"_s));
    std::shared_ptr<ScriptedRunner> runner = std::make_shared<ScriptedRunner>();
    std::shared_ptr<ManualEngineClock> clock = std::make_shared<ManualEngineClock>();
    QStringList lines;
    std::unique_ptr<BatchDecodeCoordinator> coordinator = std::make_unique<BatchDecodeCoordinator>(
        recorder, runner, [this](const QString& l) { lines << l; }, clock);

    // Several rounds, because handling one event can queue the next. The manual clock stands still
    // meanwhile.
    void settle() {
        for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    }
    // Records minutes of audio while the clock runs.
    void recordFor(int m) {
        // Audio is written before the clock moves, so a tick that falls on minute five finds the
        // full five minutes in the file.
        for (int i = 0; i < m; ++i) {
            recorder->record(1);
            clock->advance(minutes(1));
            settle();
        }
    }
    // Moves the clock in 50 ms steps for work that waits on it, at most 200 steps or 10 seconds of
    // manual time, so a stuck future fails the test instead of hanging it.
    template <typename T>
    T finishWithClock(QFuture<T> f) {
        for (int i = 0; i < 200 && !f.isFinished(); ++i) {
            clock->advance(milliseconds(50));
            settle();
        }
        EXPECT_TRUE(f.isFinished());
        return finishedFutureResult(f);
    }
    // The folder is checked as well as the file, since each chunk lies in a folder that must
    // disappear with it. Only chunks that reached the runner are known here.
    void expectNoChunkLeft() {
        for (const ScriptedRunner::Job& j : runner->jobs) {
            EXPECT_FALSE(QFileInfo::exists(j.path)) << j.path.toStdString();
            EXPECT_FALSE(QFileInfo::exists(QFileInfo(j.path).absolutePath())) << j.path.toStdString();
        }
    }
};

// Ticks decode minutes 0 to 5 and 5 to 10 during the recording; finish decodes the remaining two
// and joins the three texts with spaces in the order recorded.
TEST_F(CoordinatorTest, TwelveMinutesArePiecesAtFiveAndTenAndTheRestAtTheFinish) {
    coordinator->start();
    recordFor(4);
    EXPECT_TRUE(runner->jobs.isEmpty());
    recordFor(1);
    ASSERT_EQ(runner->jobs.size(), 1);
    EXPECT_EQ(coordinator->decodedUpTo(), 5 * kBytesPerMinute);
    recordFor(5);
    ASSERT_EQ(runner->jobs.size(), 2);
    recordFor(2);
    const QString text = finishWithClock(coordinator->finish({}));
    EXPECT_EQ(text, u"minutes5 minutes5 minutes2"_s);
    ASSERT_EQ(runner->jobs.size(), 3);
    for (const ScriptedRunner::Job& j : runner->jobs) {
        // The modes were read while the job ran, so they show that the speech was readable by its
        // owner alone during the decode, not just afterwards.
        EXPECT_EQ(j.fileMode, mode_t(0600));
        EXPECT_EQ(j.dirMode, mode_t(0700));
        EXPECT_FALSE(j.path.contains(u"batch_chunk_"_s)) << "no guessable name in the shared folder";
    }
    expectNoChunkLeft();
    EXPECT_FALSE(coordinator->timerRunning());
}

// No tick comes within three minutes, so finish starts at offset 0 and a single job covers the
// recording.
TEST_F(CoordinatorTest, AShortRecordingIsDecodedWholeByTheFinish) {
    coordinator->start();
    recordFor(3);
    EXPECT_EQ(finishWithClock(coordinator->finish({})), u"minutes3"_s);
    EXPECT_EQ(runner->jobs.size(), 1);
}

TEST_F(CoordinatorTest, AFailedTickKeepsItsOffsetAndTheNextTickTriesTheSameRangeAgain) {
    coordinator->start();
    // Set before the fifth minute, so it hits the first tick; the tick at minute ten then
    // succeeds.
    runner->failNext = 1;
    recordFor(5);
    EXPECT_EQ(coordinator->decodedUpTo(), 0);
    EXPECT_TRUE(coordinator->pieces().isEmpty());
    EXPECT_TRUE(lines.contains(u"[BatchDecodeCoordinator] WARN: фоновый chunk decode упал: worker crashed — попробуем позже"_s))
        << lines.join(u'\n').toStdString();
    EXPECT_FALSE(coordinator->isDecoding());
    recordFor(5);
    ASSERT_EQ(runner->jobs.size(), 2);
    // The offset stayed at 0, so the second chunk holds ten minutes, 19,200,044 bytes with its
    // header, and no audio is lost to the failure.
    EXPECT_EQ(runner->jobs[1].bytes, 44 + 10 * kBytesPerMinute) << "from the same offset";
    EXPECT_EQ(coordinator->pieces(), QStringList{u"minutes10"_s});
    expectNoChunkLeft();
}

TEST_F(CoordinatorTest, TheFinishWaitsForARunningTickAndKeepsItsTextFirst) {
    coordinator->start();
    runner->hold = true;
    recordFor(5);
    ASSERT_TRUE(coordinator->isDecoding());
    // This minute arrives after the running chunk was cut, so it is left for finish.
    recordFor(1);
    QFuture<QString> finished = coordinator->finish({});
    // Gives finish 500 ms of manual time to show that it keeps waiting.
    for (int i = 0; i < 10; ++i) {
        clock->advance(milliseconds(50));
        settle();
    }
    EXPECT_FALSE(finished.isFinished());
    EXPECT_EQ(runner->jobs.size(), 1) << "no second decode while the first runs";
    // Must come before the release: finish then starts the last range, and that job would be held
    // too.
    runner->hold = false;
    runner->release();
    EXPECT_EQ(finishWithClock(finished), u"minutes5 minutes1"_s);
    expectNoChunkLeft();
}

TEST_F(CoordinatorTest, DisposeCancelsTheRunningJobAndNoTickRunsAfterIt) {
    coordinator->start();
    runner->hold = true;
    recordFor(5);
    ASSERT_EQ(runner->jobs.size(), 1);
    coordinator->dispose();
    // Lets the cancelled job's error arrive and its chunk be removed before the checks.
    settle();
    EXPECT_EQ(runner->cancels, 1);
    EXPECT_FALSE(coordinator->timerRunning());
    // Ten more minutes would bring two ticks if the timer were still alive.
    recordFor(10);
    EXPECT_EQ(runner->jobs.size(), 1);
    expectNoChunkLeft();
}

TEST_F(CoordinatorTest, AFailingLastRangeHandsBackThePiecesDecodedBeforeIt) {
    coordinator->start();
    recordFor(7);
    ASSERT_EQ(coordinator->pieces(), QStringList{u"minutes5"_s});
    // Set after the tick at minute five, so the failure hits only the last two minutes.
    runner->failNext = 1;
    QFuture<QString> finished = coordinator->finish({});
    // The clock does not move here: a failed last range has to finish the future without waiting
    // for time to pass.
    for (int i = 0; i < 5 && !finished.isFinished(); ++i) settle();
    ASSERT_TRUE(finished.isFinished());
    try {
        // Reading the result rethrows the stored error; reaching the next line means that finish
        // hid the failure.
        finishedFutureResult(finished);
        FAIL() << "the failed range is reported";
    } catch (const BatchDecodeFailed& e) {
        // The exception carries the text decoded so far, so the caller can still use the first
        // five minutes.
        EXPECT_EQ(e.partialText(), u"minutes5"_s);
        EXPECT_EQ(e.message(), u"worker crashed"_s);
    }
    expectNoChunkLeft();
}

// Ten bytes of audio behind a 44-byte header make 54. Numbers in the header are little-endian,
// whatever the machine.
TEST(BatchWavTest, TheChunkIsA16kMonoPcmWav) {
    const QByteArray wav = BatchDecodeCoordinator::wavBytes(QByteArray(10, '\x02'));
    ASSERT_EQ(wav.size(), 54);
    EXPECT_EQ(wav.left(4), "RIFF");
    // The RIFF size leaves out its own first 8 bytes: 54 - 8 = 46.
    EXPECT_EQ(qFromLittleEndian<quint32>(wav.constData() + 4), 46u);
    EXPECT_EQ(wav.mid(8, 8), "WAVEfmt ");
    EXPECT_EQ(qFromLittleEndian<quint16>(wav.constData() + 20), 1);
    EXPECT_EQ(qFromLittleEndian<quint16>(wav.constData() + 22), 1);
    EXPECT_EQ(qFromLittleEndian<quint32>(wav.constData() + 24), 16000u);
    // Bytes per second: 16000 samples, one channel, 2 bytes each. It must agree with the rate,
    // channel and sample size fields around it.
    EXPECT_EQ(qFromLittleEndian<quint32>(wav.constData() + 28), 32000u);
    EXPECT_EQ(qFromLittleEndian<quint16>(wav.constData() + 32), 2);
    EXPECT_EQ(qFromLittleEndian<quint16>(wav.constData() + 34), 16);
    EXPECT_EQ(wav.mid(36, 4), "data");
    // The audio length without the header; a wrong value would make a reader cut the sound short
    // or run past its end.
    EXPECT_EQ(qFromLittleEndian<quint32>(wav.constData() + 40), 10u);
}

}  // namespace
