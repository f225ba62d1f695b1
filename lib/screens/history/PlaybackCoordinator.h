#pragma once

#include <QFuture>
#include <QObject>
#include <QPointer>

namespace varnel {

class AudioPlayerPort;

// Keeps at most one recording playing in the whole application: the player
// last asked to play is current, and the one before it is paused and put
// back to the start.
class PlaybackCoordinator : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    QFuture<void> play(AudioPlayerPort* player);
    void forget(AudioPlayerPort* player);
    AudioPlayerPort* current() const { return current_; }

private:
    QPointer<AudioPlayerPort> current_;
};

}  // namespace varnel
