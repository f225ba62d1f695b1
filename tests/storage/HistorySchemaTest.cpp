/*
 * Checks what happens to the history database file when it is first opened: creation, stepwise
 * upgrade, repair of missing columns, and refusal. Several tests write an old file with the
 * sqlite3 shell, call a repository so that the file is opened, then read the result back through
 * the shell, so the stored schema is judged independently of the code under test. The seed script
 * has to run before the first repository call, because that call opens and upgrades the file. The
 * captured console log is the second witness, telling a logged upgrade step from a silent repair.
 * The last test goes below the repositories to the shared database object and its statement order.
 */
#include "storage/HistoryTestSupport.h"
#include "support/LogCapture.h"

#include "storage/SqliteDatabase.h"

using namespace varnel;
using namespace varnel::test;

namespace {

const QString kVersion4 = QStringLiteral(
    "CREATE TABLE transcriptions (id INTEGER PRIMARY KEY AUTOINCREMENT, text TEXT NOT NULL, processed_text TEXT, "
    "mode TEXT NOT NULL DEFAULT 'dictation', created_at TEXT NOT NULL, duration_seconds INTEGER NOT NULL, "
    "encrypted INTEGER NOT NULL DEFAULT 0);\n"
    "CREATE TABLE term_replacements (id INTEGER PRIMARY KEY AUTOINCREMENT, pattern TEXT NOT NULL UNIQUE COLLATE NOCASE, "
    "replacement TEXT NOT NULL, created_at TEXT NOT NULL DEFAULT (datetime('now')), encrypted INTEGER NOT NULL DEFAULT 0);\n"
    "INSERT INTO transcriptions (text, created_at, duration_seconds) VALUES ('первая', '2026-01-02T10:00:00.000', 4);\n"
    "INSERT INTO transcriptions (text, created_at, duration_seconds) VALUES ('вторая', '2026-01-03T10:00:00.000', 5);\n"
    "PRAGMA user_version = 4;\n");

// The full layout of 19 columns in table order. The seven of version 4 come first, the logged
// steps up to 11 add eleven more, and paste_outcome comes last although no expected migration line
// names it.
const QStringList kColumns{
    "id", "text", "processed_text", "mode", "created_at", "duration_seconds", "encrypted", "raw_before_rescore",
    "rescoring_latency_ms", "source_kind", "source_file_name", "audio_track_index", "audio_path", "pinned",
    "source_file_path", "speaker_segments", "summary", "had_self_correction", "paste_outcome"};

// Adds schema readers and a log to the shared fixture. The log is a member, so it is already
// capturing when SetUp builds the repositories.
class HistorySchemaTest : public HistoryFixture {
protected:
    // The shell prints one name per line in column order, so comparing lists checks the order too.
    // A table that does not exist gives a list with one empty string, not an empty list.
    QStringList columns(const QString& table) {
        return sql(QStringLiteral("SELECT name FROM pragma_table_info('") + table + QStringLiteral("');")).split(QLatin1Char('\n'));
    }
    int version() { return sql(QStringLiteral("PRAGMA user_version;")).toInt(); }
    // The needle leaves out the bracketed prefix, so steps logged by either repository are found.
    QStringList migrationLines() const { return log.matching(QStringLiteral(" Миграция v")); }

