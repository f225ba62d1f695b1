/*
 * Runs HistoryRepo against a real SQLite file and compares what it returns with what is stored. A
 * typical test inserts records, optionally after loadKey(), then reads them back through the
 * repository and again through raw SQL, where sealed columns are opened by Python instead of the
 * repository's own cipher code. Captured log lines and audit events serve as further evidence of
 * which branch ran. Whether loadKey() comes before or after an insert matters throughout, because
 * it decides whether the row is stored sealed or plain. Deletion and retention tests also check
 * the files on disk, since a row and its recording have to go in step.
 */
#include "storage/HistoryTestSupport.h"
#include "support/LogCapture.h"

#include "audio/SecureWipe.h"
#include "core/FileLogger.h"
#include "storage/SqlConnection.h"
#include "storage/SqliteError.h"
#include "storage/TermDictionary.h"

#include <QFile>
#include <QRandomGenerator>

using namespace varnel;
using namespace varnel::test;

namespace {

class HistoryRepoTest : public HistoryFixture {
protected:
    // Waits for the insert and returns the new row id. The default time is evaluated at each call,
    // so rows inserted without a time sort as newer than rows given a secondsAgo() time.
    qint64 insert(const QString& text, const LocalDateTime& at = LocalDateTime::now()) { return awaitFuture(repo->insert(record(text, at))); }
    QStringList texts(const QList<TranscriptionRecord>& records) {
        QStringList out;
        for (const auto& r : records) out << r.text;
        return out;
    }
    // A recording file of the application's own.
    QString recording(const QString& name, const QByteArray& bytes = QByteArray(200000, 'w')) {
        const QString path = AppPaths::recordingsDir() + QLatin1Char('/') + name;
        EXPECT_TRUE(writeFile(path, bytes));
        return path;
    }
    qint64 insertWithAudio(const QString& text, const QString& audio, const LocalDateTime& at = LocalDateTime::now(), bool pinned = false) {
        TranscriptionRecord r = record(text, at);
        r.audioPath = audio;
        r.pinned = pinned;
        return awaitFuture(repo->insert(r));
    }
    // Returns the stored value as the database holds it, without decryption. SQL NULL comes back
    // as the text NULL, while a row that does not exist gives an empty string, so the two cases
    // can be told apart. The name goes into the SQL unquoted and must be a plain column name.
    QString column(qint64 id, const QString& name) {
        return sql(QStringLiteral("SELECT ifnull(") + name + QStringLiteral(", 'NULL') FROM transcriptions WHERE id = ") +
                   QString::number(id) + QStringLiteral(";"));
    }
    // Python's AES-GCM over the machine key read from its keyring file.
    QString decryptWithPython(const QString& stored) {
        const QString keyFile = keyringItemPath();
        QProcess p;
        p.start(QStringLiteral("python3"),
                {QStringLiteral("-c"),
                 QStringLiteral("import base64,sys\n"
                                "from cryptography.hazmat.primitives.ciphers.aead import AESGCM\n"
                                "key=base64.b64decode(open(sys.argv[1]).read().strip())\n"
                                "raw=base64.b64decode(sys.stdin.read().strip())\n"
                                "sys.stdout.write(AESGCM(key).decrypt(raw[:12], raw[12:], None).decode('utf-8'))\n"),
                 keyFile});
        EXPECT_TRUE(p.waitForStarted(10000)) << "python3 is missing (scripts/setup installs it)";
        p.write(stored.toLatin1());
        // The script reads stdin to its end before decrypting, so without closing the channel it
        // would wait until the 30-second limit.
        p.closeWriteChannel();
        p.waitForFinished(30000);
        // AESGCM raises an exception when the tag does not match, which makes Python exit with a
        // nonzero code. A wrong key therefore shows up here with the traceback, not just as an odd
        // string in the caller.
        EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
        return QString::fromUtf8(p.readAllStandardOutput());
    }

