// Kept recordings played for real: RecordingPlayer over the toolkit's media
// player (ffmpeg backend) behind RecordPlaybackService, heard with parec on
// the PulseAudio fixture's output monitor.
#include "audio/CueListening.h"
#include "support/TestSupport.h"

#include "core/Async.h"
#include "platform/linux/FileKeyring.h"
#include "platform/linux/RecordingPlayer.h"
#include "screens/history/PlaybackCoordinator.h"
#include "screens/history/PlaybackHandle.h"
#include "screens/history/RecordPlayButton.h"
#include "screens/history/RecordPlayerBar.h"
#include "screens/history/RecordPlaybackService.h"
#include "storage/security/EncryptionService.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSlider>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

using namespace varnel;
using namespace varnel::test;

namespace {

// Plays recordings through the whole chain, from a file on disk to sound captured at the output,
// and watches which decrypted copies exist on the way. A test acquires a handle for a path,
// toggles it, waits for the state to change while events are pumped, and releases the path again.
// The copies are looked for by name in the playback folder or below a wider root, so one left in
// an unexpected place is found as well. The fixture gives every test its own home and runtime
// folder and a real encryption key.
QStringList playbackCopies(const QString& folder) {
    return QDir(folder).entryList({QStringLiteral("playback_*.wav")}, QDir::Files | QDir::Hidden);
}

// Every "playback_*.wav" below a folder.
QStringList copiesBelow(const QString& root) {
    QStringList found;
    // Hidden files are included, since a copy under a dot folder or with restricted visibility
    // must not escape the search.
    QDirIterator it(root, {QStringLiteral("playback_*.wav")}, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) found << it.next();
    return found;
}

// Builds the service with its real player and cipher. The tests need the PulseAudio fixture, sox
// and the ffmpeg media backend to be available.
class RecordingPlaybackTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure in SetUp makes googletest skip the test body, so nothing waits for sound
        // that cannot arrive.
        ASSERT_FALSE(qEnvironmentVariableIsEmpty("VARNEL_PULSE_OUT_SINK")) << "the PulseAudio fixture is not running";
        // Qt chooses its media backend when multimedia is first used, so this has to be set before
        // a player is created.
        env.set("QT_MEDIA_BACKEND", QStringLiteral("ffmpeg"));
        QDir().mkpath(sandbox.path(QStringLiteral("run")));
        // The XDG rules require a runtime folder that only its owner can enter, and mkpath alone
        // would leave the mode to the umask.
        QFile::setPermissions(sandbox.path(QStringLiteral("run")), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        env.set("XDG_RUNTIME_DIR", sandbox.path(QStringLiteral("run")));
        encryption = std::make_shared<EncryptionService>(std::make_shared<FileKeyring>(), nullptr);
        awaitFuture(encryption->init());
        // The key becomes available through init, so that future is awaited first; sealing a
        // recording depends on it.
        ASSERT_TRUE(encryption->hasKey());
        std::weak_ptr<EncryptionService> weak = encryption;
        // The service receives a factory and not a player, so players are made as they are needed.
        // The factory holds the encryption service weakly and does not prolong its life.
        service = std::make_unique<RecordPlaybackService>(
            [weak] {
                RecordingCipher cipher;
                // Once the encryption service is gone the lock is empty, and the cipher reports
                // that there is no key.
                cipher.hasKey = [weak] { return weak.lock() && weak.lock()->hasKey(); };
                cipher.decryptBytes = [weak](const QByteArray& b) { return weak.lock()->decryptBytes(b); };
                return std::make_shared<RecordingPlayer>(std::move(cipher));
            },
            std::make_shared<PlaybackCoordinator>());
    }

    // A 1 s 440 Hz sine at 48 kHz, mono, from sox.
    QByteArray sineWav() {
        const QString path = sandbox.path(QStringLiteral("sine.wav"));
        QProcess sox;
        sox.start(QStringLiteral("sox"), {QStringLiteral("-n"), QStringLiteral("-r"), QStringLiteral("48000"), QStringLiteral("-c"),
                                          QStringLiteral("1"), QStringLiteral("-b"), QStringLiteral("16"), path,
                                          QStringLiteral("synth"), QStringLiteral("1"), QStringLiteral("sine"),
                                          QStringLiteral("440"), QStringLiteral("vol"), QStringLiteral("0.5")});
        // The checks here are non-fatal because a fatal googletest assertion cannot be used in a
        // function that returns a value.
        EXPECT_TRUE(sox.waitForFinished(20000) && sox.exitCode() == 0) << "sox failed";
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::ReadOnly));
        return f.readAll();
    }

    // Plays through the handle and listens until the tone ended; the tones heard.
    std::vector<HeardTone> playAndListen(PlaybackHandle& handle, const std::function<void()>& whilePlaying = {}) {
        // The listener starts before playback, or the beginning of the tone would be lost and its
        // length measured too short.
        OutputListener ear;
        EXPECT_TRUE(ear.start());
        awaitFuture(handle.toggle());
        EXPECT_TRUE(pumpUntil([&] { return handle.state().status == AudioPlaybackStatus::playing; }, 10000));
        // Runs while the status is playing, the moment at which a decrypted copy is in use and can
        // be inspected.
        if (whilePlaying) whilePlaying();
        // The end of the audio puts the player back to ready at 0.
        EXPECT_TRUE(pumpUntil([&] { return handle.state().status == AudioPlaybackStatus::ready; }, 10000));
        // The condition is never true, so this simply pumps events for 400 ms and lets sound still
        // in the output buffers reach the listener.
        pumpUntil([] { return false; }, 400);
        // The candidates lie an octave below and above 440 Hz, so playback at half or double speed
        // would be heard as a different tone.
        return heardTones(ear.stop(), {220, 440, 880});
    }

    UserDirsSandbox sandbox;
    EnvGuard env;
    std::shared_ptr<EncryptionService> encryption;
    // Declared last and therefore destroyed first, while the encryption service and the sandbox
    // still exist.
    std::unique_ptr<RecordPlaybackService> service;
};

