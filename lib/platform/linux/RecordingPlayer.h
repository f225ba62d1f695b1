#pragma once

#include "core/startup/CoTask.h"
#include "platform/AudioPlayerPort.h"

#include <QByteArray>
#include <QFuture>
#include <QList>
#include <QMetaObject>

#include <functional>
#include <optional>

class QAudioOutput;
class QMediaPlayer;

namespace varnel {

// What the player needs of the data key: whether one is loaded, and the
// opening of a sealed recording (none when it cannot be opened).
struct RecordingCipher {
    std::function<bool()> hasKey;
    std::function<QFuture<std::optional<QByteArray>>(const QByteArray&)> decryptBytes;
};

// Plays one local audio file through the toolkit's media player. A sealed
// own recording is opened into a plain copy "playback_<µs>.wav" (0600) in a
// private folder (playbackFolder()), which is wiped at the next load and at
// disposal, so it never outlives its player; a copy a crash left behind is
// wiped at the next start (wipeStaleCopies). Lines begin
// "[FIX:playback-unavailable-logging] ".
class RecordingPlayer : public AudioPlayerPort {
    Q_OBJECT
public:
    explicit RecordingPlayer(RecordingCipher cipher, QObject* parent = nullptr);
    ~RecordingPlayer() override;

    QFuture<void> load(const QString& path, bool ownRecording) override;
    QFuture<void> resume() override;
    QFuture<void> pause() override;
    QFuture<void> seek(qint64 positionMs) override;
    QFuture<void> dispose() override;
    PlaybackState state() const override { return state_; }
    bool isDisposed() const override { return closed_; }

    // The plain copy this player made, or an empty text.
    QString playbackFilePath() const { return playbackFilePath_; }

    // "$XDG_RUNTIME_DIR/varnel/playback" (tmpfs, the user's own), else the
    // cache folder's "playback"; not created here.
    static QString playbackFolder();
    // Wipes every "playback_*.wav" in playbackFolder(); the number wiped.
    static QFuture<int> wipeStaleCopies();

private:
    CoTask runLoad(QString path, bool ownRecording);
    CoTask runDispose();
    CoResult<QString> resolvePlayablePath(QString path);
    QFuture<void> wipePlaybackFile();
    void onPlayerError(const QString& error);
    void setState(const PlaybackState& state);
    void releasePlayer();

    RecordingCipher cipher_;
    QMediaPlayer* player_ = nullptr;
    QAudioOutput* output_ = nullptr;
    QList<QMetaObject::Connection> listeners_;
    PlaybackState state_;
    QString playbackFilePath_;
    bool released_ = false;
    bool closed_ = false;
};

}  // namespace varnel