    // Constructed after the fixture's base part but before SetUp() runs, so a test can also look
    // for lines printed during setup.
    LogCapture log;
};

TEST_F(HistoryRepoTest, AKeyedInsertIsSealedWithTheMachineKey) {
    // The key has to be loaded before the insert. The end of this test shows the other case, where
    // a repository without a key stores the same text plain.
    loadKey();
    const QString text = QStringLiteral("Секретная диктовка про Claude");
    TranscriptionRecord r = record(text);
    r.rawBeforeRescore = QStringLiteral("сырой текст");
    const qint64 id = awaitFuture(repo->insert(r));
    const QString stored = column(id, QStringLiteral("text"));
    EXPECT_NE(stored, text);
    // The abort option matters here. By default fromBase64 skips characters it does not know, so
    // the plain text would still decode to something through the Latin letters at its end; with
    // the option, invalid input gives an empty array.
    EXPECT_FALSE(QByteArray::fromBase64(stored.toLatin1(), QByteArray::AbortOnBase64DecodingErrors).isEmpty());
    EXPECT_EQ(column(id, QStringLiteral("encrypted")), QStringLiteral("1"));
    // A field the record does not carry stays NULL in a sealed row; it is not turned into a sealed
    // empty value.
    EXPECT_EQ(column(id, QStringLiteral("processed_text")), QStringLiteral("NULL"));
    EXPECT_EQ(decryptWithPython(stored), text);
    EXPECT_EQ(decryptWithPython(column(id, QStringLiteral("raw_before_rescore"))), QStringLiteral("сырой текст"));
    EXPECT_EQ(awaitFuture(repo->all()).first().text, text);
    // The log gives the length and not the text. The length counts characters: 9 + 1 + 8 + 1 + 3 +
    // 1 + 6 = 29, whereas the UTF-8 form would be 49 bytes because the 20 Cyrillic letters take
    // two each.
    EXPECT_TRUE(log.hasLine(QStringLiteral("[db] Сохранено id=") + QString::number(id) + QStringLiteral(", текст: 29 символов")));
    EXPECT_TRUE(log.has(QStringLiteral("[HistoryRepo] save: шифрование text=29 символов")));
    const auto events = auditEventsNamed(*audit, "historyInsert");
    ASSERT_EQ(events.size(), 1u);
    // Compared as raw text, so this also fixes the order of the keys in the audit line and the
    // unquoted form of the number and the boolean.
    EXPECT_TRUE(readTextFile(audit->fileForDate(QDate::currentDate()))
                    .contains(QStringLiteral("\"details\":{\"event\":\"historyInsert\",\"id\":") + QString::number(id) +
                              QStringLiteral(",\"encrypted\":true,\"textLen\":29}")));
    // Without a key the same text is stored plain.
    auto plainRepo = std::make_shared<HistoryRepo>(paths);
    const qint64 plainId = awaitFuture(plainRepo->insert(record(text)));
    EXPECT_EQ(column(plainId, QStringLiteral("text")), text);
    EXPECT_EQ(column(plainId, QStringLiteral("encrypted")), QStringLiteral("0"));
}

TEST_F(HistoryRepoTest, ReEncryptionRewritesEveryFieldUnderTheNewKey) {
    loadKey();
    // Taken before anything is rewritten, because reEncryptAll needs the old key to open the rows
    // and the service later moves to the new one.
    const QByteArray oldKey = encryption->requireKey();
    TranscriptionRecord meeting = record(QStringLiteral("00:00 Ты: привет"));
    meeting.processedText = QStringLiteral("обработано");
    meeting.rawBeforeRescore = QStringLiteral("сырое");
    meeting.sourceKind = TranscriptionSourceKind::meeting;
    meeting.meetingTranscript = MeetingTranscript{{{0, 900, QStringLiteral("привет"), true, {}, std::nullopt, false}}, {}, std::nullopt};
    meeting.summary = MeetingSummaryContent{QStringLiteral("итог"), {QStringLiteral("пункт")}, {}};
    const qint64 meetingId = awaitFuture(repo->insert(meeting));
    TranscriptionRecord empty = record(QStringLiteral("пустой обработанный"));
    empty.processedText = QString();
    const qint64 emptyId = awaitFuture(repo->insert(empty));
    // A row stamped encrypted that the old key does not open.
    sql(QStringLiteral("INSERT INTO transcriptions (text, created_at, duration_seconds, encrypted) VALUES ('bm90IHNlYWxlZA==', '2020-01-01T00:00:00.000', 1, 1);"));
    // No id is kept for the hand-written row, so it is found by its year. Its text is remembered
    // to show that a skipped row is left exactly as it was.
    const QString damagedBefore = sql(QStringLiteral("SELECT text FROM transcriptions WHERE created_at LIKE '2020%';"));

    const QByteArray newKey(32, '\x42');
    // The new key is the first argument and the old key the second. Both are byte arrays, so
    // swapping them compiles, but the old rows would then fail to open and be skipped.
    const ReEncryptStats stats = awaitFuture(repo->reEncryptAll(newKey, oldKey));
    // The three rows stamped encrypted split into the two inserted records and the damaged one. A
    // row that cannot be opened is counted as skipped and does not stop the others.
    EXPECT_EQ(stats.migrated, 2);
    EXPECT_EQ(stats.skipped, 1);
    EXPECT_TRUE(log.has(QStringLiteral("[HistoryRepo] reEncryptAll: 3 encrypted-записей")));
    EXPECT_TRUE(log.has(QStringLiteral("— decrypt failed, skip")));
    EXPECT_TRUE(log.has(QStringLiteral("[HistoryRepo] reEncryptAll: migrated=2, skipped=1")));
    EXPECT_EQ(sql(QStringLiteral("SELECT text FROM transcriptions WHERE created_at LIKE '2020%';")), damagedBefore);
    EXPECT_EQ(column(emptyId, QStringLiteral("processed_text")), QStringLiteral("NULL"));

    // The rows are now sealed under the new key, so the service must switch to it before all() can
    // open them.
    awaitFuture(encryption->useExternalKey(newKey));
    const auto records = awaitFuture(repo->all());
    const auto it = std::find_if(records.begin(), records.end(), [&](auto& r) { return r.id == meetingId; });
    ASSERT_NE(it, records.end());
    EXPECT_EQ(it->text, meeting.text);
    EXPECT_EQ(it->processedText, meeting.processedText);
    EXPECT_EQ(it->rawBeforeRescore, meeting.rawBeforeRescore);
    EXPECT_EQ(it->meetingTranscript, meeting.meetingTranscript);
    EXPECT_EQ(it->summary, meeting.summary);
    EXPECT_EQ(auditEventsNamed(*audit, "historyReEncrypt").size(), 1u);

    // An error inside the transaction rolls every row back.
    const QString before = sql(QStringLiteral("SELECT group_concat(text, '|') FROM transcriptions ORDER BY id;"));
    // RAISE(ABORT) undoes just the failing statement and leaves the transaction open, so the
    // unchanged texts below show that the repository itself rolled back. The trigger targets the
    // second record: when rows go in id order, the meeting row has already been rewritten by then.
    sql(QStringLiteral("CREATE TRIGGER refuse BEFORE UPDATE ON transcriptions WHEN NEW.id = ") + QString::number(emptyId) +
        QStringLiteral(" BEGIN SELECT RAISE(ABORT, 'refused'); END;"));
    EXPECT_THROW(awaitFuture(repo->reEncryptAll(QByteArray(32, '\x43'), newKey)), SqliteError);
    EXPECT_EQ(sql(QStringLiteral("SELECT group_concat(text, '|') FROM transcriptions ORDER BY id;")), before);
    // The count of 3 includes the damaged row: a text that does not decrypt does not drop its row
    // from the listing or make the listing fail.
    EXPECT_EQ(awaitFuture(repo->all()).size(), 3);  // still readable under the key of the last success

    auto bare = std::make_shared<HistoryRepo>(paths);
    // A repository that was never given an encryption service refuses with StateError, even though
    // both keys are passed in, instead of reporting zero rows.
    EXPECT_THROW(awaitFuture(bare->reEncryptAll(newKey, oldKey)), StateError);
}

TEST_F(HistoryRepoTest, PagesAreThirtyNewestFirst) {
    EXPECT_TRUE(awaitFuture(repo->page(0)).isEmpty());
    // Larger i means newer: record 0 is 1000 seconds old and record 30 is 970 seconds old. With 31
    // records the first page holds 30 down to 1 and record 0 is left over.
    for (int i = 0; i < 31; ++i) insert(QStringLiteral("запись ") + QString::number(i), secondsAgo(1000 - i));
    const auto first = awaitFuture(repo->page(0));
    ASSERT_EQ(first.size(), 30);
    EXPECT_EQ(first.first().text, QStringLiteral("запись 30"));
    // The argument is a count of records to pass over, not a page number, so 30 starts at the 31st
    // record.
    const auto last = awaitFuture(repo->page(30));
    ASSERT_EQ(last.size(), 1);
    EXPECT_EQ(last.first().text, QStringLiteral("запись 0"));
    EXPECT_EQ(awaitFuture(repo->all()).size(), 31);
}

TEST_F(HistoryRepoTest, ADamagedCreationTimeFailsTheListingNamingTheRow) {
    insert(QStringLiteral("good"));
    const qint64 bad = insert(QStringLiteral("bad"));
    // Written with SQL because insert() takes a LocalDateTime and so cannot produce an unreadable
    // time.
    sql(QStringLiteral("UPDATE transcriptions SET created_at = 'вчера' WHERE id = ") + QString::number(bad) + QStringLiteral(";"));
    try {
        awaitFuture(repo->page(0));
        // FAIL() returns from the test instead of throwing, so the catch below cannot swallow it.
        FAIL() << "the listing should fail";
    } catch (const RecordFormatError& e) {
        // One bad row makes the whole page fail, so the message has to name both the row and the
        // column for the damage to be found.
        EXPECT_TRUE(e.message().contains(QStringLiteral("row id=") + QString::number(bad))) << e.what();
        EXPECT_TRUE(e.message().contains(QStringLiteral("created_at"))) << e.what();
    }
}

TEST_F(HistoryRepoTest, KeyedSearchSlicesItsMatches) {
    loadKey();
    for (int i = 0; i < 40; ++i) insert(QStringLiteral("встреча номер ") + QString::number(i), secondsAgo(500 - i));
    // These five have the current time and are the newest rows. Were the page cut before matching,
    // the newest 30 rows would hold only 25 matches and the check for 30 would fail; the cut must
    // come after the filter.
    for (int i = 0; i < 5; ++i) insert(QStringLiteral("другое ") + QString::number(i));
    // The upper-case query finds lower-case Cyrillic text, so keyed matching folds case beyond
    // ASCII.
    EXPECT_EQ(awaitFuture(repo->search(QStringLiteral("ВСТРЕЧА"), 0)).size(), 30);
    const auto page = awaitFuture(repo->search(QStringLiteral("встреча"), 25));
    // The offset counts matches, not rows: 40 - 25 = 15 remain, ending with the oldest, number 0.
    ASSERT_EQ(page.size(), 15);
    EXPECT_EQ(page.last().text, QStringLiteral("встреча номер 0"));
    EXPECT_TRUE(awaitFuture(repo->search(QStringLiteral("встреча"), 40)).isEmpty());
    // An offset far beyond the 40 matches must give an empty page, just like one that lands
    // exactly on the end, so the slice bounds have to be clamped.
    EXPECT_TRUE(awaitFuture(repo->search(QStringLiteral("встреча"), 400)).isEmpty());
    EXPECT_EQ(awaitFuture(repo->searchAll(QStringLiteral("встреча"))).size(), 40);
}

TEST_F(HistoryRepoTest, SearchModesDifferInWildcardsAndCase) {
    const QStringList stored{QStringLiteral("скидка 50% сегодня"), QStringLiteral("скидка 500 рублей"), QStringLiteral("file_name.txt"),
                             QStringLiteral("fileXname"), QStringLiteral("ПРИВЕТ мир"), QStringLiteral("Hello World")};
    auto fill = [&] {
        // Later entries in the list get later times (100, 99, 98 seconds ago and so on), so the
        // expected results run opposite to the order of the list.
        for (int i = 0; i < stored.size(); ++i) insert(stored[i], secondsAgo(100 - i));
    };
    // The same query can give different results in the two modes. Over plain rows % and _ act as
    // LIKE wildcards and only ASCII letters match regardless of case; once the rows are sealed the
    // query is a literal substring and Cyrillic case folds too.
    struct Case {
        QString query;
        QStringList plain;  // newest first
        QStringList keyed;
    };
    // For example, 50% as a LIKE pattern also finds 500, and the _ in file_n matches the X in
    // fileXname; literal matching finds neither. The last query contains SQL and must be treated
    // as mere search text in both modes.
    const QList<Case> cases{
        {QStringLiteral("50%"), {"скидка 500 рублей", "скидка 50% сегодня"}, {"скидка 50% сегодня"}},
        {QStringLiteral("file_n"), {"fileXname", "file_name.txt"}, {"file_name.txt"}},
        {QStringLiteral("привет"), {}, {"ПРИВЕТ мир"}},
        {QStringLiteral("hello"), {"Hello World"}, {"Hello World"}},
        {QStringLiteral("'); DROP TABLE transcriptions;--"), {}, {}},
    };
    // Filled before loadKey() so the rows start out plain. The second half then seals these same
    // rows by migration, which leaves their times, and so the expected order, unchanged.
    fill();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query.toStdString());
        EXPECT_EQ(texts(awaitFuture(repo->search(c.query, 0))), c.plain);
        EXPECT_EQ(texts(awaitFuture(repo->searchAll(c.query))), c.plain);
    }
    loadKey();
    awaitFuture(repo->migratePlaintextToEncrypted());
    // Confirms that all six rows were sealed before the second round; otherwise that round would
    // not be testing search over sealed rows.
    EXPECT_EQ(sql(QStringLiteral("SELECT COUNT(*) FROM transcriptions WHERE encrypted = 1;")), QStringLiteral("6"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query.toStdString());
        EXPECT_EQ(texts(awaitFuture(repo->search(c.query, 0))), c.keyed);
    }
    // Six rows remain, so the query holding a DROP statement changed nothing.
    EXPECT_EQ(sql(QStringLiteral("SELECT COUNT(*) FROM transcriptions;")), QStringLiteral("6"));
}

