// The meeting transcription over a stereo fixture made by ffmpeg, scripted
// file jobs, diarization and echo canceller, the real history database.
#include "MeetingRigs.h"
#include "MeetingsMedia.h"
#include "audio/EchoCancellerPort.h"
#include "audio/StereoWav.h"
#include "audio/WavReader.h"
#include "audio/WavWriter.h"
#include "core/AppPaths.h"
#include "core/Async.h"
#include "meetings/DiarizationPort.h"
#include "meetings/FileTranscriptionWorkerRunner.h"
#include "meetings/MeetingSummary.h"
#include "meetings/MeetingTranscriptionRunner.h"
#include "platform/linux/LinuxPaths.h"
#include "storage/HistoryService.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtEndian>
#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace varnel;
using namespace varnel::test;

namespace {

// Each test scripts the jobs, the turns and the summary reply, then calls run(). The runner shares
// these objects with the test, so scripts set after SetUp still take effect.
struct MeetingTranscriptionRunnerTest : ::testing::Test {
    void SetUp() override {
        // Made before the run's temporary folder is pointed elsewhere.
        fixture = stereoFixture();
        ASSERT_FALSE(fixture.isEmpty());
        // Temporary files go to a folder of the test's own, which lets expectNothingLeft() demand
        // that it be completely empty.
        env.set("TMPDIR", tmp.path());
        AppPaths::ensureDir(AppPaths::dataDir());
        history = std::make_shared<HistoryService>(std::make_shared<HistoryRepo>(std::make_shared<LinuxPaths>()));
        // The reply is read at each call, not here, so a test can set it later. The map and the
        // reduce calls both receive the same text.
        summary = std::make_shared<MeetingSummary>(
            [this](const QString&, ProcessingMode, int) { return readyFuture(summaryReply); }, [] { return 2048; },
            [](const QString&) {});
        runner = std::make_shared<MeetingTranscriptionRunner>(jobs, history, diarization, echo, summary,
                                                              [this](const QString& line) { lines << line; });
    }
    // Runs the whole pipeline on the fixture. A stage may report progress many times, so repeats
    // in a row are folded into one entry and the list shows only the order of the stages.
    TranscriptionRecord run() {
        return awaitFuture(runner->run([this](MeetingPipelineStage stage, double) {
            if (stages.isEmpty() || stages.last() != stage) stages << stage;
        }, fixture, readAll(fixture)), 20000);
    }
    QList<TranscriptionRecord> saved() { return awaitFuture(history->all(), 5000); }
    // Nothing of a run is left in the temporary folder.
    void expectNothingLeft() {
        // Hidden entries count as well, so a leftover dot file or an emptied folder fails the
        // test.
        EXPECT_TRUE(QDir(tmp.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).isEmpty())
            << QDir(tmp.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).join(' ').toStdString();
        // The paths the jobs were given are checked one by one too, which would also catch a file
        // made outside the temporary folder.
        for (const auto& s : jobs->seen) EXPECT_FALSE(QFileInfo::exists(s.path)) << s.path.toStdString();
    }

    UserDirsSandbox sandbox;
    QTemporaryDir tmp;
    EnvGuard env;
    std::shared_ptr<ScriptedJobs> jobs = std::make_shared<ScriptedJobs>();
    std::shared_ptr<ScriptedDiarization> diarization = std::make_shared<ScriptedDiarization>();
    std::shared_ptr<ScriptedEcho> echo = std::make_shared<ScriptedEcho>();
    // None unless a test sets it, so by default a meeting ends without a summary.
    std::optional<QString> summaryReply;
    std::shared_ptr<HistoryService> history;
    std::shared_ptr<MeetingSummary> summary;
    std::shared_ptr<MeetingTranscriptionRunner> runner;
    QString fixture;
    QStringList lines;
    QList<MeetingPipelineStage> stages;
};

}  // namespace

