// The sound cues' rules on a journalling player and a manual clock: which
// asset and volume each cue plays, the cut at the maximum duration that a
// newer cue cancels, the byte cache and the failures.
#include "support/FakeCuePlayer.h"
#include "support/LogCapture.h"
#include "support/ManualEngineClock.h"
#include "support/TestSupport.h"

#include "audio/SoundService.h"
#include "core/AppPaths.h"
#include "core/FileLogger.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace varnel;
using namespace varnel::test;
using std::chrono::milliseconds;

namespace {

// Wires a SoundService to fakes that each test can read afterwards: the journal holds what the cue
// player was told, system holds the theme events, and the debug log and console hold the messages.
// Time moves only through clock->advance, so cuts can be checked to the millisecond without
// waiting.
class SoundServiceTest : public ::testing::Test {
protected:
    // The body runs after all members are built, so dir already exists when the log file is opened
    // in it.
    SoundServiceTest() { debugLog = FileLogger::openPath(dir.filePath(QStringLiteral("debug.log"))); }

    std::unique_ptr<SoundService> service(const QString& assets) {
        // The player comes from a factory that counts its calls, which lets a test see when a
        // player is made and how many there are. The fake shares the journal, so its calls stay
        // readable from the fixture.
        return std::make_unique<SoundService>(
            debugLog, clock, assets, [this] { ++playersMade; return std::make_unique<FakeCuePlayer>(journal, clock); }, system);
    }
    // The "sound" lines of the debug log, without their time and tag.
    QStringList soundLines() {
        // Lines may still wait in the logger, and the file is read directly, so they are flushed
        // first.
        debugLog->flush();
        QStringList out;
        for (const QString& line : readTextFile(debugLog->path()).split(u'\n', Qt::SkipEmptyParts)) {
            const qsizetype at = line.indexOf(QStringLiteral("] [sound         ] "));
            // 19 is the length of the marker searched for above, so what remains is the bare
            // message.
            if (at >= 0) out << line.mid(at + 19);
        }
        return out;
    }
    QByteArray assetBytes(const QString& asset) {
        // The asset name is appended directly, so the base folder has to end in a slash.
        QFile f(AppPaths::assetBaseDir() + asset);
        // An unreadable file gives empty bytes; the cue test asserts that they are not empty, or
        // it would compare against nothing.
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    // Declared before the logger and so destroyed after it: the fixture lets go of the log file
    // before the folder is removed.
    QTemporaryDir dir;
    std::shared_ptr<FileLogger> debugLog;
    std::shared_ptr<ManualEngineClock> clock = std::make_shared<ManualEngineClock>();
    std::shared_ptr<FakeCuePlayer::Journal> journal = std::make_shared<FakeCuePlayer::Journal>();
    std::shared_ptr<FakeSystemSounds> system = std::make_shared<FakeSystemSounds>();
    int playersMade = 0;
    LogCapture console;
};

TEST_F(SoundServiceTest, EachCuePlaysItsAssetAtItsVolumeAndIsCutAtItsMaximum) {
    struct Case {
        std::function<void(SoundService&)> request;
        QString requested, asset, cue;
        int maxMs;
    };
    // The recording cues are cut after 420 ms and the notification after 450 ms; each case must
    // use an asset not yet requested, because the expected log includes the loading line.
    const std::vector<Case> cases{
        {[](SoundService& s) { s.playRecordingCue(RecordingCueEvent::start); }, "recording cue requested: start",
         "sounds/sfx-with-fx.wav", "recording.start", 420},
        {[](SoundService& s) { s.playRecordingCue(RecordingCueEvent::stop); }, "recording cue requested: stop", "sounds/rec-sfx.wav",
         "recording.stop", 420},
        {[](SoundService& s) { s.playRecordingUnavailable(); }, "notification cue requested: recordingUnavailable",
         "sounds/err-sfx.wav", "notification.recordingUnavailable", 450},
    };
    auto sounds = service(AppPaths::assetBaseDir());
    EXPECT_EQ(playersMade, 0);  // made on the first cue
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cue.toStdString());
        journal->calls.clear();
        journal->played.clear();
        const QByteArray bytes = assetBytes(c.asset);
        ASSERT_FALSE(bytes.isEmpty()) << "the build did not make " << c.asset.toStdString();
        // The log grows over the cases, so only lines after this count belong to the current one.
        const QStringList before = soundLines();
        // The clock counts in thousandths of the journal's milliseconds. It is not reset between
        // cases: they start at 0, 420 and 840, and the last one is stopped at 840 + 450 = 1290.
        const qint64 t0 = clock->now().count() / 1000;
        c.request(*sounds);
        ASSERT_EQ(journal->played.size(), 1u);
        EXPECT_EQ(journal->played[0], bytes);
        EXPECT_EQ(journal->calls, QStringList{QStringLiteral("play %1 v=0.55 @%2").arg(bytes.size()).arg(t0)});
        // Stops 1 ms short of the maximum, at 419 ms for the first case, where the play call must
        // still be the only entry; the next millisecond brings the stop.
        clock->advance(milliseconds(c.maxMs - 1));
        EXPECT_EQ(journal->calls.size(), 1);
        clock->advance(milliseconds(1));
        EXPECT_EQ(journal->calls.last(), QStringLiteral("stop @%1").arg(t0 + c.maxMs));
        EXPECT_EQ(soundLines().mid(before.size()),
                  (QStringList{c.requested,
                               QStringLiteral("asset cue loaded: %1 asset=%2 bytes=%3").arg(c.cue, c.asset).arg(bytes.size()),
                               QStringLiteral("asset cue played: %1 asset=%2").arg(c.cue, c.asset),
                               QStringLiteral("asset cue max duration reached: %1 duration=%2ms").arg(c.cue).arg(c.maxMs)}));
    }
    // All three cues went through the player made for the first one.
    EXPECT_EQ(playersMade, 1);
    // The sequence number rises by one with each cue played, whatever its kind.
    EXPECT_EQ(sounds->sequence(), 3);
}