TEST_F(HistoryRepoTest, UpdatesFollowTheRowsStamp) {
    // Inserted before the key is loaded, so its encrypted stamp is 0, while the next insert gets
    // 1. Updates must follow that stamp and not whether a key is present now: sealed text in a row
    // stamped 0 would be read back as if it were plain.
    const qint64 plainId = insert(QStringLiteral("до ключа"));
    loadKey();
    const qint64 sealedId = insert(QStringLiteral("после ключа"));
    awaitFuture(repo->updateText(plainId, QStringLiteral("исправлено")));
    awaitFuture(repo->updateProcessedText(sealedId, QStringLiteral("обработано")));
    EXPECT_EQ(column(plainId, QStringLiteral("text")), QStringLiteral("исправлено"));  // a plain row stays plain
    EXPECT_EQ(decryptWithPython(column(sealedId, QStringLiteral("processed_text"))), QStringLiteral("обработано"));
    EXPECT_TRUE(log.hasLine(QStringLiteral("[db] Обновлён text для id=") + QString::number(plainId) + QStringLiteral(" (Phase 2)")));
    EXPECT_TRUE(log.hasLine(QStringLiteral("[db] Обновлён processedText для id=") + QString::number(sealedId)));

    // Sealing fails: the update fails naming the id and the stored value stays.
    const QString before = column(sealedId, QStringLiteral("text"));
    // An empty nonce makes sealing fail. For an update there is no plain fallback as there is for
    // insert: the row is already stamped as sealed, so the update has to fail and leave the old
    // value.
    encryption->setNonceSourceForTesting([] { return QByteArray(); });
    try {
        awaitFuture(repo->updateText(sealedId, QStringLiteral("утечка")));
        FAIL() << "an unsealed value must not go into a sealed row";
    } catch (const VarnelError& e) {
        EXPECT_TRUE(e.message().contains(QStringLiteral("id=") + QString::number(sealedId))) << e.what();
    }
    EXPECT_EQ(column(sealedId, QStringLiteral("text")), before);
    encryption->setNonceSourceForTesting({});

    // Without a key a sealed row is not written with plain text either.
    auto bare = std::make_shared<HistoryRepo>(paths);
    EXPECT_THROW(awaitFuture(bare->updateText(sealedId, QStringLiteral("утечка"))), StateError);
    EXPECT_EQ(column(sealedId, QStringLiteral("text")), before);

    awaitFuture(repo->setPinned(plainId, true));
    EXPECT_EQ(column(plainId, QStringLiteral("pinned")), QStringLiteral("1"));

    // The paste's outcome is no user text: plain in a sealed row too, and
    // read back with the record.
    awaitFuture(repo->setPasteOutcome(sealedId, PasteOutcome::onClipboard));
    EXPECT_EQ(column(sealedId, QStringLiteral("paste_outcome")), QStringLiteral("on_clipboard"));
    EXPECT_EQ(column(sealedId, QStringLiteral("text")), before);
    for (const TranscriptionRecord& r : awaitFuture(repo->all())) {
        // Only the sealed row was given an outcome, so the other row must read back as having
        // none, not as some default outcome.
        EXPECT_EQ(r.pasteOutcome, r.id == sealedId ? std::optional(PasteOutcome::onClipboard) : std::nullopt);
    }
}

