// The catalogue service: server catalogue, cache file, offline fallback.
#include "ManifestSigning.h"
#include "support/LogCapture.h"
#include "support/CacheWriterKills.h"
#include "support/LoopbackHttpServer.h"
#include "support/TestSupport.h"

#include "core/Async.h"
#include "core/ServiceLocator.h"
#include "runtime/CatalogService.h"
#include "runtime/ManifestSignatureError.h"
#include "runtime/RuntimeEndpoints.h"
#include "runtime/RuntimeServices.h"
#include "runtime/RuntimeUpdateCheckService.h"
#include "core/settings/PreferencesStore.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>
#include <csignal>
#include <cstdio>
#include <unistd.h>

using namespace varnel;
using namespace varnel::test;

namespace {

// Signed once per process, so every test compares against the same bytes. "tampered" has the same
// content as "server" but is signed with the stranger key, which leaves the signature as the only
// reason to reject it.
const SignedManifests& catalogues() {
    static SignedManifests set = [] {
        const Json server = sampleManifest(4, QStringLiteral("server-2"));
        const Json cached = sampleManifest(3, QStringLiteral("cached-1"));
        return signManifests({"new", "old", "stranger"},
                             {{"server", server, "new"},
                              {"cached", cached, "old"},
                              {"tampered", server, "stranger"}});
    }();
    return set;
}

// Large (about a megabyte), so that a kill lands inside a write.
const SignedManifests& bigCatalogues() {
    // The component counts differ so that the two files have different sizes; the kill test uses
    // the sizes to tell a complete file from a partial one.
    static SignedManifests set = signManifests({"new"}, {{"bigA", sampleManifest(2000, QStringLiteral("big-a")), "new"},
                                                         {"bigB", sampleManifest(1800, QStringLiteral("big-b")), "new"}});
    return set;
}

QByteArray doc(const char* name) { return catalogues().bodies.value(QString::fromLatin1(name)); }

// The ring holds the keys "new" and "old" but not "stranger", so catalogues signed with either of
// the first two are accepted. The default fetcher makes real HTTP requests, here to the loopback
// server; a test can pass its own function instead.
std::shared_ptr<ManifestService> serviceWith(ManifestHttpFetcher::Function fetcher = &ManifestHttpFetcher::get) {
    const SignedManifests& s = catalogues();
    const QList<QByteArray> ring{s.publicKeys["new"], s.publicKeys["old"]};
    return std::make_shared<ManifestService>(std::move(fetcher), [ring] { return ring; }, &ManifestService::verifyEd25519,
                                             &ManifestService::sha256Hex);
}

// The delay holds back the headers, so a client waiting for an answer sees nothing at all until it
// has passed.
LoopbackHttpServer::Response answer(QByteArray body, int status = 200, int delayMs = 0) {
    LoopbackHttpServer::Response r;
    r.status = status;
    r.body = std::move(body);
    r.headerDelayMs = delayMs;
    return r;
}

// A file that cannot be opened reads as empty, so comparing with a non-empty body also proves that
// the file exists.
QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Every test gets its own folder, server and log. The runtime subfolder does not exist at the
// start, so the first cache write has to create it.
class CatalogServiceTest : public ::testing::Test {
protected:
    QString cacheFile() const { return dir.filePath(QStringLiteral("runtime/catalog.json")); }
    // Returned by value and mostly used as a temporary. It lives until the end of the full
    // expression, so it outlasts the awaitFuture call around it. The URL function captures the
    // fixture, which must therefore outlive the service.
    CatalogService service() {
        return CatalogService(serviceWith(), [this] { return server.url(QStringLiteral("/catalog/linux/models.json")); });
    }
    void serve(LoopbackHttpServer::Response r) { server.serve("/catalog/linux/models.json", std::move(r)); }

