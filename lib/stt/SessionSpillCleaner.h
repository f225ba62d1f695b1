#pragma once

#include <QDateTime>
#include <QFuture>
#include <QString>

namespace varnel {

// Deletes the spill files of long dictation sessions that a crash or a kill
// left behind: regular files directly in the folder named "session-<id>.pcm"
// whose last change is more than a day old. Nothing else is touched (links,
// other names, files of a running session, or the audio kept for recovery,
// which lives under other names).
class SessionSpillCleaner {
public:
    static constexpr qint64 kMaxAgeSeconds = 86400;

    // In the background; yields the number of files deleted (0 without
    // folder). A file that cannot be read or deleted is skipped.
    static QFuture<int> cleanupStaleSessionSpills(const QString& folder);
    // The same, here and now, against the given time.
    static int cleanupNow(const QString& folder, const QDateTime& now = QDateTime::currentDateTimeUtc());
    static bool isSpillName(const QString& fileName);
};

}  // namespace varnel
