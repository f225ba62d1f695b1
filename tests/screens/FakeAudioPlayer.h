/*
 * Plays no sound: a call is written to the journal and, where it changes playback, moves one
 * stored state that goes out to listeners through a single publishing step. A load either
 * completes inside the call or stays open on a promise until the test finishes it. The hold flag
 * therefore has to be set before the load, and the status guards keep an unavailable player
 * unavailable.
 */
#pragma once

// A journalling audio player for the playback tests: every call is noted in
// order ("load /a own", "resume", "pause", "seek 0", "dispose"), loads finish
// when the test says so (or at once), and the test drives its state.
#include "core/Async.h"
#include "platform/AudioPlayerPort.h"

#include <QPromise>
#include <QStringList>

#include <memory>

namespace varnel::test {

class FakeAudioPlayer : public AudioPlayerPort {
public:
    QFuture<void> load(const QString& path, bool ownRecording) override {
        calls << QStringLiteral("load ") + path + (ownRecording ? QStringLiteral(" own") : QString());
        if (!holdLoads) {
            publish(PlaybackState{AudioPlaybackStatus::ready, 0, durationAfterLoad});
            return readyFuture();
        }
        pendingLoad = std::make_shared<QPromise<void>>();
        pendingLoad->start();
        publish(state_.copyWith(AudioPlaybackStatus::loading));
        return pendingLoad->future();
    }
    // Needs a load that was held, since otherwise there is no promise to finish. The ready state
    // goes out before the promise ends, so code continuing on the future already finds it.
    void finishLoad() {
        publish(PlaybackState{AudioPlaybackStatus::ready, 0, durationAfterLoad});
        pendingLoad->finish();
    }
    QFuture<void> resume() override {
        calls << QStringLiteral("resume");
        if (state_.status != AudioPlaybackStatus::unavailable) publish(state_.copyWith(AudioPlaybackStatus::playing));
        return readyFuture();
    }
    QFuture<void> pause() override {
        calls << QStringLiteral("pause");
        if (state_.status != AudioPlaybackStatus::unavailable) publish(state_.copyWith(AudioPlaybackStatus::paused));
        return readyFuture();
    }
    QFuture<void> seek(qint64 positionMs) override {
        calls << QStringLiteral("seek ") + QString::number(positionMs);
        if (state_.status != AudioPlaybackStatus::unavailable) publish(state_.copyWith(std::nullopt, positionMs));
        return readyFuture();
    }
    QFuture<void> dispose() override {
        calls << QStringLiteral("dispose");
        disposed = true;
        return readyFuture();
    }
    PlaybackState state() const override { return state_; }
    bool isDisposed() const override { return disposed; }

    // The state is stored even after disposal; only the signal is withheld then.
    void publish(const PlaybackState& state) {
        state_ = state;
        if (!disposed) Q_EMIT stateChanged(state_);
    }

    QStringList calls;
    bool holdLoads = false;
    bool disposed = false;
    qint64 durationAfterLoad = 10000;
    std::shared_ptr<QPromise<void>> pendingLoad;

private:
    PlaybackState state_;
};

}  // namespace varnel::test
