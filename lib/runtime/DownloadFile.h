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
    // Drops what a rejected body added: cuts the file back to size bytes, or
    // removes it when size is 0. Throws DownloadFileError.
    static void cutBack(const QString& path, qint64 size);

    // Room a download asks for beyond its own bytes: the file system must not
    // be left full by one file.
    static constexpr qint64 kFreeSpaceMarginBytes = 16 * 1024 * 1024;
    // Throws DownloadFileError "Недостаточно места на диске: ..." when the
    // file system of folder has less than bytes plus the margin free; a
    // folder whose file system cannot be asked passes.
    static void requireFreeSpace(const QString& folder, qint64 bytes);
    // The failure of a file that came out at another size than expected:
    // "Скачанный файл повреждён: <actual> < <expected>" (or " > ").
    static QString wrongSizeText(qint64 actual, qint64 expected);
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