TEST_F(HistoryRepoTest, RecordsThatDoNotSealAreStoredPlainAndSealedNextStart) {
    loadKey();
    int calls = 0;
    // The third value of the first record fails to seal.
    encryption->setNonceSourceForTesting([&calls] {
        ++calls;
        // Nonces are 12 bytes and differ from call to call, since AES-GCM must not reuse one under
        // the same key. The first two values do get sealed, and the third call returns nothing.
        return calls == 3 ? QByteArray() : QByteArray(12, static_cast<char>(calls));
    });
    TranscriptionRecord r = record(QStringLiteral("текст"));
    r.processedText = QStringLiteral("обработанный");
    r.rawBeforeRescore = QStringLiteral("сырой");
    const qint64 id = awaitFuture(repo->insert(r));
    // The encrypted stamp covers the whole row, so one field that cannot be sealed sends all three
    // to plain storage. Keeping the two already sealed values would leave ciphertext in a row
    // stamped as plain.
    EXPECT_EQ(column(id, QStringLiteral("encrypted")), QStringLiteral("0"));
    EXPECT_EQ(column(id, QStringLiteral("text")), QStringLiteral("текст"));
    EXPECT_EQ(column(id, QStringLiteral("processed_text")), QStringLiteral("обработанный"));
    EXPECT_EQ(column(id, QStringLiteral("raw_before_rescore")), QStringLiteral("сырой"));
    // The inserted record had no id yet, so the copy with the id filled in is what a complete
    // round trip should equal.
    EXPECT_EQ(awaitFuture(repo->all()).first(), r.copyWith(id));
    EXPECT_EQ(auditEventsNamed(*audit, "historyInsert").back()["details"]["encrypted"], false);

    // A migration whose sealing fails leaves the row at 0 …
    encryption->setNonceSourceForTesting([] { return QByteArray(); });
    // The migration finishes without an exception although nothing could be sealed; the row merely
    // keeps its stamp of 0, which lets a later run pick it up.
    awaitFuture(repo->migratePlaintextToEncrypted());
    EXPECT_EQ(column(id, QStringLiteral("encrypted")), QStringLiteral("0"));
    EXPECT_EQ(column(id, QStringLiteral("text")), QStringLiteral("текст"));
    // … and the next start seals it.
    encryption->setNonceSourceForTesting({});
    auto nextStart = std::make_shared<HistoryRepo>(paths);
    // A new repository starts without encryption, so the service has to be attached before the
    // migration is asked to seal anything.
    nextStart->setEncryption(encryption);
    awaitFuture(nextStart->migratePlaintextToEncrypted());
    EXPECT_EQ(column(id, QStringLiteral("encrypted")), QStringLiteral("1"));
    EXPECT_EQ(decryptWithPython(column(id, QStringLiteral("processed_text"))), QStringLiteral("обработанный"));
    EXPECT_TRUE(log.has(QStringLiteral("[HistoryRepo] Миграция: 1 plaintext-записей → encrypted")));
    EXPECT_TRUE(log.has(QStringLiteral("[HistoryRepo] Миграция завершена: 1 записей зашифровано")));
    EXPECT_EQ(awaitFuture(nextStart->all()).first(), r.copyWith(id));
}

