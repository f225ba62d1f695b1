// The diarization service over a scripted libsnipe (stub_snipe.c): the
// init and process calls, every failure path of the reply, the reply and
// context freed once; the model files found, downloaded from a loopback
// server or staged; the turn merger; and the service module's rows without
// a reachable libsnipe.
#include "../runtime/ManifestSigning.h"
#include "support/FixedAppPaths.h"
#include "support/LogCapture.h"
#include "support/LoopbackHttpServer.h"
#include "support/TestSupport.h"

#include "core/Async.h"
#include "core/ServiceLocator.h"
#include "core/ServiceRows.h"
#include "meetings/DiarizationTurnMerger.h"
#include "meetings/FfiDiarization.h"
#include "platform/linux/LinuxNativeLoader.h"
#include "runtime/CatalogService.h"
#include "runtime/DiarizationBindings.h"
#include "runtime/FfiLoader.h"
#include "runtime/ManifestHttpFetcher.h"
#include "runtime/ManifestService.h"
#include "runtime/ModelDownloadService.h"
#include "runtime/ModelRegistry.h"
#include "runtime/NativeRuntimeServices.h"
#include "runtime/RuntimePathResolver.h"

#include <QCryptographicHash>
#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cstdlib>

using namespace varnel;
using namespace varnel::test;

namespace {

// stub_snipe.c's record of its calls.
struct StubRecord {
    // The test reads the library's own memory through this struct, by way of a cast pointer. Field
    // order, types and array sizes therefore have to match the struct on the stub's side, and the
    // compiler can't check that they do.
    int32_t threads, speakers;
    float minRegion, cluster, speech;
    int32_t inits, processes, lastRate, lastCount, freedStrings, freedContexts, liveStrings;
    char segmentation[512], embedding[512];
};

// One second of sound at the 16000 Hz rate the tests pass, so the rate and the sample count
// recorded by the stub are both 16000.
QList<float> someSamples() { return QList<float>(16000, 0.01f); }

// One byte is enough, because the tests that use it need the model files to be present at their
// paths and the stub gets only the paths.
bool touch(const QString& path) { return writeFile(path, QByteArray("x")); }

// Runs FfiDiarization against the stub library, with the data and bundle directories inside one
// temporary directory. A test places or omits model files, steers the stub through two environment
// variables, and then checks the returned turns, the captured log and the stub's record of its
// calls.
class StubSnipe : public ::testing::Test {
protected:
    // The environment belongs to the whole process, so both variables are cleared before and after
    // each test; a mode left set would change the replies of the next one. The stub's record is
    // reset here too, so that counts such as inits start afresh.
    void SetUp() override {
        registry->init(std::make_shared<FixedAppPaths>(dir.filePath("data"), dir.filePath("bundle") + "/"));
        stubReset();
        qunsetenv("STUB_SNIPE_MODE");
        qunsetenv("STUB_SNIPE_REPLY");
    }
    void TearDown() override {
        qunsetenv("STUB_SNIPE_MODE");
        qunsetenv("STUB_SNIPE_REPLY");
    }
    // With both files in place the service has no need of a download. A failed ASSERT leaves only
    // this helper, so the calling test is marked as failed but still runs on.
    void placeModels() {
        ASSERT_TRUE(touch(dir.filePath("data/models/diarization/segmentation.onnx")));
        ASSERT_TRUE(touch(dir.filePath("data/models/diarization/embedding.onnx")));
    }
    // Builds a new service at each call from the fixture's current members, so a registry replaced
    // in a derived SetUp is the one used. Passing false gives null bindings, the state in which
    // the native library could not be loaded.
    std::shared_ptr<FfiDiarization> service(bool withBindings = true) {
        return std::make_shared<FfiDiarization>(withBindings ? bindings : nullptr, downloads, registry);
    }
    // Returns a reference into the library's memory rather than a copy. Counts that a later call
    // would change have to be checked before that call is made.
    const StubRecord& record() {
        auto of = reinterpret_cast<StubRecord* (*)()>(loader.lookup(bindings->library, "stub_snipe_record_of_calls"));
        return *of();
    }
    void stubReset() { reinterpret_cast<void (*)()>(loader.lookup(bindings->library, "stub_snipe_reset"))(); }

