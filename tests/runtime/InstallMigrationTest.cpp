/*
 * Moves model files from an old install folder into the user's runtime folder and checks what ends
 * up on disk, in the result and in the logs. detect() lists the candidates as a proposal;
 * migrate() renames each one, or copies it under a .migrating name when the devices differ, sorts
 * it into migrated or failed, and adds one run to migration-log.json. Some tests change the disk
 * between the two calls on purpose. Options replace the rename, the clock, the bundled names and a
 * callback after each copied chunk. One test starts this program again as a child and kills it
 * during a copy.
 */
#include "runtime/MonolithicInstallMigrator.h"

#include "core/AppPaths.h"
#include "core/Async.h"
#include "runtime/MigrationLog.h"
#include "support/LogCapture.h"
#include "support/TestSupport.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <sys/stat.h>
#include <unistd.h>

using namespace varnel;
using namespace varnel::test;

namespace {

constexpr qint64 kMiB = 1024 * 1024;

// Writes size bytes that differ from file to file (a real copy must carry them).
bool writeFilled(const QString& path, qint64 size, char seed = 'a') {
    QByteArray bytes(size, Qt::Uninitialized);
    // The pattern repeats every 23 bytes, which does not divide 1 MiB: 1048576 % 23 is 6, so with
    // seed 'a' the second MiB starts with 'g'. A chunk copied to the wrong place therefore shows
    // up in a comparison.
    for (qint64 i = 0; i < size; ++i) bytes[i] = char(seed + i % 23);
    return writeFile(path, bytes);
}

// A file that is missing or cannot be opened gives the same empty bytes as an empty file, so tests
// check existence separately where it matters.
QByteArray fileBytes(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Paths are relative to root and sorted, because the iterator promises no order. The System filter
// is what makes Qt list links that point nowhere, so leftovers of that sort would be seen too.
QStringList filesUnder(const QString& root) {
    QStringList files;
    QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) files << QDir(root).relativeFilePath(it.next());
    files.sort();
    return files;
}

dev_t deviceOf(const QString& path) {
    struct stat st {};
    // A path that cannot be examined gives -1, so two such paths would compare as being on one
    // device.
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_dev : dev_t(-1);
}

// A temporary HOME with an old-layout folder in it ("bundle/", with the
// trailing slash the loader's base folder has) and the runtime folder of
// that HOME.
class InstallMigrationTest : public ::testing::Test {
public:
    QString bundle() const { return home.path(QStringLiteral("bundle")) + u'/'; }
    QString legacy(const QString& relative) const { return home.path(QStringLiteral("bundle/") + relative); }
    QString runtime(const QString& relative = {}) const {
        return relative.isEmpty() ? AppPaths::runtimeDir() : AppPaths::runtimeDir() + u'/' + relative;
    }
    // Fills in only what a test left unset, so a test can pass a rename of its own and keep the
    // rest. The clock counts microseconds since 1970: 1735689600120000 is
    // 2025-01-01T00:00:00.120Z, the timestamp the log comparison expects.
    MonolithicInstallMigrator migrator(MonolithicInstallMigrator::Options options = {}) const {
        if (!options.bundledFileNames) options.bundledFileNames = [] { return QStringList{QStringLiteral("ggml-base.bin")}; };
        if (!options.clock) options.clock = [] { return qint64(1735689600120000); };
        return MonolithicInstallMigrator(bundle(), runtime(), options);
    }
    QList<QByteArray> logRuns() const {
        QList<QByteArray> runs;
        // Parsing is told not to throw: a missing or damaged file gives a discarded value, which
        // is no array, and so an empty list. The ordered type keeps the keys as they stand in the
        // file, so the dumped runs can be compared as bytes.
        const OrderedJson list = OrderedJson::parse(fileBytes(runtime(QStringLiteral("migration-log.json"))).toStdString(), nullptr, false);
        if (!list.is_array()) return runs;
        for (const OrderedJson& run : list) runs << QByteArray::fromStdString(run.dump());
        return runs;
    }

