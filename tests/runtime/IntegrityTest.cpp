/*
 * Exercises the check of native library files against expected SHA-256 hashes, from start-up
 * wiring to worker threads and the hash cache on disk. Tests place stub libraries and hash lists
 * in a sandbox, then either wire the loader and try to load, or build a verifier directly and ask
 * it about one path. Expected hashes come from two sources, a list beside the bundled libraries
 * and a manifest in the runtime folder, and both end up keyed by file path. Outcomes are read from
 * the returned status, the exception, the log text, the events collected by the sink and the count
 * of bytes hashed. A verifier built directly takes its lists at construction, so tests write the
 * list first and build afterwards.
 */
#include "RuntimeTestSupport.h"

#include "core/AppLog.h"
#include "core/AppPaths.h"
#include "core/Async.h"
#include "core/Json.h"
#include "runtime/FfiLoader.h"
#include "runtime/FileDigest.h"
#include "runtime/LibraryFolders.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <thread>
#include <utime.h>

using namespace varnel;
using namespace varnel::test;

namespace {

// One call of the audit sink, kept by value so that a test can look at it after the check has
// returned.
struct AuditEvent {
    AuditEventType type;
    AuditSeverity severity;
    QVariantMap details;
};

// Lets a test derive the expected hash from the bytes really on disk, so the stub's content can
// change without touching any constant here.
QByteArray fileBytes(const QString& path) {
    QFile f(path);
    f.open(QIODevice::ReadOnly);
    return f.readAll();
}

// Sets access and modification time alike, in whole seconds. That makes the cached time
// predictable: 1700000000 is stored as 1700000000000 milliseconds.
void setMtime(const QString& path, time_t seconds) {
    struct utimbuf t {seconds, seconds};
    ::utime(QFile::encodeName(path).constData(), &t);
}

// A manifest document with one runtime component per (id, url, sha256, size).
QByteArray manifestWith(const QList<std::tuple<QString, QString, QString, qint64>>& comps, int schema = 1) {
    OrderedJson c = OrderedJson::object();
    for (const auto& [id, url, sha, size] : comps) {
        // Keyed by id, so a second tuple with the same id would replace the first instead of
        // adding a component.
        c[id.toStdString()] = {{"display_name", "lib"}, {"kind", "llm_runtime"}, {"url", url.toStdString()},
                               {"sha256", sha.toStdString()}, {"size_bytes", size}};
    }
    // The schema number is a parameter so that a test can produce a version the reader rejects,
    // such as 3.
    OrderedJson m = {{"schema_version", schema}, {"version", "1.0.0"}, {"signature", "c2ln"}, {"components", c}};
    return QByteArray::fromStdString(m.dump());
}

// Writes beside the target and renames into place, as the downloads do.
void renameIntoPlace(const QString& path, const QByteArray& bytes) {
    // QSaveFile does not create folders, so the parent has to exist before the open.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QSaveFile f(path);
    // A failed ASSERT here returns from this helper only; the calling test carries on, marked as
    // failed.
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
    // Until the commit the old content stays at the path, so a reader finds either the old
    // document or the new one, not a half-written mix.
    ASSERT_TRUE(f.commit());
}

// Shared set-up for the integrity tests. The sink captures this fixture and appends to audit
// without a lock, so it must not outlive the fixture or be called from several threads at once.
struct IntegrityFixture : RuntimeLoaderTest {
    std::vector<AuditEvent> audit;
    IntegrityAuditSink sink = [this](AuditEventType t, AuditSeverity s, const QVariantMap& d) {
        audit.push_back({t, s, d});
    };

