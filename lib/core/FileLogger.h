#pragma once

#include <QDateTime>
#include <functional>
#include <QString>
#include <cstdio>
#include <memory>
#include <mutex>

class QTimer;

namespace varnel {

// One log file writer. Lines look like
//   [HH:MM:SS.mmm] [tag           ] message
// (the tag right-padded to 14 characters, a longer tag written whole).
// A writer without a sink accepts every call and writes nothing.
//
// Files are opened for append (created 0600 when missing) so an earlier run
// with the same file name is kept; the start lines separate runs. A written
// line reaches the file within 500 ms: the first line after a flush arms a
// single 500 ms flush on the main loop, so a writer with nothing new to
// write wakes nobody. Every exit path flushes too (flushAll).
class FileLogger : public std::enable_shared_from_this<FileLogger> {
public:
    FileLogger();  // no sink
    ~FileLogger();
    FileLogger(const FileLogger&) = delete;
    FileLogger& operator=(const FileLogger&) = delete;

    // Writes one line; swallows every failure.
    void log(const QString& tag, const QString& message);
    bool hasSink() const { return file_ != nullptr; }
    QString path() const { return path_; }
    // Why the file could not be opened (empty when it was, or none was asked for).
    QString openError() const { return openError_; }
    void flush();
    // True while written lines wait for the timed flush, or its timer runs.
    bool isFlushScheduled() const;

    // The app log: folder STT_LOG_DIR (when set and not empty) or the support
    // directory's logs folder; file "<yyyy-MM-dd_HH-mm-ss>_app.log".
    // Throws std::runtime_error when the folder cannot be created.
    static std::shared_ptr<FileLogger> createAppLog();
    // The STT debug log: only when enabled; always in the support directory's
    // logs folder; file "debug_<yyyy-MM-dd_HH-mm-ss>.log".
    static std::shared_ptr<FileLogger> createDebugLog(bool enabled);
    // Opens a writer on an explicit path (append, 0600). No start lines. A
    // file that cannot be opened gives a writer without a sink, its reason
    // in openError() and one line on standard error: logging goes on, on
    // the console only.
    static std::shared_ptr<FileLogger> openPath(const QString& path);

    // Hooks this writer onto the debug print function: every printed line
    // also lands here under the tag "debugPrint" (empty lines only on the
    // console). Does nothing without a sink.
    void hookDebugPrint();

    // Flushes every live writer (exit paths, signal handling).
    static void flushAll();

    // Formatting helpers, exposed for tests.
    static QString formatLine(const QTime& time, const QString& tag, const QString& message);
    static QString fileStamp(const QDateTime& when);  // "2026-12-16_07-05-03"
    // Overrides the clock used for file names and line times (tests).
    static void setClockForTesting(std::function<QDateTime()> clock);

private:
    static std::shared_ptr<FileLogger> openIn(const QString& folder, const QString& fileName,
                                              bool createFolderOwnerOnly);
    void createFlushTimer();
    // Called with mutex_ held, after a line went into the sink.
    void scheduleFlush();

    std::FILE* file_ = nullptr;
    QString path_;
    QString openError_;
    mutable std::mutex mutex_;
    QTimer* timer_ = nullptr;
    bool flushPending_ = false;  // lines written since the last flush
};

// True when STT_DEBUG is set to a non-empty value.
bool isSttDebugEnabled();

}  // namespace varnel
