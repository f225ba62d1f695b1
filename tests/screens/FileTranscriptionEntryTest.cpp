// The file-transcription flow of the home screen over the real orchestrator
// (stream controller rig, scripted recogniser in its engine worker) with a
// scripted runner and scripted dialogs, and the progress card over it.
#include "../dictation/OrchestratorRig.h"
#include "ManualUiClock.h"
#include "core/Async.h"
#include "dictation/FileTranscriptionController.h"
#include "dictation/VisualizerStyleController.h"
#include "screens/home/FileProgressWaveform.h"
#include "screens/home/FileTranscriptionEntry.h"
#include "screens/home/FileTranscriptionProgressCard.h"
#include "screens/home/FlatTextButton.h"
#include "screens/home/LongFileDialog.h"
#include "screens/home/MediaInfoLine.h"
#include "screens/home/AudioTrackDialog.h"
#include "support/LogCapture.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QTest>
#include <gtest/gtest.h>

using namespace varnel;
using namespace varnel::test;

namespace {

// Answers each dialog from its queue (none when the queue is empty) and
// keeps what was asked.
struct ScriptedDialogs {
    QList<std::optional<MediaKind>> kinds;
    QList<std::optional<QString>> audioFiles;
    QList<std::optional<QString>> videoFiles;
    QList<std::optional<int>> tracks;
    QList<bool> longFiles;
    QStringList asked;
    QList<AudioTrackList> shownTracks;
    QStringList longTexts;

    // The lambdas capture this object, so it has to stay in place and outlive any entry that holds
    // the returned dialogs.
    FileTranscriptionEntry::Dialogs dialogs() {
        FileTranscriptionEntry::Dialogs d;
        d.mediaKind = [this](QWidget*) {
            asked << QStringLiteral("kind");
            // An empty queue and a queued nullopt give the same answer, a closed dialog; only the
            // journal shows that the question was asked.
            return readyFuture(kinds.isEmpty() ? std::nullopt : kinds.takeFirst());
        };
        d.audioFile = [this](QWidget*) {
            asked << QStringLiteral("audio");
            return readyFuture(audioFiles.isEmpty() ? std::nullopt : audioFiles.takeFirst());
        };
        d.videoFile = [this](QWidget*) {
            asked << QStringLiteral("video");
            return readyFuture(videoFiles.isEmpty() ? std::nullopt : videoFiles.takeFirst());
        };
        d.audioTrack = [this](QWidget*, const AudioTrackList& list) {
            asked << QStringLiteral("track");
            shownTracks << list;
            return readyFuture(tracks.isEmpty() ? std::nullopt : tracks.takeFirst());
        };
        d.longFile = [this](QWidget*, double seconds) {
            asked << QStringLiteral("long");
            longTexts << LongFileDialog::message(seconds, false);
            // Without a queued answer the long file is refused, so a case has to opt in to a
            // confirmed run.
            return readyFuture(longFiles.isEmpty() ? false : longFiles.takeFirst());
        };
        return d;
    }
};

class FileEntryTest : public ::testing::Test {
public:
    void SetUp() override {
        const QString folder = sandbox.path(QStringLiteral("rig"));
        ASSERT_TRUE(QDir().mkpath(folder));
        rig = std::make_unique<OrchestratorRig>(folder);
        rig->attach(std::make_shared<ScriptedSttEngineScript>());
        home = std::make_unique<QWidget>();
    }
    // The widget goes before the rig because screens under it may refer to the orchestrator. The
    // wait then gives worker threads up to 30 s to end, so that one test's threads do not leak
    // into the next one's count.
    void TearDown() override {
        home.reset();
        rig.reset();
        EXPECT_TRUE(QTest::qWaitFor([&] { return threadCount() <= threadsBefore; }, 30000));
    }
    TranscriptionOrchestrator& orch() { return *rig->orchestrator; }
    ScriptedFileRunner& runner() { return *rig->fileRunner; }

