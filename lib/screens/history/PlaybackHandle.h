#pragma once

#include "platform/PlaybackState.h"

#include <QFuture>
#include <QObject>
#include <QString>

#include <memory>

namespace varnel {

class AudioPlayerPort;
class PlaybackCoordinator;

// The playing state of one file path, shared by every view that shows it:
// its player, whether the file was loaded (at the first play, never again)
// and whether it is the record's own recording.
class PlaybackHandle : public QObject {
    Q_OBJECT
public:
    PlaybackHandle(QString path, std::shared_ptr<AudioPlayerPort> player, std::shared_ptr<PlaybackCoordinator> coordinator,
                   bool ownRecording);
    ~PlaybackHandle() override;

    const QString& path() const { return path_; }
    bool ownRecording() const { return ownRecording_; }
    bool loaded() const { return loaded_; }
    PlaybackState state() const;
    AudioPlayerPort* player() const { return player_.get(); }

    // Pauses while playing; otherwise loads the file the first time and
    // plays. A toggle while the first load still runs joins it: the file
    // plays once and is never loaded again.
    QFuture<void> toggle();
    QFuture<void> seek(qint64 positionMs);
    QFuture<void> dispose();

Q_SIGNALS:
    void stateChanged(const varnel::PlaybackState& state);

private:
    QString path_;
    std::shared_ptr<AudioPlayerPort> player_;
    std::shared_ptr<PlaybackCoordinator> coordinator_;
    bool ownRecording_;
    bool loaded_ = false;
    QFuture<void> starting_;  // the first load and its play, while it runs
};

}  // namespace varnel
