// Runtime component updates: signed manifests served on loopback against a
// real runtime folder and preferences file.
#include "ManifestSigning.h"
#include "support/LogCapture.h"
#include "support/LoopbackHttpServer.h"
#include "support/TestSupport.h"

#include "core/Async.h"
#include "core/Errors.h"
#include "core/settings/PreferencesStore.h"
#include "runtime/ManifestHttpFetcher.h"
#include "runtime/ManifestService.h"
#include "runtime/RuntimeUpdateCheckService.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <csignal>
#include <sys/stat.h>

using namespace varnel;
using namespace varnel::test;

namespace {

Json component(const char* kind, const std::string& sha, qint64 size) {
    return {{"display_name", "Компонент"},
            {"kind", kind},
            {"url", "https://files.example.test/c.bin"},
            {"sha256", sha},
            {"size_bytes", size}};
}

// Has the length of a SHA-256 digest in hex. One character per component makes a changed digest
// easy to spot in the variants below.
std::string sha(char c) { return std::string(64, c); }

// The accepted manifest and the server's variants of it. Relevant on a
// mid-range machine with the default engine families: the whisper and ONNX
// runtimes, and the language-model runtime once it appears.
Json baseDoc(const char* version) {
    Json whisper = component("stt_runtime", sha('a'), 1048576);
    whisper["required_for_engine"] = "whisper";
    Json cuda = component("stt_runtime", sha('c'), 8388608);
    // Recommended for high-end machines, so the mid-range profile used in these tests does not
    // count it.
    cuda["recommended_for"] = Json::array({"high-end"});
    Json canary = component("stt_runtime", sha('d'), 4194304);
    // Tied to an engine outside the default families, so changes to this component must not lead
    // to an offer.
    canary["required_for_engine"] = "canary";
    Json components = {{"whisper-runtime-linux-x64", whisper},
                       {"onnx-runtime", component("onnx_runtime", sha('b'), 2097152)},
                       {"cuda-runtime-linux-x64", cuda},
                       {"canary-runtime", canary},
                       {"model-small", component("stt_model", sha('e'), 65536)}};
    return {{"schema_version", 2}, {"version", version}, {"created_at", "2026-12-01T10:00:00Z"}, {"components", components}};
}

SignedManifests& signedSet() {
    // Signed once, on first use, and then shared by all tests in the process. Signing again could
    // give other bytes or keys than those a test has already written or trusted.
    static SignedManifests set = [] {
        // Changes what this machine does not need: the high-end runtime, the canary runtime, a
        // model and a runtime for another platform. The version still rises, so a check has to
        // tell a new version from a relevant one.
        Json irrelevant = baseDoc("2026.12.2");
        irrelevant["components"]["cuda-runtime-linux-x64"]["sha256"] = sha('1');
        irrelevant["components"]["canary-runtime"]["sha256"] = sha('2');
        irrelevant["components"]["model-small"]["sha256"] = sha('3');
        irrelevant["components"]["whisper-runtime-darwin-arm64"] = component("stt_runtime", sha('4'), 1000);
        Json relevant = baseDoc("2026.12.3");
        relevant["components"]["whisper-runtime-linux-x64"]["sha256"] = sha('5');
        // The whisper runtime at 262144 bytes and the new language-model runtime at 262144 bytes
        // make the 524288 pending bytes expected below. The changed cuda digest adds nothing.
        relevant["components"]["whisper-runtime-linux-x64"]["size_bytes"] = 262144;
        relevant["components"]["cuda-runtime-linux-x64"]["sha256"] = sha('6');
        Json llm = component("llm_runtime", sha('7'), 262144);
        llm["required_for_engine"] = "llm";
        relevant["components"]["llm-runtime-linux-x64"] = llm;
        // The stranger manifest has the same content as the relevant one and differs in its
        // signing key, so its rejection can only come from the signature.
        return signManifests({"new", "stranger"}, {{"cached", baseDoc("2026.12.1"), "new"},
                                                   {"irrelevant", irrelevant, "new"},
                                                   {"relevant", relevant, "new"},
                                                   {"stranger", relevant, "stranger"}});
    }();
    return set;
}

QByteArray body(const char* name) { return signedSet().bodies.value(QString::fromLatin1(name)); }

// A file that is missing or cannot be opened reads as empty, which is how the rows below express
// "no file".
QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Renaming a new file over an old one changes the inode even if the bytes are equal, so comparing
// inodes reveals a rewrite that comparing contents would miss. Gives 0 if the file cannot be
// examined.
ino_t inodeOf(const QString& path) {
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_ino : 0;
}

// Creates missing parent folders first. A failed ASSERT leaves this helper but not the calling
// test, which goes on without the file.
void writeFile(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

const QString kPrefix = QStringLiteral("[runtime] [RuntimeUpdateCheckService] ");

// A service over a temporary runtime folder, preferences file and server.
struct World {
    // Declared first because the preferences and the runtime folder are initialised from it.
    // Members are destroyed in reverse order, so the service goes before the server, the
    // preferences and the folder it uses.
    QTemporaryDir dir;
    LoopbackHttpServer server;
    std::shared_ptr<PreferencesStore> prefs =
        std::make_shared<PreferencesStore>(dir.filePath(QStringLiteral("preferences.json")));
    QString runtimeDir = dir.filePath(QStringLiteral("runtime"));
    QString manifestFile = runtimeDir + QStringLiteral("/manifest.json");
    int profileRequests = 0;
    int applied = 0;
    std::unique_ptr<RuntimeUpdateCheckService> service;

    // The "<server>" marker stands for the loopback address, which is known only once the server
    // member exists. An empty url is passed through and means that no address is configured.
    explicit World(QString url = QStringLiteral("<server>"), int limitMs = 30000) {
        server.serve("/runtime/linux/0.15.0/manifest.json", manifestAnswer(body("relevant")));
        if (url == QLatin1String("<server>")) url = server.url(QStringLiteral("/runtime/linux/0.15.0/manifest.json"));
        // Uses the real fetcher, signature check and digest, with "new" as the one accepted key.
        auto manifests = std::make_shared<ManifestService>(
            &ManifestHttpFetcher::get, [] { return QList<QByteArray>{signedSet().publicKeys["new"]}; },
            &ManifestService::verifyEd25519, &ManifestService::sha256Hex);
        service = std::make_unique<RuntimeUpdateCheckService>(
            manifests, prefs, url, runtimeDir,
            [this] {
                // Counted so a test can tell whether a later check asks for the device profile
                // again.
                ++profileRequests;
                return readyFuture(DeviceProfile::midRange);
            },
            [] { return defaultRuntimeEngineFamilies(); }, [this] { ++applied; }, limitMs);
    }
    void serve(LoopbackHttpServer::Response r) { server.serve("/runtime/linux/0.15.0/manifest.json", std::move(r)); }
    void check() { awaitFuture(service->check(), 20000); }
};

TEST(RuntimeUpdateCheck, EveryOutcomeOfACheck) {
    struct Row {
        const char* name;
        bool noAddress = false;
        bool noCachedFile = false;
        LoopbackHttpServer::Response response = manifestAnswer(body("relevant"));
        int limitMs = 30000;
        std::optional<QString> skipped = std::nullopt;
        UpdateCheckState state;
        QStringList lines;   // after the prefix, in this order
        // By default the cached manifest must be left alone, which covers the error rows without
        // stating it in each.
        QByteArray fileAfter = body("cached");  // empty: no file
        qint64 pendingBytes = 0;
        bool requested = true;
        bool offered = false;
    };
    // Two pending components of 262144 bytes make 524288, logged as 524288 / 1048576 = 0.5 MB. The
    // skipped row ends idle but still reports these bytes, as skipping withholds the offer and not
    // the sum. A skip stored for 2026.12.2 does not hold back 2026.12.3. The time-out row delays
    // the answer by 3000 against a limit of 1000.
    const std::vector<Row> rows = {
        {"no address", true, false, manifestAnswer(body("relevant")), 30000, std::nullopt, UpdateCheckState::idle,
         {"manifest URL не сконфигурирован — пропуск"}, body("cached"), 0, false},
        {"no cached manifest", false, true, manifestAnswer(body("relevant")), 30000, std::nullopt, UpdateCheckState::idle,
         {"<runtime>/manifest.json не существует",
          "cached manifest отсутствует — auto-update пропущен (онбординг должен fetch'нуть manifest)"},
         QByteArray(), 0, false},
        {"same manifest", false, false, manifestAnswer(body("cached")), 30000, std::nullopt, UpdateCheckState::upToDate,
         {"cached=2026.12.1, fetched=2026.12.1, pending=0, pendingBytes=0", "up-to-date, манифест не изменился"}},
        {"irrelevant change", false, false, manifestAnswer(body("irrelevant")), 30000, std::nullopt, UpdateCheckState::upToDate,
         {"cached=2026.12.1, fetched=2026.12.2, pending=0, pendingBytes=0",
          "релевантных компонентов к загрузке нет — silent adopt (2026.12.1 → 2026.12.2)",
          "манифест молча обновлён (delta=0) → <runtime>/manifest.json"},
         body("irrelevant")},
        {"relevant change", false, false, manifestAnswer(body("relevant")), 30000, std::nullopt, UpdateCheckState::updateAvailable,
         {"cached=2026.12.1, fetched=2026.12.3, pending=2, pendingBytes=524288",
          "обновление доступно: 2026.12.1 → 2026.12.3 (~0.5 MB)"},
         body("cached"), 524288, true, true},
        {"skipped version", false, false, manifestAnswer(body("relevant")), 30000, QStringLiteral("2026.12.3"),
         UpdateCheckState::idle, {"версия 2026.12.3 ранее пропущена — silent skip"}, body("cached"), 524288},
        {"another version skipped", false, false, manifestAnswer(body("relevant")), 30000, QStringLiteral("2026.12.2"),
         UpdateCheckState::updateAvailable, {"обновление доступно: 2026.12.1 → 2026.12.3 (~0.5 MB)"}, body("cached"),
         524288, true, true},
        {"time-out", false, false, manifestAnswer(body("relevant"), 200, 3000), 1000, std::nullopt, UpdateCheckState::error,
         {"timeout при fetch manifest"}},
        {"unknown signer", false, false, manifestAnswer(body("stranger")), 30000, std::nullopt, UpdateCheckState::error,
         {"signature error: ManifestSignatureError: Ed25519 подпись манифеста не прошла верификацию (возможно, manifest "
          "подменён или подписан неправильным ключом)"}},
        {"404", false, false, manifestAnswer("missing", 404), 30000, std::nullopt, UpdateCheckState::error,
         {"network error: ManifestNetworkError: HTTP 404 от <url> (status 404)"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        World w(row.noAddress ? QString() : QStringLiteral("<server>"), row.limitMs);
        w.serve(row.response);
        if (!row.noCachedFile) writeFile(w.manifestFile, body("cached"));
        // Taken before the check, for the comparison that shows whether the file was replaced.
        const ino_t inode = inodeOf(w.manifestFile);
        // Has to be stored before the check, which compares it with the fetched version.
        if (row.skipped) w.prefs->setString(QStringLiteral("runtime_update_dismissed_version"), *row.skipped);
        LogCapture log;
        QList<UpdateCheckState> seen;
        // Records the state at each signal, so the first and last steps of the check can be tested
        // as well as the result.
        QObject::connect(w.service.get(), &RuntimeUpdateCheckService::changed, [&] { seen << w.service->state(); });
        w.check();
        EXPECT_EQ(w.service->state(), row.state);
        EXPECT_EQ(seen.last(), row.state);
        // Without an address the service never announces that it is checking; its first signal
        // already reports idle.
        EXPECT_EQ(seen.first(), row.noAddress ? UpdateCheckState::idle : UpdateCheckState::checking);
        EXPECT_EQ(w.server.requests().size(), row.requested ? 1 : 0);
        EXPECT_EQ(w.service->pendingBytes(), row.pendingBytes);
        EXPECT_EQ(w.service->state() == UpdateCheckState::updateAvailable, row.offered);
        if (row.offered) EXPECT_EQ(w.service->offeredVersion(), QStringLiteral("2026.12.3"));
        // Each search begins after the previous match, so the lines must come in the listed order
        // while other lines may stand between them. After a match at index 3 the next search
        // starts at 4.
        qsizetype at = 0;
        for (QString line : row.lines) {
            // The temporary folder and the server's address differ from run to run, so the rows
            // hold markers that are filled in here.
            line.replace(QStringLiteral("<runtime>"), w.runtimeDir);
            line.replace(QStringLiteral("<url>"), w.server.url(QStringLiteral("/runtime/linux/0.15.0/manifest.json")));
            const qsizetype found = log.lines.indexOf(kPrefix + line, at);
            EXPECT_GE(found, 0) << line.toStdString() << "\n" << log.text().toStdString();
            // After a miss the position stays, so the remaining lines are still looked for and
            // reported.
            if (found >= 0) at = found + 1;
        }
        EXPECT_EQ(readAll(w.manifestFile), row.fileAfter);
        // The bytes alone would not show a needless rewrite with the same content. Rows that began
        // without a file have no inode to compare.
        if (row.fileAfter == body("cached") && !row.noCachedFile) {
            EXPECT_EQ(inodeOf(w.manifestFile), inode) << "the file was not rewritten";
        }
        // No temporary file may remain beside the manifest, whatever the outcome was.
        EXPECT_TRUE(QDir(w.runtimeDir).entryList({QStringLiteral("manifest.json.tmp*")}, QDir::Files).isEmpty());
    }
}

// The dialog's three buttons on an offered update.
TEST(RuntimeUpdateCheck, UpdateLaterAndSkip) {
    enum class Button { update, later, skip };
    struct Row {
        const char* name;
        Button button;
        QString line;
        QByteArray fileAfter;
        std::optional<QString> storedSkip;
        bool offeredNextStart;
    };
    // The stored skip starts as 2026.12.0 in each row. Update removes it, Later leaves it as it
    // was, and Skip replaces it with the offered 2026.12.3.
    const std::vector<Row> rows = {
        {"Update", Button::update, QStringLiteral("manifest перезаписан (atomic) → <runtime>/manifest.json"), body("relevant"),
         std::nullopt, false},
        {"Later", Button::later, QStringLiteral("юзер отложил обновление до следующего старта"), body("cached"),
         QStringLiteral("2026.12.0"), true},
        {"Skip", Button::skip, QStringLiteral("юзер пропустил версию 2026.12.3"), body("cached"), QStringLiteral("2026.12.3"),
         false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        World w;
        writeFile(w.manifestFile, body("cached"));
        w.prefs->setString(QStringLiteral("runtime_update_dismissed_version"), QStringLiteral("2026.12.0"));
        w.check();
        ASSERT_EQ(w.service->state(), UpdateCheckState::updateAvailable);
        // Log and signal capture start after the check, so what they hold was caused by the
        // button.
        LogCapture log;
        int changes = 0;
        QObject::connect(w.service.get(), &RuntimeUpdateCheckService::changed, [&] { ++changes; });
        switch (row.button) {
        case Button::update: awaitFuture(w.service->applyUpdate()); break;
        case Button::later: w.service->postpone(); break;
        case Button::skip: awaitFuture(w.service->dismissCurrentVersion()); break;
        }
        QString line = row.line;
        line.replace(QStringLiteral("<runtime>"), w.runtimeDir);
        EXPECT_TRUE(log.hasLine(kPrefix + line)) << log.text().toStdString();
        EXPECT_EQ(w.service->state(), UpdateCheckState::idle);
        EXPECT_FALSE(w.service->available());
        EXPECT_FALSE(w.service->isApplying());
        EXPECT_GE(changes, 1);
        // The callback runs for an applied update and not when the offer is put off or skipped.
        EXPECT_EQ(w.applied, row.button == Button::update ? 1 : 0);
        EXPECT_EQ(readAll(w.manifestFile), row.fileAfter);
        EXPECT_EQ(w.prefs->getString(QStringLiteral("runtime_update_dismissed_version")), row.storedSkip);
        if (row.button == Button::update) {
            // The rewritten manifest must not be readable by group or others.
            EXPECT_EQ(QFileInfo(w.manifestFile).permissions() & (QFile::ReadGroup | QFile::ReadOther), 0);
        }

        // The next start.
        World next;
        next.prefs = w.prefs;
        // A second service over the first one's preferences, server and folder, so what carries
        // over is what was stored there. After Update the cached and served manifests are equal;
        // after Later the stored 2026.12.0 does not match 2026.12.3 and the offer returns; after
        // Skip it matches and nothing is offered.
        next.service = std::make_unique<RuntimeUpdateCheckService>(
            std::make_shared<ManifestService>(
                &ManifestHttpFetcher::get, [] { return QList<QByteArray>{signedSet().publicKeys["new"]}; },
                &ManifestService::verifyEd25519, &ManifestService::sha256Hex),
            w.prefs, w.server.url(QStringLiteral("/runtime/linux/0.15.0/manifest.json")), w.runtimeDir,
            [] { return readyFuture(DeviceProfile::midRange); }, [] { return defaultRuntimeEngineFamilies(); },
            [] {});
        next.check();
        EXPECT_EQ(next.service->state() == UpdateCheckState::updateAvailable, row.offeredNextStart);
        if (row.button == Button::update) EXPECT_EQ(next.service->state(), UpdateCheckState::upToDate);
    }
}

TEST(RuntimeUpdateCheck, AFailedWriteKeepsTheOfferAndTheOldFile) {
    World w;
    writeFile(w.manifestFile, body("cached"));
    w.check();
    ASSERT_EQ(w.service->state(), UpdateCheckState::updateAvailable);
    // A folder where the file goes: the rename cannot replace it.
    ASSERT_TRUE(QFile::remove(w.manifestFile));
    // Writing a file inside makes manifest.json a non-empty folder, so writing the new manifest
    // beside it works and the failure comes at the rename.
    writeFile(w.manifestFile + QStringLiteral("/inside"), "x");
    LogCapture log;
    awaitFuture(w.service->applyUpdate());
    // The text after "rename: " comes from the system, so the test leaves it open.
    EXPECT_EQ(log.matching(kPrefix + QStringLiteral("applyUpdate IO error: rename: ")).size(), 1) << log.text().toStdString();
    EXPECT_EQ(w.service->state(), UpdateCheckState::error);
    // The state is an error but the offer is kept, so applying can be tried again without a new
    // check.
    ASSERT_TRUE(w.service->available());
    EXPECT_EQ(w.service->offeredVersion(), QStringLiteral("2026.12.3"));
    EXPECT_FALSE(w.service->isApplying());
    EXPECT_EQ(w.applied, 0);
    EXPECT_TRUE(QFileInfo(w.manifestFile).isDir());
    // Lists plain files only, so the manifest.json folder doesn't count; an entry here would be a
    // temporary file left by the failed write.
    EXPECT_EQ(QDir(w.runtimeDir).entryList(QDir::Files), QStringList());
}

TEST(RuntimeUpdateCheck, OneCheckAtATimeAndOneProfileRequest) {
    World w;
    writeFile(w.manifestFile, body("cached"));
    // The delay of 300 keeps the first check running while the second is requested.
    w.serve(manifestAnswer(body("relevant"), 200, 300));
    LogCapture log;
    QFuture<void> first = w.service->check();
    EXPECT_TRUE(w.service->isBusy());
    // The refused call returns a future that completes, so a caller waiting on it does not hang.
    awaitFuture(w.service->check());
    EXPECT_TRUE(log.hasLine(kPrefix + QStringLiteral("check уже идёт — игнор")));
    awaitFuture(first, 20000);
    EXPECT_EQ(w.server.requests().size(), 1);
    w.check();
    EXPECT_EQ(w.server.requests().size(), 2);
    // The second check fetches the manifest again but reuses the device profile obtained by the
    // first.
    EXPECT_EQ(w.profileRequests, 1);
    EXPECT_FALSE(w.service->isBusy());
    // Nothing to apply: the buttons do nothing.
    w.service->postpone();
    // The postpone() above dropped the offer from the last check, so this call and the dismissal
    // after it find nothing to act on.
    awaitFuture(w.service->applyUpdate());
    EXPECT_TRUE(log.hasLine(kPrefix + QStringLiteral("applyUpdate: нет available — no-op")));
    awaitFuture(w.service->dismissCurrentVersion());
    EXPECT_TRUE(log.hasLine(kPrefix + QStringLiteral("dismissCurrentVersion: нет available — no-op")));
}

TEST(RuntimeUpdateCheck, AFailedProfileRequestEndsInErrorNotInChecking) {
    World w;
    writeFile(w.manifestFile, body("cached"));
    int asked = 0;
    w.service = std::make_unique<RuntimeUpdateCheckService>(
        std::make_shared<ManifestService>(
            &ManifestHttpFetcher::get, [] { return QList<QByteArray>{signedSet().publicKeys["new"]}; },
            &ManifestService::verifyEd25519, &ManifestService::sha256Hex),
        w.prefs, w.server.url(QStringLiteral("/runtime/linux/0.15.0/manifest.json")), w.runtimeDir,
        [&asked] {
            // Fails the first request and answers later ones. A successful profile is kept between
            // checks, but a failed one must not be, or the second check below could not succeed.
            return ++asked == 1 ? failedFuture<DeviceProfile>(std::make_exception_ptr(StateError(QStringLiteral("no GPU port"))))
                                : readyFuture(DeviceProfile::midRange);
        },
        [] { return defaultRuntimeEngineFamilies(); }, [] {});
    LogCapture log;
    w.check();
    EXPECT_EQ(w.service->state(), UpdateCheckState::error);
    EXPECT_TRUE(log.hasLine(kPrefix + QStringLiteral("pending components error: no GPU port | error: no GPU port")))
        << log.text().toStdString();
    EXPECT_EQ(readAll(w.manifestFile), body("cached"));
    // The error must also have released the busy state, otherwise this check would be ignored.
    w.check();
    EXPECT_EQ(w.service->state(), UpdateCheckState::updateAvailable);
}

// A child replaces the file in a loop and is killed at random moments: the
// file is always one of the two manifests, whole.
TEST(RuntimeUpdateCheck, AKilledWriterLeavesAWholeManifest) {
    QTemporaryDir dir;
    const QString runtimeDir = dir.filePath(QStringLiteral("runtime"));
    const QString a = dir.filePath(QStringLiteral("a.json"));
    const QString b = dir.filePath(QStringLiteral("b.json"));
    writeFile(a, body("cached"));
    writeFile(b, body("relevant"));
    // The file is there before the first child starts, so each read finds a manifest even if a
    // child replaced nothing.
    writeFile(runtimeDir + QStringLiteral("/manifest.json"), body("cached"));
    for (int round = 0; round < 25; ++round) {
        SCOPED_TRACE(round);
        QProcess child;
        child.start(buildPath(VARNEL_UPDATE_APPLY_CHILD), {runtimeDir, a, b});
        ASSERT_TRUE(child.waitForStarted(10000));
        ASSERT_TRUE(child.waitForReadyRead(10000));
        // The child prints this after its first write, so the kill lands among the replacements
        // and not during start-up.
        ASSERT_EQ(child.readLine(), QByteArray("writing\n"));
        // Waits from 200 up to just under 20000 microseconds, so over the 25 rounds the kill falls
        // at different points of a write.
        QThread::usleep(QRandomGenerator::global()->bounded(200, 20000));
        ::kill(pid_t(child.processId()), SIGKILL);
        // The child must be gone before the file is read, or it could still replace it. SIGKILL
        // cannot be caught, so no clean-up of the child runs.
        ASSERT_TRUE(child.waitForFinished(10000));
        const QByteArray now = readAll(runtimeDir + QStringLiteral("/manifest.json"));
        // Compares whole contents, so a shortened file or a mix of the two manifests fails. The
        // size in the message helps to recognise a truncated one.
        EXPECT_TRUE(now == body("cached") || now == body("relevant")) << now.size();
        EXPECT_NO_THROW(RuntimeManifest::parse(now));
    }
}

}  // namespace
