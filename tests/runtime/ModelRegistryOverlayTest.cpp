// The signed server catalogue over the registry's seed list: the overlay
// rules, and the one-time load over a loopback server and the cache file.
#include "ManifestSigning.h"
#include "support/FixedAppPaths.h"
#include "support/LogCapture.h"
#include "support/LoopbackHttpServer.h"
#include "support/TestSupport.h"

#include "core/Async.h"
#include "runtime/CatalogService.h"
#include "runtime/ManifestFormatException.h"
#include "runtime/ModelRegistry.h"
#include "runtime/RuntimeManifest.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace varnel;
using namespace varnel::test;

namespace {

// One digest serves all the components built here, because the tests compare it only as text and
// never fetch or hash a component file.
const char* kSha = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";

// Builds the manifest entry of one component without its id, which is the key it is stored under.
// Tests add optional keys such as "quant" or "metadata" to the returned object. The default size
// is for cases that do not look at the size.
Json component(const char* kind, const char* url, qint64 size = 1234) {
    return Json{{"display_name", "Server file"}, {"kind", kind}, {"url", url}, {"sha256", kSha}, {"size_bytes", size}};
}

// Builds the catalogue document before it is signed. With an empty baseUrl the "base_url" key is
// left out altogether rather than written as null, and that is the case in which relative
// component URLs cannot be resolved.
Json catalogue(Json components, const char* version, std::optional<const char*> baseUrl = "http://127.0.0.1:9/files/") {
    Json doc = {{"schema_version", 2}, {"version", version}, {"created_at", "2026-12-01T10:00:00Z"}};
    if (baseUrl) doc["base_url"] = *baseUrl;
    doc["components"] = std::move(components);
    return doc;
}

// The builders above work with Json while fromJson takes OrderedJson, so the value is turned into
// text and parsed again instead of being passed straight through.
ManifestComponent parsed(const char* id, const Json& c) {
    return ManifestComponent::fromJson(QString::fromLatin1(id), OrderedJson::parse(c.dump()));
}

// The list a registry holds before any overlay: neither init() nor ensureLoaded() is called, so no
// server or cache can have changed it. The tests count on it having 45 entries.
QList<ModelFileEntry> seed() {
    ModelRegistry::Options options;
    options.baseUrl = QString();
    return ModelRegistry(options).entries();
}

// Gives the position of the first entry with this id, or -1. The position matters as much as the
// entry, because an overlay has to leave a replaced entry in its old place.
int indexOf(const QList<ModelFileEntry>& list, const QString& id) {
    for (int i = 0; i < list.size(); ++i) {
        if (list[i].id == id) return i;
    }
    return -1;
}

// Signs the documents once, on the first call, and keeps them for the whole run. The bytes a test
// serves, the bytes it expects in the cache file and the public key in its ring therefore all come
// from the same signing.
const SignedManifests& documents() {
    static SignedManifests set = [] {
        // The id is one the seed list already has, so v1 changes an entry without adding one and
        // the total stays 45. The URL is relative and needs the catalogue's base URL.
        const Json encoder = Json{{"gigaam-rnnt-encoder", component("onnx_model", "gigaam/encoder.onnx", 885000000)}};
        Json fresh = encoder;
        // This id is not in the seed list, so v2 ends up with 46 entries. That count is how a test
        // tells the refreshed overlay from the cached one.
        fresh["qwen3-1b-test"] = component("llm_model", "https://example.test/q.gguf");
        // All three documents are signed with the same key. "relative-no-base" therefore gets past
        // the signature check and fails only when its URLs are resolved.
        return signManifests({"key"}, {{"v1", catalogue(encoder, "2026.12.1"), "key"},
                                       {"v2", catalogue(fresh, "2026.12.2"), "key"},
                                       {"relative-no-base", catalogue(encoder, "2026.12.3", std::nullopt), "key"}});
    }();
    return set;
}

}  // namespace