TEST_F(RecordingPlaybackTest, ASealedRecordingPlaysFromAPrivateCopyThatGoesWithItsLastUser) {
    const std::optional<QByteArray> sealed = awaitFuture(encryption->encryptBytes(sineWav()));
    ASSERT_TRUE(sealed);
    // A WAV file begins with RIFF, so this confirms that the file written below is not playable as
    // it stands.
    ASSERT_FALSE(sealed->startsWith("RIFF"));
    const QString recording = sandbox.path(QStringLiteral("rec_1.wav"));
    ASSERT_TRUE(writeFile(recording, *sealed));

    auto handle = service->acquire(recording, /*ownRecording=*/true);
    // A second request for the same path returns the same handle and counts as another user, which
    // is why two releases follow.
    auto second = service->acquire(recording, true);
    EXPECT_EQ(handle, second);
    const QString folder = RecordingPlayer::playbackFolder();
    EXPECT_EQ(folder, sandbox.path(QStringLiteral("run/varnel/playback")));
    EXPECT_TRUE(playbackCopies(folder).isEmpty()) << "nothing is decrypted before the first play";

    QStringList whileLoaded;
    // No real file mode is negative, so this value shows that no copy was seen.
    int copyMode = -1;
    const std::vector<HeardTone> tones = playAndListen(*handle, [&] {
        whileLoaded = playbackCopies(folder);
        if (!whileLoaded.isEmpty()) copyMode = fileMode(folder + QLatin1Char('/') + whileLoaded.first());
    });
    ASSERT_EQ(tones.size(), 1u) << toneSequence(tones).toStdString();
    EXPECT_EQ(tones[0].hz, 440);
    // The tone is 1 s long and the capture is allowed 0.2 s either way, so 0.8 to 1.2 s passes.
    EXPECT_NEAR(tones[0].endSeconds - tones[0].startSeconds, 1.0, 0.2);
    ASSERT_EQ(whileLoaded.size(), 1);
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^playback_\\d{16}\\.wav$")).match(whileLoaded.first()).hasMatch())
        << whileLoaded.first().toStdString();
    // The copy holds decrypted audio: its owner alone may read it, and the folder mode keeps
    // others from listing it.
    EXPECT_EQ(copyMode, 0600);
    EXPECT_EQ(fileMode(folder), 0700);
    // One second at 48000 samples per second gives 48000 samples, or 1000 ms.
    EXPECT_EQ(handle->state().durationMs, 1000);

    awaitFuture(service->release(recording));
    EXPECT_EQ(playbackCopies(folder).size(), 1) << "one user remains";
    // The last release disposes the player and removes the copy; its future is awaited so that the
    // folders are searched after the deletion.
    awaitFuture(service->release(recording));
    EXPECT_TRUE(handle->player()->isDisposed());
    EXPECT_TRUE(copiesBelow(sandbox.root()).isEmpty()) << copiesBelow(sandbox.root()).join(' ').toStdString();
    // The system's temporary folder is searched too, because a media library or helper could have
    // put a copy there.
    EXPECT_TRUE(copiesBelow(QDir::tempPath()).isEmpty()) << copiesBelow(QDir::tempPath()).join(' ').toStdString();
}

