// The onboarding's runtime components against a loopback server serving a
// runtime manifest signed at test time (its key through the development
// override), in a temporary HOME, with the real manifest service, component
// downloader and integrity checker and shortened bounds and retry waits: the
// check alone, a failing batch, time-out and signature failures, the cached
// manifest, relative addresses, and a batch whose re-check fails.
#include "ManifestSigning.h"
#include "support/CacheWriterKills.h"
#include "support/LogCapture.h"
#include "support/LoopbackHttpServer.h"
#include "support/ManualEngineClock.h"
#include "support/TestSupport.h"

#include "core/Async.h"
#include "core/AppPaths.h"
#include "core/FileLogger.h"
#include "core/settings/SettingsService.h"
#include "platform/linux/LinuxNativeLoader.h"
#include "runtime/FfiLoader.h"
#include "runtime/RuntimePathResolver.h"
#include "stt/SttEngineFactory.h"
#include "support/IdleOrchestrator.h"
#include "core/settings/PreferencesStore.h"
#include "onboarding/OnboardingController.h"
#include "runtime/ComponentDownloader.h"
#include "runtime/ManifestHttpFetcher.h"
#include "runtime/ManifestService.h"
#include "runtime/MonolithicInstallMigrator.h"
#include "runtime/RuntimeIntegrityChecker.h"

#include <QCryptographicHash>
#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>
#include <QFile>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <csignal>
#include <cstdio>
#include <gtest/gtest.h>

using namespace varnel;
using namespace varnel::test;
using Response = LoopbackHttpServer::Response;

