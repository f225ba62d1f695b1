/*
 * Writes time-stamped, tagged lines to append-only files through stdio's buffer and flushes them a
 * little later. log() writes under mutex_ and then has scheduleFlush arm a one-shot timer, whose
 * timeout calls flush(). Writers with an open file are also listed in a process-wide registry, so
 * that flushAll can reach them at exit. Each opening function ends in openPath, which is where a
 * writer gets its file, its registry entry and its timer.
 */
#include "core/FileLogger.h"

#include "core/AppLog.h"
#include "core/AppPaths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QThread>
#include <QTimer>
#include <functional>
#include <set>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include <fcntl.h>
#include <unistd.h>

namespace varnel {

namespace {
// The registry of open loggers lives for the whole process and is never
// destroyed: loggers held by statics are destroyed at exit, and so is the
// exit handler's flush, in an order no function-local static would follow.
std::mutex& openLoggersMutex() {
    static auto* m = new std::mutex;
    return *m;
}
std::set<FileLogger*>& openLoggers() {
    static auto* s = new std::set<FileLogger*>;
    return *s;
}
std::function<QDateTime()>& clockFn() {
    static std::function<QDateTime()> fn;
    return fn;
}
QDateTime clockNow() {
    const auto& fn = clockFn();
    return fn ? fn() : QDateTime::currentDateTime();
}
QString two(int v) { return QStringLiteral("%1").arg(v, 2, 10, QLatin1Char('0')); }
void flushAllAtExit() { FileLogger::flushAll(); }
}  // namespace

// Only emptiness counts, so STT_DEBUG=0 also turns this on.
bool isSttDebugEnabled() { return !qgetenv("STT_DEBUG").isEmpty(); }

FileLogger::FileLogger() = default;

FileLogger::~FileLogger() {
    {
        // Leaving the registry comes first: a running flushAll holds this lock, so the destructor
        // waits here until that loop can no longer touch the writer.
        std::lock_guard<std::mutex> lock(openLoggersMutex());
        openLoggers().erase(this);
    }
    if (timer_) {
        // A worker's start may still be queued for the timer: it must not
        // reach this writer once it is gone.
        timer_->disconnect();
        timer_->stop();
        timer_->deleteLater();
        timer_ = nullptr;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    if (file_) {
        std::fflush(file_);
        std::fclose(file_);
        file_ = nullptr;
    }
}

// At 07:05:03.042 the tag "app-logger" gives "[07:05:03.042] [app-logger    ] ", with four spaces
// filling the tag to 14. Line breaks inside the message are kept, so continuation lines carry no
// time or tag.
QString FileLogger::formatLine(const QTime& t, const QString& tag, const QString& message) {
    QString line;
    line.reserve(message.size() + 32);
    line += u'[';
    line += two(t.hour()) + u':' + two(t.minute()) + u':' + two(t.second()) + u'.' +
            QStringLiteral("%1").arg(t.msec(), 3, 10, QLatin1Char('0'));
    line += QStringLiteral("] [");
    line += tag.leftJustified(14, u' ');
    line += QStringLiteral("] ");
    line += message;
    line += u'\n';
    return line;
}

QString FileLogger::fileStamp(const QDateTime& when) {
    const QDate d = when.date();
    const QTime t = when.time();
    return QString::number(d.year()) + u'-' + two(d.month()) + u'-' + two(d.day()) + u'_' +
           two(t.hour()) + u'-' + two(t.minute()) + u'-' + two(t.second());
}

void FileLogger::setClockForTesting(std::function<QDateTime()> clock) { clockFn() = std::move(clock); }

void FileLogger::log(const QString& tag, const QString& message) {
    try {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!file_) return;
        // The time is read under the lock, so lines stand in the file in the order their times
        // were taken.
        const QByteArray bytes = formatLine(clockNow().time(), tag, message).toUtf8();
        std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), file_);
        scheduleFlush();
    } catch (...) {
    }
}

void FileLogger::scheduleFlush() {
    // The first line after a flush arms the timer and later ones return here: lines at 0, 100 and
    // 400 ms share one flush at about 500 ms. Without a timer nothing is armed.
    if (flushPending_ || !timer_) return;
    flushPending_ = true;
    QTimer* timer = timer_;
    if (QThread::currentThread() == timer->thread()) {
        timer->start();
        return;
    }
    // A worker's line: the timer is started on its own thread. A writer
    // destroyed before that deletes the timer, and the call goes with it.
    QMetaObject::invokeMethod(timer, [timer] { timer->start(); }, Qt::QueuedConnection);
}

void FileLogger::flush() {
    std::lock_guard<std::mutex> lock(mutex_);
    flushPending_ = false;
    if (file_) std::fflush(file_);
}

bool FileLogger::isFlushScheduled() const {
    std::lock_guard<std::mutex> lock(mutex_);
    // The flag covers the time before a queued start has run; the timer can also still be running
    // after an explicit flush has cleared the flag.
    return flushPending_ || (timer_ && timer_->isActive());
}