TEST_F(HistoryRepoTest, RenamingASpeakerRewritesTranscriptAndText) {
    loadKey();
    TranscriptionRecord m = record(QString());
    m.mode = QStringLiteral("meeting");
    m.sourceKind = TranscriptionSourceKind::meeting;
    // The first two numbers are milliseconds: 61000 prints as 01:01. The flag after the text marks
    // the user's own speech, printed as "Ты", and the braces after it hold the speaker numbers
    // that a label replaces.
    m.meetingTranscript = MeetingTranscript{{{0, 1000, QStringLiteral("начнём"), false, {1}, std::nullopt, false},
                                             {2000, 3000, QStringLiteral("да"), true, {}, std::nullopt, false},
                                             {61000, 62000, QStringLiteral("итак"), false, {1}, std::nullopt, false}},
                                            {},
                                            std::nullopt};
    // The text is derived from the segments, so both agree before the rename and the test can see
    // that both change together.
    m.text = m.meetingTranscript->toPlainText();
    const qint64 meetingId = awaitFuture(repo->insert(m));
    const qint64 dictationId = insert(QStringLiteral("обычная диктовка"));
    awaitFuture(repo->renameSpeaker(meetingId, 1, QStringLiteral("Виктория")));
    // Neither a record without segments nor an unknown id is an error: the call finishes normally,
    // changes nothing and leaves a log line, which is checked below.
    awaitFuture(repo->renameSpeaker(dictationId, 1, QStringLiteral("Виктория")));
    awaitFuture(repo->renameSpeaker(999, 1, QStringLiteral("Виктория")));
    const auto records = awaitFuture(repo->all());
    const auto& meeting = *std::find_if(records.begin(), records.end(), [&](auto& r) { return r.id == meetingId; });
    EXPECT_EQ(meeting.text, QStringLiteral("00:00 Виктория: начнём\n00:02 Ты: да\n01:01 Виктория: итак"));
    EXPECT_EQ(meeting.meetingTranscript->speakerLabels.value(1), QStringLiteral("Виктория"));
    EXPECT_EQ(column(meetingId, QStringLiteral("encrypted")), QStringLiteral("1"));
    EXPECT_TRUE(decryptWithPython(column(meetingId, QStringLiteral("speaker_segments"))).contains(QStringLiteral("Виктория")));
    const auto& dictation = *std::find_if(records.begin(), records.end(), [&](auto& r) { return r.id == dictationId; });
    EXPECT_EQ(dictation.text, QStringLiteral("обычная диктовка"));
    EXPECT_TRUE(log.hasLine(QStringLiteral("[db] updateSpeakerLabel: id=") + QString::number(dictationId) + QStringLiteral(" без speakerSegments")));
    EXPECT_TRUE(log.hasLine(QStringLiteral("[db] updateSpeakerLabel: id=999 не найден")));
    // The log gives the length of the new name, 8 characters, and not the name itself.
    EXPECT_TRUE(log.hasLine(QStringLiteral("[db] updateSpeakerLabel: id=") + QString::number(meetingId) + QStringLiteral(" speaker=1 → (8 символов)")));
}

