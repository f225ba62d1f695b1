#pragma once

#include "storage/security/SecurityTestSupport.h"

#include "core/Async.h"
#include "platform/linux/LinuxPaths.h"
#include "storage/HistoryRepo.h"
#include "storage/TermRepo.h"
#include "storage/security/EncryptionService.h"
#include "storage/security/SecurityAuditLog.h"

#include <QDir>
#include <QProcess>

#include <gtest/gtest.h>

namespace varnel::test {

// Runs the sqlite3 shell on a database file with a script on its standard
// input; gives its standard output. A failure of the shell fails the test.
inline QString sqliteShell(const QString& dbPath, const QString& script) {
    QProcess p;
    p.start(QStringLiteral("sqlite3"), {QStringLiteral("-batch"), QStringLiteral("-bail"), dbPath});
    if (!p.waitForStarted(10000)) {
        ADD_FAILURE() << "the sqlite3 shell is missing (scripts/setup installs it)";
        return QString();
    }
    p.write(script.toUtf8());
    p.closeWriteChannel();
    p.waitForFinished(60000);
    const QString err = QString::fromUtf8(p.readAllStandardError());
    EXPECT_EQ(p.exitCode(), 0) << err.toStdString();
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

// A sandboxed user with the real keyring, audit log, encryption service and
// both repositories over <data>/transcriptions.db.
class HistoryFixture : public ::testing::Test {
protected:
    void SetUp() override {
        QDir().mkpath(AppPaths::dataDir());
        paths = std::make_shared<LinuxPaths>();
        audit = std::make_shared<SecurityAuditLog>();
        keyring = std::make_shared<SwitchableKeyring>();
        encryption = std::make_shared<EncryptionService>(keyring, audit);
        repo = std::make_shared<HistoryRepo>(paths);
        repo->setAuditLog(audit);
        terms = std::make_shared<TermRepo>(paths);
        terms->setAuditLog(audit);
    }
    QString dbPath() const { return paths->appDataDir() + QStringLiteral("/transcriptions.db"); }
    // Loads the machine key and attaches the service to both repositories.
    void loadKey() {
        awaitFuture(encryption->init());
        repo->setEncryption(encryption);
        terms->setEncryption(encryption);
    }
    QString sql(const QString& script) { return sqliteShell(dbPath(), script); }

    static TranscriptionRecord record(const QString& text, const LocalDateTime& at = LocalDateTime::now()) {
        TranscriptionRecord r;
        r.text = text;
        r.createdAt = at;
        r.durationSeconds = 3;
        return r;
    }
    // Local time n seconds before now.
    static LocalDateTime secondsAgo(qint64 n) { return LocalDateTime::now().addMicros(-n * 1000000LL); }

    UserDirsSandbox sandbox;
    std::shared_ptr<LinuxPaths> paths;
    std::shared_ptr<SecurityAuditLog> audit;
    std::shared_ptr<SwitchableKeyring> keyring;
    std::shared_ptr<EncryptionService> encryption;
    std::shared_ptr<HistoryRepo> repo;
    std::shared_ptr<TermRepo> terms;
};

}  // namespace varnel::test