namespace {

// Start of the log lines the tests look for. The cases compare the controller's messages as text,
// Russian wording included, so rewording one there means changing it here as well.
const QString kRpSetup = QStringLiteral("[setup] [OnboardingController] ");
// The folder part of this path, /runtime/linux/0.15.0/, is the base of the relative addresses:
// "libs/libone.so" in a manifest is requested as /runtime/linux/0.15.0/libs/libone.so, where the
// tests serve it.
const QByteArray kRpManifestPath = "/runtime/linux/0.15.0/manifest.json";

// The seed sets both the pattern and the length, so no two libraries share a size or a digest:
// seed 1 gives 20001 bytes, seed 2 gives 20002, seed 3 gives 20003.
QByteArray rpBytes(int seed) { return LoopbackHttpServer::patternBytes(seed * 1000, 20000 + seed); }

// Lowercase hex, the form in which the manifest entries carry their digests.
QString rpSha(const QByteArray& bytes) {
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// A runtime library of the manifest: its address relative to the manifest's
// folder, or as given.
Json rpLibrary(int seed, const std::string& url) {
    // Digest and size come from the same rpBytes(seed) that the tests write to disk or serve, so
    // an entry matches by construction. A case that wants a mismatch alters what it serves and
    // leaves the signed manifest as it is.
    return Json{{"display_name", "lib" + std::to_string(seed)}, {"kind", "stt_runtime"}, {"url", url},
                {"sha256", rpSha(rpBytes(seed)).toStdString()}, {"size_bytes", rpBytes(seed).size()}};
}

// `components` is an object keyed by component id, and those ids (lib-one and so on) come back in
// the log lines. The version is checked too: the first test expects "version=2026.12.7" in the
// log.
Json rpManifest(Json components) {
    return Json{{"schema_version", 2}, {"version", "2026.12.7"}, {"created_at", "2026-12-01T10:00:00Z"},
                {"components", std::move(components)}};
}

// What the whole suite shares: signing and starting a server happen once, while each test still
// gets its own sandbox, store and log from the fixture.
struct RpShared {
    std::unique_ptr<LoopbackHttpServer> server;
    SignedManifests docs;
};

// A function-local static, built on first use. The server in it is released by TearDownTestSuite,
// so it does not live on until the statics are destroyed at process exit.
RpShared& rpShared() {
    static RpShared shared;
    return shared;
}

class RuntimeProvisioningTest : public ::testing::Test {
protected:
    // The server has to be up before anything is signed: the address of lib-three contains the
    // server's own URL, and a signed body cannot be altered afterwards. "three" and "foreign" hold
    // the same manifest and differ just in the signing key, so a different outcome between them
    // comes from the signature.
    static void SetUpTestSuite() {
        RpShared& s = rpShared();
        s.server = std::make_unique<LoopbackHttpServer>();
        const std::string absolute = s.server->url("/elsewhere/libthree.so").toStdString();
        Json three = {{"lib-one", rpLibrary(1, "libs/libone.so")},
                      {"lib-two", rpLibrary(2, "libs/libtwo.so")},
                      {"lib-three", rpLibrary(3, absolute)}};
        // Signed with the accepted key, so that this document gets past the signature and fails on
        // its address.
        Json dotted = {{"lib-one", rpLibrary(1, "libs/..")}};
        Json one = {{"lib-one", rpLibrary(1, "libs/libone.so")}};
        s.docs = signManifests({"dev", "other"}, {{"three", rpManifest(three), "dev"},
                                                  {"one", rpManifest(one), "dev"},
                                                  {"dotted", rpManifest(dotted), "dev"},
                                                  {"foreign", rpManifest(three), "other"}});
    }
    static void TearDownTestSuite() { rpShared().server.reset(); }

    // Names "dev" as the accepted key for the test; documents signed by "other" then fail
    // verification. The empty handler drops whatever an earlier test may have set on the shared
    // server.
    void SetUp() override {
        env.set("STT_MANIFEST_PUBKEY_OVERRIDE", QString::fromLatin1(rpShared().docs.publicKeysBase64["dev"]));
        server().setHandler({});
    }

    LoopbackHttpServer& server() { return *rpShared().server; }
    QString runtimeDir() const { return sandbox.path(QStringLiteral("data/runtime")); }
    QString lib(const char* name) const { return runtimeDir() + QStringLiteral("/libs/") + QString::fromLatin1(name); }

    // The base set of services. Settings, loader, engine factory, orchestrator and migrator stay
    // unset, and the cases that need them add them to the returned value. The waits and time-outs
    // below overwrite those in `options`, so a caller can pass other fields, such as `rename`, but
    // not these.
    OnboardingController::Services services(const QString& manifestUrl, ComponentDownloader::Options options = {}) {
        // Three waits mean three retries after the first attempt, hence four requests for a file
        // that keeps failing, with 20 + 40 + 60 = 120 ms of waiting in all.
        options.retryWaitsMs = {20, 40, 60};
        options.headerTimeoutMs = 5000;
        options.idleTimeoutMs = 5000;
        OnboardingController::Services s;
        s.prefs = store;
        s.clock = clock;
        s.manifests = ManifestService::createDefault();
        s.components = std::make_shared<ComponentDownloader>(options);
        s.integrity = std::make_shared<RuntimeIntegrityChecker>(runtimeDir(), sandbox.path(QStringLiteral("bundle")));
        s.runtimeDir = runtimeDir();
        s.runtimeManifestUrl = manifestUrl;
        // Copied at this point: a test that changes checkBoundMs must do so before it calls make()
        // or services().
        s.runtimeCheckTimeoutMs = checkBoundMs;
        return s;
    }
    std::unique_ptr<OnboardingController> make(const QString& manifestUrl, ComponentDownloader::Options options = {}) {
        return std::make_unique<OnboardingController>(services(manifestUrl, std::move(options)));
    }
    QString manifestUrl() const { return rpShared().server->url(QString::fromLatin1(kRpManifestPath)); }
    // `doc` is one of the names given to signManifests in SetUpTestSuite. A misspelt name is not
    // reported here: the lookup yields an empty body, and the test fails later at the manifest
    // fetch.
    void serveManifest(const char* doc, int headerDelayMs = 0) {
        Response r;
        r.body = rpShared().docs.bodies.value(QString::fromLatin1(doc));
        r.headerDelayMs = headerDelayMs;
        server().serve(kRpManifestPath, r);
    }
    // With `stallAfter` set, the response stops after that many bytes, which keeps a download in
    // progress for as long as a test needs it. Serving the same path again replaces the response
    // for later requests. Ranges are honoured for status 200 alone; an error body is sent plain.
    void serveLibrary(const QByteArray& path, const QByteArray& body, int stallAfter = -1, int status = 200) {
        Response r;
        r.body = body;
        r.status = status;
        r.contentType = "application/octet-stream";
        r.range = status == 200 ? LoopbackHttpServer::RangeMode::honoured : LoopbackHttpServer::RangeMode::plain;
        r.stallAfterBytes = stallAfter;
        server().serve(path, r);
    }
    // The paths requested since `from`, the manifest's left out.
    QStringList componentRequests(qsizetype from) const {
        QStringList out;
        const auto& all = rpShared().server->requests();
        for (qsizetype i = from; i < all.size(); ++i) {
            if (all[i].path != kRpManifestPath) out << QString::fromLatin1(all[i].path);
        }
        return out;
    }
    // The server outlives the single test, so its request list may already hold entries. Tests
    // take this count first and look at what came after it.
    qsizetype requestCount() const { return rpShared().server->requests().size(); }
    // Returns when the check itself is over. A batch that the check started may still be running
    // then, so tests that expect downloads go on to batchDone().
    void check(OnboardingController& c) { awaitFuture(c.ensureRuntimeStateChecked(), 20000); }
    // Waits until neither a download nor a check is running, because the batch is followed by a
    // re-check that decides whether the runtime counts as complete. The condition also holds when
    // no batch has begun, so it proves nothing unless something has started one.
    bool batchDone(OnboardingController& c) {
        return pumpUntil([&] { return !c.isRuntimeDownloading() && !c.isRuntimeCheckRunning(); }, 30000);
    }

    // The bound on the manifest's fetch: far past what a loaded machine takes
    // to answer from loopback, unless a case is about the bound itself.
    int checkBoundMs = 15000;
    // Declared before `store`, whose initialiser asks it for a path: members are built in this
    // order and destroyed in reverse, so the folder also outlasts the fixture's hold on the store.
    UserDirsSandbox sandbox;
    EnvGuard env;
    LogCapture log;
    // Every controller a test makes gets this same store. A second controller therefore starts
    // from what the first one saved, which is how a restart is played.
    std::shared_ptr<PreferencesStore> store = std::make_shared<PreferencesStore>(sandbox.path(QStringLiteral("prefs.json")));
    std::shared_ptr<ManualEngineClock> clock = std::make_shared<ManualEngineClock>();
};

}  // namespace

TEST_F(RuntimeProvisioningTest, EverythingValidNeedsNoDownloadAndTheCacheIsTheBody) {
    serveManifest("three");
    // All three libraries lie in place with the right bytes before the controller exists, so the
    // check has nothing to fetch.
    ASSERT_TRUE(writeFile(lib("libone.so"), rpBytes(1)));
    ASSERT_TRUE(writeFile(lib("libtwo.so"), rpBytes(2)));
    ASSERT_TRUE(writeFile(lib("libthree.so"), rpBytes(3)));
    auto c = make(manifestUrl());
    const qsizetype before = requestCount();
    check(*c);
    EXPECT_TRUE(componentRequests(before).isEmpty());
    ASSERT_TRUE(c->runtimeIntegrity());
    EXPECT_TRUE(c->runtimeIntegrity()->allValid());
    EXPECT_TRUE(c->runtimeDownloadDone());
    EXPECT_FALSE(c->runtimeGate());
    EXPECT_FALSE(c->isRuntimeCheckRunning());
    EXPECT_TRUE(log.hasLine(kRpSetup + QStringLiteral("manifest fetched: version=2026.12.7")));
    EXPECT_TRUE(log.hasLine(kRpSetup + QStringLiteral("Integrity: missing=0, corrupt=0, allValid=true")));
    EXPECT_TRUE(log.hasLine(kRpSetup + QStringLiteral("manifest cached → ") + runtimeDir() + QStringLiteral("/manifest.json (atomic)")));
    QFile cached(runtimeDir() + QStringLiteral("/manifest.json"));
    ASSERT_TRUE(cached.open(QIODevice::ReadOnly));
    // Compared byte for byte with the served document. A cache written from the parsed manifest
    // would fail here even with equal content, since its bytes could differ from the signed ones.
    EXPECT_EQ(cached.readAll(), rpShared().docs.bodies["three"]);
    // This text belongs to the line that announces an automatic download, so its absence shows
    // that no batch was started.
    EXPECT_FALSE(log.has(QStringLiteral("авто-старт")));
    // A second call asks nothing.
    const qsizetype after = requestCount();
    check(*c);
    EXPECT_EQ(requestCount(), after);
    EXPECT_TRUE(log.hasLine(kRpSetup + QStringLiteral("ensureRuntimeStateChecked: уже есть, no-op")));
}

TEST_F(RuntimeProvisioningTest, OneWrongFileCancelsTheBatchAndNothingIsComplete) {
    serveManifest("three");
    QByteArray wrong = rpBytes(1);
    // Flipping bits in one byte keeps the length at 20001, so the size agrees with the manifest
    // and the digest alone gives the file away.
    wrong[100] = char(wrong[100] ^ 0x55);
    serveLibrary("/runtime/linux/0.15.0/libs/libone.so", wrong);
    // The other two stop after 1000 of their 20002 and 20003 bytes. They are thus still unfinished
    // when lib-one fails, and end as cancelled; served whole, they might complete first.
    serveLibrary("/runtime/linux/0.15.0/libs/libtwo.so", rpBytes(2), 1000);
    serveLibrary("/elsewhere/libthree.so", rpBytes(3), 1000);
    auto c = make(manifestUrl());
    const qsizetype before = requestCount();
    check(*c);
    ASSERT_TRUE(batchDone(*c));
    QStringList requested = componentRequests(before);
    // The downloads run in parallel, so the requests arrive in no fixed order.
    requested.sort();
    // The relative addresses lie under the manifest's folder; the absolute
    // one is used as it stands; the wrong digest is not retried.
    EXPECT_EQ(requested, (QStringList{QStringLiteral("/elsewhere/libthree.so"), QStringLiteral("/runtime/linux/0.15.0/libs/libone.so"),
                                      QStringLiteral("/runtime/linux/0.15.0/libs/libtwo.so")}));
    EXPECT_TRUE(log.hasLine(kRpSetup + QStringLiteral("ensureRuntimeStateChecked: авто-старт докачки плюмбинга (без участия пользователя)")));
    // The three files add up to 20001 + 20002 + 20003 = 60006 bytes, which the message shows as 0
    // MB.
    EXPECT_TRUE(log.has(kRpSetup + QStringLiteral("[FIX] downloadAllMissing: 3 компонентов (0 MB), parallel batch")));
    EXPECT_EQ(log.count(kRpSetup + QStringLiteral("[FIX] component lib-one failed: SHA-256 mismatch")), 1) << log.text().toStdString();
    EXPECT_TRUE(log.hasLine(kRpSetup + QStringLiteral("[FIX] component lib-two cancelled")));
    EXPECT_TRUE(log.hasLine(kRpSetup + QStringLiteral("[FIX] component lib-three cancelled")));
    EXPECT_FALSE(log.has(QStringLiteral("RuntimeDownload отмечен как complete")));
    EXPECT_FALSE(c->runtimeDownloadDone());
    // The rejected bytes must not end up under the library's final name, where a loader could pick
    // them up.
    EXPECT_FALSE(QFile::exists(lib("libone.so")));
}

TEST_F(RuntimeProvisioningTest, ANotFoundFileIsRetriedWithTheWaits) {
    serveManifest("one");
    serveLibrary("/runtime/linux/0.15.0/libs/libone.so", "not here", -1, 404);
    // The waits from services() apply here, so the whole series of attempts fits easily into the
    // 30 s that batchDone() allows.
    auto c = make(manifestUrl());
    const qsizetype before = requestCount();
    check(*c);
    ASSERT_TRUE(batchDone(*c));
    EXPECT_EQ(componentRequests(before).size(), 4) << "one attempt and three retries";
    EXPECT_TRUE(log.has(kRpSetup + QStringLiteral("[FIX] component lib-one failed: все 3 попыток завершились ошибкой")))
        << log.text().toStdString();
    EXPECT_FALSE(c->runtimeDownloadDone());
}

TEST_F(RuntimeProvisioningTest, ALateServerABadSignatureADottedNameAndNoAddress) {
    // The late server answers past a 1 s bound: the bound's timer starts
    // before the request reaches the server (both on this thread), so it
    // always fires first. The other rows keep the fixture's wide bound.
    struct Row {
        const char* name;
        // Name of the signed document to serve, as in SetUpTestSuite.
        const char* doc;
        int delayMs;
        int boundMs;
        // Beginning of the expected line. It is matched with has(), as the rest of the message
        // varies, for instance with the address.
        QString line;
    };
    const Row rows[] = {
        {"no answer within the bound", "three", 3000, 1000,
         kRpSetup + QStringLiteral("manifest timeout: timeout после 1s при загрузке ")},
        {"another key", "foreign", 0, checkBoundMs, kRpSetup + QStringLiteral("manifest fetch error: ManifestSignatureError")},
        {"a url ending in /..", "dotted", 0, checkBoundMs, kRpSetup + QStringLiteral("manifest fetch error: ")},
    };
    // Stored as done beforehand, so that the loop can tell "left alone" from "set to false": a
    // manifest that could not be had says nothing about the installed files and must not undo an
    // earlier success.
    ASSERT_TRUE(awaitFuture(store->setBool(QStringLiteral("onboarding_runtime_download_done"), true)));
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        serveManifest(r.doc, r.delayMs);
        // Has to come before make(), which copies the bound into the controller's services. In the
        // first row the server waits 3000 ms against a bound of 1000 ms.
        checkBoundMs = r.boundMs;
        log.clear();
        auto c = make(manifestUrl());
        const qsizetype before = requestCount();
        check(*c);
        EXPECT_TRUE(log.has(r.line)) << log.text().toStdString();
        EXPECT_FALSE(c->runtimeIntegrity());
        EXPECT_TRUE(c->runtimeDownloadDone()) << "unchanged";
        EXPECT_FALSE(c->isRuntimeCheckRunning());
        EXPECT_TRUE(componentRequests(before).isEmpty());
        // A document that came too late or was refused must not reach the cache. The rows share
        // one sandbox, so a file left by an earlier row would show up here as well.
        EXPECT_FALSE(QFile::exists(runtimeDir() + QStringLiteral("/manifest.json")));
    }
    // Nothing configured: nothing asked.
    log.clear();
    auto none = make(QString());
    const qsizetype before = requestCount();
    check(*none);
    EXPECT_EQ(requestCount(), before);
    EXPECT_TRUE(log.hasLine(kRpSetup + QStringLiteral("ensureRuntimeStateChecked: manifest URL не задан — пропуск")));
    EXPECT_FALSE(none->runtimeIntegrity());
}

