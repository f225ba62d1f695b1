#pragma once

#include "core/Json.h"
#include "core/AppLog.h"
#include "core/enums/Enums.h"

#include <QDate>
#include <QFuture>
#include <QString>

#include <chrono>
#include <functional>

namespace varnel {

// The security audit log: one file of JSON lines a day,
// "<logs>/security_audit_<YYYYMMDD>.log" (local date), each line
//   {"ts":"YYYY-MM-DDTHH:MM:SS.mmm[uuu]","type":...,"severity":...[,"details":{...}]}
// Files are created owner-only (0600), appended to and flushed to disk, and
// deleted after 90 days. Writing never fails its caller; lines of one
// instance keep the order of the calls. Log lines begin "[AuditLog] " (tag
// "security").
class SecurityAuditLog {
public:
    using Clock = std::function<std::chrono::system_clock::time_point()>;

    // logsDir defaults to AppPaths::logsDir() (read on each call); clock to
    // the system clock.
    explicit SecurityAuditLog(QString logsDir = QString(), Clock clock = Clock());

    // Appends one event; details are written when given and not empty. The
    // future is finished on return (the line is on disk, or the failure was
    // logged). The first event of a run and the first of a new day start a
    // clean-up of old files.
    QFuture<void> log(AuditEventType type, AuditSeverity severity = AuditSeverity::info,
                      const OrderedJson& details = OrderedJson());
    // Deletes audit files dated more than 90 days before now; gives the count.
    QFuture<int> rotate();

    QString logsDir() const;
    QString fileForDate(const QDate& date) const;

    static constexpr int kRetentionDays = 90;
    // "YYYY-MM-DDTHH:MM:SS.mmm", three more digits when the microseconds are
    // not zero; local time.
    static QString timestampText(std::chrono::system_clock::time_point when);

private:
    void append(const QString& path, const std::string& line);

    QString logsDir_;
    Clock clock_;
    int lastDay_ = -1;
};

// A line of the app log under the "security" tag.
inline void logSecurity(const QString& message) { AppLog::log(message, QStringLiteral("security")); }

}  // namespace varnel