TEST_F(SoundServiceTest, ANewerCueCancelsTheOlderCuesCut) {
    auto sounds = service(AppPaths::assetBaseDir());
    sounds->playRecordingCue(RecordingCueEvent::start);
    clock->advance(milliseconds(100));
    sounds->playRecordingCue(RecordingCueEvent::start);  // the player restarts it from its beginning
    clock->advance(milliseconds(320));  // the first cue's 420 ms: nothing
    // Both entries are plays. The clock stands at 100 + 320 = 420, where the first cue's cut would
    // have added a stop as a third entry.
    ASSERT_EQ(journal->calls.size(), 2) << journal->calls.join(", ").toStdString();
    EXPECT_TRUE(journal->calls[0].endsWith(QStringLiteral(" @0")));
    EXPECT_TRUE(journal->calls[1].endsWith(QStringLiteral(" @100")));
    // The second cue began at 100 and may last 420 ms, so its cut falls at 520.
    clock->advance(milliseconds(100));
    EXPECT_EQ(journal->calls.last(), QStringLiteral("stop @520"));
    EXPECT_EQ(soundLines().filter(QStringLiteral("max duration reached")).size(), 1);
    EXPECT_EQ(soundLines().filter(QStringLiteral("asset cue loaded")).size(), 1);  // the second came from the cache
    // Neither the cancelled cut nor the one that fired leaves a timer behind.
    EXPECT_EQ(clock->activeTimers(), 0);
}

