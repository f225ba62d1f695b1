#pragma once

#include <QByteArray>
#include <QString>

namespace varnel {

// Whole-file writes that never leave a half-written file behind, and the
// moving aside of a file that is damaged and must not be overwritten.
class AtomicFile {
public:
    // Writes bytes to path: a temporary file in the same folder, created with
    // `mode` from the start, written, fsynced, renamed over path, then the
    // folder is fsynced. The folder must exist. On failure path is untouched
    // and error (when given) says why.
    static bool write(const QString& path, const QByteArray& bytes, unsigned mode = 0600,
                      QString* error = nullptr);

    // Renames path to "<path>.damaged-<yyyyMMdd-HHmmss>" (with "-2", "-3"...
    // when that name is taken). Returns the new path, or an empty text on
    // failure (error says why).
    static QString moveAside(const QString& path, QString* error = nullptr);
};

}  // namespace varnel