// The server decides the URL, size, digest and display name of a known id, while licence, group
// and description stay as the seed had them. Losing the latter would strip data that the server
// entry here does not carry.
TEST(ModelRegistryOverlay, AServerFileReplacesItsSeedEntryInPlaceAndKeepsItsCatalogueFields) {
    const QList<ModelFileEntry> before = seed();
    const QList<ModelFileEntry> after = ModelRegistry::applyCatalog(
        QStringLiteral("http://127.0.0.1:9/files"), before,
        {parsed("gigaam-rnnt-encoder", component("onnx_model", "/gigaam/v3_e2e_rnnt_encoder.onnx", 885000000)),
         parsed("whisper-runtime", component("stt_runtime", "libwhisper.so"))});
    // Two components go in and the count does not grow: the first matches a seed id, and the
    // second is an stt_runtime, which is not a model file.
    ASSERT_EQ(after.size(), 45) << "a runtime component is ignored";
    const int at = indexOf(after, "gigaam-rnnt-encoder");
    EXPECT_EQ(at, indexOf(before, "gigaam-rnnt-encoder"));
    const ModelFileEntry& e = after[at];
    EXPECT_EQ(e.url, "http://127.0.0.1:9/files/gigaam/v3_e2e_rnnt_encoder.onnx");
    EXPECT_EQ(e.sizeBytes, 885000000);
    EXPECT_EQ(e.sha256, QString::fromLatin1(kSha));
    EXPECT_EQ(e.name, "Server file");
    EXPECT_EQ(e.type, ModelType::sttOnnx);
    EXPECT_EQ(e.folder, "stt");
    EXPECT_EQ(e.fileName, "v3_e2e_rnnt_encoder.onnx");
    EXPECT_EQ(e.license, before[at].license);
    EXPECT_EQ(e.group, QStringLiteral("gigaam-rnnt-fp32"));
    EXPECT_EQ(e.description, before[at].description);
    // Compares whole entries, so a change to a neighbour or a shift in the order shows up as well
    // as a wrong replacement.
    for (int i = 0; i < after.size(); ++i) {
        if (i != at) {
            EXPECT_EQ(after[i], before[i]) << after[i].id.toStdString();
        }
    }
}

// Ids the seed does not know go after its last entry in the order the server lists them. The kind
// decides type and folder, and the file name is the last part of the URL.
TEST(ModelRegistryOverlay, NewServerFilesAreAppendedByKind) {
    // The conversion flag makes this onnx_model a vocab entry and changes its stored name from
    // tokens.txt to tokens.json. Its metadata supplies the description and the group, in place of
    // the display name and no group.
    Json withMeta = component("onnx_model", "https://example.test/canary/tokens.txt");
    withMeta["convert_vocab_txt_to_json"] = true;
    withMeta["metadata"] = {{"description", "Словарь"}, {"model_group", "canary-int8"}};
    Json llm = component("llm_model", "https://example.test/llm/Model-Q4.gguf");
    llm["quant"] = "Q4_K_M";
    llm["on_demand"] = true;
    // No base URL is passed, which is allowed here because all three component URLs are absolute.
    const QList<ModelFileEntry> after = ModelRegistry::applyCatalog(
        std::nullopt, seed(),
        {parsed("new-llm", llm), parsed("new-vocab", withMeta), parsed("new-whisper", component("stt_model", "https://example.test/ggml-x.bin"))});
    ASSERT_EQ(after.size(), 48);
    // Index 44 is the last seed entry, so the new ones must start at 45.
    EXPECT_EQ(after[44].id, "silero-vad-v5");
    struct Case {
        int at;
        const char* id;
        ModelType type;
        const char* folder;
        const char* fileName;
        const char* description;
    };
    for (const Case& c : {Case{45, "new-llm", ModelType::llm, "llm", "Model-Q4.gguf", "Server file"},
                          Case{46, "new-vocab", ModelType::vocab, "stt", "tokens.json", "Словарь"},
                          Case{47, "new-whisper", ModelType::sttWhisper, "", "ggml-x.bin", "Server file"}}) {
        SCOPED_TRACE(c.id);
        const ModelFileEntry& e = after[c.at];
        EXPECT_EQ(e.id, c.id);
        EXPECT_EQ(e.type, c.type);
        EXPECT_EQ(e.folder, c.folder);
        EXPECT_EQ(e.fileName, c.fileName);
        // fromUtf8 is needed because one expected description is Cyrillic. The other two cases
        // have no metadata, and their description falls back to the display name.
        EXPECT_EQ(e.description, QString::fromUtf8(c.description));
        // What the server entry does not state stays unset: a new entry is not bundled, has no
        // licence and is not kept blank.
        EXPECT_FALSE(e.bundled);
        EXPECT_FALSE(e.license);
        EXPECT_FALSE(e.keepBlank);
    }
    EXPECT_EQ(after[45].quant, QStringLiteral("Q4_K_M"));
    EXPECT_TRUE(after[45].onDemand);
    EXPECT_EQ(after[46].group, QStringLiteral("canary-int8"));
    EXPECT_TRUE(after[46].convertVocabTxtToJson);
}

