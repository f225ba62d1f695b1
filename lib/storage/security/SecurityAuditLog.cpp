/*
 * Appends security events to one file per local day, each as a JSON object on its own line, and
 * deletes files past the retention period. log takes the time once from clock_, builds the line,
 * and passes it to append, which returns after the data is synced. When the day differs from
 * lastDay_, log also calls rotate. The work is done before the returned futures are handed out,
 * and failures go to the application log instead of the caller.
 */
#include "storage/security/SecurityAuditLog.h"

#include "core/AppLog.h"
#include "core/AppPaths.h"
#include "core/Async.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <unistd.h>

namespace varnel {

namespace {

const QString kAuditLogTag = QStringLiteral("security");

QDateTime localTime(std::chrono::system_clock::time_point when) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count();
    return QDateTime::fromMSecsSinceEpoch(ms);
}

// Reads errno, so it has to be called before ::close or another call can change it.
std::runtime_error systemError(const QString& what, const QString& path) {
    return std::runtime_error((what + QStringLiteral(" ") + path + QStringLiteral(": ") +
                               QString::fromLocal8Bit(std::strerror(errno)))
                                  .toStdString());
}

}  // namespace

// An empty clock falls back to the system clock; another one can be passed to control both the
// timestamps and the retention limit.
SecurityAuditLog::SecurityAuditLog(QString logsDir, Clock clock)
    : logsDir_(std::move(logsDir)), clock_(clock ? std::move(clock) : Clock([] { return std::chrono::system_clock::now(); })) {}

QString SecurityAuditLog::logsDir() const { return logsDir_.isEmpty() ? AppPaths::logsDir() : logsDir_; }

// rotate takes this name apart again, so the prefix, the eight digits and the suffix must match in
// both places.
QString SecurityAuditLog::fileForDate(const QDate& date) const {
    return logsDir() + QStringLiteral("/security_audit_") + date.toString(QStringLiteral("yyyyMMdd")) +
           QStringLiteral(".log");
}

QString SecurityAuditLog::timestampText(std::chrono::system_clock::time_point when) {
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(when.time_since_epoch()).count();
    QString text = localTime(when).toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"));
    // The microseconds beyond the milliseconds. Adding 1000 keeps times before the epoch in 0 to
    // 999: a remainder of -1 becomes 999.
    const int micros = static_cast<int>(((us % 1000) + 1000) % 1000);
    // Padded to three digits: 123 ms and 45 µs give ".123045", while a remainder of zero leaves
    // ".123".
    if (micros != 0) text += QStringLiteral("%1").arg(micros, 3, 10, QLatin1Char('0'));
    return text;
}

QFuture<void> SecurityAuditLog::log(AuditEventType type, AuditSeverity severity, const OrderedJson& details) {
    try {
        const auto now = clock_();
        const QDateTime local = localTime(now);
        OrderedJson event = OrderedJson::object();
        event["ts"] = toStd(timestampText(now));
        event["type"] = toStd(enumName(type));
        event["severity"] = toStd(enumName(severity));
        if (details.is_object() && !details.empty()) event["details"] = details;
        // The name uses the same local time as "ts", so an event near midnight lands in the file
        // of the day it shows.
        append(fileForDate(local.date()), event.dump() + "\n");
        const int day = local.date().day();
        // Reached only after a successful append, so a failed write leaves lastDay_ unchanged and
        // the rotation to a later event.
        if (day != lastDay_) {
            lastDay_ = day;
            rotate();
        }
    } catch (const std::exception& e) {
        AppLog::log(QStringLiteral("[AuditLog] ошибка записи в аудит: ") + QString::fromUtf8(e.what()), kAuditLogTag);
    } catch (...) {
        AppLog::log(QStringLiteral("[AuditLog] ошибка записи в аудит: unknown error"), kAuditLogTag);
    }
    return readyFuture();
}

void SecurityAuditLog::append(const QString& path, const std::string& line) {
    if (!AppPaths::ensureDir(QFileInfo(path).absolutePath(), 0700)) {
        throw std::runtime_error(("cannot create folder " + QFileInfo(path).absolutePath()).toStdString());
    }
    const QByteArray name = QFile::encodeName(path);
    // Created owner-only from the start; an existing file keeps its mode.
    const int fd = ::open(name.constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) throw systemError(QStringLiteral("open"), path);
    size_t done = 0;
    // write may take only part of the line: if 60 of 100 bytes go out, the next round sends the
    // remaining 40 from offset 60. An interrupted call is repeated without moving on.
    while (done < line.size()) {
        const ssize_t n = ::write(fd, line.data() + done, line.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            const auto err = systemError(QStringLiteral("write"), path);
            ::close(fd);
            throw err;
        }
        done += static_cast<size_t>(n);
    }
    // Without this, an event could still be lost in a power failure after log has returned.
    if (::fsync(fd) != 0) {
        const auto err = systemError(QStringLiteral("fsync"), path);
        ::close(fd);
        throw err;
    }
    ::close(fd);
}

QFuture<int> SecurityAuditLog::rotate() {
    int count = 0;
    try {
        const QDir dir(logsDir());
        if (!dir.exists()) return readyFuture(0);
        const QDateTime limit = localTime(clock_()).addDays(-kRetentionDays);
        const auto entries = dir.entryInfoList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
        for (const QFileInfo& info : entries) {
            const QString name = info.fileName();
            static const QString prefix = QStringLiteral("security_audit_");
            static const QString suffix = QStringLiteral(".log");
            // Only names of the exact form made by fileForDate go further. Other files in the
            // folder are left alone, as are names whose digits give no real date, such as month
            // 13.
            if (!name.startsWith(prefix) || !name.endsWith(suffix)) continue;
            if (name.size() != prefix.size() + 8 + suffix.size()) continue;
            const QString digits = name.mid(prefix.size(), 8);
            bool okY = false, okM = false, okD = false;
            const int y = digits.left(4).toInt(&okY);
            const int m = digits.mid(4, 2).toInt(&okM);
            const int d = digits.right(2).toInt(&okD);
            if (!okY || !okM || !okD) continue;
            const QDate date(y, m, d);
            if (!date.isValid()) continue;
            // Compares the start of the file's day with the current time of day: at noon, the file
            // from exactly kRetentionDays ago is deleted, since its midnight lies before the
            // limit.
            if (!(date.startOfDay() < limit)) continue;
            QFile file(info.absoluteFilePath());
            if (!file.remove()) {
                AppLog::log(QStringLiteral("[AuditLog] rotate: не удалось удалить ") + info.absoluteFilePath() +
                                QStringLiteral(": ") + file.errorString(),
                            kAuditLogTag);
                // One file that cannot be deleted does not stop the others, and it is not counted.
                continue;
            }
            ++count;
        }
    } catch (const std::exception& e) {
        AppLog::log(QStringLiteral("[AuditLog] rotate: ошибка ") + QString::fromUtf8(e.what()), kAuditLogTag);
    }
    if (count > 0) {
        AppLog::log(QStringLiteral("[AuditLog] rotate: удалено ") + QString::number(count) +
                        QStringLiteral(" старых файлов"),
                    kAuditLogTag);
    }
    return readyFuture(count);
}

}  // namespace varnel