TEST_F(HistoryRepoTest, DeletionWipesRecordingsAndKeepsSourceFiles) {
    const QString audio = recording(QStringLiteral("a.wav"));
    const QString source = sandbox.path(QStringLiteral("Videos/talk.mp4"));
    ASSERT_TRUE(writeFile(source, QByteArray(1000, 's')));
    TranscriptionRecord r = record(QStringLiteral("с файлом"));
    r.audioPath = audio;
    r.sourceFilePath = source;
    const qint64 id = awaitFuture(repo->insert(r));
    // This path is never created on disk, unlike the first record's audio.
    const qint64 gone = insertWithAudio(QStringLiteral("запись уже удалена"), AppPaths::recordingsDir() + QStringLiteral("/missing.wav"));

    EXPECT_EQ(awaitFuture(repo->deleteById(999)), 0);
    std::vector<Json> deletes;
    for (const Json& e : auditEvents(*audit)) {
        if (e["type"] == "historyDelete") deletes.push_back(e);
    }
    // A deletion that matches no row is still audited, with a count of 0. This is checked before
    // the real deletions, which would add events of their own.
    ASSERT_EQ(deletes.size(), 1u);
    EXPECT_EQ(deletes[0]["details"]["id"], 999);
    EXPECT_EQ(deletes[0]["details"]["count"], 0);

    EXPECT_EQ(awaitFuture(repo->deleteById(id)), 1);
    EXPECT_FALSE(QFileInfo::exists(audio));
    // The source file belongs to the user, so deletion removes the recording in the application's
    // folder and leaves this one alone.
    EXPECT_TRUE(QFileInfo::exists(source));
    EXPECT_TRUE(log.has(QStringLiteral("[SecureWipe] wipeFile: ") + audio + QStringLiteral(" (200000 bytes, passes=3)")));
    EXPECT_TRUE(log.has(QStringLiteral("[SecureWipe] wipeFile: pass 2/3 (random) done")));
    EXPECT_EQ(awaitFuture(repo->deleteById(gone)), 1);  // a missing file counts as wiped
    EXPECT_TRUE(awaitFuture(repo->all()).isEmpty());

    insertWithAudio(QStringLiteral("x"), recording(QStringLiteral("x.wav")));
    insert(QStringLiteral("y"));
    // The earlier records are already gone, so the count covers only the two just inserted, one
    // with audio and one without.
    EXPECT_EQ(awaitFuture(repo->deleteAll()), 2);
    EXPECT_FALSE(QFileInfo::exists(AppPaths::recordingsDir() + QStringLiteral("/x.wav")));
    bool all = false;
    for (const Json& e : auditEvents(*audit)) {
        if (e["type"] == "historyDeleteAll") all = e["details"]["count"] == 2;
    }
    EXPECT_TRUE(all);
    EXPECT_TRUE(QFileInfo::exists(source));
}

// The main loop turns between deleteAll's wipes: a dictation saved then is
// not part of the deletion and keeps its row and its audio.
TEST_F(HistoryRepoTest, ADictationSavedDuringDeleteAllKeepsItsRowAndAudio) {
    insertWithAudio(QStringLiteral("old 1"), recording(QStringLiteral("old1.wav")));
    insertWithAudio(QStringLiteral("old 2"), recording(QStringLiteral("old2.wav")));
    insert(QStringLiteral("old 3"));
    // The file lies in the recordings folder before deleteAll starts, so the deletion has to go by
    // the rows it set out to delete and not by what the folder contains.
    const QString fresh = recording(QStringLiteral("fresh.wav"));
    // The repository stores the wiper, so a shared pointer captured in it would make the
    // repository own itself and never be freed.
    std::weak_ptr<HistoryRepo> weak = repo;
    bool saved = false;
    repo->setAudioWiper([weak, fresh, &saved](const QString& path) {
        // The flag is set on the first call, so the insert happens once and the second recording
        // goes straight to the normal wipe.
        if (saved) return SecureWipe::wipeFile(path);
        saved = true;
        TranscriptionRecord r = record(QStringLiteral("saved meanwhile"));
        r.audioPath = fresh;
        // The first wipe answers once the new row is in.
        return QFuture<bool>([](QFuture<qint64> inserted, QString path) -> CoResult<bool> {
            co_await inserted;
            co_return co_await SecureWipe::wipeFile(path);
        }(weak.lock()->insert(r), path));
    });
    // Three and not four: the row added during the first wipe is outside the set being deleted. An
    // unconditional delete after the wipes would take it too and leave its audio without a record.
    EXPECT_EQ(awaitFuture(repo->deleteAll()), 3);
    ASSERT_TRUE(saved);
    const auto left = awaitFuture(repo->all());
    ASSERT_EQ(texts(left), QStringList{QStringLiteral("saved meanwhile")});
    EXPECT_EQ(left.first().audioPath, fresh);
    EXPECT_TRUE(QFileInfo::exists(fresh));
    EXPECT_FALSE(QFileInfo::exists(AppPaths::recordingsDir() + QStringLiteral("/old1.wav")));
    EXPECT_FALSE(QFileInfo::exists(AppPaths::recordingsDir() + QStringLiteral("/old2.wav")));
}

// Another program holds the file's write lock (a sqlite3 shell, a backup
// tool): the save waits for it instead of failing with SQLITE_BUSY, and a lock
// held past the wait does not drop the dictation either.
TEST_F(HistoryRepoTest, ASaveOutlastsALockAnotherConnectionHolds) {
    insert(QStringLiteral("before"));
    SqlConnection other(dbPath());
    // BEGIN IMMEDIATE takes the write lock at once; a plain BEGIN would wait for the first write
    // and block nobody.
    other.execute(QStringLiteral("BEGIN IMMEDIATE"));
    // The future is kept and not awaited yet. Waiting for it here would block on a lock that only
    // the COMMIT below releases.
    QFuture<qint64> saved = repo->insert(record(QStringLiteral("under a short lock")));
    awaitFuture(delayMs(1000));
    other.execute(QStringLiteral("COMMIT"));
    EXPECT_GT(awaitFuture(saved), 0);
    // Checked before the second round, which makes the same warning appear in the same log.
    EXPECT_FALSE(log.has(QStringLiteral("[HistoryRepo] WARN the history file is locked"))) << "the busy timeout covers a short lock";

    other.execute(QStringLiteral("BEGIN IMMEDIATE"));
    saved = repo->insert(record(QStringLiteral("under a long lock")));
    // Held until the save has given up once and is waiting to try again.
    for (int turn = 0; turn < 600 && !log.has(QStringLiteral("[HistoryRepo] WARN the history file is locked")); ++turn) {
        awaitFuture(delayMs(100));
    }
    EXPECT_TRUE(log.has(QStringLiteral("[HistoryRepo] WARN the history file is locked by another program; the dictation is saved once it is free")))
        << log.text().toStdString();
    EXPECT_FALSE(saved.isFinished()) << "the save is still pending, not dropped";
    other.execute(QStringLiteral("COMMIT"));
    // The longer limit leaves room for the pause before the next attempt as well as for the write.
    EXPECT_GT(awaitFuture(saved, 60000), 0);
    QStringList stored = texts(awaitFuture(repo->all()));
    // Sorted so that the comparison does not depend on the order of rows saved close together.
    stored.sort();
    EXPECT_EQ(stored, (QStringList{QStringLiteral("before"), QStringLiteral("under a long lock"), QStringLiteral("under a short lock")}));
}

