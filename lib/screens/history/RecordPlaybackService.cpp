/*
 * Keeps a table of playback handles counted by users and keyed by the exact path string. Each
 * acquire needs one release with the same path, since the count alone decides when a handle is
 * disposed.
 */
#include "screens/history/RecordPlaybackService.h"

#include "core/Async.h"
#include "core/UncaughtErrors.h"
#include "platform/AudioPlayerPort.h"
#include "screens/history/PlaybackCoordinator.h"
#include "screens/history/PlaybackHandle.h"

namespace varnel {

RecordPlaybackService::RecordPlaybackService(PlayerFactory playerFactory, std::shared_ptr<PlaybackCoordinator> coordinator)
    : playerFactory_(std::move(playerFactory)), coordinator_(std::move(coordinator)) {}

RecordPlaybackService::~RecordPlaybackService() {
    for (auto& entry : entries_) UncaughtErrors::detach(entry.handle->dispose());
}

std::shared_ptr<PlaybackHandle> RecordPlaybackService::acquire(const QString& path, bool ownRecording) {
    auto it = entries_.find(path);
    if (it == entries_.end()) {
        // A new entry starts at 0 because the increment below counts its first user too.
        it = entries_.insert(path, Entry{std::make_shared<PlaybackHandle>(path, playerFactory_(), coordinator_, ownRecording), 0});
    }
    ++it->users;
    return it->handle;
}

QFuture<void> RecordPlaybackService::release(const QString& path) {
    auto it = entries_.find(path);
    if (it == entries_.end()) return readyFuture();
    if (--it->users > 0) return readyFuture();
    // Erasing destroys the entry, so the handle is copied out first. With the entry gone before
    // dispose runs, a new acquire cannot receive the handle being disposed.
    auto handle = it->handle;
    entries_.erase(it);
    return handle->dispose();
}

qint64 RecordPlaybackService::users(const QString& path) const {
    auto it = entries_.constFind(path);
    return it == entries_.constEnd() ? 0 : it->users;
}

}  // namespace varnel