// An overlay is applied whole or not at all. The acceptable component comes first on purpose:
// applyCatalog must still throw at the second one instead of returning a list with only the first
// applied.
TEST(ModelRegistryOverlay, ARelativeUrlWithoutABaseFailsTheWholeOverlay) {
    const QList<ManifestComponent> components{
        parsed("gigaam-rnnt-decoder", component("onnx_model", "https://example.test/ok.onnx")),
        parsed("gigaam-rnnt-encoder", component("onnx_model", "gigaam/encoder.onnx"))};
    // An absent base and one that is present but empty have to fail with the same message.
    for (const std::optional<QString>& base : {std::optional<QString>(), std::optional<QString>(QString())}) {
        try {
            ModelRegistry::applyCatalog(base, seed(), components);
            FAIL() << "no error";
        } catch (const ManifestFormatException& e) {
            EXPECT_EQ(e.message(), "компонент \"gigaam-rnnt-encoder\" имеет relative URL \"gigaam/encoder.onnx\" но "
                                   "manifest.baseUrl не задан");
        }
    }
    // resolveUrl leaves an absolute URL alone and needs no base for it. With a relative one, a
    // base that ends in a slash still gives a single slash at the join.
    EXPECT_EQ(ModelRegistry::resolveUrl(components[0], std::nullopt), "https://example.test/ok.onnx");
    EXPECT_EQ(ModelRegistry::resolveUrl(components[1], QStringLiteral("http://h/b/")), "http://h/b/gigaam/encoder.onnx");
}