TEST(StereoWavParse, ReadsTheChannelsAndRefusesWhatIsNotAMeetingWav) {
    // Frames (1000, -1000), (16384, -32768); the declared length runs past the end.
    QByteArray pcm;
    // Samples are interleaved, microphone first and system second, 16-bit little-endian as WAV
    // requires.
    for (qint16 v : {qint16(1000), qint16(-1000), qint16(16384), qint16(-32768)}) {
        char b[2];
        qToLittleEndian(v, b);
        pcm.append(b, 2);
    }
    QByteArray stereo = WavWriter::wrapPcm16(pcm, 2);
    // Bytes 40 to 43 of the header hold the length of the data. It claims 1000000 bytes where 8
    // follow, so the parser must go by the bytes that are there.
    qToLittleEndian<quint32>(1000000, stereo.data() + 40);
    stereo.append('\x01');  // an odd byte at the end is no sample
    const StereoWav::Channels c = StereoWav::parse(stereo);
    // Samples are divided by 32768: 16384 becomes 0.5 and -32768 exactly -1.0. The 9 bytes after
    // the header give two whole frames of 4.
    EXPECT_EQ(c.microphone, (QList<float>{1000 / 32768.0f, 0.5f}));
    EXPECT_EQ(c.system, (QList<float>{-1000 / 32768.0f, -1.0f}));

    // The length is checked before any field is read: 43 bytes is one short of the header and
    // gives the same error as no bytes at all.
    struct Case {
        const char* name;
        QByteArray bytes;
        const char* error;
    } cases[] = {
        {"mono", WavWriter::wrapPcm16(pcm, 1), "Ожидался 2-канальный WAV, получено 1"},
        {"43 bytes", WavWriter::header(0, 2).left(43), "WAV-файл короче 44-байтного заголовка"},
        {"empty", QByteArray(), "WAV-файл короче 44-байтного заголовка"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        try {
            StereoWav::parse(k.bytes);
            ADD_FAILURE() << "no error";
        } catch (const StereoWavFormatError& e) {
            EXPECT_EQ(e.message(), QString::fromUtf8(k.error));
        }
    }
    // A header alone gives two empty channels.
    const StereoWav::Channels none = StereoWav::parse(WavWriter::header(0, 2));
    EXPECT_TRUE(none.microphone.isEmpty());
    EXPECT_TRUE(none.system.isEmpty());
}

TEST(MeetingTranscriptLabels, SpeakersAreNumberedByTheirFirstLine) {
    const QList<MeetingTranscriptSegment> segments{seg(0, 1, "a", true), seg(1, 2, "b", false, {7}),
                                                   seg(2, 3, "c", false, {3, 7}), seg(3, 4, "d", false, {}),
                                                   seg(4, 5, "e", false, {9})};
    const QMap<int, QString> labels = MeetingTranscript::defaultSpeakerLabels(segments);
    EXPECT_EQ(labels, (QMap<int, QString>{{7, "Спикер 1"}, {3, "Спикер 2"}, {9, "Спикер 3"}}));
    EXPECT_TRUE(MeetingTranscript::defaultSpeakerLabels({seg(0, 1, "a", true)}).isEmpty());
}

TEST_F(MeetingTranscriptionRunnerTest, TwoSpeakersAndTheUserBecomeOneSavedMeeting) {
    // Turns are the speaker id, the start and the end in milliseconds. The higher id speaks first,
    // so labels sorted by id would be caught.
    diarization->turns = {{7, 2000, 3000}, {3, 3000, 4000}};
    // One result for the whole microphone channel, then one slice result for each turn, in the
    // order of the turns.
    jobs->wholeResults = {resultOf({"привет это я", "вторая реплика"}, {0, 1900})};
    jobs->sliceResults = {resultOf({"первый", "собеседник"}, {0, 500}), resultOf({" второй собеседник "}, {0})};
    const TranscriptionRecord record = run();

    // A microphone line ends where the next one starts, and the last at the end of the 4-second
    // recording. A system line takes the bounds of its turn, with its pieces joined by a space and
    // trimmed. The two sides are merged by start time, so 1900 comes before 2000.
    const QList<MeetingTranscriptSegment> expected{
        // Over a silent right: counted frames none, score 0, never suspect.
        seg(0, 1900, "привет это я", true, {}, 0.0, false),
        seg(1900, 4000, "вторая реплика", true, {}, 1.0, true),
        seg(2000, 3000, "первый собеседник", false, {7}),
        seg(3000, 4000, "второй собеседник", false, {3}),
    };
    ASSERT_TRUE(record.meetingTranscript);
    EXPECT_EQ(record.meetingTranscript->segments, expected);
    EXPECT_EQ(record.meetingTranscript->speakerLabels, (QMap<int, QString>{{7, "Спикер 1"}, {3, "Спикер 2"}}));
    EXPECT_EQ(record.meetingTranscript->echoCancelledEnergyRatio, 0.25);
    EXPECT_EQ(record.mode, "meeting");
    EXPECT_EQ(record.sourceKind, TranscriptionSourceKind::meeting);
    EXPECT_EQ(record.durationSeconds, 4);
    EXPECT_EQ(record.audioPath, fixture);
    EXPECT_FALSE(record.summary) << "the model gave nothing";
    EXPECT_EQ(record.text, record.meetingTranscript->toPlainText());
    ASSERT_TRUE(record.id);

    const QList<TranscriptionRecord> rows = saved();
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows[0].id, record.id);
    EXPECT_EQ(rows[0].mode, "meeting");
    // The stored row must give back an equal transcript, so segments, labels and echo values all
    // survive the database.
    EXPECT_EQ(rows[0].meetingTranscript, record.meetingTranscript);

    // The jobs read mono 16 kHz files of the run's private folder.
    ASSERT_EQ(jobs->seen.size(), 3);
    // The microphone is decoded first, then one file per block, with a zero-based index at the end
    // of its name.
    EXPECT_TRUE(QFileInfo(jobs->seen[0].path).fileName().startsWith("meeting_mic_"));
    EXPECT_TRUE(QFileInfo(jobs->seen[1].path).fileName().contains(QRegularExpression("^meeting_system_block_\\d+_0\\.wav$")));
    EXPECT_TRUE(QFileInfo(jobs->seen[2].path).fileName().endsWith("_1.wav"));
    const QString folder = QFileInfo(jobs->seen[0].path).absolutePath();
    EXPECT_TRUE(folder.startsWith(tmp.path() + '/'));
    // The modes and sizes were recorded while the jobs ran. They cannot be read here, since the
    // files are gone once the run ends. Only the owner may read the recordings or enter their
    // folder.
    for (const auto& s : jobs->seen) {
        EXPECT_EQ(s.fileMode, 0600u) << s.path.toStdString();
        EXPECT_EQ(s.folderMode, 0700u);
        EXPECT_EQ(s.channels, 1);
        EXPECT_EQ(QFileInfo(s.path).absolutePath(), folder);
    }
    // The microphone file holds the full 4 s at 16 kHz, 64000 samples, and a block only its own
    // turn: 1000 ms is 16000.
    EXPECT_EQ(jobs->seen[0].samples, 4 * 16000);
    EXPECT_EQ(jobs->seen[1].samples, 16000);
    // The echo canceller and the diarization both get the full system channel, not the blocks cut
    // from it later.
    EXPECT_EQ(echo->farSamples, 4 * 16000);
    EXPECT_EQ(diarization->diarized, 4 * 16000);
    EXPECT_EQ(diarization->releases, 1);
    EXPECT_EQ(echo->releases, 1);
    // The echo is cancelled before the microphone is decoded, and the turns must be known before
    // the system channel can be cut into blocks.
    EXPECT_EQ(stages, (QList<MeetingPipelineStage>{MeetingPipelineStage::cancelingEcho, MeetingPipelineStage::decodingMic,
                                                   MeetingPipelineStage::diarizing, MeetingPipelineStage::decodingSystem,
                                                   MeetingPipelineStage::summarizing}));
    EXPECT_TRUE(lines.contains("[MeetingTranscription] AEC: cancelled_ratio=0.250"));
    EXPECT_TRUE(lines.contains("[MeetingTranscription] diarize: 2 исходных турнов → 2 блоков для decode"));
    // The log counts blocks from one, unlike the file names, so the file ending in "_1.wav" is
    // block 2/2.
    EXPECT_TRUE(lines.contains("[MeetingTranscription] system-блок 2/2: speakerId=3, 3000-4000мс, decode готов"));
    // A missing summary does not stop the meeting from being saved, as the next log line shows.
    EXPECT_TRUE(lines.contains("[MeetingTranscription] саммари недоступно"));
    EXPECT_TRUE(lines.contains(QStringLiteral("[MeetingTranscription] сохранено: id=%1, 4 сегментов, 4с").arg(*record.id)));
    expectNothingLeft();
}

