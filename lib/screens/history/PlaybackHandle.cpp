/*
 * Drives one player for one path: the first toggle loads and plays through the coordinator, later
 * ones pause or play again. The first start is kept in starting_, which both a second toggle and
 * the disposal look at.
 */
#include "screens/history/PlaybackHandle.h"

#include "core/Async.h"
#include "core/startup/CoTask.h"
#include "platform/AudioPlayerPort.h"
#include "screens/history/PlaybackCoordinator.h"

namespace varnel {

namespace {

// The arguments are taken by value, so the coroutine owns the player and the coordinator while it
// is suspended.
CoTask loadAndPlay(std::shared_ptr<AudioPlayerPort> player, std::shared_ptr<PlaybackCoordinator> coordinator,
                   QString path, bool ownRecording) {
    co_await player->load(path, ownRecording);
    co_await coordinator->play(player.get());
}

CoTask disposeLater(std::shared_ptr<AudioPlayerPort> player, std::shared_ptr<PlaybackCoordinator> coordinator,
                    QFuture<void> starting) {
    coordinator->forget(player.get());
    // A load still running finishes first, so its copy is the one the disposal wipes.
    if (!starting.isFinished()) {
        try {
            co_await starting;
        } catch (...) {
        }
        // The awaited start ends with a play that makes this player current again, so it has to be
        // forgotten a second time.
        coordinator->forget(player.get());
    }
    co_await player->dispose();
}

}  // namespace

PlaybackHandle::PlaybackHandle(QString path, std::shared_ptr<AudioPlayerPort> player,
                               std::shared_ptr<PlaybackCoordinator> coordinator, bool ownRecording)
    : path_(std::move(path)), player_(std::move(player)), coordinator_(std::move(coordinator)), ownRecording_(ownRecording),
      starting_(readyFuture()) {
    connect(player_.get(), &AudioPlayerPort::stateChanged, this, &PlaybackHandle::stateChanged);
}

PlaybackHandle::~PlaybackHandle() = default;

PlaybackState PlaybackHandle::state() const { return player_->state(); }

QFuture<void> PlaybackHandle::toggle() {
    // starting_ begins as a finished future, so the first toggle gets past this test.
    if (!starting_.isFinished()) return starting_;
    if (player_->state().status == AudioPlaybackStatus::playing) return player_->pause();
    if (!loaded_) {
        loaded_ = true;
        starting_ = loadAndPlay(player_, coordinator_, path_, ownRecording_);
        return starting_;
    }
    return coordinator_->play(player_.get());
}

QFuture<void> PlaybackHandle::seek(qint64 positionMs) { return player_->seek(positionMs); }

QFuture<void> PlaybackHandle::dispose() {
    // State changes during the disposal no longer reach the views.
    disconnect(player_.get(), nullptr, this, nullptr);
    return disposeLater(player_, coordinator_, starting_);
}

}  // namespace varnel
