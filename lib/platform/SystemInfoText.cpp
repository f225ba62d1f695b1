/*
 * Reads a byte count from text as megabytes, and climbs from a path to an existing folder.
 */
#include "platform/SystemInfoText.h"

#include <QDir>
#include <QFileInfo>

namespace varnel {

std::optional<qint64> bytesTextToMegabytes(const QString& text) {
    bool ok = false;
    const qint64 bytes = text.trimmed().toLongLong(&ok);
    if (!ok || bytes <= 0) return std::nullopt;
    // Division rounds down: 1048575 bytes give 0, which is still a value, not none.
    return bytes / 1048576;
}

QString nearestExistingFolder(const QString& path) {
    QString folder = QDir::cleanPath(QDir(path).absolutePath());
    while (!QFileInfo(folder).isDir() && folder != u'/') {
        const QString parent = QFileInfo(folder).path();
        if (parent == folder) break;
        folder = parent;
    }
    return folder;
}

}  // namespace varnel