    QTemporaryDir dir;
    LoopbackHttpServer server;
    LogCapture log;
};

TEST_F(CatalogServiceTest, AFetchedCatalogueIsCachedByteForByte) {
    serve(answer(doc("server")));
    auto got = awaitFuture(service().fetchWithCache(cacheFile()), 20000);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->version, QStringLiteral("server-2"));
    // The cache must hold the server's bytes and not a re-serialised manifest, because the
    // signature is checked again when the cache is read.
    EXPECT_EQ(readAll(cacheFile()), doc("server"));
    // Octal 0600: only the owner may read or write the file.
    EXPECT_EQ(fileMode(cacheFile()), 0600);
    EXPECT_TRUE(log.hasLine(QStringLiteral("[runtime] [CatalogService] server catalog ok: version=server-2, components=4")))
        << log.text().toStdString();
    EXPECT_TRUE(log.hasLine("[runtime] [CatalogService] catalog cached → " + cacheFile()));
    EXPECT_EQ(QDir(dir.filePath(QStringLiteral("runtime"))).entryList(QDir::Files), QStringList{"catalog.json"})
        << "no temporary file left beside the cache";
}

TEST_F(CatalogServiceTest, NotFoundGivesNoneWithoutRaising) {
    LoopbackHttpServer::Response missing = answer("gone", 404);
    serve(missing);
    // A 404 comes back as an empty result; a thrown exception would fail the test at this point.
    const auto got = awaitFuture(service().fetchServerCatalog(), 20000);
    EXPECT_FALSE(got);
    const QString url = server.url(QStringLiteral("/catalog/linux/models.json"));
    EXPECT_TRUE(log.hasLine("[runtime] [CatalogService] server catalog недоступен (ManifestNetworkError: HTTP 404 от " +
                            url + " (status 404)) — fallback на cached/seed"))
        << log.text().toStdString();
}

TEST_F(CatalogServiceTest, ASlowServerFallsBackToTheCacheButTheLongFetchGetsIt) {
    ASSERT_TRUE(CatalogService::writeCache(cacheFile(), doc("cached"), nullptr));
    // The server answers after 5 s, later than the short fetch's 3 s and well within the 30 s
    // given to the long fetch below.
    serve(answer(doc("server"), 200, 5000));
    QElapsedTimer clock;
    clock.start();
    const auto got = awaitFuture(service().fetchWithCache(cacheFile()), 20000);
    const qint64 waited = clock.elapsed();
    ASSERT_TRUE(got);
    EXPECT_EQ(got->version, QStringLiteral("cached-1"));
    // The bound is a little under 3000 ms to allow for timer tolerance, yet a fetch that gave up
    // at once would still fail it.
    EXPECT_GE(waited, 2800) << "the short fetch waits its 3 s";
    EXPECT_TRUE(log.has(QStringLiteral("timeout после 3s при загрузке "))) << log.text().toStdString();
    EXPECT_TRUE(log.hasLine(QStringLiteral("[runtime] [CatalogService] используем cached каталог (offline)")));
    // The fallback only reads the cache and must not rewrite it.
    EXPECT_EQ(readAll(cacheFile()), doc("cached"));

    // The outer wait is longer than the fetch's own 30 s limit, so an expired fetch would report
    // its own result before awaitFuture gives up.
    const auto late = awaitFuture(service().fetchServerCatalog(30000), 40000);
    ASSERT_TRUE(late);
    EXPECT_EQ(late->manifest.version, QStringLiteral("server-2"));
    EXPECT_EQ(late->rawBytes, doc("server"));
}

TEST_F(CatalogServiceTest, NoCacheAndNoServerGivesNone) {
    quint16 closedPort;
    {
        // The server lives only inside this block. Once it is destroyed its port no longer has a
        // listener, so the request is refused quickly instead of waiting for the time-out.
        LoopbackHttpServer closed;
        closedPort = closed.port();
    }
    CatalogService offline(serviceWith(), [closedPort] { return QStringLiteral("http://127.0.0.1:%1/c.json").arg(closedPort); });
    EXPECT_FALSE(awaitFuture(offline.fetchWithCache(cacheFile()), 20000));
    // A failed fetch must not leave an empty or partial cache file behind.
    EXPECT_FALSE(QFile::exists(cacheFile()));
}