TEST_F(RuntimeProvisioningTest, AnUnwritableCacheStillChecks) {
    serveManifest("one");
    ASSERT_TRUE(writeFile(lib("libone.so"), rpBytes(1)));
    // Something that is not a file holds the cache's name (permissions would
    // not stop a test run as root).
    ASSERT_TRUE(writeFile(runtimeDir() + QStringLiteral("/manifest.json/keep"), "x"));
    auto c = make(manifestUrl());
    check(*c);
    EXPECT_TRUE(log.has(kRpSetup + QStringLiteral("manifest cache write failed: "))) << log.text().toStdString();
    EXPECT_FALSE(log.has(QStringLiteral("manifest cached")));
    // Failing to write the cache costs just the cache: the manifest in memory is still used, the
    // library is found valid and the runtime counts as complete.
    ASSERT_TRUE(c->runtimeIntegrity());
    EXPECT_TRUE(c->runtimeDownloadDone());
    EXPECT_TRUE(QFileInfo(runtimeDir() + QStringLiteral("/manifest.json")).isDir());
}

TEST_F(RuntimeProvisioningTest, AFileGoneBeforeTheRecheckLeavesTheRuntimeIncomplete) {
    serveManifest("one");
    // Stops after 2000 of 20001 bytes, so the batch is certain to be running when the second one
    // is asked for below.
    serveLibrary("/runtime/linux/0.15.0/libs/libone.so", rpBytes(1), 2000);
    ComponentDownloader::Options options;
    // The file is put in place and then lost (removed by something else).
    options.rename = [](const QString& source, const QString& destination, QString* error) {
        // The real replacement runs first and its failure is passed on, so the loss below concerns
        // a file that had arrived properly.
        if (!ComponentDownloader::renameReplacing(source, destination, error)) return false;
        // Reports success whatever the removal returned. The downloader must believe the file is
        // in place, so that the re-check is what discovers the loss.
        return QFile::remove(destination) || true;
    };
    auto c = make(manifestUrl(), options);
    check(*c);
    // The batch is running (stalled): a second batch is ignored.
    ASSERT_TRUE(pumpUntil([&] { return c->isRuntimeDownloading(); }, 10000));
    // The future still has to finish for an ignored call, otherwise this wait would run out.
    awaitFuture(c->downloadAllMissing());
    EXPECT_TRUE(log.hasLine(kRpSetup + QStringLiteral("downloadAllMissing: уже идёт — игнор")));
    // The stalled attempt is not affected; the next attempt gets the file whole and lets the batch
    // end.
    serveLibrary("/runtime/linux/0.15.0/libs/libone.so", rpBytes(1));
    ASSERT_TRUE(batchDone(*c));
    // Both messages are expected: the download counts as successful, and the integrity check after
    // it finds one file missing. The second outcome decides, so the step stays incomplete.
    EXPECT_TRUE(log.hasLine(kRpSetup + QStringLiteral("все компоненты скачаны"))) << log.text().toStdString();
    EXPECT_TRUE(log.hasLine(kRpSetup + QStringLiteral(
        "post-download integrity FAIL: Проверка целостности не пройдена: missing=1, corrupt=0. Нажмите «Повторить» — повреждённые файлы будут перекачаны.")));
    EXPECT_FALSE(log.has(QStringLiteral("RuntimeDownload отмечен как complete")));
    EXPECT_FALSE(c->runtimeDownloadDone());
    // Saving explicitly makes sure the stored flag reflects the state after the failed re-check
    // before it is read.
    awaitFuture(c->saveState());
    EXPECT_EQ(store->getBool(QStringLiteral("onboarding_runtime_download_done")), false);
}

