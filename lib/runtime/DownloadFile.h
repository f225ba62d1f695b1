#pragma once

#include "core/Errors.h"

#include <QFile>
#include <QFuture>
#include <QString>
#include <memory>

namespace varnel {

class CancelToken;

// A file error of a download (open, write, truncate, rename).
class DownloadFileError : public VarnelError {
public:
    using VarnelError::VarnelError;
};

// The partial file of a download and the file work around it. Appends run on
// the main loop (page-cache writes of one piece); flushing to disk and
// hashing run on the thread pool, so the loop never waits on them.
class DownloadFile {
public:
    // Opens for appending, or empties the file first; creates it. Throws
    // DownloadFileError.
    DownloadFile(const QString& path, bool truncate);
    ~DownloadFile();
    void append(const QByteArray& bytes);  // throws DownloadFileError
    void close();                          // flushes; idempotent

    // Size of a file, 0 when it does not exist.
    static qint64 sizeOf(const QString& path);
    static bool exists(const QString& path);
    // Empties the file (creating it) and flushes that to disk. Throws.
    static void truncate(const QString& path);
    // Removes a file; false (with error) when it existed and stays.
    static bool remove(const QString& path, QString* error = nullptr);
    // fsync, then the SHA-256 (64 lower-case hex digits), off the main loop.
    // Fails with FileReadError.
    static QFuture<QString> syncAndHash(const QString& path);
    // fsync only, off the main loop; a file that cannot be opened is left.
    static QFuture<void> sync(const QString& path);
    // A wait of ms on the main loop that a cancelled token ends at once.
    static QFuture<void> wait(int ms, std::shared_ptr<CancelToken> token);

private:
    QFile file_;
};

}  // namespace varnel
