#pragma once

#include "platform/PlaybackState.h"

#include <QFuture>
#include <QObject>
#include <QString>

namespace varnel {

// One player of a local audio file: the application's own recording (which
// may be sealed) or the source file of a file transcription. A new player is
// made for every request; its owner disposes of it. Play, pause and seek do
// nothing once the player is unavailable.
class AudioPlayerPort : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    virtual QFuture<void> load(const QString& path, bool ownRecording) = 0;
    virtual QFuture<void> resume() = 0;
    virtual QFuture<void> pause() = 0;
    virtual QFuture<void> seek(qint64 positionMs) = 0;
    // Wipes any plain copy it made, releases the audio and ends the state stream.
    virtual QFuture<void> dispose() = 0;
    virtual PlaybackState state() const = 0;
    virtual bool isDisposed() const = 0;

Q_SIGNALS:
    // The state stream: every new state, until the player is disposed.
    void stateChanged(const varnel::PlaybackState& state);
};

}  // namespace varnel
