#pragma once

#include <QFuture>
#include <QHash>
#include <QString>

#include <functional>
#include <memory>

namespace varnel {

class AudioPlayerPort;
class PlaybackCoordinator;
class PlaybackHandle;

// Hands out one PlaybackHandle per file path, shared by every view of the
// same record, and counts its users; the last release disposes it, and a
// later acquire of the path starts afresh.
class RecordPlaybackService {
public:
    using PlayerFactory = std::function<std::shared_ptr<AudioPlayerPort>()>;

    RecordPlaybackService(PlayerFactory playerFactory, std::shared_ptr<PlaybackCoordinator> coordinator);
    ~RecordPlaybackService();

    // A second caller of a path gets the same handle, whatever ownRecording it passes.
    std::shared_ptr<PlaybackHandle> acquire(const QString& path, bool ownRecording);
    // The disposal of the handle when its last user went (a finished future otherwise).
    QFuture<void> release(const QString& path);

    std::shared_ptr<PlaybackCoordinator> coordinator() const { return coordinator_; }
    qint64 users(const QString& path) const;

private:
    struct Entry {
        std::shared_ptr<PlaybackHandle> handle;
        qint64 users = 0;
    };
    PlayerFactory playerFactory_;
    std::shared_ptr<PlaybackCoordinator> coordinator_;
    QHash<QString, Entry> entries_;
};

}  // namespace varnel
