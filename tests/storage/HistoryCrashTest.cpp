#include "storage/HistoryTestSupport.h"
#include "support/LogCapture.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QThread>

using namespace varnel;
using namespace varnel::test;

namespace {

// Kills the real child process (history_crash_child) with SIGKILL at random
// points and checks what the database holds afterwards. The seed is printed
// so a failing run can be repeated.
class HistoryCrashTest : public HistoryFixture {
protected:
    void SetUp() override {
        HistoryFixture::SetUp();
        const quint32 seed = QRandomGenerator::system()->generate();
        std::cout << "crash test seed " << seed << std::endl;
        random.seed(seed);
        ASSERT_TRUE(QFileInfo::exists(buildPath(VARNEL_CRASH_CHILD))) << "the child program is not built";
    }

    // Starts the child; gives it input; waits for a line starting with
    // `waitFor` (when given), then a random pause in [minMs, maxMs]; then
    // SIGKILL. Returns everything it printed.
    QStringList runAndKill(const QString& mode, int minMs, int maxMs, const QString& waitFor = QString(), const QByteArray& input = {},
                           const QStringList& extraArgs = {}) {
        QProcess child;
        child.setProcessChannelMode(QProcess::SeparateChannels);
        child.start(buildPath(VARNEL_CRASH_CHILD), QStringList{mode} + extraArgs);
        EXPECT_TRUE(child.waitForStarted(10000));
        if (!input.isEmpty()) child.write(input);
        QByteArray out;
        if (!waitFor.isEmpty()) {
            QElapsedTimer clock;
            clock.start();
            while (!QString::fromUtf8(out).contains(waitFor) && clock.elapsed() < 60000 && child.state() == QProcess::Running) {
                child.waitForReadyRead(50);
                out += child.readAllStandardOutput();
            }
            EXPECT_TRUE(QString::fromUtf8(out).contains(waitFor)) << child.readAllStandardError().toStdString();
        }
        QThread::msleep(static_cast<unsigned long>(random.bounded(minMs, maxMs + 1)));
        child.kill();  // SIGKILL
        child.waitForFinished(10000);
        out += child.readAllStandardOutput();
        const QString err = QString::fromUtf8(child.readAllStandardError());
        EXPECT_FALSE(err.contains(QStringLiteral("history_crash_child:"))) << err.toStdString();
        return QString::fromUtf8(out).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }
    QString integrity() { return sql(QStringLiteral("PRAGMA integrity_check;")); }
    // The child stopped inside the step's transaction when it was killed: it
    // said so, never finished, and left the transaction's hot journal behind.
    void expectKilledInside(const QStringList& lines, const QString& finishedLine, int round) {
        EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const QString& l) { return l.startsWith(QStringLiteral("inside ")); }))
            << "round " << round << ": the kill did not land inside the step: " << lines.join(QLatin1Char('|')).toStdString();
        EXPECT_FALSE(std::any_of(lines.begin(), lines.end(), [&](const QString& l) { return l.startsWith(finishedLine); }))
            << "round " << round << ": the step finished before the kill";
        EXPECT_GT(QFileInfo(dbPath() + QStringLiteral("-journal")).size(), 0) << "round " << round << ": no open transaction was cut";
    }

    QRandomGenerator random;
};

TEST_F(HistoryCrashTest, AKilledWriterLosesNoCompletedInsert) {
    loadKey();  // the machine key the child finds in the keyring
    QSet<qint64> printed;
    for (int run = 0; run < 25; ++run) {
        // Killed while it inserts: a child still starting (a sanitized
        // one under load takes more than the window) would complete none.
        for (const QString& line : runAndKill(QStringLiteral("insert"), 40, 600, QStringLiteral("opened"))) {
            if (line.startsWith(QStringLiteral("id "))) printed.insert(line.mid(3).toLongLong());
        }
        ASSERT_EQ(integrity(), QStringLiteral("ok")) << "after run " << run;
    }
    ASSERT_GT(printed.size(), 0) << "no child got to complete an insert";
    auto reader = std::make_shared<HistoryRepo>(paths);
    reader->setEncryption(encryption);
    const auto records = awaitFuture(reader->all(), 120000);
    QSet<qint64> stored;
    for (const auto& r : records) {
        stored.insert(*r.id);
        EXPECT_TRUE(r.text.startsWith(QStringLiteral("Продиктованный текст номер"))) << "row " << *r.id << " did not decrypt";
        EXPECT_TRUE(r.processedText && r.processedText->startsWith(QStringLiteral("Обработанный текст")));
    }
    for (qint64 id : printed) EXPECT_TRUE(stored.contains(id)) << "printed id " << id << " was lost";
    EXPECT_EQ(sql(QStringLiteral("SELECT COUNT(*) FROM transcriptions WHERE encrypted <> 1;")), QStringLiteral("0"));
}

