#pragma once

#include "core/enums/Enums.h"

#include <QFuture>
#include <QObject>
#include <QString>

namespace varnel {

// One player of a local (possibly encrypted) recording. A new player is made
// for every request; its owner disposes of it.
class AudioPlayerPort : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    virtual QFuture<void> play(const QString& path) = 0;
    virtual void pause() = 0;
    virtual void stop() = 0;
    virtual void dispose() = 0;
    virtual AudioPlaybackStatus status() const = 0;
    virtual qint64 positionMs() const = 0;
    virtual qint64 durationMs() const = 0;
Q_SIGNALS:
    void stateChanged();
};

}  // namespace varnel