    // Keys are paths relative to the bundle base, values are hex hashes. The base already ends in
    // a slash, hence the plain concatenation.
    void writeBundleList(const Json& list) {
        writeFile(box.bundleBase() + "libs/libs_manifest.json", QByteArray::fromStdString(list.dump()));
    }
    // Blocks until the wiring has finished, prewarm included, so the summary line and the recorded
    // results can be checked straight afterwards.
    void wire() { awaitFuture(FfiLoader::wireIntegrity(loader, sink), 10000); }
    // Reads both lists afresh and bypasses the loader. Repeated calls give independent verifiers
    // that share one cache file through the runtime folder, which is how tests imitate a second
    // start.
    std::shared_ptr<LibraryIntegrityVerifier> verifier() {
        return LibraryIntegrityVerifier::fromManifestsSync(box.bundleBase(), box.appDataDir(), box.runtimeDir(), sink).verifier;
    }
    // Installs the stub at the path that the list key libs-audio/libosprey.so refers to, and
    // returns that path.
    QString osprey() { return installStub("libosprey.so", box.bundleLib("libs-audio", "libosprey.so")); }
};

TEST_F(IntegrityFixture, NoManifestsMeansEverythingIsSkippedUnknown) {
    wire();
    EXPECT_TRUE(log.has(QStringLiteral("[di] T5 integrity: 0 ожидаемых path-хэшей (bundle=0, runtime=0; манифестов нет → skippedUnknown)")));
    // Prewarm reports on 11 libraries even though none is installed yet: with no expected hash, a
    // path is skipped before its absence matters.
    EXPECT_TRUE(log.has(QStringLiteral("[FfiLoader] integrity prewarm summary: verified=0 skipped=11 failed=0")));
    EXPECT_TRUE(log.has(QStringLiteral("[FfiLoader] LibraryIntegrityVerifier подключён")));
    // This path does not exist, yet the result is skippedUnknown and not failedMissing, because
    // only listed paths are examined.
    const auto r = loader->integrityVerifier()->verifySync("/nowhere/libx.so");
    EXPECT_EQ(r.status, LibraryIntegrityStatus::skippedUnknown);
    EXPECT_TRUE(audit.empty());
    EXPECT_NE(loader->load(osprey()), nullptr);
}

TEST_F(IntegrityFixture, AMismatchRecordedAtStartUpRefusesEvenAnAlreadyOpenLibrary) {
    const QString path = osprey();
    ASSERT_NE(loader->load(path), nullptr);  // cached before the wiring
    // Sixty-four equal hex digits form a well-shaped hash that the stub will not have, so the
    // failure is a mismatch and not a format problem.
    writeBundleList({{"libs-audio/libosprey.so", std::string(64, 'a')}});
    wire();
    // The same 11 libraries as without any list, now split into 10 skipped and 1 failed.
    EXPECT_TRUE(log.has(QStringLiteral("[FfiLoader] integrity prewarm summary: verified=0 skipped=10 failed=1")));
    EXPECT_TRUE(log.has(QStringLiteral("[di] T5 integrity: 1 ожидаемых path-хэшей (bundle=1, runtime=0; enforcement активен)")));
    // A plain try block is used instead of EXPECT_THROW because the exception's text and its
    // carried result are checked as well.
    try {
        loader->load(path);
        FAIL() << "refused library opened";
    } catch (const LibraryIntegrityException& e) {
        EXPECT_EQ(e.toString(), QStringLiteral("LibraryIntegrityException(failedMismatch: %1)").arg(path));
        EXPECT_EQ(e.result().status, LibraryIntegrityStatus::failedMismatch);
    }
    EXPECT_TRUE(log.has(QStringLiteral("[FfiLoader] ОТКАЗ загрузки (integrity failedMismatch): %1").arg(path)));
    // Stops the test before audit[0] would index an empty vector. Only a minimum is required, so
    // further events for the same file are allowed.
    ASSERT_GE(audit.size(), 1u);
    EXPECT_EQ(audit[0].type, AuditEventType::custom);
    EXPECT_EQ(audit[0].severity, AuditSeverity::warning);
    EXPECT_EQ(audit[0].details.value("event").toString(), QStringLiteral("native_lib_integrity_fail"));
    // The event carries the bare file name, while the log line above has the full path.
    EXPECT_EQ(audit[0].details.value("library").toString(), QStringLiteral("libosprey.so"));
    EXPECT_EQ(audit[0].details.value("reason").toString(), QStringLiteral("sha_mismatch"));
}

// Only the ggml dependency is listed, and libheron itself is not. The refusal can therefore come
// only from checking the files libheron needs, and it has to happen before the first open.
TEST_F(IntegrityFixture, ATamperedWhisperStackFileRefusesLibheronBeforeAnythingOpens) {
    const QString heron = installStub("libheron.so", box.bundleLib("libs", "libheron.so"));
    const QString ggml = installStub("libggml.so", box.bundleLib("libs", "libggml-base-319ad4fb.so.0.13.1"));
    writeBundleList({{"libs/libggml-base-319ad4fb.so.0.13.1", std::string(64, 'b')}});
    wire();
    EXPECT_THROW(loader->loadWhisper(), LibraryIntegrityException);
    EXPECT_TRUE(log.has(QStringLiteral("[FfiLoader] ОТКАЗ загрузки (integrity failedMismatch): %1").arg(ggml)));
    // The port counts opens per path, and value() gives 0 for a path with no entry. A count of 1
    // here would mean the main library was opened before its dependencies were checked.
    EXPECT_EQ(port->opens.value(heron), 0);
    EXPECT_EQ(port->opens.value(ggml), 0);
}

// The same rule for a stack spread over subfolders: the one listed file lies in mlx_cpu.libs,
// beside neither libmerlin nor libmlx, and still blocks all three.
TEST_F(IntegrityFixture, ATamperedMlxFileRefusesLibmerlinBeforeAnythingOpens) {
    const QString merlin = installStub("libmerlin.so", box.bundleLib("libs-stt", "libmerlin.so"));
    // The stub's content does not matter here, so one stub serves under several installed names.
    const QString mlx = installStub("libggml.so", box.bundleLib("libs-stt", "mlx/lib/libmlx.so"));
    const QString blas = installStub("libggml.so", box.bundleLib("libs-stt", "mlx_cpu.libs/libblas-bd8a282c.so.3.10.0"));
    writeBundleList({{"libs-stt/mlx_cpu.libs/libblas-bd8a282c.so.3.10.0", std::string(64, 'c')}});
    wire();
    EXPECT_THROW(loader->loadMlx(), LibraryIntegrityException);
    EXPECT_TRUE(log.has(QStringLiteral("[FfiLoader] ОТКАЗ загрузки (integrity failedMismatch): %1").arg(blas)));
    EXPECT_EQ(port->opens.value(merlin), 0);
    EXPECT_EQ(port->opens.value(mlx), 0);
    EXPECT_EQ(port->opens.value(blas), 0);
}

// Varies how the list spells the key and the hash while the file stays the same. Letter case and
// backslashes are tolerated. An empty or 63-digit value counts as a mismatch, not as unlisted, so
// a damaged entry still refuses the file.
TEST_F(IntegrityFixture, ExpectedValueForms) {
    const QString path = osprey();
    const QString sha = sha256Hex(fileBytes(path));
    struct Case {
        const char* name;
        std::string key;
        std::string value;
        LibraryIntegrityStatus status;
    } cases[] = {
        {"lower case", "libs-audio/libosprey.so", sha.toStdString(), LibraryIntegrityStatus::verified},
        {"upper case", "libs-audio/libosprey.so", sha.toUpper().toStdString(), LibraryIntegrityStatus::verified},
        {"backslashes", "libs-audio\\libosprey.so", sha.toStdString(), LibraryIntegrityStatus::verified},
        {"empty", "libs-audio/libosprey.so", "", LibraryIntegrityStatus::failedMismatch},
        {"short", "libs-audio/libosprey.so", sha.left(63).toStdString(), LibraryIntegrityStatus::failedMismatch},
    };
    for (const auto& c : cases) {
        // The second member has a number where a hash string belongs. It must be passed over
        // without spoiling the valid entry next to it.
        writeBundleList({{c.key, c.value}, {"libs-audio/ignored.so", 42}});
        EXPECT_EQ(verifier()->verifySync(path).status, c.status) << c.name;
    }
}

// Both files are listed, so neither may be skipped. libosprey is not installed at all, while
// libfalcon exists as a folder that cannot be read as a file, which separates failedMissing from
// failedIoError.
TEST_F(IntegrityFixture, MissingAndUnreadableFilesAreRefusedWithTheirReasons) {
    QDir().mkpath(box.bundleLib("libs-hotkey", "libfalcon.so"));  // a folder where the file should be
    writeBundleList({{"libs-audio/libosprey.so", std::string(64, 'a')}, {"libs-hotkey/libfalcon.so", std::string(64, 'b')}});
    auto v = verifier();
    EXPECT_EQ(v->verifySync(box.bundleLib("libs-audio", "libosprey.so")).status, LibraryIntegrityStatus::failedMissing);
    EXPECT_EQ(v->verifySync(box.bundleLib("libs-hotkey", "libfalcon.so")).status, LibraryIntegrityStatus::failedIoError);
    // Exactly one event per failed check, in the order of the two calls above; the indexes below
    // depend on it.
    ASSERT_EQ(audit.size(), 2u);
    EXPECT_EQ(audit[0].details.value("reason").toString(), QStringLiteral("missing"));
    EXPECT_EQ(audit[0].details.value("library").toString(), QStringLiteral("libosprey.so"));
    EXPECT_EQ(audit[1].details.value("reason").toString(), QStringLiteral("io_error"));
}

TEST_F(IntegrityFixture, TheRuntimeManifestWinsOverTheBundleList) {
    // The bundle base set to the runtime folder makes both lists name one path.
    const QString path = installStub("libgrebe.so", box.runtimeLib("libgrebe.so"));
    const QString sha = sha256Hex(fileBytes(path));
    // The bundle list gets a wrong hash and the runtime manifest the right one, so a verified
    // result is possible only if the runtime entry wins.
    writeFile(box.runtimeDir() + "/libs/libs_manifest.json", QByteArray::fromStdString(Json{{"libs/libgrebe.so", std::string(64, 'c')}}.dump()));
    writeFile(box.runtimeDir() + "/manifest.json", manifestWith({{"grebe-linux-x64", "https://h/x/libgrebe.so", sha, 10}}));
    // The slash is added because the first argument is a base that relative keys are appended to.
    auto built = LibraryIntegrityVerifier::fromManifestsSync(box.runtimeDir() + "/", box.appDataDir(), box.runtimeDir(), sink);
    // Both counts are 1 although the entries fall on one path: they count what each source
    // supplied, not the merged total.
    EXPECT_EQ(built.bundleCount, 1);
    EXPECT_EQ(built.runtimeCount, 1);
    EXPECT_EQ(built.verifier->verifySync(path).status, LibraryIntegrityStatus::verified);
}

TEST_F(IntegrityFixture, AnUnsupportedRuntimeManifestGivesNoEntriesButTheBundleListStillApplies) {
    const QString path = osprey();
    writeBundleList({{"libs-audio/libosprey.so", sha256Hex(fileBytes(path)).toStdString()}});
    // The component list is empty anyway, so the log line checked below is what shows that the
    // version was rejected.
    writeFile(box.runtimeDir() + "/manifest.json", manifestWith({}, 3));
    auto built = LibraryIntegrityVerifier::fromManifestsSync(box.bundleBase(), box.appDataDir(), box.runtimeDir(), sink);
    EXPECT_EQ(built.runtimeCount, 0);
    EXPECT_EQ(log.count(QStringLiteral("[integrity] T5 runtime manifest пропущен: schema_version=3 не поддерживается")), 1);
    EXPECT_EQ(built.verifier->verifySync(path).status, LibraryIntegrityStatus::verified);
}

// Follows one file through a first hash, a cache hit, a hit despite changed content, and a new
// hash. The cache trusts size and modification time together, and the byte counter shows whether
// the file was really read.
TEST_F(IntegrityFixture, TheHashCacheSkipsUnchangedFilesAcrossStarts) {
    const QString path = osprey();
    const QByteArray original = fileBytes(path);
    writeBundleList({{"libs-audio/libosprey.so", sha256Hex(original).toStdString()}});
    setMtime(path, 1700000000);
    // The counter keeps growing across verifiers and tests, so only differences from a saved value
    // mean anything.
    const quint64 before = FileDigest::bytesRead();
    EXPECT_EQ(verifier()->verifySync(path).status, LibraryIntegrityStatus::verified);
    EXPECT_EQ(FileDigest::bytesRead() - before, static_cast<quint64>(original.size()));

    // The cache file: no blanks, members in the fixed order.
    const QString cacheText = readTextFile(box.runtimeDir() + "/integrity_hash_cache.json");
    EXPECT_EQ(cacheText, QStringLiteral("{\"%1\":{\"mtimeMs\":1700000000000,\"size\":%2,\"sha256\":\"%3\"}}")
                             .arg(path).arg(original.size()).arg(sha256Hex(original)));

    // A second start: a new verifier reads no library bytes.
    const quint64 second = FileDigest::bytesRead();
    EXPECT_EQ(verifier()->verifySync(path).status, LibraryIntegrityStatus::verified);
    EXPECT_EQ(FileDigest::bytesRead(), second);

    // Same size and modification time: the cached digest stands.
    QByteArray changed = original;
    // XOR with a non-zero mask is certain to change the last byte while the size stays the same.
    changed[changed.size() - 1] = static_cast<char>(changed[changed.size() - 1] ^ 0x55);
    writeFile(path, changed);
    // Writing the file moved its modification time, so it is put back; otherwise the cache entry
    // would no longer match and the file would be hashed again.
    setMtime(path, 1700000000);
    // The content no longer fits the list, yet the result is verified because the old digest is
    // reused. This pins the cache's limit: a change that keeps size and time goes unnoticed.
    EXPECT_EQ(verifier()->verifySync(path).status, LibraryIntegrityStatus::verified);
    EXPECT_EQ(FileDigest::bytesRead(), second);

    // touch: a new modification time makes the next check hash again.
    setMtime(path, 1700000100);
    EXPECT_EQ(verifier()->verifySync(path).status, LibraryIntegrityStatus::failedMismatch);
    EXPECT_EQ(FileDigest::bytesRead() - second, static_cast<quint64>(changed.size()));
}

TEST_F(IntegrityFixture, ADamagedCacheEntryDisregardsTheWholeCache) {
    const QString path = osprey();
    writeBundleList({{"libs-audio/libosprey.so", sha256Hex(fileBytes(path)).toStdString()}});
    EXPECT_EQ(verifier()->verifySync(path).status, LibraryIntegrityStatus::verified);
    const QString cacheFile = box.runtimeDir() + "/integrity_hash_cache.json";
    Json cache = Json::parse(readTextFile(cacheFile).toStdString());
    // The size is a string where the cache format has a number, which makes this entry malformed
    // although the JSON still parses.
    cache["/other/lib.so"] = {{"mtimeMs", 1}, {"size", "12"}, {"sha256", "x"}};
    writeFile(cacheFile, QByteArray::fromStdString(cache.dump()));
    const quint64 before = FileDigest::bytesRead();
    EXPECT_EQ(verifier()->verifySync(path).status, LibraryIntegrityStatus::verified);
    // The entry for libosprey was itself intact, so reading its bytes again shows that one bad
    // member discards the others too.
    EXPECT_GT(FileDigest::bytesRead(), before);
    // Rewritten whole after the new digest: the bad member is gone.
    EXPECT_FALSE(readTextFile(cacheFile).contains("/other/lib.so"));
}

// Expected hashes are not frozen at start-up. The loader has to notice a manifest that appears
// later, then its correction, then a replaced library file, all without being wired again.
TEST_F(IntegrityFixture, ALibraryDownloadedAfterStartUpIsCheckedAgainstTheNewManifest) {
    wire();  // nothing known at start
    const QString path = installStub("libgrebe.so", box.runtimeLib("libgrebe.so"));
    const QString sha = sha256Hex(fileBytes(path));
    // The c_str() call is needed because the tuple holds a QString, which is not built implicitly
    // from a std::string.
    renameIntoPlace(box.runtimeDir() + "/manifest.json", manifestWith({{"grebe", "https://h/libgrebe.so", std::string(64, 'd').c_str(), 10}}));
    EXPECT_EQ(loader->llamaLibraryPath(), path);
    EXPECT_THROW(loader->load(path), LibraryIntegrityException);
    EXPECT_EQ(loader->recordedIntegrity(path)->status, LibraryIntegrityStatus::failedMismatch);

    // A corrected manifest arrives: the expected hashes are taken afresh.
    renameIntoPlace(box.runtimeDir() + "/manifest.json", manifestWith({{"grebe", "https://h/libgrebe.so", sha, 10}}));
    // The earlier failure is not final: with a matching manifest the same path loads, and its
    // recorded status changes from failedMismatch to verified.
    EXPECT_NE(loader->load(path), nullptr);
    EXPECT_EQ(loader->recordedIntegrity(path)->status, LibraryIntegrityStatus::verified);

    // The file is replaced by a different one: re-checked at the next load.
    QByteArray bytes = fileBytes(path);
    // Appending changes the size, so the cached digest cannot match even if both writes get the
    // same modification time.
    bytes.append("tail");
    renameIntoPlace(path, bytes);
    // The library was loaded successfully a moment ago, so this also shows that an earlier load
    // does not exempt the path from a new check.
    EXPECT_THROW(loader->load(path), LibraryIntegrityException);
}

// One unrelated library is listed so that checking is active, and the unlisted ones must still
// load.
TEST_F(IntegrityFixture, PathsNoListNamesStayAllowedAndAreNotRecorded) {
    writeBundleList({{"libs-hotkey/libfalcon.so", std::string(64, 'e')}});
    const QString path = osprey();
    wire();
    EXPECT_NE(loader->load(path), nullptr);
    EXPECT_EQ(loader->recordedIntegrity(path)->status, LibraryIntegrityStatus::skippedUnknown);  // from the prewarm
    // Installed after the wiring and named by no list. Loading it leaves no record at all, unlike
    // the skippedUnknown entry that prewarm stored for libosprey.
    const QString other = installStub("libkite.so", box.bundleLib("libs-aec", "libkite.so"));
    EXPECT_NE(loader->loadAec(), nullptr);
    EXPECT_FALSE(loader->recordedIntegrity(other).has_value());
}

TEST_F(IntegrityFixture, AWorkerLoaderVerifiesAndRefusesToo) {
    const QString path = osprey();
    writeBundleList({{"libs-audio/libosprey.so", std::string(64, 'f')}});
    QString error;
    QString prefixLine;
    // The worker builds its own port and loader inside the thread. The exception is caught there
    // and handed out as text, because one that leaves a std::thread terminates the process; the
    // join makes error readable without a race.
    std::thread([&] {
        auto workerPort = std::make_shared<LinuxNativeLoader>();
        FfiLoader workerLoader(workerPort, RuntimePathResolver::forAppPaths(workerPort->resolveBaseDir()));
        // The empty argument is the sink, and the last one becomes the prefix of the worker's log
        // lines.
        FfiLoader::wireIntegrityInWorker(workerLoader, box.appDataDir(), box.runtimeDir(), {}, "file-transcription-isolate");
        try {
            workerLoader.loadAudio();
        } catch (const LibraryIntegrityException& e) {
            error = e.toString();
        }
    }).join();
    EXPECT_EQ(error, QStringLiteral("LibraryIntegrityException(failedMismatch: %1)").arg(path));
    EXPECT_TRUE(log.has(QStringLiteral("[file-transcription-isolate] T5 integrity: 1 ожидаемых path-хэшей (bundle=1, runtime=0)")));
    // No sink given: the failure went to a security audit log of its own,
    // with the file name only.
    const QStringList files = QDir(AppPaths::logsDir()).entryList({"security_audit_*.log"}, QDir::Files);
    ASSERT_EQ(files.size(), 1);
    const QString line = readTextFile(AppPaths::logsDir() + "/" + files.first()).trimmed();
    // The whole trimmed file is parsed as one JSON document, so a second event in it would make
    // the parse fail.
    const Json event = Json::parse(line.toStdString());
    EXPECT_EQ(event["type"], "custom");
    EXPECT_EQ(event["severity"], "warning");
    EXPECT_EQ(event["details"], (Json{{"event", "native_lib_integrity_fail"}, {"library", "libosprey.so"}, {"reason", "sha_mismatch"}}));
    // Folder paths must stay out of the security log, which names the library alone.
    EXPECT_FALSE(line.contains(box.bundleBase()));
}

// Four threads, each with a verifier of its own, write the same cache file at once. It must still
// parse as one JSON object afterwards, with no stray files left beside it.
TEST_F(IntegrityFixture, VerifiersOfSeveralContextsNeverLeaveAMixedCacheFile) {
    Json list = Json::object();
    QStringList paths;
    for (int i = 0; i < 16; ++i) {
        const QString rel = QStringLiteral("libs-audio/lib%1.so").arg(i);
        // Length and fill byte both depend on i, so the 16 files have different digests and one
        // file's hash would not pass for another's.
        writeFile(box.bundleBase() + rel, QByteArray(4096 + i, static_cast<char>('a' + i)));
        list[rel.toStdString()] = sha256Hex(QByteArray(4096 + i, static_cast<char>('a' + i))).toStdString();
        paths << box.bundleBase() + rel;
    }
    writeBundleList(list);
    // The console capture of the fixture collects from one thread only.
    AppLog::setDebugPrintFunction([](const QString&) {});
    std::vector<std::thread> threads;
    std::atomic<int> verified{0};
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            // The fixture's sink is shared by these verifiers and has no lock. That works here
            // because every listed hash matches, so no failure is reported.
            auto v = verifier();  // one verifier per context, one cache file
            for (int i = 0; i < paths.size(); ++i) {
                // Threads start four files apart and wrap round: thread 3 begins at 12 and ends at
                // (15 + 12) % 16 = 11. The verifiers thus reach the cache file with different
                // entries. The comparison adds 1 or 0 to the counter.
                verified += v->verifySync(paths[(i + t * 4) % paths.size()]).status == LibraryIntegrityStatus::verified;
            }
        });
    }
    for (auto& th : threads) th.join();
    // 4 threads times 16 files.
    EXPECT_EQ(verified.load(), 64);
    const Json cache = Json::parse(readTextFile(box.runtimeDir() + "/integrity_hash_cache.json").toStdString());
    EXPECT_TRUE(cache.is_object());
    // Only a lower bound is required, since this test does not demand that the last write holds
    // the entries of all threads.
    EXPECT_GE(cache.size(), 4u);
    EXPECT_EQ(QDir(box.runtimeDir()).entryList(QDir::Files), QStringList{"integrity_hash_cache.json"});
}