TEST_F(HistoryCrashTest, AKilledReEncryptionLeavesOneKeyForAllRows) {
    loadKey();
    const QByteArray machineKey = encryption->requireKey();
    // Each round stops the transaction after another of these rows.
    constexpr int kRows = 300;
    for (int i = 0; i < kRows; ++i) {
        TranscriptionRecord r = record(QStringLiteral("строка %1").arg(i));
        r.processedText = QStringLiteral("обработано %1").arg(i);
        awaitFuture(repo->insert(r));
    }
    QByteArray current = machineKey;
    for (int run = 0; run < 12; ++run) {
        QByteArray next(32, '\0');
        for (auto& b : next) b = static_cast<char>(random.bounded(256));
        // Stopped after a different row each round, the last one included.
        const int holdAt = run == 0 ? kRows : static_cast<int>(random.bounded(1, kRows + 1));
        const QStringList lines = runAndKill(QStringLiteral("reencrypt"), 0, 0, QStringLiteral("inside"),
                                             current.toHex() + ' ' + next.toHex() + '\n', {QString::number(holdAt)});
        expectKilledInside(lines, QStringLiteral("done"), run);
        ASSERT_EQ(integrity(), QStringLiteral("ok"));
        // Every row opens under one of the two keys, all under the same one.
        const QStringList stored = sql(QStringLiteral("SELECT text FROM transcriptions ORDER BY id;")).split(QLatin1Char('\n'));
        ASSERT_EQ(stored.size(), kRows);
        int underCurrent = 0;
        int underNext = 0;
        for (const QString& s : stored) {
            underCurrent += awaitFuture(encryption->decryptWithKey(s, current)).has_value();
            underNext += awaitFuture(encryption->decryptWithKey(s, next)).has_value();
        }
        EXPECT_TRUE((underCurrent == kRows && underNext == 0) || (underCurrent == 0 && underNext == kRows))
            << "run " << run << ": " << underCurrent << " rows under the old key, " << underNext << " under the new";
        EXPECT_EQ(underCurrent, kRows) << "run " << run << ": a cut re-encryption leaves every row under the old key";
    }
    // Run through, the same child moves every row to the new key.
    QByteArray next(32, '\0');
    for (auto& b : next) b = static_cast<char>(random.bounded(256));
    QProcess child;
    child.start(buildPath(VARNEL_CRASH_CHILD), {QStringLiteral("reencrypt")});
    ASSERT_TRUE(child.waitForStarted(10000));
    child.write(current.toHex() + ' ' + next.toHex() + '\n');
    ASSERT_TRUE(child.waitForFinished(300000));
    ASSERT_EQ(child.exitCode(), 0) << child.readAllStandardError().toStdString();
    EXPECT_TRUE(QString::fromUtf8(child.readAllStandardOutput()).contains(QStringLiteral("done %1").arg(kRows)));
    current = next;
    awaitFuture(encryption->useExternalKey(current));
    auto reader = std::make_shared<HistoryRepo>(paths);
    reader->setEncryption(encryption);
    const auto records = awaitFuture(reader->all(), 120000);
    ASSERT_EQ(records.size(), kRows);
    EXPECT_TRUE(records.last().processedText->startsWith(QStringLiteral("обработано")));
}

TEST_F(HistoryCrashTest, AKilledUpgradeIsRedoneCleanlyByTheNextOpen) {
    const QString tmpl = sandbox.path(QStringLiteral("v4-template.db"));
    QString script = QStringLiteral(
        "CREATE TABLE transcriptions (id INTEGER PRIMARY KEY AUTOINCREMENT, text TEXT NOT NULL, processed_text TEXT, "
        "mode TEXT NOT NULL DEFAULT 'dictation', created_at TEXT NOT NULL, duration_seconds INTEGER NOT NULL, "
        "encrypted INTEGER NOT NULL DEFAULT 0);\n"
        "CREATE TABLE term_replacements (id INTEGER PRIMARY KEY AUTOINCREMENT, pattern TEXT NOT NULL UNIQUE COLLATE NOCASE, "
        "replacement TEXT NOT NULL, created_at TEXT NOT NULL DEFAULT (datetime('now')), encrypted INTEGER NOT NULL DEFAULT 0);\n"
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 20000) "
        "INSERT INTO transcriptions (text, created_at, duration_seconds) SELECT 'старая запись ' || i, '2025-01-01T00:00:00.000', i FROM n;\n"
        "PRAGMA user_version = 4;\n");
    sqliteShell(tmpl, script);
    for (int run = 0; run < 15; ++run) {
        QFile::remove(dbPath());
        QFile::remove(dbPath() + QStringLiteral("-journal"));
        ASSERT_TRUE(QFile::copy(tmpl, dbPath()));
        // Stopped after a different one of the seven steps (v4 to v11) each round.
        const int holdAt = 1 + run % 7;
        const QStringList lines = runAndKill(QStringLiteral("open"), 0, 0, QStringLiteral("inside"), {}, {QString::number(holdAt)});
        expectKilledInside(lines, QStringLiteral("opened"), run);
        // Nothing of the cut upgrade stays: the file reads as version 4.
        EXPECT_EQ(sql(QStringLiteral("PRAGMA user_version;")), QStringLiteral("4")) << "round " << run;
        EXPECT_EQ(sql(QStringLiteral("SELECT COUNT(*) FROM pragma_table_info('transcriptions');")), QStringLiteral("7"));
        // The next start: a fresh repository of this process.
        auto next = std::make_shared<HistoryRepo>(paths);
        const auto page = awaitFuture(next->page(0), 120000);
        ASSERT_EQ(page.size(), 30);
        EXPECT_EQ(sql(QStringLiteral("PRAGMA user_version;")), QStringLiteral("11"));
        // The 18 columns of version 11 and the paste's outcome, added on open.
        EXPECT_EQ(sql(QStringLiteral("SELECT COUNT(*) FROM pragma_table_info('transcriptions');")), QStringLiteral("19"));
        EXPECT_EQ(sql(QStringLiteral("SELECT COUNT(*) FROM transcriptions WHERE source_kind = 'live' AND pinned = 0;")), QStringLiteral("20000"));
        EXPECT_EQ(integrity(), QStringLiteral("ok"));
        // The connection goes with its last holder, the watchers of the
        // awaits above included (deleted later): the next round's file is
        // opened anew, not through the connection to this one.
        next.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

}  // namespace