    UserDirsSandbox sandbox;
    // Members are built in declaration order, and later ones use earlier ones: the loader needs
    // dir, the bindings need the loader, and the download service needs dir. Moving them would
    // read members not yet constructed.
    QTemporaryDir dir;
    FfiLoader loader{std::make_shared<LinuxNativeLoader>(), RuntimePathResolver::forAppPaths(dir.path())};
    std::shared_ptr<DiarizationBindings> bindings = std::make_shared<DiarizationBindings>(
        loader, loader.load(buildPath(VARNEL_STUB_SNIPE_DIR) + QStringLiteral("/libs-diarization/libsnipe.so")));
    std::shared_ptr<ModelRegistry> registry = std::make_shared<ModelRegistry>(ModelRegistry::Options{QString(), {}});
    std::shared_ptr<ModelDownloadService> downloads = [this] {
        ModelDownloadService::Options o;
        // The same tree in which placeModels puts its files, so downloaded and hand-placed models
        // are looked for under one root.
        o.modelsDir = dir.filePath("data/models");
        o.connectTimeoutMs = 5000;
        o.idleTimeoutMs = 5000;
        return std::make_shared<ModelDownloadService>(o);
    }();
    LogCapture console;
};

// An empty mode leaves the variable unset, which gives the stub's canned reply. freedStrings is 0
// only where the stub returned NULL, since there is then no string to give back; an error status
// or malformed text that comes with a string must still free it.
struct ReplyCase {
    const char* name;
    const char* mode;
    int turns;
    const char* line;
    int freedStrings;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// ReplyCase; otherwise failures would show the raw bytes of the struct.
void PrintTo(const ReplyCase& c, std::ostream* os) { *os << c.name; }

class StubSnipeReplies : public StubSnipe, public ::testing::WithParamInterface<ReplyCase> {};

// Checks one reply from start to end: the turns, the log line, the arguments that reached init and
// process, and the release of the string. The string counts are checked before the second diarize,
// which would raise them. That second call must leave inits at 1, and two releases must free the
// context once.
TEST_P(StubSnipeReplies, EachReplyGivesItsTurnsAndLineAndIsFreedOnce) {
    const ReplyCase& c = GetParam();
    placeModels();
    if (*c.mode) qputenv("STUB_SNIPE_MODE", c.mode);
    auto d = service();
    const QList<SpeakerSegment> turns = awaitFuture(d->diarize(someSamples(), 16000));
    EXPECT_EQ(turns.size(), c.turns);
    EXPECT_TRUE(console.has(QString::fromUtf8(c.line))) << console.lines.join(u'\n').toStdString();
    const StubRecord& r = record();
    EXPECT_EQ(r.inits, 1);
    EXPECT_EQ(r.threads, 2);
    EXPECT_EQ(r.speakers, -1);
    EXPECT_FLOAT_EQ(r.minRegion, 0.9f);
    EXPECT_FLOAT_EQ(r.cluster, 0.3f);
    EXPECT_FLOAT_EQ(r.speech, 0.5f);
    EXPECT_EQ(QString::fromUtf8(r.segmentation), dir.filePath("data/models/diarization/segmentation.onnx"));
    EXPECT_EQ(QString::fromUtf8(r.embedding), dir.filePath("data/models/diarization/embedding.onnx"));
    EXPECT_EQ(r.processes, 1);
    EXPECT_EQ(r.lastRate, 16000);
    EXPECT_EQ(r.lastCount, 16000);
    EXPECT_EQ(r.freedStrings, c.freedStrings);
    EXPECT_EQ(r.liveStrings, 0);
    // The context is made once and kept until release, which frees it once.
    awaitFuture(d->diarize(someSamples(), 16000));
    EXPECT_EQ(record().inits, 1);
    d->release();
    d->release();
    EXPECT_EQ(record().freedContexts, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Replies, StubSnipeReplies,
    ::testing::Values(ReplyCase{"canned", "", 2, "[FfiDiarization] 2 сегментов", 1},
                      ReplyCase{"status 0 with NULL", "null-reply", 0, "[FfiDiarization] process вернул ошибку (rc=0)", 0},
                      ReplyCase{"status 3", "status3", 0, "[FfiDiarization] process вернул ошибку (rc=3)", 1},
                      ReplyCase{"malformed", "malformed", 0, "[FfiDiarization] ошибка: ", 1}),
    [](const ::testing::TestParamInfo<ReplyCase>& info) {
        // GoogleTest allows only letters, digits and underscores in a parameter name, so "status 0
        // with NULL" becomes "status_0_with_NULL".
        QString n = QString::fromLatin1(info.param.name);
        n.replace(u' ', u'_');
        return n.toStdString();
    });

// Speaker 1 comes first in the reply and must stay first: segments keep the order and the speaker
// numbers of the reply.
TEST_F(StubSnipe, TheCannedReplyMapsToSegmentsInOrder) {
    placeModels();
    qputenv("STUB_SNIPE_REPLY", R"([{"start_ms":10,"end_ms":900,"speaker":1},{"start_ms":950,"end_ms":4000,"speaker":0}])");
    const QList<SpeakerSegment> turns = awaitFuture(service()->diarize(someSamples(), 16000));
    ASSERT_EQ(turns.size(), 2);
    EXPECT_EQ(turns[0].toString(), QStringLiteral("SpeakerSegment(speaker=1, 10ms-900ms)"));
    EXPECT_EQ(turns[1].toString(), QStringLiteral("SpeakerSegment(speaker=0, 950ms-4000ms)"));
}

TEST_F(StubSnipe, RepliesWithMissingOrNonIntegerMembersAreUnusable) {
    // In turn: an object in place of the array, a missing speaker, a fractional start, a start
    // given as a string, and an element that is not an object. One bad element makes the whole
    // reply throw, while an empty array is valid and means no turns.
    for (const char* reply : {R"({"start_ms":0})", R"([{"start_ms":0,"end_ms":5}])", R"([{"start_ms":0.5,"end_ms":5,"speaker":0}])",
                              R"([{"start_ms":"0","end_ms":5,"speaker":0}])", R"([1])"}) {
        SCOPED_TRACE(reply);
        EXPECT_THROW(FfiDiarization::parseReply(QByteArray(reply)), std::exception);
    }
    EXPECT_TRUE(FfiDiarization::parseReply("[]").isEmpty());
}

// The models are present, so the null bindings alone account for the empty result. The release
// that follows must cope with there being no context.
TEST_F(StubSnipe, WithoutBindingsThereAreNoTurns) {
    placeModels();
    auto d = service(false);
    EXPECT_TRUE(awaitFuture(d->diarize(someSamples(), 16000)).isEmpty());
    EXPECT_TRUE(console.has(QStringLiteral("[FfiDiarization] недоступна (нативная либа не загрузилась)")));
    d->release();
    EXPECT_EQ(record().inits, 0);
}

// Here init is called but yields nothing, so process must not run and release has no context to
// free. The second log line is the same one a failed download gives, although the files exist.
TEST_F(StubSnipe, ANullInitGivesNoContextAndNoTurns) {
    placeModels();
    qputenv("STUB_SNIPE_MODE", "null-init");
    auto d = service();
    EXPECT_TRUE(awaitFuture(d->diarize(someSamples(), 16000)).isEmpty());
    EXPECT_TRUE(console.has(QStringLiteral("[FfiDiarization] wrapper_diarization_init вернул NULL")));
    EXPECT_TRUE(console.has(QStringLiteral("[FfiDiarization] init не удался (модели не скачаны?)")));
    EXPECT_EQ(record().processes, 0);
    d->release();
    EXPECT_EQ(record().freedContexts, 0);
}

// inits is 1 although there is nothing to process: the context is made even for empty input, and
// only the process call is skipped.
TEST_F(StubSnipe, NoSamplesMakeNoProcessCall) {
    placeModels();
    EXPECT_TRUE(awaitFuture(service()->diarize({}, 16000)).isEmpty());
    EXPECT_EQ(record().inits, 1);
    EXPECT_EQ(record().processes, 0);
}

// The unit is picked from the byte count before rounding. 1048575 is one byte short of a megabyte,
// so it stays in КБ and rounds up to 1024; 5992913 / 1048576 is about 5.72 and gives 6 МБ;
// 28281164 gives about 26.97 and so 27 МБ.
TEST(DiarizationSizes, FormatLikeTheStartLine) {
    const std::pair<qint64, const char*> cases[] = {
        {1048575, "1024 КБ"}, {qint64(1) << 30, "1.0 ГБ"}, {5992913, "6 МБ"}, {28281164, "27 МБ"}, {1048576, "1 МБ"}, {0, "0 КБ"}};
    for (const auto& [bytes, text] : cases) EXPECT_EQ(FfiDiarization::formatSize(bytes), QString::fromUtf8(text)) << bytes;
}

// The registry's two rows, with download addresses from a signed catalogue
// (the built-in rows have none), served by a loopback server with their
// catalogue sizes.
class DiarizationDownload : public StubSnipe {
protected:
    // These sizes go into both the catalogue and the served files, which keeps the two in
    // agreement. They also give the "6 МБ + 27 МБ" expected in the start line, so changing one
    // means changing that text.
    static constexpr qint64 kSegmentationSize = 5992913;
    static constexpr qint64 kEmbeddingSize = 28281164;

    // The hash is taken over the loopback server's own byte pattern for the given size, so a
    // generated body of that length can match the catalogue.
    static Json component(const QString& url, qint64 size) {
        const QByteArray sha =
            QCryptographicHash::hash(LoopbackHttpServer::patternBytes(0, size), QCryptographicHash::Sha256).toHex();
        return Json{{"display_name", "Diarization"}, {"kind", "onnx_model"}, {"url", url.toStdString()},
                    {"sha256", sha.toStdString()}, {"size_bytes", size}};
    }
    // Replaces the base fixture's registry with one fed by a signed catalogue. The model addresses
    // contain the server's address, so the document is built and signed at run time with a test
    // key, and the registry's key ring holds just the matching public key.
    void SetUp() override {
        StubSnipe::SetUp();
        const Json doc{{"schema_version", 2},
                       {"version", "2026.12.1"},
                       {"created_at", "2026-12-01T10:00:00Z"},
                       {"components", Json{{"diarization-segmentation", component(server.url("/m/seg/segmentation.onnx"), kSegmentationSize)},
                                           {"diarization-embedding", component(server.url("/m/emb/embedding.onnx"), kEmbeddingSize)}}}};
        const SignedManifests signedDocs = signManifests({"key"}, {{"catalogue", doc, "key"}});
        LoopbackHttpServer::Response catalogue;
        catalogue.body = signedDocs.bodies.value("catalogue");
        server.serve("/catalog", catalogue);
        ModelRegistry::Options options;
        options.baseUrl = QString();
        const QString url = server.url("/catalog");
        const QList<QByteArray> ring{signedDocs.publicKeys["key"]};
        // The registry keeps this factory beyond SetUp, so url and ring are captured by value;
        // references to the locals would dangle.
        options.catalogService = [url, ring] {
            auto manifests = std::make_shared<ManifestService>(&ManifestHttpFetcher::get, [ring] { return ring; },
                                                               &ManifestService::verifyEd25519, &ManifestService::sha256Hex);
            return std::make_shared<CatalogService>(manifests, [url] { return url; });
        };
        registry = std::make_shared<ModelRegistry>(options);
        // The cached copy holds the same signed bytes that /catalog serves, and is in place before
        // init runs.
        ASSERT_TRUE(CatalogService::writeCache(dir.filePath("data/runtime/catalog.json"), catalogue.body, nullptr));
        registry->init(std::make_shared<FixedAppPaths>(dir.filePath("data"), dir.filePath("bundle") + "/"));
        awaitFuture(registry->ensureLoaded(), 20000);
        // Shows that the catalogue was accepted: the built-in rows have no address, so an empty
        // one here would make the download tests meaningless.
        ASSERT_FALSE(registry->byId(FfiDiarization::kEmbeddingId)->url.isEmpty());
        serveModel("/m/seg/segmentation.onnx", kSegmentationSize);
        serveModel("/m/emb/embedding.onnx", kEmbeddingSize);
    }
    // Only a 200 response gets a generated body. A test may call this again after SetUp to change
    // the answer for one path, as the 404 case does.
    void serveModel(const QByteArray& path, qint64 size, int status = 200) {
        LoopbackHttpServer::Response r;
        r.status = status;
        r.contentType = "application/octet-stream";
        r.range = LoopbackHttpServer::RangeMode::honoured;
        if (status == 200) r.generatedSize = size;
        server.serve(path, r);
    }
    int modelRequests() const {
        int n = 0;
        // Only model paths count, so fetches of /catalog do not disturb the expected number.
        for (const auto& r : server.requests()) n += r.path.startsWith("/m/") ? 1 : 0;
        return n;
    }
    LoopbackHttpServer server;
};

TEST_F(DiarizationDownload, BothMissingAreDownloadedInOneCallThenUsed) {
    auto d = service();
    const QList<SpeakerSegment> turns = awaitFuture(d->diarize(someSamples(), 16000), 60000);
    EXPECT_TRUE(console.has(QStringLiteral("[FIX:diarization-auto-download] старт: 6 МБ + 27 МБ")))
        << console.lines.join(u'\n').toStdString();
    EXPECT_TRUE(console.has(QStringLiteral("[FIX:diarization-auto-download] завершено: ok=true"))) << console.lines.join(u'\n').toStdString();
    EXPECT_EQ(console.count(QStringLiteral("[FIX:diarization-auto-download] старт: ")), 1);
    EXPECT_EQ(modelRequests(), 2);
    EXPECT_EQ(turns.size(), 2);
    // The expected path is built from the row's folder, which ties the file handed to init to the
    // place the registry names for it.
    const ModelFileEntry row = *registry->byId(FfiDiarization::kEmbeddingId);
    EXPECT_EQ(QString::fromUtf8(record().embedding), dir.filePath("data/models/" + row.folder + "/embedding.onnx"));
}

// One 404 is enough: the segmentation file is still served, but without both models init is never
// called.
TEST_F(DiarizationDownload, AFailedDownloadGivesNoContext) {
    serveModel("/m/emb/embedding.onnx", kEmbeddingSize, 404);
    auto d = service();
    EXPECT_TRUE(awaitFuture(d->diarize(someSamples(), 16000), 60000).isEmpty());
    EXPECT_TRUE(console.has(QStringLiteral("[FIX:diarization-auto-download] завершено: ok=false")));
    EXPECT_TRUE(console.has(QStringLiteral("[FfiDiarization] init не удался (модели не скачаны?)")));
    EXPECT_EQ(record().inits, 0);
}

// Nothing lies under data/models, so the copies in the bundle have to be found. The embedding file
// added later under data/runtime then wins over the bundled one, and an unknown id gives no path.
TEST_F(StubSnipe, TheStagedCopiesAreFoundWithoutADownload) {
    ASSERT_TRUE(touch(dir.filePath("bundle/models/diarization/segmentation.onnx")));
    ASSERT_TRUE(touch(dir.filePath("bundle/models/diarization/embedding.onnx")));
    auto d = service();
    EXPECT_EQ(awaitFuture(d->diarize(someSamples(), 16000)).size(), 2);
    EXPECT_FALSE(console.has(QStringLiteral("[FIX:diarization-auto-download]")));
    EXPECT_EQ(QString::fromUtf8(record().segmentation), dir.filePath("bundle/models/diarization/segmentation.onnx"));
    // A copy in the support folder comes first.
    ASSERT_TRUE(touch(dir.filePath("data/runtime/models/diarization/embedding.onnx")));
    EXPECT_EQ(d->findModelFile(FfiDiarization::kEmbeddingId), dir.filePath("data/runtime/models/diarization/embedding.onnx"));
    EXPECT_EQ(d->findModelFile(QStringLiteral("no-such-row")), std::nullopt);
}

struct MergeCase {
    const char* name;
    QList<SpeakerSegment> turns;
    QList<SpeakerSegment> blocks;
};

// Turns of one speaker join when the gap is at most 1500 ms, so 1000 to 1800 joins and 1000 to
// 2600 does not. A turn under 250 ms goes to a neighbour: speaker 1's 1100 to 1200 vanishes into
// speaker 0's 0 to 2500, and a short first turn pulls the next block's start back to 0. Alone, a
// short turn stays, having no neighbour.
TEST(DiarizationTurnMerger, MergesRunsAndAbsorbsShortTurns) {
    const MergeCase cases[] = {
        {"gap 800 ms joins", {{0, 0, 1000}, {0, 1800, 3000}}, {{0, 0, 3000}}},
        {"gap 1600 ms does not", {{0, 0, 1000}, {0, 2600, 3000}}, {{0, 0, 1000}, {0, 2600, 3000}}},
        {"a short turn between one speaker's turns", {{0, 0, 1000}, {1, 1100, 1200}, {0, 1300, 2500}}, {{0, 0, 2500}}},
        {"a short first turn", {{1, 0, 100}, {0, 200, 2000}}, {{0, 0, 2000}}},
        {"a single short turn", {{2, 500, 600}}, {{2, 500, 600}}},
        {"no turns", {}, {}},
        {"unsorted, overlapping speakers kept", {{1, 900, 2000}, {0, 0, 1000}}, {{0, 0, 1000}, {1, 900, 2000}}},
    };
    for (const MergeCase& c : cases) {
        SCOPED_TRACE(c.name);
        QStringList lines;
        const QList<SpeakerSegment> got = DiarizationTurnMerger::merge(c.turns, [&](const QString& l) { lines << l; });
        EXPECT_EQ(got, c.blocks);
        // The summary line is required exactly once for input with turns; for empty input the test
        // leaves logging open.
        if (!c.turns.isEmpty()) {
            ASSERT_EQ(lines.size(), 1);
            EXPECT_EQ(lines[0], QStringLiteral("[DiarizationTurnMerger] merge: %1 исходных турнов → %2 блоков (maxGapMs=1500, minTurnDurationMs=250)")
                                    .arg(c.turns.size())
                                    .arg(c.blocks.size()));
        }
    }
}

// The service module's rows over a loader that finds no libsnipe.
TEST(DiarizationModule, WithoutALibraryThePortHasNoBindings) {
    UserDirsSandbox sandbox;
    QTemporaryDir empty;
    // The locator is shared by the whole process, so it is reset before the test and again at its
    // end, to keep these registrations from reaching other tests.
    ServiceLocator::resetForTesting();
    ServiceLocator::registerInstance<FfiLoader>(
        std::make_shared<FfiLoader>(std::make_shared<LinuxNativeLoader>(), RuntimePathResolver::forAppPaths(empty.path())));
    ServiceLocator::registerInstance<ModelDownloadService>(std::make_shared<ModelDownloadService>());
    LogCapture console;
    QStringList order;
    ServiceRows rows(order);
    const MeetingBindings made = registerMeetingBindings(rows);
    EXPECT_EQ(made.diarization, nullptr);
    EXPECT_TRUE(console.has(QStringLiteral("[di] ВНИМАНИЕ: DiarizationBindings недоступны: ")))
        << console.lines.join(u'\n').toStdString();
    EXPECT_TRUE(console.has(QStringLiteral("[di] Диаризация сценария «Встреча» будет отключена")));
    EXPECT_FALSE(ServiceLocator::isRegistered<DiarizationBindings>());
    // The port is still registered when the library is absent, so callers can resolve it and get a
    // service that has no bindings. Only the port appears in the order of rows, because the
    // bindings themselves were not registered.
    auto port = std::dynamic_pointer_cast<FfiDiarization>(ServiceLocator::get<DiarizationPort>());
    ASSERT_NE(port, nullptr);
    EXPECT_FALSE(port->hasBindings());
    EXPECT_EQ(order, QStringList{QStringLiteral("DiarizationPort")});
    ServiceLocator::resetForTesting();
}

}  // namespace