TEST_F(RuntimeProvisioningTest, AUserWhoFinishedGetsTheChosenEngineOnceTheBatchIsDone) {
    serveManifest("one");
    for (bool completed : {false, true}) {
        SCOPED_TRACE(completed ? "completed before the batch" : "still in onboarding");
        // The first round leaves a valid library behind. Without this removal the second round
        // would find everything in place and start no batch, and the switch under test hangs on
        // the batch.
        QDir(runtimeDir()).removeRecursively();
        // All four values are settled before the controller is built. The engine and model keys
        // are removed so that whatever is found in them later was written in this round.
        ASSERT_TRUE(awaitFuture(store->setBool(QStringLiteral("onboarding_completed"), completed)));
        ASSERT_TRUE(awaitFuture(store->setString(QStringLiteral("onboarding_selected_stt_model_id"), QStringLiteral("whisper-base"))));
        ASSERT_TRUE(awaitFuture(store->remove(QStringLiteral("stt_engine_type"))));
        ASSERT_TRUE(awaitFuture(store->remove(QStringLiteral("whisper_model"))));
        serveLibrary("/runtime/linux/0.15.0/libs/libone.so", rpBytes(1));
        log.clear();
        OnboardingController::Services s = services(manifestUrl());
        s.settings = std::make_shared<SettingsService>(store, nullptr);
        // A loader over empty folders: the switch finds no model and says so.
        s.loader = std::make_shared<FfiLoader>(std::make_shared<LinuxNativeLoader>(),
                                               RuntimePathResolver(runtimeDir(), sandbox.path(QStringLiteral("bundle/"))));
        s.engineFactory = std::make_shared<SttEngineFactory>(s.loader);
        s.orchestrator = idleOrchestrator(store, FileLogger::openPath(sandbox.path(QStringLiteral("debug.log"))));
        OnboardingController c(std::move(s));
        check(c);
        ASSERT_TRUE(batchDone(c));
        EXPECT_TRUE(log.hasLine(kRpSetup + QStringLiteral("RuntimeDownload отмечен как complete"))) << log.text().toStdString();
        EXPECT_TRUE(c.runtimeDownloadDone());
        // Ends at the arrow: what follows depends on the outcome of the switch, which cannot find
        // a model here.
        const QString swapped = kRpSetup + QStringLiteral("STT hot-swap после докачки runtime (возвращающийся юзер): whisper → ");
        if (completed) {
            // The switch may come after the batch has finished, so batchDone() is not enough and
            // the line is waited for separately.
            ASSERT_TRUE(pumpUntil([&] { return log.has(swapped); }, 20000)) << log.text().toStdString();
            EXPECT_EQ(log.count(swapped), 1);
            // The chosen id "whisper-base" is split: the engine is whisper and the stored model is
            // "base".
            EXPECT_EQ(store->getString(QStringLiteral("whisper_model")), QStringLiteral("base"));
            EXPECT_TRUE(store->getString(QStringLiteral("stt_engine_type")).has_value());
        } else {
            // Something that should not happen gives no signal to wait for, so the test leaves it
            // 300 ms to show up before looking.
            settleFor(300);
            EXPECT_FALSE(log.has(QStringLiteral("STT hot-swap")));
            EXPECT_FALSE(store->contains(QStringLiteral("stt_engine_type")));
            EXPECT_FALSE(store->contains(QStringLiteral("whisper_model")));
        }
    }
}

