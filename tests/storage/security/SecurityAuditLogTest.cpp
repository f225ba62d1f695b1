/*
 * Tests the audit log against real files: the form and order of its JSON lines, its local
 * timestamps, the removal of old daily files, and what happens when a write fails. Each test logs
 * events and then looks at the outcome on disk, as raw text, as parsed events or as files that
 * exist or are gone. Several tests read the file right after a log() whose future they drop, so
 * they count on the line being on disk when log() returns. One test injects its own clock to cross
 * midnight.
 */
#include "storage/security/SecurityTestSupport.h"
#include "support/LogCapture.h"

#include <QDateTime>
#include <QRegularExpression>
#include <gtest/gtest.h>

using namespace varnel;
using namespace varnel::test;

namespace {

using Clock = std::chrono::system_clock;

// QDateTime stops at milliseconds, so the microseconds of a test time are added separately.
Clock::time_point at(const QDateTime& local, int extraMicros = 0) {
    return Clock::time_point(std::chrono::milliseconds(local.toMSecsSinceEpoch()) + std::chrono::microseconds(extraMicros));
}

class SecurityAuditLogTest : public ::testing::Test {
protected:
    // Being a fixture member, it is set up before a test body creates its log and is torn down
    // after that log is gone.
    UserDirsSandbox sandbox;
};

TEST_F(SecurityAuditLogTest, EventsAreJsonLinesInCallOrder) {
    SecurityAuditLog audit;
    for (int i = 0; i < 10; ++i) {
        audit.log(AuditEventType::custom, AuditSeverity::info, OrderedJson{{"event", "termAdd"}, {"id", i}, {"encrypted", true}});
    }
    audit.log(AuditEventType::historyDeleteAll, AuditSeverity::info, OrderedJson::object());
    // Only this last future is awaited; the line count below therefore also checks that the eleven
    // earlier events are on disk by then.
    awaitFuture(audit.log(AuditEventType::masterPasswordUnlock));

    const QString path = audit.fileForDate(QDate::currentDate());
    EXPECT_TRUE(path.endsWith(QStringLiteral("/logs/security_audit_") + QDate::currentDate().toString("yyyyMMdd") + ".log"));
    EXPECT_EQ(fileMode(path), 0600);
    const QStringList lines = readTextFile(path).split('\n');
    // Ten custom events, one historyDeleteAll and one unlock make 12 lines; the line feed after
    // the last one leaves an empty 13th part.
    ASSERT_EQ(lines.size(), 13);
    EXPECT_EQ(lines.last(), QString()) << "every line ends with a line feed";
    // The second group of three digits is optional because the real clock is used here, and whole
    // milliseconds are written without microseconds.
    static const QRegularExpression shape(
        R"re(^\{"ts":"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}(\d{3})?","type":"[a-zA-Z]+","severity":"(info|warning|critical)"(,"details":\{.*\})?\}$)re");
    for (int i = 0; i < 12; ++i) EXPECT_TRUE(shape.match(lines[i]).hasMatch()) << lines[i].toStdString();
    for (int i = 0; i < 10; ++i) {
        // Compared as text, not as parsed JSON, so that the order of the keys and the unquoted
        // number and boolean are checked too.
        EXPECT_TRUE(lines[i].endsWith(QStringLiteral(R"("details":{"event":"termAdd","id":%1,"encrypted":true}})").arg(i)))
            << lines[i].toStdString();
    }
    EXPECT_TRUE(lines[10].endsWith(R"("type":"historyDeleteAll","severity":"info"})")) << "empty details are left out";
    EXPECT_TRUE(lines[11].endsWith(R"("type":"masterPasswordUnlock","severity":"info"})"));
}