void FileLogger::flushAll() {
    // Holding the registry lock keeps the listed pointers valid during the loop. Each flush takes
    // the writer's mutex_ inside it, so code holding mutex_ must not ask for the registry lock.
    std::lock_guard<std::mutex> lock(openLoggersMutex());
    for (FileLogger* l : openLoggers()) l->flush();
}

std::shared_ptr<FileLogger> FileLogger::openPath(const QString& path) {
    auto logger = std::make_shared<FileLogger>();
    const QByteArray p = QFile::encodeName(path);
    auto fail = [&logger, &path](int error) {
        logger->openError_ = QString::fromLocal8Bit(std::strerror(error));
        const QByteArray line = (QStringLiteral("[app-logger] ERROR cannot open log file ") + path + QStringLiteral(": ") +
                                 logger->openError_ + QStringLiteral(" — logging to the console only\n"))
                                    .toUtf8();
        std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stderr);
        std::fflush(stderr);
        return logger;
    };
    const int fd = ::open(p.constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) return fail(errno);
    std::FILE* f = ::fdopen(fd, "a");
    if (!f) {
        const int error = errno;
        ::close(fd);
        return fail(error);
    }
    logger->file_ = f;
    logger->path_ = path;
    {
        std::lock_guard<std::mutex> lock(openLoggersMutex());
        // The registry lock guards this flag too, so the exit handler is installed once per
        // process.
        static bool atExitInstalled = false;
        if (!atExitInstalled) {
            std::atexit(&flushAllAtExit);
            atExitInstalled = true;
        }
        openLoggers().insert(logger.get());
    }
    logger->createFlushTimer();
    return logger;
}

void FileLogger::createFlushTimer() {
    QCoreApplication* app = QCoreApplication::instance();
    // The timer fires through the application's event loop, so a writer opened on another thread
    // gets none; its lines stay in the stdio buffer until that fills, a flush comes or the file is
    // closed.
    if (!app || QThread::currentThread() != app->thread()) return;
    timer_ = new QTimer();
    timer_->setSingleShot(true);
    timer_->setInterval(500);
    // The slot captures this, which holds because the destructor disconnects the timer.
    QObject::connect(timer_, &QTimer::timeout, [this] { flush(); });
}

std::shared_ptr<FileLogger> FileLogger::openIn(const QString& folder, const QString& fileName,
                                               bool createFolderOwnerOnly) {
    if (!AppPaths::ensureDir(folder, createFolderOwnerOnly ? 0700 : 0755)) {
        throw std::runtime_error(("cannot create log folder " + folder).toStdString());
    }
    return openPath(QDir(folder).filePath(fileName));
}

std::shared_ptr<FileLogger> FileLogger::createAppLog() {
    const QString envDir = QString::fromLocal8Bit(qgetenv("STT_LOG_DIR"));
    const QString folder = envDir.isEmpty() ? AppPaths::logsDir() : envDir;
    auto logger = openIn(folder, fileStamp(clockNow()) + QStringLiteral("_app.log"), true);
    logger->log(QStringLiteral("app-logger"), QStringLiteral("=== App logging started ==="));
    logger->log(QStringLiteral("app-logger"), QStringLiteral("Log file: ") + logger->path());
    logger->log(QStringLiteral("app-logger"), QStringLiteral("PID: ") + QString::number(::getpid()));
    return logger;
}

std::shared_ptr<FileLogger> FileLogger::createDebugLog(bool enabled) {
    if (!enabled) return std::make_shared<FileLogger>();
    auto logger = openIn(AppPaths::logsDir(), QStringLiteral("debug_") + fileStamp(clockNow()) + QStringLiteral(".log"), true);
    logger->log(QStringLiteral("debug-logger"), QStringLiteral("=== Debug logging started ==="));
    logger->log(QStringLiteral("debug-logger"), QStringLiteral("Log file: ") + logger->path());
    return logger;
}

// The new function wraps the one set before and calls it first, so earlier output goes on as it
// was.
void FileLogger::hookDebugPrint() {
    if (!hasSink()) return;
    DebugPrintFn previous = AppLog::debugPrintFunction();
    // The weak pointer keeps the hook from extending the writer's life; once the writer is gone,
    // lines go only to the previous function. A writer held as a raw pointer must outlive the
    // hook, as nothing here takes it off.
    std::weak_ptr<FileLogger> weak = weak_from_this();
    FileLogger* raw = weak.expired() ? this : nullptr;  // a writer not owned by a shared_ptr
    AppLog::setDebugPrintFunction([previous, weak, raw](const QString& message) {
        if (previous) previous(message);
        if (message.isEmpty()) return;
        if (raw) {
            raw->log(QStringLiteral("debugPrint"), message);
        } else if (auto self = weak.lock()) {
            self->log(QStringLiteral("debugPrint"), message);
        }
    });
}

}  // namespace varnel