// The migration step's controller half on temporary asset folders.
TEST_F(RuntimeProvisioningTest, AMigrationWithAFailureCanStillBeSkippedAndTheSkipIsRestored) {
    const QString assets = sandbox.path(QStringLiteral("assets"));
    ASSERT_TRUE(writeFile(assets + QStringLiteral("/models/a.bin"), QByteArray(3000, 'a')));
    ASSERT_TRUE(writeFile(assets + QStringLiteral("/models/b.onnx"), QByteArray(2000, 'b')));
    ASSERT_TRUE(writeFile(assets + QStringLiteral("/models/llm/c.gguf"), QByteArray(5000, 'c')));
    // An empty file is not offered for migration, so these four files make three artifacts.
    ASSERT_TRUE(writeFile(assets + QStringLiteral("/models/d.bin"), QByteArray()));
    // Already there: a.bin at the same size (moved), b.onnx at another (failed).
    ASSERT_TRUE(writeFile(runtimeDir() + QStringLiteral("/models/a.bin"), QByteArray(3000, 'a')));
    ASSERT_TRUE(writeFile(runtimeDir() + QStringLiteral("/models/b.onnx"), QByteArray(10, 'x')));
    // With the one library of the manifest in place the first check succeeds, which gives the test
    // a complete runtime for the migration to invalidate.
    ASSERT_TRUE(writeFile(lib("libone.so"), rpBytes(1)));
    serveManifest("one");
    // Called twice: the second controller, on the same store and folders, stands for the
    // application after a restart.
    auto withMigrator = [&] {
        OnboardingController::Services s = services(manifestUrl());
        s.migrator = std::make_shared<MonolithicInstallMigrator>(assets, runtimeDir());
        return std::make_unique<OnboardingController>(std::move(s));
    };
    auto c = withMigrator();
    check(*c);
    ASSERT_TRUE(c->runtimeIntegrity());
    ASSERT_TRUE(c->runtimeDownloadDone());

    awaitFuture(c->scanLegacyInstall());
    ASSERT_TRUE(c->migrationProposal());
    EXPECT_EQ(c->migrationProposal()->artifacts.size(), 3);
    // 3000 + 2000 + 5000 = 10000 bytes, shown as 0 MB.
    EXPECT_TRUE(log.hasLine(kRpSetup + QStringLiteral("Migration proposal: 3 артефактов, 0 MB")));
    EXPECT_TRUE(c->isStepVisible(OnboardingStep::migration));
    c->goToStep(OnboardingStep::migration);
    // The migration step holds the user until it has succeeded or been skipped; after the failure
    // below it still does.
    EXPECT_FALSE(c->canProceed());

    awaitFuture(c->runMigration(), 20000);
    EXPECT_FALSE(c->isMigrating());
    ASSERT_TRUE(c->migrationResult());
    // a.bin counts as migrated because a file of equal size is already there, and c.gguf because
    // its place is free. b.onnx fails: 2000 bytes meet an existing file of 10.
    EXPECT_EQ(c->migrationResult()->migrated.size(), 2);
    EXPECT_EQ(c->migrationResult()->failed.size(), 1);
    EXPECT_EQ(c->stepStatus(OnboardingStep::migration), StepStatus::failed);
    EXPECT_TRUE(log.hasLine(kRpSetup + QStringLiteral("Запуск migration: 3 файлов")));
    EXPECT_TRUE(log.hasLine(kRpSetup + QStringLiteral("Migration done: 2 migrated, 1 failed")));
    EXPECT_FALSE(c->canProceed());
    EXPECT_FALSE(c->runtimeIntegrity()) << "the runtime folder changed";
    // The completed flag goes together with the report, even though libone.so was not touched:
    // after a migration the runtime has to be checked again.
    EXPECT_FALSE(c->runtimeDownloadDone());
    QFile migrationLog(runtimeDir() + QStringLiteral("/migration-log.json"));
    ASSERT_TRUE(migrationLog.open(QIODevice::ReadOnly));
    // The log holds one entry after one run, although the run dealt with three files.
    EXPECT_EQ(Json::parse(migrationLog.readAll().toStdString()).size(), 1u);

    // Skipping after the failure lets the step be left; the failed file stays.
    c->skipMigration();
    EXPECT_TRUE(c->canProceed());
    EXPECT_EQ(c->stepStatus(OnboardingStep::migration), StepStatus::skipped);
    EXPECT_TRUE(QFile::exists(assets + QStringLiteral("/models/b.onnx")));
    EXPECT_TRUE(log.hasLine(kRpSetup + QStringLiteral("Migration пропущена пользователем")));
    // The skip reaches the store some time after skipMigration() returns. The second controller
    // must not be built earlier, or it could read the old state.
    ASSERT_TRUE(pumpUntil([&] { return store->getBool(QStringLiteral("onboarding_migration_skipped")) == true; }));
    auto restarted = withMigrator();
    EXPECT_TRUE(restarted->migrationSkipped());
    EXPECT_EQ(restarted->stepStatus(OnboardingStep::migration), StepStatus::skipped);
}

