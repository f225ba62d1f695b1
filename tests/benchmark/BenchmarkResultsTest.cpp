// benchmark.db and its service on real SQLite files (old versions made with
// the sqlite3 tool), and the engine comparison over the real file service
// and ffmpeg with scripted engines.
#include "audio/AudioTestSupport.h"
#include "benchmark/AutoTuneReport.h"
#include "benchmark/BenchmarkDatabase.h"
#include "benchmark/BenchmarkService.h"
#include "benchmark/EngineComparisonService.h"
#include "core/Async.h"
#include "meetings/FfmpegRunner.h"
#include "meetings/FileTranscriptionService.h"
#include "support/FixedAppPaths.h"
#include "support/LogCapture.h"
#include "support/ScriptedSttEngine.h"
#include "support/TestSupport.h"

#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace varnel;
using namespace varnel::test;
using namespace Qt::StringLiterals;

namespace {

// Compared as a list, so names and order both count. The first 13 are the columns of kV1Table, the
// next five (word_drop_rate to duplication_rate) come with version 2, the last four (raw_wer to
// domain) with version 3. A migration appends at the end, so a new table has to be created in this
// same order.
const QStringList kColumns{
    u"id"_s, u"reference_text"_s, u"hypothesis_text"_s, u"wer"_s, u"cer"_s, u"substitutions"_s, u"deletions"_s,
    u"insertions"_s, u"ref_word_count"_s, u"kestrel"_s, u"mel_calibrated"_s, u"created_at"_s, u"duration_seconds"_s,
    u"word_drop_rate"_s, u"ttft_p50_ms"_s, u"ttft_p95_ms"_s, u"stability_corr_per_min"_s, u"duplication_rate"_s,
    u"raw_wer"_s, u"entity_accuracy"_s, u"total_entities"_s, u"domain"_s};

// Ends in a semicolon so that more statements can be joined to it. It sets no user_version; the
// caller has to, or the file stays at SQLite's default of 0.
const QString kV1Table =
    u"CREATE TABLE benchmark_results (id INTEGER PRIMARY KEY AUTOINCREMENT, reference_text TEXT NOT NULL, "
    "hypothesis_text TEXT NOT NULL, wer REAL NOT NULL, cer REAL NOT NULL, substitutions INTEGER NOT NULL, "
    "deletions INTEGER NOT NULL, insertions INTEGER NOT NULL, ref_word_count INTEGER NOT NULL, "
    "kestrel TEXT NOT NULL DEFAULT '', mel_calibrated INTEGER NOT NULL DEFAULT 0, created_at TEXT NOT NULL, "
    "duration_seconds INTEGER NOT NULL DEFAULT 0);"_s;

// Runs in a process of its own, so it sees only what has been committed to the file. The checks
// are EXPECT ones because ASSERT can't be used in a function that returns a value. The values of a
// row come back joined by '|'; trimming drops the last line break, so a single value compares
// directly.
QString sqlite(const QString& path, const QString& sql) {
    QProcess p;
    p.start(u"sqlite3"_s, {path, sql});
    EXPECT_TRUE(p.waitForFinished(10000));
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

// A table_info row is number, name, type and so on: from "3|wer|REAL|1||0" field 1 gives "wer".
// The rows come in table order.
QStringList columnsOf(const QString& path) {
    QStringList names;
    for (const QString& line : sqlite(path, u"PRAGMA table_info(benchmark_results);"_s).split(u'\n'))
        names << line.section(u'|', 1, 1);
    return names;
}

// Both lambdas capture this, so an object must not be copied or moved. Members are destroyed in
// reverse order: the service and the database pointer go first, and only then does dir remove the
// folder.
struct Db {
    QTemporaryDir dir;
    QString path() const { return dir.filePath(u"benchmark.db"_s); }
    std::shared_ptr<BenchmarkDatabase> database =
        std::make_shared<BenchmarkDatabase>([this] { return dir.path(); });
    qint64 tick = 0;
    // Every record a minute after the last.
    std::shared_ptr<BenchmarkService> service = std::make_shared<BenchmarkService>(database, [this] {
        // The counter is raised after use: the first reading gives the base time, the next one
        // 60,000,000 µs more. No two readings are equal, so the order of records can't hang on a
        // tie.
        return LocalDateTime::fromMicrosSinceEpoch(1'800'000'000'000'000LL + 60'000'000LL * tick++);
    });
};

}  // namespace

TEST(BenchmarkDatabaseTest, ANewFileIsVersionThreeOwnerOnly) {
    LogCapture log;
    Db db;
    const auto recorded = awaitFuture(db.service->record(u"привет мир"_s, u"привет мир"_s, u"Whisper"_s));
    EXPECT_EQ(sqlite(db.path(), u"PRAGMA user_version;"_s), u"3"_s);
    EXPECT_EQ(columnsOf(db.path()), kColumns);
    struct stat st {};
    // Stops the test on failure, since st would then hold no real mode. The mask below drops the
    // file type bits and leaves the permissions.
    ASSERT_EQ(::stat(QFile::encodeName(db.path()).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(log.matching(u"[benchmark_db] Открываю БД: "_s + db.path()).size(), 1);
    EXPECT_EQ(log.matching(u"[benchmark_db] Таблица benchmark_results создана (v3)"_s).size(), 1);
    EXPECT_TRUE(log.matching(u"[benchmark_db] onUpgrade"_s).isEmpty());
    EXPECT_EQ(recorded.result.id, 1);
    EXPECT_EQ(log.matching(u"[BenchmarkService] WER=0.0% CER=0.0% S=0 D=0 I=0 N=2 engine=Whisper mel=false"_s).size(), 1);
    EXPECT_EQ(log.matching(u"[BenchmarkService] Сохранено: id=1"_s).size(), 1);
}

// Each case writes an old file with the sqlite3 tool, then lets the first read through the service
// open and upgrade it. The old row is checked as well, so an upgrade has to keep data and not just
// add columns.
TEST(BenchmarkDatabaseTest, OlderFilesGainTheirColumnsInOrder) {
    struct Case {
        int version;
        QString extra;
        QStringList lines;
    };
    // Version 1 needs both steps, version 2 only the last. Running v1→v2 again on the second file
    // would fail, as SQLite refuses to add a column that exists already.
    const QList<Case> cases{
        {1, QString(), {u"[benchmark_db] onUpgrade: 1 → 3"_s, u"[benchmark_db] migration v1→v2 applied (streaming metrics columns)"_s,
                        u"[benchmark_db] migration v2→v3 applied (raw_wer, entity_accuracy, total_entities, domain)"_s}},
        {2,
         u"ALTER TABLE benchmark_results ADD COLUMN word_drop_rate REAL; ALTER TABLE benchmark_results ADD COLUMN ttft_p50_ms INTEGER; "
         "ALTER TABLE benchmark_results ADD COLUMN ttft_p95_ms INTEGER; ALTER TABLE benchmark_results ADD COLUMN stability_corr_per_min REAL; "
         "ALTER TABLE benchmark_results ADD COLUMN duplication_rate REAL;"_s,
         {u"[benchmark_db] onUpgrade: 2 → 3"_s,
          u"[benchmark_db] migration v2→v3 applied (raw_wer, entity_accuracy, total_entities, domain)"_s}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version);
        LogCapture log;
        Db db;
        // The insert leaves out mel_calibrated and duration_seconds, which take their default 0.
        // The version number goes in last and tells the upgrade where to start.
        sqlite(db.path(), kV1Table + c.extra + u"INSERT INTO benchmark_results (reference_text, hypothesis_text, wer, cer, "
                                               "substitutions, deletions, insertions, ref_word_count, kestrel, created_at) "
                                               "VALUES ('a b', 'a c', 0.5, 0.25, 1, 0, 0, 2, 'Old', '2026-01-02T03:04:05.000');"
                                               "PRAGMA user_version = "_s +
                                 QString::number(c.version) + u';');
        const QList<BenchmarkResult> rows = awaitFuture(db.service->history());
        EXPECT_EQ(sqlite(db.path(), u"PRAGMA user_version;"_s), u"3"_s);
        EXPECT_EQ(columnsOf(db.path()), kColumns);
        // The onUpgrade lines are put before the migration lines whatever their order in the log,
        // so only the order within each group is checked.
        QStringList seen = log.matching(u"[benchmark_db] onUpgrade"_s) + log.matching(u"[benchmark_db] migration"_s);
        EXPECT_EQ(seen, c.lines);
        ASSERT_EQ(rows.size(), 1);
        EXPECT_EQ(rows[0].sttEngine, u"Old"_s);
        EXPECT_DOUBLE_EQ(rows[0].wer, 0.5);
        // A row older than the column holds NULL there and reads as an empty optional, which keeps
        // "not measured" apart from a measured 0.
        EXPECT_FALSE(rows[0].wordDropRate);
    }
}

// A version 4 file is used as it is, with its version left alone. Read by position, the second
// column would give extra instead of reference_text, so the right values show that the lookup goes
// by name.
TEST(BenchmarkDatabaseTest, ANewerFileKeepsItsVersionAndReadsByName) {
    Db db;
    // Columns in another order, one more column, version 4; nulls where a
    // newer writer may leave them.
    sqlite(db.path(),
           u"CREATE TABLE benchmark_results (id INTEGER PRIMARY KEY AUTOINCREMENT, extra TEXT, created_at TEXT, wer REAL, "
           "cer REAL, reference_text TEXT, hypothesis_text TEXT, substitutions INTEGER, deletions INTEGER, insertions INTEGER, "
           "ref_word_count INTEGER, kestrel TEXT, mel_calibrated INTEGER, duration_seconds INTEGER, word_drop_rate REAL, "
           "ttft_p50_ms INTEGER, ttft_p95_ms INTEGER, stability_corr_per_min REAL, duplication_rate REAL, raw_wer REAL, "
           "entity_accuracy REAL, total_entities INTEGER, domain TEXT);"
           "INSERT INTO benchmark_results (extra, created_at, wer, cer, reference_text, hypothesis_text, substitutions, deletions, "
           "insertions, ref_word_count, kestrel, mel_calibrated, duration_seconds, word_drop_rate) VALUES "
           "('x', '2026-01-02T03:04:05.000', 1, 0, 'r', 'h', 1, 0, 0, 1, NULL, 2, NULL, 0);"
           "PRAGMA user_version = 4;"_s);
    const QList<BenchmarkResult> rows = awaitFuture(db.service->history());
    EXPECT_EQ(sqlite(db.path(), u"PRAGMA user_version;"_s), u"4"_s);
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows[0].referenceText, u"r"_s);
    EXPECT_DOUBLE_EQ(rows[0].wer, 1.0);  // stored as an integer
    EXPECT_EQ(rows[0].sttEngine, QString());  // null
    EXPECT_EQ(rows[0].durationSeconds, 0);    // null
    EXPECT_FALSE(rows[0].melCalibrated);      // only 1 is true
    // The field is an optional, and an empty one would not equal 0.0: a stored 0 has to come back
    // as a value, unlike NULL.
    EXPECT_EQ(rows[0].wordDropRate, 0.0);
    EXPECT_EQ(rows[0].createdAt.toIso(), u"2026-01-02T03:04:05.000"_s);
}

// Ids run on through the whole test: 1 for the live record, 2 for the plain one, 3 to 60 for the
// loop. A record added in between would shift the numbers expected further down.
TEST(BenchmarkDatabaseTest, RecordsStoreTheSnapshotAndTheHistoryKeepsTheNewest) {
    Db db;
    StreamingQualitySnapshot snapshot;
    snapshot.wordDropRate = 0.25;
    // The two ttft columns hold whole milliseconds: 412.5 becomes 413 and 999.4 becomes 999. The
    // other three values are stored unrounded; 0.25, 1.5 and 0.125 are exact in binary, so their
    // printed text is exact too.
    snapshot.ttftP50Ms = 412.5;
    snapshot.ttftP95Ms = 999.4;
    snapshot.stabilityCorrPerMin = 1.5;
    snapshot.duplicationRate = 0.125;
    const auto live = awaitFuture(
        db.service->record(u"one two three"_s, u"one two four"_s, u"GigaAM"_s, true, 7, snapshot));
    EXPECT_EQ(live.metrics.substitutions, 1);
    EXPECT_EQ(live.result.ttftP50Ms, 413);
    EXPECT_EQ(sqlite(db.path(), u"SELECT kestrel, mel_calibrated, duration_seconds, word_drop_rate, ttft_p50_ms, ttft_p95_ms, "
                                "stability_corr_per_min, duplication_rate, raw_wer IS NULL, entity_accuracy IS NULL, "
                                "total_entities IS NULL, domain IS NULL FROM benchmark_results;"_s),
              u"GigaAM|1|7|0.25|413|999|1.5|0.125|1|1|1|1"_s);
    // Without a snapshot the five streaming columns are NULL, while mel_calibrated and
    // duration_seconds fall back to 0.
    awaitFuture(db.service->record(u"a"_s, u"a"_s, u"Whisper"_s));
    EXPECT_EQ(sqlite(db.path(), u"SELECT word_drop_rate IS NULL, ttft_p50_ms IS NULL, ttft_p95_ms IS NULL, "
                                "stability_corr_per_min IS NULL, duplication_rate IS NULL, raw_wer IS NULL, "
                                "mel_calibrated, duration_seconds FROM benchmark_results WHERE id = 2;"_s),
              u"1|1|1|1|1|1|0|0"_s);

    for (int i = 0; i < 58; ++i) awaitFuture(db.service->record(u"w"_s, u"w"_s, QString::number(i)));
    const QList<BenchmarkResult> rows = awaitFuture(db.service->history());
    // Of 60 rows the newest 50 come back, newest first: ids 60 down to 11. Engine i has id i + 3,
    // so they run from "57" to "8".
    ASSERT_EQ(rows.size(), 50);
    EXPECT_EQ(rows.first().sttEngine, u"57"_s);
    EXPECT_EQ(rows.last().sttEngine, u"8"_s);
    EXPECT_EQ(*rows.first().id, 60);

    awaitFuture(db.service->deleteResult(60));
    EXPECT_EQ(awaitFuture(db.service->history()).first().sttEngine, u"56"_s);
    awaitFuture(db.service->clearAll());
    EXPECT_TRUE(awaitFuture(db.service->history()).isEmpty());
}

// The folder source counts its calls. Reading and recording both throw, yet it is asked once: the
// database keeps the failure of the first opening, and the second call does not try again.
TEST(BenchmarkDatabaseTest, AFailedFirstOpeningStays) {
    LogCapture log;
    int asked = 0;
    auto database = std::make_shared<BenchmarkDatabase>([&asked] {
        ++asked;
        return QString();
    });
    BenchmarkService service(database);
    EXPECT_ANY_THROW(awaitFuture(service.history()));
    // The metrics are logged before the failed insert.
    EXPECT_ANY_THROW(awaitFuture(service.record(u"a"_s, u"a"_s, u"E"_s)));
    EXPECT_EQ(log.matching(u"[BenchmarkService] WER="_s).size(), 1);
    EXPECT_EQ(asked, 1);
}

namespace {

// The comparison over the real file service: each scripted engine gives its
// text as the final of the one piece of a 1 s tone.
struct ComparisonRig {
    QTemporaryDir dir;
    QString wav = dir.filePath(u"clip.wav"_s);
    // Has to be filled before compare is called, since an engine takes its text when it is made.
    std::map<SttEngineType, QString> texts;
    QList<SttEngineType> missing;  // no configuration
    QList<SttEngineType> created;
    QList<SttEngineType> disposed;
    std::shared_ptr<FileTranscriptionService> files = std::make_shared<FileTranscriptionService>(
        std::make_shared<FfmpegRunner>(std::make_shared<FixedAppPaths>(QString(), dir.path() + u'/')),
        [](const QString&) {});
    std::unique_ptr<EngineComparisonService> service;

    ComparisonRig() {
        EXPECT_TRUE(writeFile(wav, toneWav(1)));
        service = std::make_unique<EngineComparisonService>(
            [this](SttEngineType type) {
                return missing.contains(type) ? std::nullopt : std::optional<EngineConfig>(EngineConfig{});
            },
            [this](SttEngineType type, const EngineConfig&) {
                created << type;
                auto script = std::make_shared<ScriptedSttEngineScript>();
                const QString text = texts[type];
                // The final is emitted before the finished future is returned, so it is already
                // out when the caller's wait for endSegment ends. The text is a copy, independent
                // of later changes to texts.
                script->actions[u"endSegment"_s] = [text](ScriptedSttEngine* e) {
                    e->emitFinal(ScriptedSttEngine::finalResult(text));
                    return readyFuture();
                };
                script->actions[u"dispose"_s] = [this, type](ScriptedSttEngine*) {
                    disposed << type;
                    return readyFuture();
                };
                auto engine = std::make_shared<ScriptedSttEngine>(type, script);
                // The continuation holds the engine, which keeps it alive until init has ended,
                // and passes it on as the base type.
                return engine->init(EngineConfig{}).then(QtFuture::Launch::Sync,
                                                         [engine] { return std::shared_ptr<SttEngine>(engine); });
            },
            files);
    }
};

}  // namespace

TEST(EngineComparisonTest, EachEngineRunsAloneAndFailuresAreSkipped) {
    LogCapture log;
    ComparisonRig rig;
    rig.texts[SttEngineType::whisper] = u"один два три"_s;
    rig.texts[SttEngineType::gigaamRnnt] = u"один два"_s;
    rig.missing << SttEngineType::parakeetTdtV3;
    QList<std::pair<SttEngineType, double>> progress;
    // The better engine stands second in the list, so the order of the entries and their rank can
    // be told apart below.
    const EngineComparisonResult result = awaitFuture(
        rig.service->compare(rig.wav, {SttEngineType::gigaamRnnt, SttEngineType::whisper, SttEngineType::parakeetTdtV3},
                             [&](SttEngineType t, double f) { progress.append({t, f}); }, u"один два три"_s),
        60000);
    ASSERT_EQ(result.entries.size(), 2);
    // Entries keep the order of the request, while best() goes by error rate: whisper has all
    // three words, gigaamRnnt lacks the last one, which is one deletion in three words.
    EXPECT_EQ(result.entries[0].engineType, SttEngineType::gigaamRnnt);
    EXPECT_EQ(result.best()->engineType, SttEngineType::whisper);
    // The type without a configuration is not in the list: that is found out before an engine is
    // made.
    EXPECT_EQ(rig.created, (QList<SttEngineType>{SttEngineType::gigaamRnnt, SttEngineType::whisper}));
    EXPECT_EQ(rig.disposed, rig.created);
    EXPECT_GE(result.entries[0].elapsedMs, 0);
    EXPECT_EQ(result.entries[0].metrics.deletions, 1);
    // The engine without models: only its own 0 and 1 reports.
    QList<double> third;
    for (const auto& [t, f] : progress)
        if (t == SttEngineType::parakeetTdtV3) third << f;
    EXPECT_EQ(third, (QList<double>{0.0, 1.0}));
    EXPECT_EQ(log.matching(u"[EngineComparison] parakeetTdtV3 ОШИБКА: Конфигурация для parakeetTdtV3 недоступна"_s).size(), 1);
    EXPECT_EQ(log.matching(u"[EngineComparison] Начало сравнения: 3 движков, файл: clip.wav"_s).size(), 1);
    EXPECT_EQ(log.matching(u"[EngineComparison] Итого: 2/3 движков, лучший: "_s).size(), 1);
    EXPECT_EQ(log.matching(u"[EngineComparison] === whisper ==="_s).size(), 1);

    // None succeeds.
    rig.missing << SttEngineType::whisper;
    // When no engine works, the result is an empty list and a log line, not an exception. The
    // progress callback may be left empty.
    EXPECT_TRUE(awaitFuture(rig.service->compare(rig.wav, {SttEngineType::whisper}, {}, u"x"_s), 60000).entries.isEmpty());
    EXPECT_EQ(log.matching(u"[EngineComparison] Ни один движок не смог транскрибировать файл"_s).size(), 1);
}

TEST(EngineComparisonTest, TiesKeepTheFirstAndLongTranscriptsAreCut) {
    LogCapture log;
    ComparisonRig rig;
    const QString eighty = u"a"_s.repeated(80);
    const QString eightyOne = u"b"_s.repeated(81);
    rig.texts[SttEngineType::whisper] = eighty;
    rig.texts[SttEngineType::gigaamRnnt] = eightyOne;
    const EngineComparisonResult result = awaitFuture(
        rig.service->compare(rig.wav, {SttEngineType::whisper, SttEngineType::gigaamRnnt}, {}, u"zzz"_s), 60000);
    ASSERT_EQ(result.entries.size(), 2);
    // Each text is a single word that differs from the one-word reference: one substitution, WER 1
    // for both. With equal rates the earlier entry has to stay the best, so the order of the
    // request decides.
    EXPECT_EQ(result.entries[0].metrics.wer, result.entries[1].metrics.wer);
    EXPECT_EQ(result.best()->engineType, SttEngineType::whisper);
    // The closing quote is part of the match: 80 characters are logged whole, and from 81 on the
    // first 80 and "..." are.
    EXPECT_EQ(log.matching(u": \""_s + eighty + u"\""_s).size(), 1);
    EXPECT_EQ(log.matching(u": \""_s + u"b"_s.repeated(80) + u"...\""_s).size(), 1);
    EXPECT_FALSE(EngineComparisonResult{}.best());
}

// File names carry whole seconds only, so under a clock that stands still first and second collide
// and the later one gets _2. The guided report has a prefix of its own and needs no number.
TEST(AutoTuneReportTest, SessionsInOneSecondGetTheirOwnFiles) {
    QTemporaryDir dir;
    const QDateTime at(QDate(2025, 3, 14), QTime(9, 26, 53, 123));
    AutoTuneReport first([at] { return at; });
    AutoTuneReport second([at] { return at; });
    AutoTuneReport guided([at] { return at; });
    const QString logs = dir.filePath(u"app/logs"_s);
    // The folder app/logs does not exist in the new temporary folder, so opening has to create
    // both levels.
    first.open(logs, false);
    second.open(logs, false);
    guided.open(logs, true);
    EXPECT_EQ(QFileInfo(first.path()).fileName(), u"autotune_2025-03-14T09-26-53.log"_s);
    EXPECT_EQ(QFileInfo(second.path()).fileName(), u"autotune_2025-03-14T09-26-53_2.log"_s);
    EXPECT_EQ(QFileInfo(guided.path()).fileName(), u"autotune_guided_2025-03-14T09-26-53.log"_s);
    first.write(u"one"_s);
    // A text of two lines gets one time stamp, before its first line. The empty text after it
    // still gives a line of its own: the stamp and a space.
    second.write(u"ERROR: boom\n  at somewhere"_s);
    first.write(QString());
    first.close();
    second.close();
    first.write(u"after close"_s);  // nothing
    // Read only after both reports are closed, so that no text can still be waiting in a buffer.
    QFile a(first.path()), b(second.path());
    ASSERT_TRUE(a.open(QIODevice::ReadOnly));
    ASSERT_TRUE(b.open(QIODevice::ReadOnly));
    EXPECT_EQ(QString::fromUtf8(a.readAll()), u"[09:26:53.123] one\n[09:26:53.123] \n"_s);
    EXPECT_EQ(QString::fromUtf8(b.readAll()), u"[09:26:53.123] ERROR: boom\n  at somewhere\n"_s);
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(first.path()).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(AutoTuneReportTest, NumberFormsAndCuts) {
    EXPECT_EQ(AutoTuneReport::fixed(0.12345, 4), u"0.1235"_s);
    EXPECT_EQ(AutoTuneReport::fixed(std::nan(""), 2), u"NaN"_s);
    EXPECT_EQ(AutoTuneReport::fixed(2e21, 1), u"2.0e+21"_s);
    // A half goes up here; rounding to even would give 212.
    EXPECT_EQ(AutoTuneReport::whole(212.5), u"213"_s);
    EXPECT_EQ(AutoTuneReport::shortest(212.5), u"212.5"_s);
    EXPECT_EQ(AutoTuneReport::shortest(300), u"300.0"_s);
    EXPECT_EQ(AutoTuneReport::hypothesis(u"x"_s.repeated(80)), u"x"_s.repeated(80));
    EXPECT_EQ(AutoTuneReport::hypothesis(u"x"_s.repeated(81)), u"x"_s.repeated(80) + u"..."_s);
    // The milliseconds are dropped and the colons of the time become hyphens, as in the file names
    // of the test above.
    EXPECT_EQ(AutoTuneReport::stamp(QDateTime(QDate(2025, 3, 14), QTime(9, 26, 53, 5))), u"2025-03-14T09-26-53"_s);
    // Has no changes, so it must give no "Changes:" line; the next one has two, which share a
    // line.
    Recommendation plain{u"WER высокий"_s, Severity::warning, u"Попробуйте другое"_s, {}};
    Recommendation changes{u"Задержка"_s, Severity::critical, u"Меньше окно"_s,
                           {{u"audio_engine"_s, u"vad_threshold"_s, u"decrease"_s}, {u"whisper"_s, u"beam_size"_s, u"increase"_s}}};
    Diagnosis d;
    d.summary = u"2 проблемы"_s;
    d.recommendations = {plain, changes};
    // The leading empty line sets the block apart from what stands before it in the log. A change
    // reads as component, dot, parameter, direction.
    EXPECT_EQ(AutoTuneReport::diagnosisLines(d),
              (QStringList{QString(), u"=== Diagnostics: 2 проблемы ==="_s, u"  [warning] WER высокий: Попробуйте другое"_s,
                           u"  [critical] Задержка: Меньше окно"_s,
                           u"    Changes: audio_engine.vad_threshold decrease, whisper.beam_size increase"_s}));
}