TEST_F(MeetingTranscriptionRunnerTest, BlankBlocksAndAQuietOtherSideGiveNoSystemLines) {
    struct Case {
        const char* name;
        QList<SpeakerSegment> turns;
        QList<FileTranscriptionResult> whole;
        QList<FileTranscriptionResult> slices;
        QList<MeetingTranscriptSegment> system;
        int jobs;
    } cases[] = {
        {"a blank block", {{7, 2000, 3000}, {3, 3000, 4000}},
         {resultOf({"реплика"}, {0})}, {resultOf({"  "}, {0}), resultOf({"ответ"}, {0})},
         {seg(3000, 4000, "ответ", false, {3})}, 3},
        {"no turns: one whole-channel decode", {},
         {resultOf({"реплика"}, {0}), resultOf({"голос"}, {2000})}, {},
         {seg(2000, 4000, "голос", false)}, 2},
        {"the other side never speaks", {}, {resultOf({"реплика"}, {0}), resultOf({}, {})}, {}, {}, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one set of scripted jobs, so what the previous run recorded is cleared
        // first.
        jobs->seen.clear();
        jobs->wholeCalls = 0;
        diarization->turns = c.turns;
        jobs->wholeResults = c.whole;
        jobs->sliceResults = c.slices;
        const TranscriptionRecord record = run();
        ASSERT_TRUE(record.meetingTranscript);
        const auto& segments = record.meetingTranscript->segments;
        ASSERT_FALSE(segments.isEmpty());
        EXPECT_EQ(segments.first().text, "реплика");
        // The microphone line starts at 0 and sorts first, so everything after it belongs to the
        // system side.
        EXPECT_EQ(segments.mid(1), c.system);
        // One label is expected if the system line has a speaker, and none if there is no such
        // line or it came from the whole-channel decode.
        EXPECT_EQ(record.meetingTranscript->speakerLabels.size(), c.system.isEmpty() || c.system[0].speakerIds.isEmpty() ? 0 : 1);
        EXPECT_EQ(jobs->seen.size(), c.jobs);
        if (c.turns.isEmpty()) {
            // The name has no "_block_" part, which tells the whole-channel decode from a slice.
            EXPECT_TRUE(QFileInfo(jobs->seen[1].path).fileName().contains(QRegularExpression("^meeting_system_\\d+\\.wav$")));
            EXPECT_EQ(jobs->seen[1].samples, 4 * 16000);
        }
        expectNothingLeft();
    }
    // The database is shared by the cases as well: each of the three runs must have added its own
    // row, even the one where the other side was silent.
    EXPECT_EQ(saved().size(), 3);
}

TEST_F(MeetingTranscriptionRunnerTest, ASummaryIsSavedWhenTheModelGivesOne) {
    // The headers stand here without a colon and with their text on the next line, a form the
    // parser has to accept too.
    summaryReply = QStringLiteral("САММАРИ\nОбсудили план.\nТЕЗИСЫ\n- план\nЗАДАЧИ\n- написать отчёт");
    // The second whole-channel result is that of the system side. It is empty, so a single
    // microphone line is enough to get a summary.
    jobs->wholeResults = {resultOf({"реплика"}, {0}), resultOf({}, {})};
    const TranscriptionRecord record = run();
    ASSERT_TRUE(record.summary);
    EXPECT_TRUE(lines.contains("[MeetingTranscription] саммари сгенерировано"));
    const QList<TranscriptionRecord> rows = saved();
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows[0].summary, record.summary);
}

