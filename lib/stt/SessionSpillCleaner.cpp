/*
 * Sweeps one folder for old spill files, either in the caller's thread or on Qt's thread pool.
 */
#include "stt/SessionSpillCleaner.h"

#include <QDir>
#include <QFile>
#include <QtConcurrent/QtConcurrent>
#include <sys/stat.h>

namespace varnel {

using namespace Qt::StringLiterals;

bool SessionSpillCleaner::isSpillName(const QString& fileName) {
    // The prefix and suffix take 8 + 4 = 12 characters, so "session-.pcm", which has no id, fails.
    return fileName.startsWith(u"session-"_s) && fileName.endsWith(u".pcm"_s) && fileName.size() > 12;
}

int SessionSpillCleaner::cleanupNow(const QString& folder, const QDateTime& now) {
    QDir dir(folder);
    if (!dir.exists()) return 0;
    const qint64 cutoff = now.toSecsSinceEpoch() - kMaxAgeSeconds;
    int removed = 0;
    const QStringList names = dir.entryList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QString& name : names) {
        if (!isSpillName(name)) continue;
        const QByteArray path = QFile::encodeName(dir.filePath(name));
        struct stat st{};
        // lstat examines a link itself, not its target, so links fail the regular-file test.
        if (::lstat(path.constData(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        // A file exactly 86400 s old stays.
        if (qint64(st.st_mtime) >= cutoff) continue;
        if (::unlink(path.constData()) == 0) ++removed;
    }
    return removed;
}

QFuture<int> SessionSpillCleaner::cleanupStaleSessionSpills(const QString& folder) {
    // The folder is captured by value because the task can outlive the caller's string.
    return QtConcurrent::run([folder] { return cleanupNow(folder); });
}

}  // namespace varnel