    LogCapture log;
};

TEST_F(HistorySchemaTest, AMissingFileGetsBothTablesAtElevenAndNoRepairLine) {
    // This first call creates the file. The shell reads below depend on it having finished.
    EXPECT_TRUE(awaitFuture(repo->page(0)).isEmpty());
    EXPECT_TRUE(log.hasLine(QStringLiteral("[db] Открываю БД: ") + dbPath()));
    EXPECT_EQ(version(), 11);
    EXPECT_EQ(columns(QStringLiteral("transcriptions")), kColumns);
    EXPECT_EQ(columns(QStringLiteral("term_replacements")),
              (QStringList{"id", "pattern", "replacement", "created_at", "encrypted"}));
    EXPECT_TRUE(migrationLines().isEmpty());
    // A new file is stamped 11 without a line about the version being updated.
    EXPECT_FALSE(log.has(QStringLiteral("schema user_version обновлена")));
    // Exactly the definitions, and nothing beyond the two tables.
    EXPECT_EQ(sql(QStringLiteral("SELECT type || ':' || name FROM sqlite_master WHERE name NOT LIKE 'sqlite_%' ORDER BY name;")),
              QStringLiteral("table:term_replacements\ntable:transcriptions"));
    // SQLite keeps the column definitions as they were written, so this pins types, defaults and
    // even spacing, which the list of names above cannot show.
    EXPECT_EQ(sql(QStringLiteral("SELECT sql FROM sqlite_master WHERE name = 'transcriptions';")),
              QStringLiteral("CREATE TABLE transcriptions (id INTEGER PRIMARY KEY AUTOINCREMENT, text TEXT NOT NULL, processed_text TEXT, "
                             "mode TEXT NOT NULL DEFAULT 'dictation', created_at TEXT NOT NULL, duration_seconds INTEGER NOT NULL, "
                             "encrypted INTEGER NOT NULL DEFAULT 0, raw_before_rescore TEXT, rescoring_latency_ms INTEGER, "
                             "source_kind TEXT NOT NULL DEFAULT 'live', source_file_name TEXT, audio_track_index INTEGER, "
                             "audio_path TEXT, pinned INTEGER NOT NULL DEFAULT 0, source_file_path TEXT, speaker_segments TEXT, "
                             "summary TEXT, had_self_correction INTEGER NOT NULL DEFAULT 0, paste_outcome TEXT)"));
}

TEST_F(HistorySchemaTest, VersionFourRunsTheLaterStepsOnceEachAndKeepsTheRows) {
    // The repository already exists from SetUp but has not been used, so the file can still be
    // prepared behind it.
    sql(kVersion4);
    const auto records = awaitFuture(repo->all());
    // One line for each step from 4 to 11, seven in all. The lists are compared whole, so a
    // repeated, missing or reordered step fails.
    const QStringList expected{
        "[db] Миграция v4→v5: добавлены raw_before_rescore, rescoring_latency_ms",
        "[db] Миграция v5→v6: добавлены source_kind, source_file_name, audio_track_index (видео-транскрибация)",
        "[db] Миграция v6→v7: добавлены audio_path, pinned (запись аудио диктовки)",
        "[db] Миграция v7→v8: добавлен source_file_path (playback File Transcription)",
        "[db] Миграция v8→v9: добавлен speaker_segments (диаризация «Встречи», Тикет 02)",
        "[db] Миграция v9→v10: добавлен summary (саммари «Встречи», Тикет 03)",
        "[db] Миграция v10→v11: добавлен had_self_correction (ADR 0005, Self-Correction/Restart dedup)"};
    EXPECT_EQ(migrationLines(), expected);
    EXPECT_EQ(version(), 11);
    EXPECT_EQ(columns(QStringLiteral("transcriptions")), kColumns);
    ASSERT_EQ(records.size(), 2);
    // Newest first: the row of 3 January comes before the row of 2 January.
    EXPECT_EQ(records[0].text, QStringLiteral("вторая"));
    EXPECT_EQ(records[1].text, QStringLiteral("первая"));
    // Old rows must take the defaults of the added columns. A NULL in one of the three would make
    // the joined text NULL, and group_concat would drop that row, so two equal entries also prove
    // that nothing is NULL.
    EXPECT_EQ(sql(QStringLiteral("SELECT group_concat(source_kind || ',' || pinned || ',' || had_self_correction, ';') FROM transcriptions;")),
              QStringLiteral("live,0,0;live,0,0"));
    EXPECT_FALSE(log.has(QStringLiteral("schema user_version обновлена")));
}

TEST_F(HistorySchemaTest, VersionOneWithoutATermTableRunsAllTenSteps) {
    // The oldest layout here has four columns and no term table. Steps 1 to 11 make ten lines.
    sql(QStringLiteral("CREATE TABLE transcriptions (id INTEGER PRIMARY KEY AUTOINCREMENT, text TEXT NOT NULL, "
                       "created_at TEXT NOT NULL, duration_seconds INTEGER NOT NULL);\n"
                       "INSERT INTO transcriptions (text, created_at, duration_seconds) VALUES ('old', '2025-05-05T05:05:05.000', 1);\n"
                       "PRAGMA user_version = 1;\n"));
    const auto records = awaitFuture(repo->all());
    ASSERT_EQ(records.size(), 1);
    // The row was written before the mode column existed, so the value comes from the column's
    // default.
    EXPECT_EQ(records[0].mode, QStringLiteral("dictation"));
    const QStringList lines = migrationLines();
    // Stops the test here on a wrong count, because the next lines index into the list.
    ASSERT_EQ(lines.size(), 10);
    EXPECT_EQ(lines[0], QStringLiteral("[db] Миграция v1→v2: добавлены processed_text, mode"));
    EXPECT_EQ(lines[1], QStringLiteral("[db] Миграция v2→v3: создана таблица term_replacements"));
    EXPECT_EQ(lines[2], QStringLiteral("[db] Миграция v3→v4: добавлен флаг encrypted"));
    // The table is created on the way from 2 to 3, and must end up with the same columns as in a
    // new file.
    EXPECT_EQ(columns(QStringLiteral("term_replacements")), (QStringList{"id", "pattern", "replacement", "created_at", "encrypted"}));
    // Upgraded columns come in step order, after the first table's own.
    EXPECT_EQ(columns(QStringLiteral("transcriptions")).size(), 19);
    EXPECT_EQ(version(), 11);
}

TEST_F(HistorySchemaTest, RepairAddsWhatIsMissing) {
    struct Case {
        const char* name;
        QString script;
        // Whether the line about an updated user_version is expected; the silent repairs below
        // expect none.
        bool versionLine;
    };
    // The first script has 17 columns, lacking paste_outcome as well as summary, so the repair
    // adds two. The second has four and needs fifteen. Both must reach 19.
    const QList<Case> cases{
        // Stamped 11 but without summary: added silently.
        {"v11 without summary",
         QStringLiteral("CREATE TABLE transcriptions (id INTEGER PRIMARY KEY AUTOINCREMENT, text TEXT NOT NULL, processed_text TEXT, "
                        "mode TEXT NOT NULL DEFAULT 'dictation', created_at TEXT NOT NULL, duration_seconds INTEGER NOT NULL, "
                        "encrypted INTEGER NOT NULL DEFAULT 0, raw_before_rescore TEXT, rescoring_latency_ms INTEGER, "
                        "source_kind TEXT NOT NULL DEFAULT 'live', source_file_name TEXT, audio_track_index INTEGER, audio_path TEXT, "
                        "pinned INTEGER NOT NULL DEFAULT 0, source_file_path TEXT, speaker_segments TEXT, "
                        "had_self_correction INTEGER NOT NULL DEFAULT 0);\nPRAGMA user_version = 11;\n"),
         false},
        // Version 0 over an old table: the create step leaves it, the repair adds every column.
        {"v0 with an old table",
         QStringLiteral("CREATE TABLE transcriptions (id INTEGER PRIMARY KEY AUTOINCREMENT, text TEXT NOT NULL, "
                        "created_at TEXT NOT NULL, duration_seconds INTEGER NOT NULL);\n"
                        "INSERT INTO transcriptions (text, created_at, duration_seconds) VALUES ('kept', '2025-05-05T05:05:05.000', 1);\n"),
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A sandbox of its own gives each case an empty data folder. The paths and repository are
        // therefore built again here, and the fixture's repo and dbPath() are not used.
        UserDirsSandbox own;
        QDir().mkpath(AppPaths::dataDir());
        auto p = std::make_shared<LinuxPaths>();
        auto r = std::make_shared<HistoryRepo>(p);
        const QString file = p->appDataDir() + QStringLiteral("/transcriptions.db");
        sqliteShell(file, c.script);
        // Drops what earlier cases logged, so the checks below speak of this open alone.
        log.clear();
        awaitFuture(r->all());
        EXPECT_EQ(sqliteShell(file, QStringLiteral("SELECT name FROM pragma_table_info('transcriptions');")).split(QLatin1Char('\n')).size(),
                  19);
        EXPECT_TRUE(sqliteShell(file, QStringLiteral("SELECT name FROM pragma_table_info('transcriptions');")).contains(QStringLiteral("summary")));
        // The second case starts unstamped, so this also shows that the version moves from 0 to 11
        // with no line printed.
        EXPECT_EQ(sqliteShell(file, QStringLiteral("PRAGMA user_version;")), QStringLiteral("11"));
        EXPECT_EQ(log.has(QStringLiteral("schema user_version обновлена")), c.versionLine);
        EXPECT_TRUE(migrationLines().isEmpty());
    }
}

TEST_F(HistorySchemaTest, BothRepositoriesShareOneOpenUnderTheFirstPrefix) {
    sql(kVersion4);
    // Both start at the same moment; the history repository asks first.
    auto history = repo->all();
    // Started before the first future is awaited, so both repositories need the file while it is
    // still to be upgraded.
    auto count = terms->count();
    EXPECT_EQ(awaitFuture(count), 0);
    EXPECT_EQ(awaitFuture(history).size(), 2);
    // Seven, not fourteen: the steps from 4 to 11 ran once for both repositories.
    EXPECT_EQ(migrationLines().size(), 7);
    EXPECT_EQ(log.count(QStringLiteral("[db] Миграция")), 7);
    EXPECT_EQ(log.count(QStringLiteral("[term_repo] Миграция")), 0);
    // The term repository still announces its own opening, although the steps were logged under
    // the other prefix.
    EXPECT_TRUE(log.hasLine(QStringLiteral("[term_repo] Открываю БД: ") + dbPath()));
}

TEST_F(HistorySchemaTest, ANewerFileKeepsItsVersionAndWarns) {
    sql(kVersion4 + QStringLiteral("PRAGMA user_version = 12;\n"));
    EXPECT_EQ(awaitFuture(repo->all()).size(), 2);
    EXPECT_TRUE(log.hasLine(QStringLiteral("[db] WARN: user_version 12 новее поддерживаемой 11 — открываю без понижения")));
    EXPECT_EQ(version(), 12);
    // Seven columns become 19 through repair alone, since no step runs for a version above 11.
    EXPECT_EQ(columns(QStringLiteral("transcriptions")).size(), 19);  // repaired
    EXPECT_TRUE(migrationLines().isEmpty());
}

TEST_F(HistorySchemaTest, AFailedOpenKeepsItsError) {
    // A folder where the file should be: SQLite cannot open it.
    QDir().mkpath(dbPath());
    // Keeps the first message, so that later failures can be compared with it word for word.
    std::string first;
    try {
        awaitFuture(repo->page(0));
        // FAIL() returns from the test instead of throwing, so the handler below does not swallow
        // it.
        FAIL() << "the open should fail";
    } catch (const std::exception& e) {
        first = e.what();
    }
    EXPECT_FALSE(first.empty());
    QDir(dbPath()).removeRecursively();  // the cause is gone, the failure stays for this run
    // Two tries show that the stored error is not used up by the first one to read it.
    for (int i = 0; i < 2; ++i) {
        try {
            awaitFuture(repo->insert(record(QStringLiteral("x"))));
            FAIL() << "a failed open stays failed";
        } catch (const std::exception& e) {
            EXPECT_EQ(std::string(e.what()), first);
        }
    }
    // A new attempt at opening would have created the file now that the folder is gone. Its
    // absence shows that none was made.
    EXPECT_FALSE(QFileInfo::exists(dbPath()));
    // A repository made afresh (the next start) opens it.
    auto next = std::make_shared<HistoryRepo>(paths);
    // The same path works at once for a new repository, so the failure belonged to the old
    // repository and not to the path.
    EXPECT_GT(awaitFuture(next->insert(record(QStringLiteral("x")))), 0);
}

TEST_F(HistorySchemaTest, AnUnknownDataFolderFailsBeforeAnyFileIsTouched) {
    // Stands for a system where the data folder cannot be determined.
    class NoData : public LinuxPaths {
    public:
        QString appDataDir() const override { return QString(); }
    };
    auto r = std::make_shared<HistoryRepo>(std::make_shared<NoData>());
    EXPECT_THROW(awaitFuture(r->page(0)), StateError);
    // Looks in the fixture's real data folder, where the failed call must have left nothing.
    EXPECT_FALSE(QFileInfo::exists(dbPath()));
}

TEST_F(HistorySchemaTest, StatementsRunInCallOrderOnTheDatabaseThread) {
    auto db = awaitFuture(SqliteDatabase::open(dbPath(), 11, {}));
    awaitFuture(db->execute(QStringLiteral("CREATE TABLE t (n INTEGER)")));
    QList<QFuture<qint64>> inserts;
    // None of the 200 inserts is awaited; their futures are kept so the results can be checked
    // afterwards.
    for (int i = 0; i < 200; ++i) inserts << db->insert(QStringLiteral("t"), ColumnMap{{QStringLiteral("n"), i}});
    const auto rows = awaitFuture(db->query(QStringLiteral("SELECT n FROM t ORDER BY rowid")));
    ASSERT_EQ(rows.size(), 200);  // the query was queued after every insert
    for (int i = 0; i < 200; ++i) {
        EXPECT_EQ(rows[i].value(QStringLiteral("n")).toInt(), i);
        // insert gives the new rowid, which starts at 1, so i = 0 gives 1 and i = 199 gives 200.
        EXPECT_EQ(inserts[i].result(), i + 1);
    }
    // A second open of the same path is the same database.
    EXPECT_EQ(awaitFuture(SqliteDatabase::open(dbPath(), 11, {})).get(), db.get());
    // A bad statement fails its own future only.
    EXPECT_THROW(awaitFuture(db->query(QStringLiteral("SELECT nope FROM t"))), std::exception);
    // The connection still works after the failed statement, and the rows are untouched.
    EXPECT_EQ(awaitFuture(db->query(QStringLiteral("SELECT COUNT(*) AS c FROM t"))).first().value(QStringLiteral("c")).toInt(), 200);
}

}  // namespace