    UserDirsSandbox home;
    LogCapture log;
};

TEST_F(InstallMigrationTest, DetectionListsModelFilesDirectlyInTheirFolders) {
    struct Row {
        const char* name;
        std::function<void(const InstallMigrationTest&)> lay;
        QList<std::pair<const char*, LegacyArtifactKind>> expected;  // relative path, kind
        qint64 total;
        QStringList lines;
    };
    const QString missing = QStringLiteral("[runtime] [MonolithicInstallMigrator] ") + bundle() +
                            QStringLiteral(" не существует — skip detection");
    // The expected order is the proposal's own, not the order of creation: the first row writes b,
    // c, a and gets a, b and then the language model.
    const Row rows[] = {
        {"a speech model of each ending and a language model",
         [](const InstallMigrationTest& t) {
             // The three sizes are 1.5 MiB, 3 bytes and 1 MiB, so the total is 2.5 MiB and 3
             // bytes. The log line counts a MB as 1024 * 1024 bytes and prints 2.5.
             writeModelFile(t.legacy("models/b.onnx"), kMiB + kMiB / 2);
             writeModelFile(t.legacy("models/llm/c.gguf"), 3);
             writeModelFile(t.legacy("models/a.bin"), kMiB);
         },
         {{"models/a.bin", LegacyArtifactKind::sttModel},
          {"models/b.onnx", LegacyArtifactKind::sttModel},
          {"models/llm/c.gguf", LegacyArtifactKind::llmModel}},
         kMiB * 5 / 2 + 3,
         {QStringLiteral("[runtime] [MonolithicInstallMigrator] detect: 3 файлов, 2.5 MB")}},
        {"empty, misplaced, nested, not plain and shipped files",
         [](const InstallMigrationTest& t) {
             // Each entry here fails one condition: no bytes, a language model ending outside llm,
             // a folder too deep, a speech model ending inside llm, a folder with a model's name,
             // a link to nothing, and last a name from the fixture's bundled list.
             writeFile(t.legacy("models/x.bin"), "");
             writeFilled(t.legacy("models/x.gguf"), 5);
             writeFilled(t.legacy("models/sub/y.bin"), 5);
             writeFilled(t.legacy("models/llm/z.bin"), 5);
             QDir().mkpath(t.legacy("models/folder.bin"));
             QFile::link(t.legacy("models/nowhere"), t.legacy("models/dangling.bin"));
             writeFilled(t.legacy("models/ggml-base.bin"), 7);
         },
         {},
         0,
         {QStringLiteral("[runtime] [MonolithicInstallMigrator] detect: 0 файлов, 0.0 MB")}},
        {"no models folder", [](const InstallMigrationTest& t) { QDir().mkpath(t.legacy("libs")); }, {}, 0,
         {QStringLiteral("[runtime] [MonolithicInstallMigrator] detect: 0 файлов, 0.0 MB")}},
        {"a missing legacy folder", [](const InstallMigrationTest&) {}, {}, 0, {missing}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // The rows share one fixture, so what the previous row laid must go first. The last row
        // depends on it: it lays nothing and expects the folder itself to be missing.
        QDir(bundle()).removeRecursively();
        r.lay(*this);
        log.clear();
        MonolithicInstallMigrator m = migrator();
        const LegacyMigrationProposal proposal = m.detect();
        // Fatal on a mismatch, because the loop below indexes both lists by the same position.
        ASSERT_EQ(proposal.artifacts.size(), r.expected.size());
        for (qsizetype i = 0; i < r.expected.size(); ++i) {
            EXPECT_EQ(proposal.artifacts[i].file, legacy(QString::fromUtf8(r.expected[i].first)));
            EXPECT_EQ(proposal.artifacts[i].kind, r.expected[i].second);
            EXPECT_EQ(proposal.artifacts[i].sizeBytes, QFileInfo(proposal.artifacts[i].file).size());
        }
        EXPECT_EQ(proposal.totalBytes, r.total);
        EXPECT_EQ(proposal.isEmpty(), r.expected.isEmpty());
        EXPECT_EQ(log.lines, r.lines);
    }
}

// The two model folders treat a file that cannot be examined differently. Under llm the error
// leaves detect() as an exception and there is no partial proposal; directly under models the file
// is skipped with a log line and the others are still listed.
TEST_F(InstallMigrationTest, AnErrorInTheLanguageModelFolderEndsTheDetection) {
    writeModelFile(legacy("models/a.bin"), 10);
    // A link loop cannot be examined, even by root.
    QDir().mkpath(legacy("models/llm"));
    // The link names itself as its target, so following it ends in an error and not in a plain
    // missing file.
    ASSERT_TRUE(QFile::link(legacy("models/llm/loop.gguf"), legacy("models/llm/loop.gguf")));
    MonolithicInstallMigrator m = migrator();
    EXPECT_THROW(m.detect(), std::exception);

    // In the speech-model folder the same file is logged and passed over.
    QDir(legacy("models/llm")).removeRecursively();
    ASSERT_TRUE(QFile::link(legacy("models/loop.bin"), legacy("models/loop.bin")));
    log.clear();
    const LegacyMigrationProposal proposal = m.detect();
    ASSERT_EQ(proposal.artifacts.size(), 1);
    EXPECT_EQ(proposal.artifacts[0].file, legacy("models/a.bin"));
    // One line for the file passed over, and one for the summary that ends a completed detection.
    ASSERT_EQ(log.lines.size(), 2) << log.text().toStdString();
    EXPECT_TRUE(log.lines[0].startsWith(QStringLiteral("[runtime] [MonolithicInstallMigrator] не удалось прочитать ") +
                                        legacy("models/loop.bin") + QStringLiteral(": ")))
        << log.lines[0].toStdString();
}

TEST_F(InstallMigrationTest, GroupsKeepTheOrderOfTheirFirstArtifact) {
    const LegacyArtifact a{QStringLiteral("/b/models/a.bin"), LegacyArtifactKind::sttModel, 1};
    const LegacyArtifact c{QStringLiteral("/b/models/llm/c.gguf"), LegacyArtifactKind::llmModel, 3};
    const LegacyArtifact b{QStringLiteral("/b/models/b.onnx"), LegacyArtifactKind::sttModel, 2};
    // The first artifact is c, so the language model group comes first; a and b share the second
    // group in the order they came. The total is 3 + 1 + 2 = 6.
    const auto groups = MonolithicInstallMigrator::groupByKind({{c, a, b}, 6});
    ASSERT_EQ(groups.size(), 2);
    EXPECT_EQ(groups[0].first, LegacyArtifactKind::llmModel);
    EXPECT_EQ(groups[0].second, QList<LegacyArtifact>{c});
    EXPECT_EQ(groups[1].first, LegacyArtifactKind::sttModel);
    EXPECT_EQ(groups[1].second, (QList<LegacyArtifact>{a, b}));
    EXPECT_TRUE(MonolithicInstallMigrator::groupByKind({}).isEmpty());
    EXPECT_EQ(MonolithicInstallMigrator::targetSubdir(LegacyArtifactKind::sttModel), QStringLiteral("models"));
    EXPECT_EQ(MonolithicInstallMigrator::targetSubdir(LegacyArtifactKind::llmModel), QStringLiteral("models/llm"));
    // The detection tests yield only the two model kinds, but the three runtime kinds have a
    // target as well, and they share one folder.
    for (LegacyArtifactKind kind : {LegacyArtifactKind::sttRuntime, LegacyArtifactKind::llmRuntime, LegacyArtifactKind::onnxRuntime}) {
        EXPECT_EQ(MonolithicInstallMigrator::targetSubdir(kind), QStringLiteral("libs"));
    }
}

// With no artifacts migrate() returns a default result and leaves the disk alone, so an empty run
// adds no entry to the log file.
TEST_F(InstallMigrationTest, AnEmptyProposalWritesNoLog) {
    MonolithicInstallMigrator m = migrator();
    const MigrationResult result = awaitFuture(m.migrate({}));
    EXPECT_EQ(result, MigrationResult{});
    EXPECT_FALSE(QFileInfo::exists(runtime(QStringLiteral("migration-log.json"))));
    EXPECT_EQ(log.lines, QStringList{QStringLiteral("[runtime] [MonolithicInstallMigrator] proposal empty — nothing to migrate")});
}

TEST_F(InstallMigrationTest, EachArtifactEndsMovedOrFailedAndNothingDifferentIsOverwritten) {
    struct Row {
        const char* name;
        const char* source;           // under the bundle
        std::function<void(const InstallMigrationTest&)> before;  // the runtime folder beforehand
        bool migrated;
        const char* target;           // under the runtime folder
        QByteArray targetBytes;       // what the target holds afterwards
        bool sourceStays;
        // The log line without its prefix. The placeholders are filled in by the loop, since the
        // real paths depend on the temporary HOME.
        QString line;
        // A migrated entry records where the file went, as target_subdir; a failed one records
        // where it still lies, as source_path.
        QByteArray logEntry;          // the run's one entry; <src> stands for the source path
    };
    const QByteArray five = "12345";
    // A target that already exists is judged by its size alone. In the second row abcde and 12345
    // both have 5 bytes, so the target keeps its own bytes and the source is deleted. In the
    // third, 3 against 5 bytes means a failure that leaves both files as they were.
    const Row rows[] = {
        {"a plain rename", "models/a.bin", [](const InstallMigrationTest&) {}, true, "models/a.bin", five, false,
         QStringLiteral("rename <src> → <runtime>/models/a.bin"),
         R"({"filename":"a.bin","kind":"sttModel","size_bytes":5,"target_subdir":"models"})"},
        {"a same-size target", "models/a.bin",
         [](const InstallMigrationTest& t) { writeFile(t.runtime(QStringLiteral("models/a.bin")), "abcde"); }, true,
         "models/a.bin", "abcde", false, QStringLiteral("target уже существует с тем же размером, удаляем source: <src>"),
         R"({"filename":"a.bin","kind":"sttModel","size_bytes":5,"target_subdir":"models"})"},
        {"a target of another size", "models/a.bin",
         [](const InstallMigrationTest& t) { writeFile(t.runtime(QStringLiteral("models/a.bin")), "abc"); }, false,
         "models/a.bin", "abc", true, QStringLiteral("target существует но размер другой (3 vs 5) — пропускаем <src>"),
         R"({"filename":"a.bin","kind":"sttModel","size_bytes":5,"source_path":"<src>"})"},
        {"a language model, no folders yet", "models/llm/c.gguf", [](const InstallMigrationTest&) {}, true,
         "models/llm/c.gguf", five, false, QStringLiteral("rename <src> → <runtime>/models/llm/c.gguf"),
         R"({"filename":"c.gguf","kind":"llmModel","size_bytes":5,"target_subdir":"models/llm"})"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // Both folders go, not just the source: a target left from the row before would change the
        // branch taken, and a left log file would hold more than the one run compared below.
        QDir(bundle()).removeRecursively();
        QDir(runtime()).removeRecursively();
        const QString source = legacy(QString::fromUtf8(r.source));
        ASSERT_TRUE(writeFile(source, five));
        r.before(*this);
        MonolithicInstallMigrator m = migrator();
        const LegacyMigrationProposal proposal = m.detect();
        ASSERT_EQ(proposal.artifacts.size(), 1);
        // Drops the summary line of detect(), so the list below holds just the two lines of
        // migrate().
        log.clear();
        const MigrationResult result = awaitFuture(m.migrate(proposal));

        EXPECT_EQ(result.migrated, r.migrated ? proposal.artifacts : QList<LegacyArtifact>());
        EXPECT_EQ(result.failed, r.migrated ? QList<LegacyArtifact>() : proposal.artifacts);
        EXPECT_EQ(result.logPath, runtime(QStringLiteral("migration-log.json")));
        EXPECT_EQ(fileBytes(runtime(QString::fromUtf8(r.target))), r.targetBytes);
        EXPECT_EQ(QFileInfo::exists(source), r.sourceStays);
        if (r.sourceStays) {
            EXPECT_EQ(fileBytes(source), five);
        }
        QString line = r.line;
        line.replace(QStringLiteral("<src>"), source).replace(QStringLiteral("<runtime>"), runtime());
        EXPECT_EQ(log.lines,
                  (QStringList{QStringLiteral("[runtime] [MonolithicInstallMigrator] ") + line,
                               QStringLiteral("[runtime] [MonolithicInstallMigrator] migration done: %1 migrated, %2 failed, log=%3")
                                   .arg(r.migrated ? 1 : 0)
                                   .arg(r.migrated ? 0 : 1)
                                   .arg(result.logPath)}));
        QByteArray entry = r.logEntry;
        entry.replace("<src>", source.toUtf8());
        const QByteArray run = R"({"timestamp":"2025-01-01T00:00:00.120Z","migrated":[)" + (r.migrated ? entry : QByteArray()) +
                               R"(],"failed":[)" + (r.migrated ? QByteArray() : entry) + "]}";
        EXPECT_EQ(fileBytes(result.logPath), "[" + run + "]") << "compact, keys in order";
        // Whatever the outcome, no temporary copy stays behind in the runtime folder.
        EXPECT_EQ(filesUnder(runtime()).filter(QStringLiteral(".migrating")), QStringList());
    }
}

TEST_F(InstallMigrationTest, TheLogGrowsByOneRunAndADamagedOneIsReplaced) {
    struct Row {
        const char* name;
        QByteArray before;  // empty: no file
        // How many runs of the old file survive; the new run always comes after them.
        int earlierRuns;
        bool corruptedLine;
    };
    const QByteArray earlier = R"([{"timestamp":"2024-06-01T10:00:00.000Z","migrated":[],"failed":[]}])";
    // Only text that does not parse gets the corrupted line. An object such as the last row's
    // parses well but is no array, so it is replaced without that line.
    const Row rows[] = {
        {"no log yet", {}, 0, false},
        {"a valid array", earlier, 1, false},
        {"not JSON", "[{\"timestamp\":", 0, true},
        {"JSON of another kind", R"({"runs":[]})", 0, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        QDir(runtime()).removeRecursively();
        if (!r.before.isEmpty()) {
            ASSERT_TRUE(writeFile(runtime(QStringLiteral("migration-log.json")), r.before));
        }
        // Written again for each row, because the row before has moved the file away.
        ASSERT_TRUE(writeFile(legacy(QStringLiteral("models/n.bin")), "x"));
        // This clock ends in 123456 microseconds, so the timestamp below has six decimals where
        // the fixture's clock gives three.
        MonolithicInstallMigrator m = migrator({.clock = [] { return qint64(1735689600123456); }});
        log.clear();
        const MigrationResult result = awaitFuture(m.migrate(m.detect()));
        ASSERT_EQ(result.migrated.size(), 1);
        const QList<QByteArray> runs = logRuns();
        ASSERT_EQ(runs.size(), r.earlierRuns + 1);
        if (r.earlierRuns) {
            // The old run must come back byte for byte: adding a run rewrites the file but may not
            // reorder or drop keys of earlier ones.
            EXPECT_EQ("[" + runs[0] + "]", earlier);
        }
        EXPECT_EQ(runs.last(),
                  R"({"timestamp":"2025-01-01T00:00:00.123456Z","migrated":[{"filename":"n.bin","kind":"sttModel","size_bytes":1,"target_subdir":"models"}],"failed":[]})");
        EXPECT_EQ(log.count(QStringLiteral("[runtime] [MonolithicInstallMigrator] migration-log.json corrupted, overwriting: ")),
                  r.corruptedLine ? 1 : 0)
            << log.text().toStdString();
    }
}

// The models are moved before the log is written, so a failure there undoes nothing. It shows only
// in the empty logPath and in the dash that ends the summary line.
TEST_F(InstallMigrationTest, ALogThatCannotBeWrittenLeavesThePathEmpty) {
    ASSERT_TRUE(writeFile(legacy(QStringLiteral("models/n.bin")), "x"));
    ASSERT_TRUE(writeFile(runtime(QStringLiteral("models/keep")), "k"));
    // The folder is not empty, so a file can neither be opened under this name nor be renamed over
    // it.
    QDir().mkpath(runtime(QStringLiteral("migration-log.json/in-the-way")));  // a folder where the log goes
    MonolithicInstallMigrator m = migrator();
    const MigrationResult result = awaitFuture(m.migrate(m.detect()));
    EXPECT_EQ(result.migrated.size(), 1);
    EXPECT_EQ(result.logPath, QString());
    EXPECT_EQ(log.count(QStringLiteral("[runtime] [MonolithicInstallMigrator] не удалось записать migration log: ")), 1)
        << log.text().toStdString();
    EXPECT_TRUE(log.hasLine(QStringLiteral("[runtime] [MonolithicInstallMigrator] migration done: 1 migrated, 0 failed, log=-")));
}

// The input is microseconds since 1970. When it is a whole number of milliseconds three decimals
// are printed, otherwise six: a remainder of 120000 gives .120 and a remainder of 1 gives .000001.
TEST(MigrationLogText, TimestampsAreUtcWithMillisecondsAndMicrosecondsWhenThereAreSome) {
    EXPECT_EQ(MigrationLog::timestampText(1735689600000000), QStringLiteral("2025-01-01T00:00:00.000Z"));
    EXPECT_EQ(MigrationLog::timestampText(1735689600120000), QStringLiteral("2025-01-01T00:00:00.120Z"));
    EXPECT_EQ(MigrationLog::timestampText(1735689600000001), QStringLiteral("2025-01-01T00:00:00.000001Z"));
    EXPECT_EQ(MigrationLog::timestampText(1741183509123456), QStringLiteral("2025-03-05T14:05:09.123456Z"));
}

TEST_F(InstallMigrationTest, ARenameAcrossDevicesCopiesComparesAndThenDeletesTheSource) {
    QStringList renames;
    // Reports a device boundary without touching a file, which forces the copy path although both
    // folders are under one HOME. Each call is recorded as well.
    auto acrossDevices = [&renames](const QString& from, const QString& to) {
        renames << from + QStringLiteral(" → ") + to;
        return EXDEV;
    };
    const QString source = legacy(QStringLiteral("models/big.bin"));
    ASSERT_TRUE(writeFilled(source, 20 * kMiB + 7));
    const QByteArray original = fileBytes(source);
    QList<qint64> chunks;
    MonolithicInstallMigrator m = migrator({.rename = acrossDevices, .afterCopyChunk = [&chunks](qint64 n) { chunks << n; }});
    const MigrationResult result = awaitFuture(m.migrate(m.detect()));
    ASSERT_EQ(result.migrated.size(), 1);
    // The hook is called once, with the final name. The later step from the .migrating name to the
    // final one does not pass through it; if it did, EXDEV would stop that step too.
    EXPECT_EQ(renames, QStringList{source + QStringLiteral(" → ") + runtime(QStringLiteral("models/big.bin"))});
    EXPECT_FALSE(QFileInfo::exists(source));
    EXPECT_TRUE(fileBytes(runtime(QStringLiteral("models/big.bin"))) == original);
    EXPECT_EQ(filesUnder(runtime()), (QStringList{QStringLiteral("migration-log.json"), QStringLiteral("models/big.bin")}));
    // 20 MiB and 7 bytes make 20 full chunks and one of 7 bytes, hence 21 calls. The callback gets
    // the running total, not the chunk's size, so its last value is the length of the file.
    EXPECT_EQ(chunks.size(), 21) << "1 MiB at a time";
    EXPECT_EQ(chunks.last(), 20 * kMiB + 7);
    // 18 is the value of EXDEV on Linux.
    EXPECT_TRUE(log.hasLine(QStringLiteral("[runtime] [MonolithicInstallMigrator] rename failed (18), fallback на copy+delete")))
        << log.text().toStdString();

    // A source that grew after the detection: the copy's length differs, the
    // copy goes and the source stays.
    ASSERT_TRUE(writeFilled(source, 100));
    const LegacyMigrationProposal proposal = m.detect();
    ASSERT_TRUE(writeFilled(source, 150));
    // The first part left its copy here. With it in place migrate() would stop at the target of
    // another size and never reach the copy this part is about.
    QFile::remove(runtime(QStringLiteral("models/big.bin")));
    log.clear();
    const MigrationResult grown = awaitFuture(m.migrate(proposal));
    // The copy has 150 bytes, but the proposal says 100. The size from detect() is the one that
    // counts, so a source changed since then is kept and not deleted.
    EXPECT_EQ(grown.failed, proposal.artifacts);
    EXPECT_EQ(QFileInfo(source).size(), 150);
    EXPECT_FALSE(QFileInfo::exists(runtime(QStringLiteral("models/big.bin"))));
    EXPECT_EQ(filesUnder(runtime(QStringLiteral("models"))), QStringList());
    EXPECT_TRUE(log.hasLine(QStringLiteral("[runtime] [MonolithicInstallMigrator] копия другого размера (150 vs 100) — удаляем ") +
                            runtime(QStringLiteral("models/big.bin.migrating"))))
        << log.text().toStdString();

    // A source that went after the detection fails by itself.
    ASSERT_TRUE(writeFilled(source, 10));
    const LegacyMigrationProposal gone = m.detect();
    QFile::remove(source);
    log.clear();
    // The failure stays with its artifact: migrate() still returns a result, and one log line
    // names the source.
    EXPECT_EQ(awaitFuture(m.migrate(gone)).failed, gone.artifacts);
    EXPECT_EQ(log.count(QStringLiteral("[runtime] [MonolithicInstallMigrator] migration failed для ") + source + QStringLiteral(": ")), 1)
        << log.text().toStdString();
    EXPECT_EQ(filesUnder(runtime(QStringLiteral("models"))), QStringList());
}

TEST_F(InstallMigrationTest, AMoveBetweenRealDevicesCopies) {
    QTemporaryDir shm(QStringLiteral("/dev/shm/varnel-migration-XXXXXX"));
    ASSERT_TRUE(shm.isValid());
    // On one device the real rename would succeed and the copy under test would never run, so the
    // test is skipped instead of failing on the missing log lines.
    if (deviceOf(shm.path()) == deviceOf(home.root())) {
        GTEST_SKIP() << "/dev/shm and the temporary HOME are on one device here";
    }
    const QString source = shm.filePath(QStringLiteral("models/far.bin"));
    ASSERT_TRUE(writeFilled(source, 3 * kMiB + 1, 'k'));
    const QByteArray original = fileBytes(source);
    // Built directly, because the fixture's helper fixes the old folder to the one under HOME. No
    // rename is given, so the error 18 expected below comes from a real attempt.
    MonolithicInstallMigrator m(shm.path(), runtime(), {.bundledFileNames = [] { return QStringList(); }});
    const MigrationResult result = awaitFuture(m.migrate(m.detect()));
    ASSERT_EQ(result.migrated.size(), 1);
    EXPECT_FALSE(QFileInfo::exists(source));
    EXPECT_TRUE(fileBytes(runtime(QStringLiteral("models/far.bin"))) == original);
    EXPECT_TRUE(log.hasLine(QStringLiteral("[runtime] [MonolithicInstallMigrator] rename failed (18), fallback на copy+delete")))
        << log.text().toStdString();
    EXPECT_TRUE(log.hasLine(QStringLiteral("[runtime] [MonolithicInstallMigrator] copy+delete ") + source + QStringLiteral(" → ") +
                            runtime(QStringLiteral("models/far.bin"))));
}

// Run in a child process by AKillDuringTheCopyLeavesNoTarget: copies the
// legacy model across a simulated device boundary and stops for good after
// the first chunk, telling the parent through a marker file.
TEST(InstallMigrationChild, DISABLED_CopiesUntilKilled) {
    const QString legacy = qEnvironmentVariable("VARNEL_TEST_LEGACY_DIR");
    const QString runtime = qEnvironmentVariable("VARNEL_TEST_RUNTIME_DIR");
    const QString marker = qEnvironmentVariable("VARNEL_TEST_MARKER");
    // The paths arrive only through the environment, so running this test by hand without its
    // parent fails here before anything is copied.
    ASSERT_FALSE(legacy.isEmpty() || runtime.isEmpty() || marker.isEmpty());
    MonolithicInstallMigrator::Options options;
    options.rename = [](const QString&, const QString&) { return EXDEV; };
    options.bundledFileNames = [] { return QStringList(); };
    options.afterCopyChunk = [marker](qint64) {
        // The marker comes after the first chunk and before the endless wait, so once the parent
        // sees it the copy is known to be half done. The loop is needed because pause() returns
        // whenever a signal handler has run.
        writeFile(marker, "copying");
        for (;;) ::pause();
    };
    MonolithicInstallMigrator m(legacy, runtime, options);
    awaitFuture(m.migrate(m.detect()), 600000);
    FAIL() << "the copy was not stopped";
}

TEST_F(InstallMigrationTest, AKillDuringTheCopyLeavesNoTarget) {
    const QString source = legacy(QStringLiteral("models/big.bin"));
    ASSERT_TRUE(writeFilled(source, 17 * kMiB, 'q'));
    const QByteArray original = fileBytes(source);
    const QString marker = home.path(QStringLiteral("copying"));
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("VARNEL_TEST_LEGACY_DIR"), bundle());
    env.insert(QStringLiteral("VARNEL_TEST_RUNTIME_DIR"), runtime());
    env.insert(QStringLiteral("VARNEL_TEST_MARKER"), marker);
    child.setProcessEnvironment(env);
    // Starts this same test program. Both flags are needed, since a filter alone does not run a
    // test whose name begins with DISABLED_.
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_also_run_disabled_tests"), QStringLiteral("--gtest_filter=InstallMigrationChild.*")});
    ASSERT_TRUE(child.waitForStarted());
    QElapsedTimer clock;
    clock.start();
    // Ends on the marker, on the child's exit or after a minute. The short waitForFinished()
    // serves as the pause between looks and also lets QProcess notice an early exit, so a child
    // that fails does not cost the full minute.
    while (!QFileInfo::exists(marker) && child.state() == QProcess::Running && clock.elapsed() < 60000) {
        child.waitForFinished(20);
    }
    ASSERT_TRUE(QFileInfo::exists(marker)) << child.readAllStandardOutput().toStdString();
    // Exactly one chunk has arrived, and under the temporary name. That name is the protection: a
    // cut-off copy can never be taken for a finished model.
    EXPECT_EQ(QFileInfo(runtime(QStringLiteral("models/big.bin.migrating"))).size(), kMiB);
    ::kill(static_cast<pid_t>(child.processId()), SIGKILL);
    // SIGKILL leaves the child no chance to clean up. Waiting for its end makes sure that nothing
    // is still writing when the files are examined.
    ASSERT_TRUE(child.waitForFinished(20000));

    EXPECT_FALSE(QFileInfo::exists(runtime(QStringLiteral("models/big.bin")))) << "nothing under the target's name";
    EXPECT_TRUE(fileBytes(source) == original);

    // The next run starts the copy afresh over what the killed one left.
    MonolithicInstallMigrator m = migrator({.rename = [](const QString&, const QString&) { return EXDEV; }});
    const MigrationResult result = awaitFuture(m.migrate(m.detect()));
    ASSERT_EQ(result.migrated.size(), 1);
    EXPECT_TRUE(fileBytes(runtime(QStringLiteral("models/big.bin"))) == original);
    EXPECT_FALSE(QFileInfo::exists(source));
    // The final name stands alone, so the partial file of the killed run is gone as well.
    EXPECT_EQ(filesUnder(runtime(QStringLiteral("models"))), QStringList{QStringLiteral("big.bin")});
}

// What a bundled model file looks like: its link target or its bytes' digest,
// size and modification time.
QString bundledFileState(const QString& path) {
    const QFileInfo info(path);
    // exists() follows links and is false for one that points nowhere, so the second test keeps a
    // dangling link from being reported as missing.
    if (!info.exists() && !info.isSymLink()) return QStringLiteral("missing");
    QString state = info.symLinkTarget() + u' ' + QString::number(info.size()) + u' ' +
                    QString::number(info.lastModified().toMSecsSinceEpoch());
    // Only a plain file is hashed. For a link the target path is already in the text, and the size
    // and time before it are those of the file it points to.
    if (!info.isSymLink()) state += u' ' + QString::fromLatin1(QCryptographicHash::hash(fileBytes(path), QCryptographicHash::Sha256).toHex());
    return state;
}

TEST_F(InstallMigrationTest, TheProgramsOwnModelsAreNeverListedOrMoved) {
    // The build tree's asset folder is this build's bundle: its models are
    // the shipped whisper models, nothing to migrate.
    const QString assets = buildPath("assets") + u'/';
    QStringList shipped = QDir(assets + QStringLiteral("models")).entryList(QDir::Files);
    // Guards the check that follows: with an empty models folder the detection would find nothing
    // and pass without having tested anything.
    ASSERT_EQ(shipped.size(), 4) << "the build tree's models: " << shipped.join(u' ').toStdString();
    MonolithicInstallMigrator fromBuild(assets, runtime());
    const LegacyMigrationProposal none = fromBuild.detect();
    EXPECT_TRUE(none.isEmpty()) << none.artifacts.value(0).file.toStdString();
    EXPECT_TRUE(log.hasLine(QStringLiteral("[runtime] [MonolithicInstallMigrator] detect: 0 файлов, 0.0 MB")));

    // A copy of it (links as links, the VAD model as a file) with one file of
    // an earlier release.
    QMap<QString, QString> before;
    QDir().mkpath(legacy(QStringLiteral("models")));
    for (const QString& name : shipped) {
        const QFileInfo asset(assets + QStringLiteral("models/") + name);
        const QString copy = legacy(QStringLiteral("models/") + name);
        // QFile::copy would follow a link and copy the whole model, so links are made anew with
        // the same target.
        ASSERT_TRUE(asset.isSymLink() ? QFile::link(asset.symLinkTarget(), copy) : QFile::copy(asset.filePath(), copy));
    }
    // In the build tree this file lies outside models. Here it is put among the speech models,
    // where its ending would qualify it, so only its name can keep it out of the proposal.
    ASSERT_TRUE(QFile::copy(assets + QStringLiteral("vad/silero-vad-v5.onnx"), legacy(QStringLiteral("models/silero-vad-v5.onnx"))));
    shipped << QStringLiteral("silero-vad-v5.onnx");
    ASSERT_TRUE(writeFilled(legacy(QStringLiteral("models/old.bin")), 1000));
    // Taken once the copy is complete and before the first migrate(), so the comparison at the end
    // covers both migrations.
    for (const QString& name : shipped) before.insert(name, bundledFileState(legacy(QStringLiteral("models/") + name)));

    MonolithicInstallMigrator m(bundle(), runtime());  // the registry's bundled entries
    const LegacyMigrationProposal proposal = m.detect();
    ASSERT_EQ(proposal.artifacts.size(), 1);
    EXPECT_EQ(proposal.artifacts[0].file, legacy(QStringLiteral("models/old.bin")));
    EXPECT_EQ(awaitFuture(m.migrate(proposal)).migrated, proposal.artifacts);
    EXPECT_TRUE(QFileInfo::exists(runtime(QStringLiteral("models/old.bin"))));

    // A proposal that names the shipped files anyway moves none of them.
    LegacyMigrationProposal forged;
    for (const QString& name : shipped) {
        const QString path = legacy(QStringLiteral("models/") + name);
        // The sizes are the real ones, so a refusal cannot come from a size that does not match.
        forged.artifacts << LegacyArtifact{path, LegacyArtifactKind::sttModel, QFileInfo(path).size()};
    }
    log.clear();
    const MigrationResult refused = awaitFuture(m.migrate(forged));
    // migrate() does not rely on the proposal but decides for each file again. Each refused file
    // ends in failed and gets a log line of its own, which is why the count equals the number of
    // shipped files.
    EXPECT_EQ(refused.failed, forged.artifacts);
    EXPECT_EQ(log.count(QStringLiteral("файл папки программы, которого нет в списке detect")), shipped.size()) << log.text().toStdString();
    for (const QString& name : shipped) {
        SCOPED_TRACE(name.toStdString());
        EXPECT_EQ(bundledFileState(legacy(QStringLiteral("models/") + name)), before.value(name));
        EXPECT_FALSE(QFileInfo::exists(runtime(QStringLiteral("models/") + name)));
    }
    // The links in the copy lead to the same files as those of the build tree. A move that had
    // gone through a link would have harmed these originals, and size() follows links, so it would
    // show here.
    for (const QString& name : QDir(assets + QStringLiteral("models")).entryList(QDir::Files)) {
        EXPECT_TRUE(QFileInfo(assets + QStringLiteral("models/") + name).size() > 0) << name.toStdString();
    }
}

}  // namespace