TEST_F(CatalogServiceTest, ABadServerCatalogueIsNeverCachedAndTheCacheServes) {
    struct Case {
        const char* name;
        QByteArray body;
        QString line;
    };
    QByteArray broken = doc("server");
    // Cutting off the tail removes the closing brace, so the text is no longer complete JSON.
    broken.chop(3);
    QByteArray badSha = doc("server");
    // Puts a non-hexadecimal character into a checksum without changing its length. This
    // invalidates the signature as well, yet the expected message is a format error, so the format
    // is checked before the signature. The search text relies on the body having one space after
    // the colon and a checksum that starts with 0.
    badSha.replace("\"sha256\": \"0", "\"sha256\": \"X");
    const std::vector<Case> cases = {
        {"signed by a stranger", doc("tampered"),
         "[runtime] [CatalogService] WARN: серверный каталог не прошёл подпись (ManifestSignatureError: Ed25519 подпись "
         "манифеста не прошла верификацию (возможно, manifest подменён или подписан неправильным ключом)) — ВОЗМОЖНА "
         "ПОДМЕНА, деградация на cached/seed"},
        {"not JSON", broken, "[runtime] [CatalogService] WARN: серверный каталог битый (ManifestFormatException: невалидный JSON: "},
        {"breaks the format", badSha, "[runtime] [CatalogService] WARN: серверный каталог битый (ManifestFormatException: компонент "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The cache is written anew for each case, so a case that damaged it could not affect the
        // next one.
        ASSERT_TRUE(CatalogService::writeCache(cacheFile(), doc("cached"), nullptr));
        serve(answer(c.body));
        log.clear();
        const auto got = awaitFuture(service().fetchWithCache(cacheFile()), 20000);
        ASSERT_TRUE(got);
        EXPECT_EQ(got->version, QStringLiteral("cached-1"));
        EXPECT_EQ(readAll(cacheFile()), doc("cached")) << "the cache stays byte-identical";
        // The expected text may be just the start of a line, because the parser's own details
        // follow it; hence has and not hasLine.
        EXPECT_TRUE(log.has(c.line)) << log.text().toStdString();
        EXPECT_TRUE(log.hasLine(QStringLiteral("[runtime] [CatalogService] используем cached каталог (offline)")));
        EXPECT_FALSE(log.has(QStringLiteral("catalog cached →")));
    }
}

TEST_F(CatalogServiceTest, ACacheChangedByOneByteIsIgnoredAndLeftInPlace) {
    const QByteArray good = doc("cached");
    struct Case {
        const char* name;
        qsizetype at;
        char byte;
        QString error;
    };
    // Each change stops at a different check. Offset 7 in "cached-1" is the final digit, so the
    // version becomes "cached-2": still valid JSON, but no longer what was signed. A space in
    // place of the last brace leaves the object open. The byte 0xFF never occurs in UTF-8, so that
    // case fails before JSON parsing.
    const std::vector<Case> cases = {
        {"a value's character", good.indexOf("cached-1") + 7, '2', QStringLiteral("ManifestSignatureError: Ed25519 подпись")},
        {"the closing brace", good.lastIndexOf('}'), ' ', QStringLiteral("ManifestFormatException: невалидный JSON: ")},
        {"an invalid UTF-8 byte", good.indexOf("Модель"), '\xff', QStringLiteral("ManifestFormatException: невалидный UTF-8: ")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QByteArray changed = good;
        changed[c.at] = c.byte;
        ASSERT_TRUE(writeFile(cacheFile(), changed));
        log.clear();
        // With an empty URL no server can supply a catalogue, so the result depends on the cache
        // file alone.
        CatalogService catalog(serviceWith(), [] { return QString(); });
        EXPECT_FALSE(awaitFuture(catalog.readCachedCatalog(cacheFile())));
        EXPECT_TRUE(log.has("[runtime] [CatalogService] cached каталог невалиден (" + c.error)) << log.text().toStdString();
        EXPECT_TRUE(log.has(QStringLiteral(") — игнорируем")));
        EXPECT_EQ(readAll(cacheFile()), changed) << "the invalid file stays";
        // With neither a server nor a valid cache the result is empty; the rejected file is not
        // used as a last resort.
        EXPECT_FALSE(awaitFuture(catalog.fetchWithCache(cacheFile())));
    }
    // The unchanged bytes are accepted in the same place, so the rejections above came from the
    // single changed byte.
    ASSERT_TRUE(writeFile(cacheFile(), good));
    CatalogService catalog(serviceWith(), [] { return QString(); });
    const auto valid = awaitFuture(catalog.readCachedCatalog(cacheFile()));
    ASSERT_TRUE(valid);
    EXPECT_EQ(valid->rawBytes, good);
}

TEST_F(CatalogServiceTest, AFailedCacheWriteKeepsTheCatalogueForTheRun) {
    serve(answer(doc("server")));
    struct Case {
        const char* name;
        // Called inside the loop and in list order, which the last case relies on when running as
        // root.
        std::function<QString()> prepare;  // the cache file to use
    };
    const std::vector<Case> cases = {
        {"runtime is a file",
         [&] {
             writeFile(dir.filePath(QStringLiteral("a/runtime")), "not a folder");
             return dir.filePath(QStringLiteral("a/runtime/catalog.json"));
         }},
        {"the cache path is a folder",
         [&] {
             // A file inside the folder keeps it from being empty, so it cannot simply be replaced
             // by the new cache file.
             writeFile(dir.filePath(QStringLiteral("b/runtime/catalog.json/keep")), "x");
             return dir.filePath(QStringLiteral("b/runtime/catalog.json"));
         }},
        {"read-only runtime folder",
         [&] {
             // Root writes into read-only folders; the two cases above fail for anyone.
             QDir().mkpath(dir.filePath(QStringLiteral("c/runtime")));
             if (::geteuid() != 0) QFile::setPermissions(dir.filePath(QStringLiteral("c/runtime")), QFile::ReadOwner | QFile::ExeOwner);
             // As root this reuses the path from the first case, where runtime is already a file,
             // so the write still fails.
             return ::geteuid() != 0 ? dir.filePath(QStringLiteral("c/runtime/catalog.json"))
                                     : dir.filePath(QStringLiteral("a/runtime/catalog.json"));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString file = c.prepare();
        log.clear();
        const auto got = awaitFuture(service().fetchWithCache(file), 20000);
        // Caching is a side effect: the verified catalogue is returned although it could not be
        // stored.
        ASSERT_TRUE(got);
        EXPECT_EQ(got->version, QStringLiteral("server-2"));
        EXPECT_TRUE(log.has(QStringLiteral("[runtime] [CatalogService] cache write failed ("))) << log.text().toStdString();
        EXPECT_TRUE(log.has(QStringLiteral(") — некритично")));
        EXPECT_FALSE(log.has(QStringLiteral("catalog cached →")));
    }
    // Gives the owner write access again before the temporary folder is cleaned up.
    QFile::setPermissions(dir.filePath(QStringLiteral("c/runtime")), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

// Run in a child process by KilledWriterLeavesOldOrNewFile: fetches the big
// catalogues from its own server, alternately, into the cache until killed.
TEST(CatalogCacheChild, DISABLED_WritesUntilKilled) {
    // Both paths come from the parent test through the environment. Without them the test fails at
    // once and never enters its endless loop.
    const QString cache = qEnvironmentVariable("VARNEL_TEST_CACHE_FILE");
    const QString from = qEnvironmentVariable("VARNEL_TEST_BODIES_DIR");
    ASSERT_FALSE(cache.isEmpty() || from.isEmpty());
    const QByteArray bodies[2] = {readAll(from + "/a.json"), readAll(from + "/b.json")};
    const QList<QByteArray> ring{QByteArray::fromBase64(readAll(from + "/new.key"))};
    LoopbackHttpServer server;
    int served = 0;
    // Requests get the two bodies in turn, so each new fetch brings content of another size than
    // the one before.
    server.setHandler([&](const LoopbackHttpServer::Request&) { return answer(bodies[served++ % 2]); });
    auto manifests = std::make_shared<ManifestService>(&ManifestHttpFetcher::get, [ring] { return ring; },
                                                       &ManifestService::verifyEd25519, &ManifestService::sha256Hex);
    CatalogService catalog(manifests, [&server] { return server.url(QStringLiteral("/c.json")); });
    // There is no normal exit: the loop ends when the process is killed or when a fetch gives no
    // catalogue.
    for (int n = 1;; ++n) {
        ASSERT_TRUE(awaitFuture(catalog.fetchWithCache(cache), 20000));
        std::printf("written %d\n", n);
        // Output still in the stdio buffer is lost when the process is killed, so each line is
        // pushed out immediately.
        std::fflush(stdout);
    }
}

// The folder shows a write in progress: a file beside the cache, or a cache
// whose size is neither catalogue's.
TEST(CatalogCacheKill, KilledWriterLeavesOldOrNewFile) {
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("runtime"));
    const QString cache = folder + QStringLiteral("/catalog.json");
    // The children serve and check what this process signed.
    const SignedManifests& big = bigCatalogues();
    const QByteArray a = big.bodies["bigA"], b = big.bodies["bigB"];
    ASSERT_TRUE(writeFile(dir.filePath("in/a.json"), a));
    ASSERT_TRUE(writeFile(dir.filePath("in/b.json"), b));
    // The public key is stored as Base64 text, which the child decodes back into its key ring.
    ASSERT_TRUE(writeFile(dir.filePath("in/new.key"), big.publicKeysBase64["new"]));
    const QList<QByteArray> ring{big.publicKeys["new"]};
    // The reader has no URL, so it judges only what the killed process left on disk, using the
    // same key the child was given.
    CatalogService reader(std::make_shared<ManifestService>(&ManifestHttpFetcher::get, [ring] { return ring; },
                                                            &ManifestService::verifyEd25519, &ManifestService::sha256Hex),
                          [] { return QString(); });
    // Whatever moment the kill hits, the cache must be one of the two complete catalogues. The
    // callback reads it through the normal path, which repeats the format and signature checks; a
    // mixture of both files would fail there.
    killCacheWriters(QStringLiteral("CatalogCacheChild.*"),
                     {{QStringLiteral("VARNEL_TEST_CACHE_FILE"), cache}, {QStringLiteral("VARNEL_TEST_BODIES_DIR"), dir.filePath("in")}},
                     folder, QStringLiteral("catalog.json"), a, b,
                     [&] { EXPECT_TRUE(awaitFuture(reader.readCachedCatalog(cache), 20000)); });
}

// Nothing configured: no request leaves the program.
TEST(NothingConfigured, NoCatalogueOrManifestIsRequested) {
    EnvGuard env;
    env.set("VARNEL_SERVICE_BASE_URL", QString());
    // A precondition: with a manifest URL built in, requests would be legitimate and the checks
    // below would mean nothing.
    ASSERT_TRUE(RuntimeEndpoints::configured().runtimeManifestUrl.isEmpty()) << "this build has RUNTIME_MANIFEST_URL set";
    QStringList requested;
    // Notes the URL of every request and answers with a failed future, so an unwanted request
    // shows up in the list without reaching the network.
    auto recording = [&requested](const QString& url, int) {
        requested << url;
        return failedFuture<ManifestFetchResponse>(std::make_exception_ptr(ManifestFetchFailure(QStringLiteral("offline"))));
    };
    LogCapture log;
    // No URL function is passed, so the service uses its default source for the address, the one
    // under test here.
    CatalogService catalog(serviceWith(recording));
    EXPECT_FALSE(awaitFuture(catalog.fetchServerCatalog(), 1000));
    QTemporaryDir dir;
    EXPECT_FALSE(awaitFuture(catalog.fetchWithCache(dir.filePath(QStringLiteral("runtime/catalog.json"))), 1000));
    EXPECT_EQ(requested, QStringList());
    // One line for each of the two fetches above, the direct one and the one with a cache.
    EXPECT_EQ(log.count(QStringLiteral(
                  "[runtime] [CatalogService] server catalog недоступен (URL каталога не задан) — fallback на cached/seed")),
              2)
        << log.text().toStdString();
    EXPECT_EQ(log.count(QStringLiteral("[runtime] catalog URL: ")), 2);

    // The services that fetch the runtime manifest are built with no URL.
    EXPECT_EQ(RuntimeEndpoints::runtimeManifestUrl(), QString());
    EXPECT_EQ(RuntimeEndpoints::feedbackUrl(), QString());
    // The locator is shared by the whole process, so it is cleared before use and again at the
    // end. The checks in between are EXPECTs, which do not leave the test early, so a failed one
    // still reaches the final reset.
    ServiceLocator::resetForTesting();
    RuntimeServices::registerFactories({});
    // Backs the preferences with a file in the temporary folder, so the services built below do
    // not touch a real preferences file.
    ServiceLocator::registerInstance<PreferencesStore>(
        std::make_shared<PreferencesStore>(dir.filePath(QStringLiteral("preferences.json"))));
    EXPECT_EQ(ServiceLocator::get<RuntimeUpdateCheckService>()->manifestUrl(), QString());
    EXPECT_FALSE(ServiceLocator::get<RuntimeUpdateCheckService>()->isConfigured());
    ServiceLocator::resetForTesting();
}

}  // namespace
