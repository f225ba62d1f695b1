/*
 * Hands playback from one player to the next as a coroutine: the old one is paused and rewound
 * before the new one becomes current and resumes.
 */
#include "screens/history/PlaybackCoordinator.h"

#include "core/startup/CoTask.h"
#include "platform/AudioPlayerPort.h"

#include <functional>

namespace varnel {

namespace {

CoTask switchTo(QPointer<PlaybackCoordinator> coordinator, QPointer<AudioPlayerPort> previous,
                QPointer<AudioPlayerPort> player, std::function<void(AudioPlayerPort*)> makeCurrent) {
    if (previous && previous != player) {
        co_await previous->pause();
        if (previous) co_await previous->seek(0);
    }
    // Either object may be destroyed during the awaits above, so the guarded pointers are tested
    // again before use.
    if (!coordinator || !player) co_return;
    makeCurrent(player);
    co_await player->resume();
}

}  // namespace

QFuture<void> PlaybackCoordinator::play(AudioPlayerPort* player) {
    QPointer<PlaybackCoordinator> self(this);
    return switchTo(self, current_, player, [self](AudioPlayerPort* p) {
        if (self) self->current_ = p;
    });
}

void PlaybackCoordinator::forget(AudioPlayerPort* player) {
    if (current_ == player) current_ = nullptr;
}

}  // namespace varnel