TEST_F(RecordingPlaybackTest, APlainOwnRecordingAndASourceFilePlayWithoutACopy) {
    const QString plain = sandbox.path(QStringLiteral("rec_plain.wav"));
    ASSERT_TRUE(writeFile(plain, sineWav()));
    // Both kinds play the same bytes. The own recording is plain WAV, so it needs no decryption,
    // and a source file is played where it lies.
    for (bool own : {true, false}) {
        SCOPED_TRACE(own ? "own recording" : "source file");
        auto handle = service->acquire(plain, own);
        QStringList whilePlaying;
        // The search covers the whole sandbox while the sound is playing, not just the playback
        // folder.
        const std::vector<HeardTone> tones =
            playAndListen(*handle, [&] { whilePlaying = copiesBelow(sandbox.root()); });
        ASSERT_EQ(tones.size(), 1u) << toneSequence(tones).toStdString();
        EXPECT_EQ(tones[0].hz, 440);
        EXPECT_TRUE(whilePlaying.isEmpty()) << whilePlaying.join(' ').toStdString();
        // Both rounds use one path, so without this release the second acquire could return the
        // first round's handle.
        awaitFuture(service->release(plain));
    }
}

TEST_F(RecordingPlaybackTest, AMissingOrUnopenableFileBecomesUnavailableAtTheFirstPlay) {
    const QString garbage = sandbox.path(QStringLiteral("rec_damaged.wav"));
    // These bytes are neither a WAV header nor something the encryption service sealed, so the own
    // recording can be neither played nor decrypted.
    ASSERT_TRUE(writeFile(garbage, QByteArray(4096, '\x5a')));
    struct Case {
        QString path;
        bool own;
    };
    for (const Case& c : {Case{sandbox.path(QStringLiteral("moved/source.mp3")), false}, Case{garbage, true}}) {
        SCOPED_TRACE(c.path.toStdString());
        // Acquiring does not look at the file, so even a path in a folder that does not exist
        // gives an idle handle.
        auto handle = service->acquire(c.path, c.own);
        EXPECT_EQ(handle->state().status, AudioPlaybackStatus::idle) << "not before the first play";
        awaitFuture(handle->toggle());
        EXPECT_TRUE(pumpUntil([&] { return handle->state().status == AudioPlaybackStatus::unavailable; }, 10000));
        // Compares the whole state, so position and duration must match the unavailable state too,
        // not just the status.
        EXPECT_EQ(handle->state(), PlaybackState::unavailable());
        // Play, pause and seek do nothing once unavailable.
        awaitFuture(handle->toggle());
        awaitFuture(handle->seek(500));
        EXPECT_EQ(handle->state(), PlaybackState::unavailable());
        awaitFuture(service->release(c.path));
    }
    // The failed decryption must not leave a partial copy behind.
    EXPECT_TRUE(copiesBelow(sandbox.root()).isEmpty());
}

TEST_F(RecordingPlaybackTest, AMovedSourceShowsTheErrorIconAtTheFirstPlayNotBefore) {
    // The fixture's unique_ptr stays the owner, so the deleter does nothing; a normal one would
    // delete the service twice. The bar is a local and goes before the service.
    std::shared_ptr<RecordPlaybackService> shared(service.get(), [](RecordPlaybackService*) {});
    RecordPlayerBar bar(sandbox.path(QStringLiteral("moved/interview.mp4")), /*compact=*/true, false, shared);
    EXPECT_EQ(bar.playButton()->status(), AudioPlaybackStatus::idle);
    EXPECT_TRUE(bar.playButton()->toolTip().isEmpty());
    // A real click takes the path a user takes, from the button through the bar to the service.
    QTest::mouseClick(bar.playButton(), Qt::LeftButton);
    ASSERT_TRUE(pumpUntil([&] { return bar.playButton()->status() == AudioPlaybackStatus::unavailable; }, 10000));
    EXPECT_EQ(bar.playButton()->toolTip(), QStringLiteral("Original file unavailable — it was moved or deleted"));
    EXPECT_FALSE(bar.slider()->isEnabled());
}

TEST_F(RecordingPlaybackTest, CopiesAKilledRunLeftAreWipedAtTheNextStart) {
    const QString folder = RecordingPlayer::playbackFolder();
    ASSERT_TRUE(writeFile(folder + QStringLiteral("/playback_1734480000000000.wav"), QByteArray("RIFF plain audio")));
    ASSERT_TRUE(writeFile(folder + QStringLiteral("/playback_1734480000000001.wav"), QByteArray("RIFF more audio")));
    ASSERT_TRUE(writeFile(folder + QStringLiteral("/notes.txt"), QByteArray("kept")));
    // The result is the number of files removed: the two copies count, and the text file beside
    // them is neither counted nor touched.
    EXPECT_EQ(awaitFuture(RecordingPlayer::wipeStaleCopies()), 2);
    EXPECT_TRUE(playbackCopies(folder).isEmpty());
    EXPECT_TRUE(QFile::exists(folder + QStringLiteral("/notes.txt")));

    // Without a runtime folder the copies live in the cache folder.
    env.unset("XDG_RUNTIME_DIR");
    // The path is worked out again on each call, so the changed environment takes effect at once
    // and the folder stays inside the sandbox.
    EXPECT_TRUE(RecordingPlayer::playbackFolder().startsWith(sandbox.root()));
    EXPECT_TRUE(RecordingPlayer::playbackFolder().endsWith(QStringLiteral("/varnel/playback")));
}

}  // namespace