// For code that does not go through the loader: requireIntact turns a failed check into an
// exception, and lets a path that no list names pass, even when no such file is installed.
TEST_F(IntegrityFixture, CodeThatOpensByPathItselfCanRequireAnIntactFile) {
    const QString path = osprey();
    writeBundleList({{"libs-audio/libosprey.so", std::string(64, '0')}});
    auto v = verifier();
    EXPECT_THROW(v->requireIntact(path), LibraryIntegrityException);
    EXPECT_NO_THROW(v->requireIntact(box.bundleLib("libs-stt", "libkestrel.so")));  // listed nowhere
    // The new list is seen by a newly built verifier, so the old one in v is not used again.
    writeBundleList({{"libs-audio/libosprey.so", sha256Hex(fileBytes(path)).toStdString()}});
    EXPECT_NO_THROW(verifier()->requireIntact(path));
}

TEST(FileDigestTest, DigestAndComparison) {
    QTemporaryDir dir;
    const QString f = dir.filePath("abc");
    writeFile(f, "abc");
    EXPECT_EQ(sha256OfFile(f), QStringLiteral("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"));
    // An unreadable file is an exception, not an empty digest that a caller could mistake for a
    // result.
    EXPECT_THROW(sha256OfFile(dir.filePath("none")), FileReadError);
    // Comparison ignores letter case but needs a real expected value: an absent one or two empty
    // strings do not match, and neither does a mere prefix.
    EXPECT_TRUE(sha256Equals("ab", QStringLiteral("AB")));
    EXPECT_FALSE(sha256Equals("ab", std::nullopt));
    EXPECT_FALSE(sha256Equals("", QStringLiteral("")));
    EXPECT_FALSE(sha256Equals("ab", QStringLiteral("abc")));
}

}  // namespace