TEST_F(HistoryRepoTest, ARecordingThatWasNotWipedKeepsItsRecord) {
    const QString a = recording(QStringLiteral("a.wav"));
    const QString b = recording(QStringLiteral("b.wav"));
    const qint64 keptId = insertWithAudio(QStringLiteral("a"), a);
    const qint64 otherId = insertWithAudio(QStringLiteral("b"), b);
    insert(QStringLiteral("c"));
    // A wiper that cannot wipe a.wav (as a read-only disk would).
    repo->setAudioWiper([a](const QString& path) { return path == a ? readyFuture(false) : SecureWipe::wipeFile(path); });
    try {
        awaitFuture(repo->deleteById(keptId));
        FAIL() << "the deletion should fail";
    } catch (const VarnelError& e) {
        EXPECT_TRUE(e.message().contains(QStringLiteral("id=") + QString::number(keptId))) << e.what();
    }
    // The row and its path must survive a failed wipe. Deleting the row first would leave a
    // recording on disk that no record points to.
    EXPECT_EQ(column(keptId, QStringLiteral("audio_path")), a);
    try {
        awaitFuture(repo->deleteAll());
        FAIL() << "deleteAll should report the kept record";
    } catch (const VarnelError& e) {
        EXPECT_TRUE(e.message().contains(QStringLiteral("id=") + QString::number(keptId))) << e.what();
    }
    // deleteAll carries on past the failure: b and c are gone, only a is kept, and the error
    // naming it comes after the rest has been done.
    EXPECT_EQ(texts(awaitFuture(repo->all())), QStringList{QStringLiteral("a")});
    EXPECT_FALSE(QFileInfo::exists(b));
    // An empty string means there is no such row; a row with a NULL value would have given the
    // text NULL.
    EXPECT_EQ(column(otherId, QStringLiteral("id")), QString());

    // Retention keeps the path while the wipe fails, and the next run wipes.
    EXPECT_EQ(awaitFuture(repo->cleanupByRetentionPolicy(AudioRetentionPolicy::deleteAfterTranscription, 30)), 0);
    EXPECT_EQ(column(keptId, QStringLiteral("audio_path")), a);
    EXPECT_TRUE(QFileInfo::exists(a));
    EXPECT_TRUE(log.has(QStringLiteral("[HistoryRepo] cleanupByRetentionPolicy: аудио id=") + QString::number(keptId)));
    auto nextStart = std::make_shared<HistoryRepo>(paths);
    // The replaced wiper belonged to the other repository object, so this one wipes for real. The
    // return value counts recordings wiped, and the path is cleared once the file is gone.
    EXPECT_EQ(awaitFuture(nextStart->cleanupByRetentionPolicy(AudioRetentionPolicy::deleteAfterTranscription, 30)), 1);
    EXPECT_EQ(column(keptId, QStringLiteral("audio_path")), QStringLiteral("NULL"));
    EXPECT_FALSE(QFileInfo::exists(a));
}