    // Members are initialised in declaration order and before SetUp, so this count is taken before
    // the sandbox and the rig exist. Keep it the first member.
    const int threadsBefore = threadCount();
    UserDirsSandbox sandbox;
    std::unique_ptr<OrchestratorRig> rig;
    std::unique_ptr<QWidget> home;
};

// The second track has no language on purpose: its label has to end with the channel count instead
// of a language part.
const AudioTrackList kTwoTracks{{1, QStringLiteral("aac"), QStringLiteral("eng"), 2}, {2, QStringLiteral("ac3"), {}, 2}};

// A row gives what the probe finds and how the dialogs are answered, then the dialogs and runs
// that must follow. All rows share one orchestrator, so a state left behind by one row would show
// up in the next.
TEST_F(FileEntryTest, TheFlowInATableOfAnswers) {
    struct Case {
        const char* name;
        AudioTrackList tracks;
        double seconds = 60;
        QList<std::optional<MediaKind>> kinds;
        QList<std::optional<QString>> audioFiles;
        QList<std::optional<QString>> videoFiles;
        QList<std::optional<int>> tracksChosen;
        QList<bool> longAnswers;
        QStringList asked;
        // Per run: the track index and the confirmation it carried.
        QList<std::pair<std::optional<int>, bool>> runs;
        QStringList longTexts;
    };
    const QString wav = QStringLiteral("/media/memo.wav");
    const QString mkv = QStringLiteral("/media/film.mkv");
    // The limit is 3 h = 10800 s and only a longer file is questioned: 10800 asks nothing, 12600
    // (3.5 h) does. Each answer leads to a new run that carries what is known so far. The long
    // video with tracks runs with {none, false} and gets the track question, with {1, false} and
    // gets the length question, then with {1, true} and goes through. A closed dialog stops the
    // chain after the run that raised it.
    const QList<Case> cases = {
        {"kind dialog closed", {}, 60, {std::nullopt}, {}, {}, {}, {}, {QStringLiteral("kind")}, {}, {}},
        {"file dialog closed", {}, 60, {MediaKind::audio}, {std::nullopt}, {}, {}, {}, {QStringLiteral("kind"), QStringLiteral("audio")}, {}, {}},
        {"video dialog closed", {}, 60, {MediaKind::video}, {}, {std::nullopt}, {}, {}, {QStringLiteral("kind"), QStringLiteral("video")}, {}, {}},
        {"track dialog closed", kTwoTracks, 60, {MediaKind::video}, {}, {mkv}, {std::nullopt}, {},
         {QStringLiteral("kind"), QStringLiteral("video"), QStringLiteral("track")}, {{std::nullopt, false}}, {}},
        {"long-file dialog closed", {}, 12600, {MediaKind::audio}, {wav}, {}, {}, {false},
         {QStringLiteral("kind"), QStringLiteral("audio"), QStringLiteral("long")}, {{std::nullopt, false}},
         {LongFileDialog::message(12600, false)}},
        {"an audio file", {}, 60, {MediaKind::audio}, {wav}, {}, {}, {}, {QStringLiteral("kind"), QStringLiteral("audio")},
         {{std::nullopt, false}}, {}},
        {"exactly three hours", {}, 10800, {MediaKind::audio}, {wav}, {}, {}, {}, {QStringLiteral("kind"), QStringLiteral("audio")},
         {{std::nullopt, false}}, {}},
        {"two tracks", kTwoTracks, 60, {MediaKind::video}, {}, {mkv}, {2}, {},
         {QStringLiteral("kind"), QStringLiteral("video"), QStringLiteral("track")}, {{std::nullopt, false}, {2, false}}, {}},
        {"a long video with tracks", kTwoTracks, 12600, {MediaKind::video}, {}, {mkv}, {1}, {true},
         {QStringLiteral("kind"), QStringLiteral("video"), QStringLiteral("track"), QStringLiteral("long")},
         {{std::nullopt, false}, {1, false}, {1, true}}, {LongFileDialog::message(12600, false)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedDialogs script;
        script.kinds = c.kinds;
        script.audioFiles = c.audioFiles;
        script.videoFiles = c.videoFiles;
        script.tracks = c.tracksChosen;
        script.longFiles = c.longAnswers;
        // The runner is shared by all rows and collects its requests, so they are emptied before
        // the flow starts; otherwise the runs of earlier rows would be compared too.
        runner().requests.clear();
        runner().probed(c.tracks, c.seconds);
        FileTranscriptionEntry entry(home.get(), orch(), script.dialogs());
        awaitFuture(entry.start(), 30000);
        EXPECT_EQ(script.asked, c.asked);
        QList<std::pair<std::optional<int>, bool>> runs;
        // Reduces each request to the two values that the answers change, in the order the runs
        // were made.
        for (const FileTranscriptionRequest& r : runner().requests) runs.append({r.audioTrackIndex, r.longFileConfirmed});
        EXPECT_EQ(runs, c.runs);
        EXPECT_EQ(script.longTexts, c.longTexts);
        if (!c.tracks.isEmpty() && script.asked.contains(QStringLiteral("track"))) {
            // The list is shown once even when the flow runs again with the chosen track, because
            // a run that names a track raises no second question.
            ASSERT_EQ(script.shownTracks.size(), 1);
            EXPECT_EQ(AudioTrackDialog::trackLabel(script.shownTracks[0][0], false), QStringLiteral("Track 1 — aac, 2ch · eng"));
            EXPECT_TRUE(AudioTrackDialog::trackLabel(script.shownTracks[0][1], false).endsWith(QStringLiteral("2ch")));
        }
        EXPECT_FALSE(entry.filePickBusy());
        // These hold for the abandoned rows as well: closing a dialog has to withdraw the pending
        // question, or it would remain on the orchestrator for the next start.
        EXPECT_FALSE(orch().fileTranscription().pendingAudioTracks());
        EXPECT_FALSE(orch().fileTranscription().pendingLongFileSeconds());
        EXPECT_FALSE(orch().fileTranscription().isTranscribingFile());

        // The flow is ready for a new start.
        ScriptedDialogs again;
        again.kinds = {MediaKind::audio};
        again.audioFiles = {QStringLiteral("/media/next.mp3")};
        runner().requests.clear();
        runner().probed({}, 60);
        // A second entry over the same orchestrator, with a short file without tracks, so exactly
        // one run is due.
        FileTranscriptionEntry next(home.get(), orch(), again.dialogs());
        awaitFuture(next.start(), 30000);
        ASSERT_EQ(runner().requests.size(), 1);
        EXPECT_EQ(runner().requests[0].path, QStringLiteral("/media/next.mp3"));
    }
}

// Covers three reasons to be busy: a recording, a running file and an open dialog. In the first
// two the script has no answers queued, but an opened dialog would still leave its name in the
// journal.
TEST_F(FileEntryTest, AStartWhileRecordingTranscribingOrPickingIsIgnored) {
    ScriptedDialogs script;
    FileTranscriptionEntry entry(home.get(), orch(), script.dialogs());

    ASSERT_TRUE(awaitFuture(orch().startRecording(), 30000));
    awaitFuture(entry.start(), 30000);
    EXPECT_TRUE(script.asked.isEmpty());
    awaitFuture(orch().stopRecording(), 30000);

    runner().hold();
    QFuture<void> running = orch().transcribeFile(QStringLiteral("/media/a.wav"), std::nullopt, false);
    // The run has to have reached the runner before the next start, otherwise the test would not
    // meet a file in progress.
    ASSERT_TRUE(pumpUntil([&] { return runner().isHolding(); }));
    awaitFuture(entry.start(), 30000);
    EXPECT_TRUE(script.asked.isEmpty());
    orch().cancelFileTranscription();
    // The cancelled run is awaited so that the next part starts from an idle orchestrator and can
    // only be refused because of the open dialog.
    awaitFuture(running, 30000);

    // A second start while the first flow waits on its dialog.
    auto kind = std::make_shared<QPromise<std::optional<MediaKind>>>();
    kind->start();
    FileTranscriptionEntry::Dialogs waiting = script.dialogs();
    int kindsAsked = 0;
    // Replaces just the kind dialog in the copied set. It no longer writes to the script's
    // journal, hence the separate counter.
    waiting.mediaKind = [&](QWidget*) {
        ++kindsAsked;
        return kind->future();
    };
    FileTranscriptionEntry picking(home.get(), orch(), waiting);
    QFuture<void> first = picking.start();
    // Read without pumping events: the busy flag must be up by the time start returns, since it is
    // what turns the second click away.
    EXPECT_TRUE(picking.filePickBusy());
    // This future has to finish while the first flow is still waiting; a queued second start would
    // hang here until the timeout.
    awaitFuture(picking.start(), 30000);
    EXPECT_EQ(kindsAsked, 1);
    // Closing the dialog is a result of nullopt followed by the finish, and it lets the first flow
    // run to its end and drop the busy flag.
    kind->addResult(std::nullopt);
    kind->finish();
    awaitFuture(first, 30000);
    EXPECT_FALSE(picking.filePickBusy());
}

TEST_F(FileEntryTest, TheProgressCardFollowsTheRunAndCancelEndsItWithoutAnError) {
    LogCapture log;
    ManualUiClock clock;
    auto prefs = PreferencesStore::openDefault();
    VisualizerStyleController styles(prefs, VisualizerStyle::bars);
    // The card works on the orchestrator, the styles and the clock, so these are declared before
    // it and destroyed after it.
    FileTranscriptionProgressCard card(orch(), styles, clock);
    EXPECT_FALSE(FileTranscriptionProgressCard::appliesTo(orch()));

    runner().hold();
    QFuture<void> run = orch().transcribeFile(QStringLiteral("/media/long/lecture.m4a"), std::nullopt, false);
    ASSERT_TRUE(pumpUntil([&] { return runner().isHolding(); }));
    EXPECT_TRUE(FileTranscriptionProgressCard::appliesTo(orch()));
    EXPECT_EQ(card.nameText(), QStringLiteral("lecture.m4a"));
    EXPECT_EQ(card.phaseText(), QStringLiteral("Transcribing..."));
    EXPECT_FALSE(card.showsProgressRow());  // 0 % is never shown
    EXPECT_TRUE(card.percentText().isEmpty());
    // 75 s reads as 1:15, and 3 x 1024 x 1024 bytes as 3.0 MB.
    runner().events().metadata({75.0, true, 3 * 1024 * 1024});
    EXPECT_EQ(card.infoLine()->text(), QStringLiteral("~1:15 · 3.0 MB"));
    runner().events().progress(FileTranscriptionPhase::extracting, 0.03);
    EXPECT_EQ(card.phaseText(), QStringLiteral("Extracting audio..."));
    EXPECT_TRUE(card.showsProgressRow());
    EXPECT_EQ(card.percentText(), QStringLiteral("3%"));
    EXPECT_EQ(card.remainingText(), QStringLiteral("…"));  // no estimate below 5 %
    // A tick counts as one second of running time, so 75 of them read as 1:15 without any real
    // waiting.
    for (int i = 0; i < 75; ++i) orch().fileTranscription().tick();
    runner().events().progress(FileTranscriptionPhase::transcribing, 0.5);
    EXPECT_EQ(card.percentText(), QStringLiteral("50%"));
    EXPECT_EQ(card.elapsedText(), QStringLiteral("1:15"));
    // Half the work took 75 s, so the other half is expected to take 75 s as well.
    EXPECT_EQ(card.remainingText(), QStringLiteral("1:15"));
    EXPECT_DOUBLE_EQ(card.waveform()->tintStop(), 0.5);
    // The open card has to change its texts on the language switch alone, without another event
    // from the runner.
    card.setLocale(QLocale(QLocale::Russian));
    EXPECT_EQ(card.phaseText(), QStringLiteral("Транскрибирую..."));
    EXPECT_EQ(card.cancelButton()->label(), QStringLiteral("Отменить"));

    QTest::mouseClick(card.cancelButton(), Qt::LeftButton);
    awaitFuture(run, 30000);
    // One click is one cancel at the runner, and a cancelled run must not be reported as a
    // failure.
    EXPECT_EQ(runner().cancels, 1);
    EXPECT_FALSE(orch().errorMessage());
    EXPECT_FALSE(FileTranscriptionProgressCard::appliesTo(orch()));
    // With the run gone the card falls back to a general name, still in Russian until the locale
    // changes below.
    EXPECT_EQ(card.nameText(), QStringLiteral("Аудиофайл"));  // no file name
    card.setLocale(QLocale(QLocale::English));
    EXPECT_EQ(card.nameText(), QStringLiteral("audio file"));

    // The program's stand-in runner: its error, once.
    runner().step = {};
    runner().failWith(StateError(QStringLiteral("file transcription is not available in this build")));
    int errorsSet = 0;
    std::optional<QString> lastSeen;
    // The signal can fire more than once with the same message, so only a message that differs
    // from the last one seen counts. A cleared message resets the comparison, and setting the same
    // text again would then count as a second error.
    QObject::connect(&orch(), &TranscriptionOrchestrator::changed, &card, [&] {
        if (orch().errorMessage() && orch().errorMessage() != lastSeen) ++errorsSet;
        lastSeen = orch().errorMessage();
    });
    ScriptedDialogs script;
    script.kinds = {MediaKind::audio};
    script.audioFiles = {QStringLiteral("/media/memo.wav")};
    FileTranscriptionEntry entry(&card, orch(), script.dialogs());
    awaitFuture(entry.start(), 30000);
    EXPECT_EQ(orch().errorMessage(), QStringLiteral("Ошибка транскрипции файла: file transcription is not available in this build"));
    EXPECT_EQ(errorsSet, 1);
    // The lecture run and this one; the list was not emptied in between, so a silent retry would
    // make three.
    EXPECT_EQ(runner().requests.size(), 2);
}

}  // namespace