namespace {

// Gives empty bytes when the file cannot be opened, so a caller cannot tell a missing file from an
// empty one.
QByteArray rpReadAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Two large, different documents signed with one key, made once on first use. Their size makes a
// cache write longer, so that a kill has a better chance of landing inside it.
const SignedManifests& rpBigManifests() {
    static SignedManifests set = signManifests({"dev"}, {{"bigA", sampleManifest(2000, QStringLiteral("big-a")), "dev"},
                                                         {"bigB", sampleManifest(1800, QStringLiteral("big-b")), "dev"}});
    return set;
}

}  // namespace

// The child of the kill test: the controller's check over and over against
// its own server, which answers the two manifests by turns; each check
// rewrites the cache (no integrity checker, so no report stops the next).
TEST(RuntimeCacheChild, DISABLED_ChecksUntilKilled) {
    // Both folders come from the parent through the environment. The DISABLED_ prefix keeps
    // GoogleTest from running this endless case in an ordinary run.
    const QString folder = qEnvironmentVariable("VARNEL_TEST_RUNTIME_DIR");
    const QString from = qEnvironmentVariable("VARNEL_TEST_BODIES_DIR");
    ASSERT_FALSE(folder.isEmpty() || from.isEmpty());
    const QByteArray bodies[2] = {rpReadAll(from + "/a.json"), rpReadAll(from + "/b.json")};
    // The file holds the public key in base64 as the parent wrote it; the verifier is given the
    // decoded bytes.
    const QList<QByteArray> ring{QByteArray::fromBase64(rpReadAll(from + "/dev.key"))};
    LoopbackHttpServer server;
    int served = 0;
    // Answers whatever path is asked for, and the counter alternates the bodies: a, b, a, b.
    // Successive writes thus change the cache's content, and a mixture of the two would be
    // recognisable.
    server.setHandler([&](const LoopbackHttpServer::Request&) {
        Response r;
        r.body = bodies[served++ % 2];
        return r;
    });
    OnboardingController::Services s;
    s.prefs = std::make_shared<PreferencesStore>(from + "/prefs.json");
    s.clock = std::make_shared<ManualEngineClock>();
    // Fetching, signature check and hashing are the real ones; just the key list is supplied
    // directly, so the child does not depend on the override variable.
    s.manifests = std::make_shared<ManifestService>(&ManifestHttpFetcher::get, [ring] { return ring; },
                                                    &ManifestService::verifyEd25519, &ManifestService::sha256Hex);
    s.runtimeDir = folder;
    s.runtimeManifestUrl = server.url(QStringLiteral("/runtime/manifest.json"));
    s.runtimeCheckTimeoutMs = 20000;
    OnboardingController c(std::move(s));
    // There is no way out of this loop except a failure that ends the process or the parent's
    // kill.
    for (int n = 1;; ++n) {
        awaitFuture(c.ensureRuntimeStateChecked(), 30000);
        std::printf("written %d\n", n);
        // Output to a pipe is buffered in blocks. Without the flush the parent might not see a
        // line until much later, and a kill would lose what is still in the buffer.
        std::fflush(stdout);
    }
}

TEST(RuntimeCacheKill, AKilledCheckLeavesTheEarlierCacheOrTheNewOneWhole) {
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("runtime"));
    const SignedManifests& big = rpBigManifests();
    const QByteArray a = big.bodies["bigA"], b = big.bodies["bigB"];
    // The names under "in" are a contract with the child, which reads a.json, b.json and dev.key
    // from that folder.
    ASSERT_TRUE(writeFile(dir.filePath("in/a.json"), a));
    ASSERT_TRUE(writeFile(dir.filePath("in/b.json"), b));
    ASSERT_TRUE(writeFile(dir.filePath("in/dev.key"), big.publicKeysBase64["dev"]));
    // Both bodies are handed over because the kill may fall before or after the replacement, and
    // either document, if whole, is then a correct cache.
    killCacheWriters(QStringLiteral("RuntimeCacheChild.*"),
                     {{QStringLiteral("VARNEL_TEST_RUNTIME_DIR"), folder}, {QStringLiteral("VARNEL_TEST_BODIES_DIR"), dir.filePath("in")}},
                     folder, QStringLiteral("manifest.json"), a, b);
}