TEST_F(SoundServiceTest, AMissingAssetPlaysNothingAndIsLoadedAgainNextTimeWhileACachedOneReadsNoFile) {
    QTemporaryDir assets;
    // The folder is still empty, so the first request finds no file.
    auto sounds = service(assets.path());
    sounds->playRecordingCue(RecordingCueEvent::stop);
    EXPECT_TRUE(journal->calls.isEmpty());
    // With nothing playing there is nothing to cut, so no timer may be waiting.
    EXPECT_EQ(clock->activeTimers(), 0);
    const QStringList missing = soundLines().filter(QStringLiteral("asset cue missing: "));
    ASSERT_EQ(missing.size(), 1);
    // Only the start is compared, as the text after error= depends on the system.
    EXPECT_TRUE(missing[0].startsWith(QStringLiteral("asset cue missing: recording.stop asset=sounds/rec-sfx.wav error=")));
    EXPECT_EQ(console.matching(QStringLiteral("[sound] asset cue missing: recording.stop asset=sounds/rec-sfx.wav error=")).size(), 1);

    // The asset appears: the next request loads it.
    ASSERT_TRUE(writeFile(assets.filePath(QStringLiteral("sounds/rec-sfx.wav")), assetBytes(QStringLiteral("sounds/rec-sfx.wav"))));
    sounds->playRecordingCue(RecordingCueEvent::stop);
    EXPECT_EQ(journal->played.size(), 1u);
    // Gone again: the cached bytes still play, and nothing more is missing.
    ASSERT_TRUE(QDir(assets.filePath(QStringLiteral("sounds"))).removeRecursively());
    // Were the bytes read from disk each time, this request would log a second missing line and
    // play nothing.
    sounds->playRecordingCue(RecordingCueEvent::stop);
    EXPECT_EQ(journal->played.size(), 2u);
    EXPECT_EQ(soundLines().filter(QStringLiteral("asset cue missing")).size(), 1);
    // The failed first attempt does not count as a load, and the third request did not need one.
    EXPECT_EQ(soundLines().filter(QStringLiteral("asset cue loaded")).size(), 1);
}

TEST_F(SoundServiceTest, APlayerFailureIsLoggedAndPrintedAndCutsNothing) {
    auto sounds = service(AppPaths::assetBaseDir());
    // Makes the fake player report this error for the cue, though the asset itself loads normally.
    journal->failWith = QStringLiteral("the audio output could not be opened");
    sounds->playRecordingCue(RecordingCueEvent::start);
    const QString line =
        QStringLiteral("asset cue failed: recording.start asset=sounds/sfx-with-fx.wav error=the audio output could not be opened");
    EXPECT_TRUE(soundLines().contains(line));
    // The console carries the same message as the debug log, with its tag in front.
    EXPECT_TRUE(console.hasLine(QStringLiteral("[sound] ") + line));
    EXPECT_TRUE(soundLines().filter(QStringLiteral("asset cue played")).isEmpty());
    // A cut left waiting here could later stop a newer cue that did play.
    EXPECT_EQ(clock->activeTimers(), 0);
}

TEST_F(SoundServiceTest, SystemSoundsUseTheThemesEventsAndLogTheirFailures) {
    auto sounds = service(AppPaths::assetBaseDir());
    sounds->playSuccess();
    sounds->playWarning();
    sounds->playBeep();
    // The warning and the beep share one theme event, so only their log lines tell them apart.
    EXPECT_EQ(system->played, (QStringList{"complete", "bell", "bell"}));
    system->failWith = QStringLiteral("Not available");
    sounds->playSuccess();
    sounds->playWarning();
    sounds->playBeep();
    // The first three requests succeed and leave one line each; the later three add a failure line
    // directly after their request.
    EXPECT_EQ(soundLines(), (QStringList{"playSuccess requested", "playWarning requested", "playBeep requested", "playSuccess requested",
                                         "playSuccess failed: Not available", "playWarning requested",
                                         "playWarning failed: Not available", "playBeep requested", "playBeep failed: Not available"}));
    // Theme sounds bypass the cue player, so they can neither be cut by it nor cancel a cue's cut.
    EXPECT_TRUE(journal->calls.isEmpty());
}

}  // namespace