TEST_F(SecurityAuditLogTest, TimestampIsLocalWithMillisecondsAndOptionalMicroseconds) {
    const QDateTime local(QDate(2026, 3, 4), QTime(7, 5, 3, 120));
    EXPECT_EQ(SecurityAuditLog::timestampText(at(local)), QStringLiteral("2026-03-04T07:05:03.120"));
    // 120 ms and 45 µs become .120045: the microseconds are padded to three digits.
    EXPECT_EQ(SecurityAuditLog::timestampText(at(local, 45)), QStringLiteral("2026-03-04T07:05:03.120045"));

    Clock::time_point now = at(QDateTime(QDate(2026, 3, 4), QTime(23, 59, 59, 999)));
    // The clock is captured by reference, so assigning to now moves the log in time without a new
    // object.
    SecurityAuditLog audit(QString(), [&now] { return now; });
    audit.log(AuditEventType::encryptionInit, AuditSeverity::info, OrderedJson{{"keySource", "file→keyring(migrated)"}});
    // Two milliseconds later, but on the next day: the event must go to another file.
    now = at(QDateTime(QDate(2026, 3, 5), QTime(0, 0, 0, 1)));
    audit.log(AuditEventType::masterPasswordUnlockFailed, AuditSeverity::warning, OrderedJson{{"attempt", 2}});
    const auto day1 = auditEvents(audit, QDate(2026, 3, 4));
    const auto day2 = auditEvents(audit, QDate(2026, 3, 5));
    ASSERT_EQ(day1.size(), 1u);
    ASSERT_EQ(day2.size(), 1u);
    EXPECT_EQ(day1[0]["ts"], "2026-03-04T23:59:59.999");
    EXPECT_EQ(day1[0]["details"]["keySource"], "file→keyring(migrated)");
    EXPECT_EQ(day2[0]["severity"], "warning");
}

TEST_F(SecurityAuditLogTest, RetentionDeletesOnlyFilesOlderThanTheLimit) {
    SecurityAuditLog audit;
    const QDate today = QDate::currentDate();
    // The first file is inside the age limit. The others are old or undatable but miss the name
    // pattern: four digits, letters instead of digits, another prefix, another extension.
    const QStringList kept{audit.fileForDate(today.addDays(-89)), audit.logsDir() + "/security_audit_2024.log",
                           audit.logsDir() + "/security_audit_abcdefgh.log", audit.logsDir() + "/app_20200101.log",
                           audit.logsDir() + "/security_audit_20200101.txt"};
    // 91 days here and 89 above bracket the limit from both sides.
    const QString old = audit.fileForDate(today.addDays(-91));
    const QString ancient = audit.fileForDate(QDate(2019, 1, 2));
    for (const QString& f : kept + QStringList{old, ancient}) ASSERT_TRUE(writeFile(f, "{}\n"));
    ASSERT_TRUE(QDir().mkpath(audit.logsDir() + "/security_audit_20100101.log"));  // a folder, not a file

    LogCapture log;
    audit.log(AuditEventType::custom, AuditSeverity::info, OrderedJson{{"event", "x"}});
    EXPECT_FALSE(QFileInfo::exists(old));
    EXPECT_FALSE(QFileInfo::exists(ancient));
    for (const QString& f : kept) EXPECT_TRUE(QFileInfo::exists(f)) << f.toStdString();
    EXPECT_TRUE(QFileInfo(audit.logsDir() + "/security_audit_20100101.log").isDir());
    EXPECT_TRUE(log.has(QStringLiteral("[AuditLog] rotate: удалено 2 старых файлов")));

    // Only the first event of a day rotates.
    ASSERT_TRUE(writeFile(old, "{}\n"));
    // The same object has already rotated today, so the file put back survives until rotate() is
    // called directly, which returns the number of files it deleted.
    audit.log(AuditEventType::custom);
    EXPECT_TRUE(QFileInfo::exists(old));
    EXPECT_EQ(awaitFuture(audit.rotate()), 1);
}

TEST_F(SecurityAuditLogTest, AWriteThatFailsIsLoggedAndSwallowed) {
    // A plain file in the place of the parent folder makes creating the logs folder fail, whatever
    // rights the test runs with.
    const QString blocked = sandbox.path("not-a-folder");
    ASSERT_TRUE(writeFile(blocked, "file in the way"));
    SecurityAuditLog audit(blocked + "/logs");
    LogCapture log;
    EXPECT_NO_THROW(awaitFuture(audit.log(AuditEventType::historyDelete, AuditSeverity::info, OrderedJson{{"id", 1}})));
    EXPECT_TRUE(log.has(QStringLiteral("[security] [AuditLog] ошибка записи в аудит: ")));
    // Later events are still attempted.
    log.clear();
    audit.log(AuditEventType::historyDelete);
    EXPECT_EQ(log.count(QStringLiteral("ошибка записи в аудит")), 1);
}

}  // namespace