// Runs the whole load: a registry fetches the signed catalogue from a loopback server, verifies it
// with the real Ed25519 and SHA-256 functions, and keeps its cache in a temporary folder. A test
// first sets up the server and, if wanted, the cache file, then creates the registry and calls
// ensureLoaded(). Log lines tell which path the load took.
class ModelRegistryLoadTest : public ::testing::Test {
protected:
    // Creates a fresh registry on each call, so nothing loaded by one carries over to another.
    // With withPaths false, init() is skipped and the registry has no place for a cache.
    std::shared_ptr<ModelRegistry> registry(bool withPaths = true) {
        ModelRegistry::Options options;
        options.baseUrl = QString();
        const QString url = server.url("/catalog/linux/models.json");
        const QList<QByteArray> ring{documents().publicKeys["key"]};
        // The option is a factory, not a finished service. The lambdas capture the URL and the key
        // ring by value, since they run after this function's locals are gone.
        options.catalogService = [url, ring] {
            auto manifests = std::make_shared<ManifestService>(&ManifestHttpFetcher::get, [ring] { return ring; },
                                                               &ManifestService::verifyEd25519, &ManifestService::sha256Hex);
            return std::make_shared<CatalogService>(manifests, [url] { return url; });
        };
        auto r = std::make_shared<ModelRegistry>(options);
        if (withPaths) r->init(std::make_shared<FixedAppPaths>(dir.filePath("data"), dir.filePath("bundle/")));
        return r;
    }
    // Must stay in step with the data folder given to init(), because tests write this file
    // beforehand and read it back afterwards.
    QString cacheFile() const { return dir.filePath("data/runtime/catalog.json"); }
    // The status changes only the reply code. Even a 404 carries the properly signed body, so a
    // test that serves one shows that the status alone makes the registry turn the reply down.
    void serve(const char* name, int status = 200) {
        LoopbackHttpServer::Response r;
        r.status = status;
        r.body = documents().bodies.value(QString::fromLatin1(name));
        server.serve("/catalog/linux/models.json", r);
    }
    // A file that cannot be opened reads as empty, so a cache that was never written fails the
    // byte comparison instead of stopping the test.
    static QByteArray readAll(const QString& path) {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    // Counts every request the server received, whatever its path.
    int hits() const { return server.requests().size(); }

    QTemporaryDir dir;
    LoopbackHttpServer server;
    LogCapture log;
};

// A valid catalogue is waiting on the server, yet without init() the registry must not even ask
// for it. Zero hits prove that; an unchanged list alone would not.
TEST_F(ModelRegistryLoadTest, WithoutPathsTheSeedStands) {
    serve("v1");
    auto r = registry(false);
    awaitFuture(r->ensureLoaded());
    EXPECT_TRUE(log.hasLine("[setup] [ModelRegistry] ensureLoaded: init() без путей → seed-only"));
    EXPECT_EQ(hits(), 0);
    EXPECT_EQ(r->entries(), seed());
}

TEST_F(ModelRegistryLoadTest, TheServerCatalogueBecomesTheOverlayAndIsCachedByteForByte) {
    serve("v1");
    auto r = registry();
    // Both calls are made before either is awaited, and the second future is awaited first. It has
    // to complete although only one request reaches the server.
    QFuture<void> first = r->ensureLoaded();
    QFuture<void> second = r->ensureLoaded();
    awaitFuture(second, 20000);
    awaitFuture(first, 20000);
    EXPECT_EQ(hits(), 1) << "two calls, one load";
    EXPECT_TRUE(log.hasLine("[setup] [ModelRegistry] ensureLoaded: overlay активен (45 записей, server v2026.12.1)"))
        << log.text().toStdString();
    // Compared as raw bytes: a cache written from parsed and re-serialised JSON would fail here
    // even if it meant the same.
    EXPECT_EQ(readAll(cacheFile()), documents().bodies["v1"]);
    EXPECT_EQ(r->byId("gigaam-rnnt-encoder")->url, "http://127.0.0.1:9/files/gigaam/encoder.onnx");
    EXPECT_EQ(r->byId("gigaam-rnnt-encoder")->sizeBytes, 885000000);
}

// With a cache present, ensureLoaded() finishes on the cached v1 and fetches v2 afterwards in the
// background. The cache must be written before the load starts, or the registry would take the
// server path instead.
TEST_F(ModelRegistryLoadTest, ACachedCatalogueIsUsedAtOnceAndTheRefreshReplacesCacheAndOverlay) {
    ASSERT_TRUE(CatalogService::writeCache(cacheFile(), documents().bodies["v1"], nullptr));
    serve("v2");
    auto r = registry();
    awaitFuture(r->ensureLoaded(), 20000);
    EXPECT_TRUE(log.hasLine("[setup] [ModelRegistry] ensureLoaded: overlay из кэша (45 записей, server v2026.12.1) — "
                            "сетевое обновление в фоне"))
        << log.text().toStdString();
    // Taken before the refresh is waited for, so that the size check below can show that swapping
    // the overlay does not alter a list a caller already holds.
    const QList<ModelFileEntry> handedOut = r->entries();
    // The future of ensureLoaded() does not cover the background refresh, so its log line is the
    // signal that cache and overlay can be examined.
    ASSERT_TRUE(pumpUntil([&] { return log.has("background refresh: overlay обновлён"); }, 20000)) << log.text().toStdString();
    EXPECT_TRUE(log.hasLine("[setup] [ModelRegistry] background refresh: overlay обновлён (server v2026.12.2)"));
    EXPECT_EQ(readAll(cacheFile()), documents().bodies["v2"]);
    // 45 seed entries plus the one new id in v2, which is appended at the end.
    EXPECT_EQ(r->entries().size(), 46);
    EXPECT_EQ(r->entries().last().id, "qwen3-1b-test");
    EXPECT_EQ(handedOut.size(), 45) << "a list already handed out stays as it was";
    EXPECT_EQ(r->downloadableLlmModels().size(), 1);
}

// The refresh receives a correctly signed document that cannot be turned into an overlay. The
// error goes to the log, and the v1 overlay stays in use.
TEST_F(ModelRegistryLoadTest, ARefreshThatFailsKeepsTheCachedOverlay) {
    ASSERT_TRUE(CatalogService::writeCache(cacheFile(), documents().bodies["v1"], nullptr));
    serve("relative-no-base");
    auto r = registry();
    awaitFuture(r->ensureLoaded(), 20000);
    ASSERT_TRUE(pumpUntil([&] { return log.has("background refresh failed ("); }, 20000)) << log.text().toStdString();
    EXPECT_TRUE(log.has("[setup] [ModelRegistry] background refresh failed (ManifestFormatException: компонент "
                        "\"gigaam-rnnt-encoder\" имеет relative URL"))
        << log.text().toStdString();
    EXPECT_EQ(r->byId("gigaam-rnnt-encoder")->sizeBytes, 885000000) << "the cached overlay stays";
}

// With no cache to fall back on, a 404 still lets ensureLoaded() finish normally. The caller gets
// the seed list and a log line, not an exception.
TEST_F(ModelRegistryLoadTest, NeitherServerNorCacheLeavesTheSeed) {
    serve("v1", 404);
    auto r = registry();
    awaitFuture(r->ensureLoaded(), 20000);
    EXPECT_TRUE(log.hasLine("[setup] [ModelRegistry] ensureLoaded: нет server/cache → seed-only")) << log.text().toStdString();
    EXPECT_EQ(r->entries(), seed());
}

// Here the bad document arrives on the first load with no cache beneath it. The error that
// applyCatalog throws is logged by ensureLoaded() and not passed on, and the list stays equal to
// the seed.
TEST_F(ModelRegistryLoadTest, AServerCatalogueWithARelativeUrlAndNoBaseLeavesTheSeed) {
    serve("relative-no-base");
    auto r = registry();
    awaitFuture(r->ensureLoaded(), 20000);
    EXPECT_TRUE(log.has("[setup] [ModelRegistry] ensureLoaded: ошибка (ManifestFormatException: компонент "
                        "\"gigaam-rnnt-encoder\" имеет relative URL \"gigaam/encoder.onnx\" но manifest.baseUrl не задан) → "
                        "seed-only"))
        << log.text().toStdString();
    EXPECT_EQ(r->entries(), seed());
}
