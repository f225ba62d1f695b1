/*
 * Turns play into an unavailable status and stop into idle, emitting stateChanged for both;
 * dispose returns to idle without emitting the signal.
 */
#include "standins/StandinRecordingPlayer.h"

#include "core/Async.h"

namespace varnel {

QFuture<void> StandinRecordingPlayer::play(const QString&) {
    status_ = AudioPlaybackStatus::unavailable;
    Q_EMIT stateChanged();
    return readyFuture();
}

void StandinRecordingPlayer::stop() {
    status_ = AudioPlaybackStatus::idle;
    Q_EMIT stateChanged();
}

void StandinRecordingPlayer::dispose() { status_ = AudioPlaybackStatus::idle; }

}  // namespace varnel