TEST_F(MeetingTranscriptionRunnerTest, AFailureSavesNothingAndLeavesNothingBehind) {
    struct Case {
        const char* name;
        QByteArray bytes;  // empty: the fixture
        // The index of the whole-channel job that fails, where 0 is the microphone's and -1 lets
        // them all pass.
        int failWhole;
        bool failSlices;
        const char* error;
    } cases[] = {
        {"the microphone job fails", {}, 0, false, "job failed"},
        {"the speakers' job fails", {}, -1, true, "slices failed"},
        {"a mono WAV", WavWriter::wrapPcm16(QByteArray(3200, '\0'), 1), -1, false, "Ожидался 2-канальный WAV, получено 1"},
        {"43 bytes", QByteArray(43, '\0'), -1, false, "WAV-файл короче 44-байтного заголовка"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        jobs->seen.clear();
        jobs->wholeCalls = 0;
        jobs->failWhole = c.failWhole;
        jobs->failSlices = c.failSlices;
        diarization->turns = {{7, 2000, 3000}};
        jobs->wholeResults = {resultOf({"реплика"}, {0})};
        jobs->sliceResults = {resultOf({"ответ"}, {0})};
        // The release counters run on across the cases, so each case compares with the value
        // before its own run.
        const int releases = echo->releases;
        const int diarizerReleases = diarization->releases;
        try {
            // The progress callback may be empty. The audio is taken from the bytes, not from the
            // path: the malformed cases fail although the path still names the good fixture.
            awaitFuture(runner->run({}, fixture, c.bytes.isEmpty() ? readAll(fixture) : c.bytes), 20000);
            ADD_FAILURE() << "no failure";
        } catch (const VarnelError& e) {
            // The error of a job or of the WAV parser reaches the caller with its message
            // unchanged.
            EXPECT_EQ(e.message(), QString::fromUtf8(c.error));
        }
        // Both models are released exactly once on every failure, even when the WAV is refused
        // before any job could run.
        EXPECT_EQ(echo->releases, releases + 1);
        EXPECT_EQ(diarization->releases, diarizerReleases + 1);
        expectNothingLeft();
        EXPECT_TRUE(QFileInfo::exists(fixture)) << "the meeting's WAV stays";
    }
    // The record is saved only after a complete run, so no case may leave a partial meeting in the
    // history.
    EXPECT_TRUE(saved().isEmpty());
}

TEST_F(MeetingTranscriptionRunnerTest, TheSystemChannelAloneUsesAFolderOfItsOwn) {
    // The second turn ends at 100 s although the audio lasts only 1 s.
    diarization->turns = {{1, 0, 500}, {2, 600, 100000}};
    jobs->sliceResults = {resultOf({"раз"}, {0}), resultOf({"два"}, {0})};
    // One second at 16 kHz, matching the duration of 1000 ms passed below.
    const QList<float> samples(16000, 0.2f);
    const QList<MeetingTranscriptSegment> mic{seg(100, 700, "мик", true)};
    const QList<MeetingTranscriptSegment> all =
        awaitFuture(runner->transcribeSystemChannel(1000, mic, {}, samples, 42), 10000);
    // The given microphone lines are merged in by start time, so 100 falls between 0 and 600. Only
    // the audio of the last block is cut: its line keeps the turn's end of 100000.
    EXPECT_EQ(all, (QList<MeetingTranscriptSegment>{seg(0, 500, "раз", false, {1}), seg(100, 700, "мик", true),
                                                    seg(600, 100000, "два", false, {2})}));
    ASSERT_EQ(jobs->seen.size(), 2);
    // The 42 passed in goes into the file name, followed by the index of the block.
    EXPECT_EQ(QFileInfo(jobs->seen[0].path).fileName(), "meeting_system_block_42_0.wav");
    // 500 ms at 16 samples per millisecond is 8000 samples. The second block starts at 600 * 16 =
    // 9600, which leaves 6400 of the 16000.
    EXPECT_EQ(jobs->seen[0].samples, 8000);
    EXPECT_EQ(jobs->seen[1].samples, 16000 - 9600) << "a block past the end is cut at the end";
    // Called without run(), the method has to make its private folder and remove it again, and
    // release the diarization itself.
    EXPECT_EQ(jobs->seen[0].folderMode, 0700u);
    EXPECT_EQ(diarization->releases, 1);
    expectNothingLeft();
}