TEST_F(HistoryRepoTest, RetentionWipesByPolicyAndKeepsRecords) {
    // One row for each reason to wipe or keep a recording. The ages of 29 and 31 days lie on
    // either side of the 30-day limit used below.
    struct Row {
        const char* name;
        qint64 ageSeconds;
        bool pinned;
        bool damagedTime;
        // A dictation whose words are not in its text: its audio is all the
        // user has of them.
        const char* mark = nullptr;
    };
    const QList<Row> rows{{"today", 60, false, false},
                          {"29 days", 29LL * 86400, false, false},
                          {"31 days", 31LL * 86400, false, false},
                          {"pinned old", 60LL * 86400, true, false},
                          {"damaged time", 0, false, true},
                          {"refused 31 days", 31LL * 86400, false, false, "refused"},
                          {"unrecognised today", 60, false, false, "unrecognised"}};
    struct Case {
        AudioRetentionPolicy policy;
        int days;
        QStringList wiped;
    };
    // The pinned row is never listed as wiped. The damaged time goes only under
    // deleteAfterTranscription, which needs no age; with a limit in days its age is unknown and it
    // stays, even at 0 days. The two marked rows are the reverse: spared after transcription but
    // wiped once they pass the age limit.
    const QList<Case> cases{
        {AudioRetentionPolicy::deleteAfterTranscription, 30, {"today", "29 days", "31 days", "damaged time"}},
        {AudioRetentionPolicy::deleteAfterDays, 0, {"today", "29 days", "31 days", "refused 31 days", "unrecognised today"}},
        {AudioRetentionPolicy::deleteAfterDays, 30, {"31 days", "refused 31 days"}},
        {AudioRetentionPolicy::keep, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(enumName(c.policy).toStdString() + " " + std::to_string(c.days));
        // Every policy gets its own directories, so files wiped in one case cannot affect the
        // next. Declared before the repository, it is also destroyed after it.
        UserDirsSandbox own;
        QDir().mkpath(AppPaths::dataDir());
        auto p = std::make_shared<LinuxPaths>();
        auto r = std::make_shared<HistoryRepo>(p);
        const QString file = p->appDataDir() + QStringLiteral("/transcriptions.db");
        QMap<QString, QString> audio;
        for (const Row& row : rows) {
            TranscriptionRecord rec = record(QString::fromUtf8(row.name), secondsAgo(row.ageSeconds));
            rec.pinned = row.pinned;
            rec.audioPath = AppPaths::recordingsDir() + QLatin1Char('/') + QString::fromUtf8(row.name) + QStringLiteral(".wav");
            rec.sourceFilePath = own.path(QString::fromUtf8(row.name) + QStringLiteral(".source"));
            if (row.mark) {
                // The mark travels in the source file name, built by the record's own helpers, so
                // the test does not repeat its format.
                rec.sourceFileName = qstrcmp(row.mark, "refused") == 0
                                         ? TranscriptionRecord::guardRefusedSource(QStringLiteral("Filler: \"ну\""))
                                         : TranscriptionRecord::unrecognisedSource(QStringLiteral("dictation-1.spill"));
            }
            ASSERT_TRUE(writeFile(*rec.audioPath, QByteArray(1000, 'a')));
            ASSERT_TRUE(writeFile(*rec.sourceFilePath, QByteArray(10, 's')));
            const qint64 id = awaitFuture(r->insert(rec));
            // The time is damaged after the insert, from outside the repository, because insert()
            // writes a valid one.
            if (row.damagedTime) {
                sqliteShell(file, QStringLiteral("UPDATE transcriptions SET created_at = 'давно' WHERE id = ") + QString::number(id) + ";");
            }
            audio.insert(QString::fromUtf8(row.name), *rec.audioPath);
        }
        if (c.policy == AudioRetentionPolicy::keep) {
            // keep opens nothing: a fresh repository leaves no trace.
            auto fresh = std::make_shared<HistoryRepo>(p);
            // Clears the lines left by the inserts above, so that an empty log afterwards speaks
            // for the cleanup call alone.
            log.clear();
            EXPECT_EQ(awaitFuture(fresh->cleanupByRetentionPolicy(c.policy, c.days)), 0);
            EXPECT_TRUE(log.lines.isEmpty()) << log.text().toStdString();
        } else {
            EXPECT_EQ(awaitFuture(r->cleanupByRetentionPolicy(c.policy, c.days)), c.wiped.size());
        }
        for (const Row& row : rows) {
            const QString name = QString::fromUtf8(row.name);
            const bool wiped = c.wiped.contains(name);
            EXPECT_EQ(QFileInfo::exists(audio[name]), !wiped) << row.name;
            EXPECT_TRUE(QFileInfo::exists(own.path(name + QStringLiteral(".source")))) << row.name;
            // Looking a row up by its text works because this repository has no key and stores the
            // text as given. A wiped recording must have its path set to NULL, and a kept one must
            // still have it.
            EXPECT_EQ(sqliteShell(file, QStringLiteral("SELECT audio_path IS NULL FROM transcriptions WHERE text = '") + name + "';"),
                      wiped ? QStringLiteral("1") : QStringLiteral("0"))
                << row.name;
        }
        // Retention removes audio and never records, so all seven rows are still there under every
        // policy.
        EXPECT_EQ(sqliteShell(file, QStringLiteral("SELECT COUNT(*) FROM transcriptions;")), QString::number(rows.size()));
    }
}

TEST_F(HistoryRepoTest, TheAppLogHoldsNoTermsOrSpeakerNames) {
    const QString logPath = sandbox.path(QStringLiteral("app.log"));
    // The print function is shared by the whole process, so the current one is remembered before
    // the hook and put back at the end; otherwise later tests would keep writing to this log.
    const DebugPrintFn previous = AppLog::debugPrintFunction();
    auto appLog = FileLogger::openPath(logPath);
    appLog->hookDebugPrint();
    loadKey();
    auto dictionary = std::make_shared<TermDictionary>(terms);
    // The spaces around the term are deliberate. The search below uses the bare word, which finds
    // a leak whether the term was printed as typed or trimmed.
    awaitFuture(dictionary->add(QStringLiteral("  кубернетис "), QStringLiteral("Kubernetes")));
    awaitFuture(dictionary->add(QStringLiteral("тайный проект"), QStringLiteral("Project Zephyrine")));
    TranscriptionRecord m = record(QStringLiteral("00:00 Спикер 1: hi"));
    m.meetingTranscript = MeetingTranscript{{{0, 1000, QStringLiteral("hi"), false, {0}, std::nullopt, false}}, {}, std::nullopt};
    const qint64 id = awaitFuture(repo->insert(m));
    awaitFuture(repo->renameSpeaker(id, 0, QStringLiteral("Евлампия")));
    // The same without a key: the plain paths print the same lines.
    auto plainTerms = std::make_shared<TermRepo>(paths);
    awaitFuture(plainTerms->add(QStringLiteral("гостевой термин"), QStringLiteral("GuestTerm")));
    // Flushed before the file is read, so lines still held by the logger are in it.
    appLog->flush();
    AppLog::setDebugPrintFunction(previous);
    const QString text = readTextFile(logPath);
    // These lines must be present first. Without them the checks for absent words would also pass
    // on an empty log, or if the operations had never printed anything.
    EXPECT_TRUE(text.contains(QStringLiteral("[term_dict] Добавлено: id=")));
    EXPECT_TRUE(text.contains(QStringLiteral("[term_repo] Добавлено: ")));
    EXPECT_TRUE(text.contains(QStringLiteral("[TermRepo] add: шифрование")));
    EXPECT_TRUE(text.contains(QStringLiteral("[db] updateSpeakerLabel: id=")));
    // Covers both sides of the dictionary entries, the speaker name and the term added without a
    // key, so the sealed and the plain paths are both held to the rule.
    for (const QString& secret : {QStringLiteral("кубернетис"), QStringLiteral("Kubernetes"), QStringLiteral("тайный"),
                                  QStringLiteral("Zephyrine"), QStringLiteral("Евлампия"), QStringLiteral("гостевой"), QStringLiteral("GuestTerm")}) {
        EXPECT_FALSE(text.contains(secret)) << secret.toStdString();
    }
}

}  // namespace
