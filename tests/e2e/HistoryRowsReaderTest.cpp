// The end-to-end cases read transcriptions.db with history_rows.py: here it
// must open what the real repository sealed with the machine key in the
// real file keyring, and tell a plain row from a sealed one.
#include "support/TestSupport.h"

#include "core/AppPaths.h"
#include "core/Async.h"
#include "platform/linux/FileKeyring.h"
#include "platform/linux/LinuxPaths.h"
#include "storage/HistoryRepo.h"
#include "storage/security/EncryptionService.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include <gtest/gtest.h>

using namespace varnel;

namespace {

// Runs the reader script and returns the "rows" array of the JSON it prints. A timeout or a
// non-zero exit is a failed expectation but does not stop the run; output without such an array
// gives an empty one.
QJsonArray readRows(const QString& db, const QString& keyFile) {
    QProcess p;
    p.start(QStringLiteral("/usr/bin/python3"), {test::sourcePath("tests/e2e/history_rows.py"), db, keyFile});
    EXPECT_TRUE(p.waitForFinished(30000));
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    return QJsonDocument::fromJson(p.readAllStandardOutput()).object().value(QStringLiteral("rows")).toArray();
}

TranscriptionRecord record(const QString& text) {
    TranscriptionRecord r;
    r.text = text;
    r.createdAt = LocalDateTime::now();
    r.durationSeconds = 2;
    return r;
}

TEST(HistoryRowsReader, OpensTheRowsTheRepositorySealedAndKeepsPlainOnesApart) {
    test::UserDirsSandbox sandbox;
    QDir().mkpath(AppPaths::dataDir());
    auto paths = std::make_shared<LinuxPaths>();
    auto repo = std::make_shared<HistoryRepo>(paths);
    const QString db = paths->appDataDir() + QStringLiteral("/transcriptions.db");
    // The script gets the key by file path, so this has to be the file the keyring keeps the
    // master key in, or the sealed row's text would not open.
    const QString keyFile = AppPaths::keysDir() + QStringLiteral("/keyring/com.varnel.app.encryption_master_key");
    EXPECT_EQ(readRows(db, keyFile).size(), 0) << "no database yet: no rows";

    // A row saved before the key is loaded stays plain (encrypted 0).
    awaitFuture(repo->insert(record(QStringLiteral("plain before the key"))));
    auto encryption = std::make_shared<EncryptionService>(std::make_shared<FileKeyring>(), nullptr);
    // The key is loaded before the repository gets the service, so the second insert finds it
    // ready.
    awaitFuture(encryption->init());
    repo->setEncryption(encryption);
    // The dash and the Cyrillic take several bytes each in UTF-8, so the round trip through
    // sealing, the script and its JSON is checked beyond ASCII.
    const QString text = QStringLiteral("Please remember to buy milk — и хлеб.");
    awaitFuture(repo->insert(record(text)));

    const QJsonArray rows = readRows(db, keyFile);
    // Fatal, because both rows are indexed below: row 0 is the first insert, row 1 the second.
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(rows[0].toObject().value(QStringLiteral("encrypted")).toInt(), 0);
    EXPECT_TRUE(rows[0].toObject().value(QStringLiteral("text")).isNull()) << "plain text does not open as a sealed one";
    const QJsonObject sealed = rows[1].toObject();
    EXPECT_EQ(sealed.value(QStringLiteral("encrypted")).toInt(), 1);
    // Two halves of one proof: the stored column is not the text, yet the key turns it back into
    // it.
    EXPECT_NE(sealed.value(QStringLiteral("stored")).toString(), text);
    EXPECT_EQ(sealed.value(QStringLiteral("text")).toString(), text);
}

}  // namespace
