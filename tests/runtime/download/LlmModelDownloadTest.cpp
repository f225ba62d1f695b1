// The default language-model download over a loopback server, its address,
// size and digest supplied by a signed catalogue overlay: resume, restart,
// the checks a finished file must pass and what a failure leaves behind.
#include "ManifestSigning.h"
#include "download/OversizeBodies.h"
#include "support/FixedAppPaths.h"
#include "support/LogCapture.h"
#include "support/LoopbackHttpServer.h"
#include "support/SmallFileSystem.h"
#include "support/TestSupport.h"

#include "core/Async.h"
#include "runtime/CancelToken.h"
#include "runtime/CatalogService.h"
#include "runtime/DownloadException.h"
#include "runtime/DefaultLlmModel.h"
#include "runtime/FileDigest.h"
#include "runtime/HttpTransferError.h"
#include "runtime/ManifestHttpFetcher.h"
#include "runtime/ManifestService.h"
#include "runtime/ModelChecksumException.h"
#include "runtime/ModelManager.h"
#include "runtime/ModelRegistry.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace varnel;
using namespace varnel::test;

namespace {

// Size of the model file the tests serve, and the base of their numbers: 300010 in the wrong-size
// catalogue, 299990 for the short body, cuts at 50000, 100000 and 120000 bytes.
constexpr qint64 kLdSize = 300000;

// A body that passes the GGUF check: four magic bytes, then 299996 pattern bytes taken from offset
// 4. It is built once, and the returned QByteArray shares that buffer, so repeated comparisons
// cost no rebuild.
QByteArray ldModelBytes() {
    static const QByteArray bytes = QByteArray("GGUF") + LoopbackHttpServer::patternBytes(4, kLdSize - 4);
    return bytes;
}

// Has no GGUF start, so it serves as an error page sent with status 200, as the body of a 404 and
// as a bad file already in the target's place.
const QByteArray kLdHtml = "<!DOCTYPE html><html><body>Service temporarily unavailable</body></html>";

// Lower-case hex, the form in which the catalogues carry their digests and in which the checksum
// error prints its first 16 digits.
QString ldSha(const QByteArray& bytes) {
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// What the whole suite shares: one server and one set of signed catalogues. The catalogues contain
// addresses of this very server, so the two belong together and are made in the same step.
struct LdShared {
    std::unique_ptr<LoopbackHttpServer> server;
    SignedManifests docs;
};

// Function-local, so it is built at the first call, whether that comes from the suite setup or
// from the initializer of firstRequest.
LdShared& ldShared() {
    static LdShared shared;
    return shared;
}

// Builds an overlay with a single component, filed under the default model's catalogue id so that
// it describes that model. Address, size and digest are parameters because the variants differ in
// nothing else.
Json ldCatalogue(const QString& url, qint64 size, const QString& sha) {
    Json component = {{"display_name", "Qwen3 4B"}, {"kind", "llm_model"},     {"url", url.toStdString()},
                      {"sha256", sha.toStdString()}, {"size_bytes", size}, {"quant", "Q4_K_M"}};
    return Json{{"schema_version", 2},
                {"version", "2026.12.1"},
                {"created_at", "2026-12-01T10:00:00Z"},
                {"components", Json{{DefaultLlmModel::kCatalogId, component}}}};
}

// A test normally calls useCatalogue() to say what file is expected, serveModel() to say what the
// server sends, then download(), and compares the outcome with the files on disk, modelRanges(),
// progress and log. Directory, registry and progress are new for each test; the server and its
// request log are shared, so requests are counted from firstRequest.
class LlmModelDownloadTest : public ::testing::Test {
protected:
    // The server starts first because its address goes into the catalogues before they are signed.
    // Signing once for the suite is enough: the documents do not change between tests.
    static void SetUpTestSuite() {
        LdShared& s = ldShared();
        s.server = std::make_unique<LoopbackHttpServer>();
        const QString good = s.server->url("/m/model.gguf");
        const QString sha = ldSha(ldModelBytes());
        // Each faulty variant breaks one thing. "wrong-size" claims 300010 bytes for the good
        // file, "wrong-digest" keeps the right size but carries another file's hash, and "html"
        // gives the true size and hash of the page, so that only the GGUF check can refuse it.
        // "huge" claims 8 MiB for the 300000-byte file.
        s.docs = signManifests({"key"}, {{"good", ldCatalogue(good, kLdSize, sha), "key"},
                                         {"html", ldCatalogue(s.server->url("/m/page"), kLdHtml.size(), ldSha(kLdHtml)), "key"},
                                         {"wrong-size", ldCatalogue(good, kLdSize + 10, sha), "key"},
                                         {"wrong-digest", ldCatalogue(good, kLdSize, ldSha("another file")), "key"},
                                         {"oversize", ldCatalogue(s.server->url("/m/big.gguf"), kOversizeExpected, ldSha("oversize")), "key"},
                                         {"huge", ldCatalogue(good, 8 * 1024 * 1024, ldSha("huge")), "key"}});
        // Publishes each variant under the address useCatalogue() builds from its name. No variant
        // is called "none", so that address has no document.
        for (const QString& name : s.docs.bodies.keys()) {
            LoopbackHttpServer::Response r;
            r.body = s.docs.bodies[name];
            s.server->serve(("/catalog/" + name).toUtf8(), r);
        }
    }
    // The shared struct is static and lives until the process exits, so the server is shut down
    // explicitly here.
    static void TearDownTestSuite() { ldShared().server.reset(); }

    // The "data" folder holds both the catalogue cache (data/runtime) and the models
    // (data/models/llm), so a new temporary directory gives the test neither cache nor earlier
    // download.
    void SetUp() override { paths = std::make_shared<FixedAppPaths>(dir.filePath("data"), dir.filePath("bundle/"), dir.path()); }
    void TearDown() override {
        // The registry and the manager's paths are set through static calls and would outlive the
        // fixture. Without these resets the next test could start with a registry and folders from
        // a directory already removed.
        DefaultLlmModel::setRegistry(nullptr);
        ModelManager::reset();
    }

    LoopbackHttpServer& server() { return *ldShared().server; }

    // The registry with the signed catalogue `variant` as its overlay (from
    // the cache file); none: the built-in rows only.
    void useCatalogue(std::optional<QString> variant) {
        ModelRegistry::Options options;
        options.baseUrl = QString();
        const QString url = server().url("/catalog/" + variant.value_or("none"));
        // The public half of the key that signed the catalogues. Signature checking stays real,
        // with verifyEd25519; only the set of accepted keys is replaced.
        const QList<QByteArray> ring{ldShared().docs.publicKeys["key"]};
        // The factory is stored in the options and may run after this method has returned, so it
        // captures the address and the key by value.
        options.catalogService = [url, ring] {
            auto manifests = std::make_shared<ManifestService>(&ManifestHttpFetcher::get, [ring] { return ring; },
                                                               &ManifestService::verifyEd25519, &ManifestService::sha256Hex);
            return std::make_shared<CatalogService>(manifests, [url] { return url; });
        };
        registry = std::make_shared<ModelRegistry>(options);
        if (variant) {
            // The cache has to be on disk before the registry is initialized and loaded, since the
            // overlay is read from it.
            ASSERT_TRUE(CatalogService::writeCache(dir.filePath("data/runtime/catalog.json"),
                                                   ldShared().docs.bodies.value(*variant), nullptr));
            registry->init(paths);
        }
        // Loading is asynchronous. Waiting here means DefaultLlmModel is given a registry whose
        // rows are already there.
        awaitFuture(registry->ensureLoaded(), 20000);
        DefaultLlmModel::setRegistry(registry);
        ModelManager::init(paths);
    }

    void serveModel(LoopbackHttpServer::Response r) {
        // A response with neither a body nor a generated size gets the good model, so a test sets
        // only the behaviour it is about. The 404 and short-body cases bring their own bytes and
        // keep them.
        if (r.body.isEmpty() && r.generatedSize < 0) r.body = ldModelBytes();
        r.contentType = "application/octet-stream";
        server().serve("/m/model.gguf", r);
    }
    static LoopbackHttpServer::Response ranged(LoopbackHttpServer::RangeMode mode) {
        LoopbackHttpServer::Response r;
        r.range = mode;
        return r;
    }

    // The Range headers of the model requests since the test began.
    QList<QByteArray> modelRanges() const {
        QList<QByteArray> out;
        const QList<LoopbackHttpServer::Request>& all = ldShared().server->requests();
        // The log also holds requests of earlier tests and for catalogues. Starting at
        // firstRequest drops the former, the "/m/" prefix the latter.
        for (qsizetype i = firstRequest; i < all.size(); ++i) {
            // A request without a Range header adds an empty entry. So a list with one empty
            // QByteArray means one download from byte 0, while an empty list means no request at
            // all.
            if (all[i].path.startsWith("/m/")) out << all[i].headers.value("range");
        }
        return out;
    }

    // These three helpers spell out the expected locations independently of the manager, so a
    // change of folder, file name or ".part" suffix shows up as a failing test.
    QString folder() const { return dir.filePath("data/models/llm"); }
    QString target() const { return folder() + "/Qwen3-4B-Q4_K_M.gguf"; }
    QString part() const { return target() + ".part"; }

    // Runs the download; the error text when it fails.
    std::optional<QString> download(ModelManager::DownloadOptions options = ModelManager::DownloadOptions()) {
        // Cleared on each call, so a test that downloads twice sees the reports of the last run
        // only. `result` is not cleared and keeps its old value when a run fails.
        progress.clear();
        try {
            result = awaitFuture(ModelManager::downloadLlmModel(
                                     [this](qint64 received, qint64 total) { progress.append({received, total}); }, options),
                                 30000);
            return std::nullopt;
        } catch (const ModelChecksumException& e) {
            return e.toString();
        } catch (const HttpTransferError& e) {
            // The prefix lets a test tell a broken or silent connection from a file that was
            // received and refused. The handlers are tried in order, so the general VarnelError
            // stays last.
            return QStringLiteral("transfer: ") + e.message();
        } catch (const VarnelError& e) {
            return e.message();
        }
    }

    static QByteArray readAll(const QString& path) {
        QFile f(path);
        // A missing file reads as empty, so a comparison with the expected bytes fails without a
        // separate existence check.
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    // Declared first and therefore destroyed last: the directory goes away after the registry and
    // the paths that point into it.
    QTemporaryDir dir;
    std::shared_ptr<FixedAppPaths> paths;
    std::shared_ptr<ModelRegistry> registry;
    // Runs when the fixture is constructed, which googletest does anew for each test and after
    // SetUpTestSuite(), so the server exists by then.
    qsizetype firstRequest = ldShared().server ? ldShared().server->requests().size() : 0;
    QList<QPair<qint64, qint64>> progress;
    QString result;
    LogCapture log;
};

TEST_F(LlmModelDownloadTest, TheOverlaySuppliesTheDefaultModelsAddress) {
    useCatalogue("good");
    EXPECT_EQ(DefaultLlmModel::fileName(), "Qwen3-4B-Q4_K_M.gguf");
    EXPECT_EQ(DefaultLlmModel::downloadUrl(), server().url("/m/model.gguf"));
    EXPECT_EQ(DefaultLlmModel::fileEntry().sizeBytes, kLdSize);
    EXPECT_EQ(DefaultLlmModel::displayName(), "Qwen3 4B Q4");
}

TEST_F(LlmModelDownloadTest, AFreshDownloadReportsEveryChunkAndMovesThePartIntoPlace) {
    useCatalogue("good");
    LoopbackHttpServer::Response r = ranged(LoopbackHttpServer::RangeMode::honoured);
    // 300000 bytes in pieces of 65536 make five sends (four full ones and 37856 bytes), enough for
    // reports between the first and the last.
    r.trickleBytes = 65536;
    r.trickleIntervalMs = 5;
    serveModel(r);
    EXPECT_EQ(download(), std::nullopt);
    EXPECT_EQ(result, target());
    EXPECT_EQ(readAll(target()), ldModelBytes());
    EXPECT_FALSE(QFile::exists(part()));
    // One request, without a Range header.
    EXPECT_EQ(modelRanges(), QList<QByteArray>{QByteArray()});
    // An ASSERT, because first() and last() below need a list that is not empty.
    ASSERT_GE(progress.size(), 3);
    EXPECT_EQ(progress.first(), (QPair<qint64, qint64>{0, kLdSize}));
    EXPECT_EQ(progress.last(), (QPair<qint64, qint64>{kLdSize, kLdSize}));
    // Strictly greater: a report that repeats or goes back fails the test, as would a second start
    // from zero.
    for (int i = 1; i < progress.size(); ++i) EXPECT_GT(progress[i].first, progress[i - 1].first);
    EXPECT_TRUE(log.hasLine("[ModelManager] Модель скачана: " + target()));
}

TEST_F(LlmModelDownloadTest, AValidTargetReturnsAtOnceWithoutARequest) {
    useCatalogue("good");
    // Only the GGUF start matters for a target already in place: these 25 bytes are far from the
    // catalogue's 300000 and are still accepted.
    ASSERT_TRUE(writeFile(target(), "GGUF and whatever follows"));
    serveModel(ranged(LoopbackHttpServer::RangeMode::honoured));
    EXPECT_EQ(download(), std::nullopt);
    // A single report with the file's own size as both values, so a progress display goes straight
    // to its end.
    EXPECT_EQ(progress, (QList<QPair<qint64, qint64>>{{25, 25}}));
    EXPECT_TRUE(modelRanges().isEmpty());
    EXPECT_TRUE(log.hasLine("[ModelManager] Модель уже скачана: " + target() + " (25 байт)"));
}

TEST_F(LlmModelDownloadTest, ATargetThatIsNotGgufIsDeletedAndDownloadedAgain) {
    useCatalogue("good");
    ASSERT_TRUE(writeFile(target(), kLdHtml));
    serveModel(ranged(LoopbackHttpServer::RangeMode::honoured));
    EXPECT_EQ(download(), std::nullopt);
    EXPECT_EQ(readAll(target()), ldModelBytes());
    EXPECT_TRUE(log.hasLine("[ModelManager] Невалидный GGUF, удаляем: " + target()));
}

TEST_F(LlmModelDownloadTest, PartialFilesFrom1024BytesResumeAndSmallerOnesStartOver) {
    // `ranges` holds one entry per expected request, so it checks both how often the server was
    // asked and from which offset.
    struct Case {
        qint64 partBytes;
        LoopbackHttpServer::RangeMode mode;
        QList<QByteArray> ranges;
        QString line;
    };
    const Case cases[] = {
        {1024, LoopbackHttpServer::RangeMode::honoured, {"bytes=1024-"}, "[ModelManager] Продолжение скачивания с 1024 байт"},
        {1023, LoopbackHttpServer::RangeMode::honoured, {QByteArray()}, "[ModelManager] Сломанный .part файл (1023 байт), удаляем"},
        // A 200 answer to a range request restarts the file from byte 0.
        {4096, LoopbackHttpServer::RangeMode::ignored, {"bytes=4096-"}, "[ModelManager] Продолжение скачивания с 4096 байт"},
        // A 206 that starts elsewhere than asked: from byte 0 again.
        {8192, LoopbackHttpServer::RangeMode::otherOffset, {"bytes=8192-", QByteArray()},
         "[ModelManager] Сервер ответил с байта 100 вместо 8192 — качаем с нуля"},
        // A 206 without Content-Range counts from the offset.
        {2048, LoopbackHttpServer::RangeMode::withoutContentRange, {"bytes=2048-"}, "[ModelManager] Продолжение скачивания с 2048 байт"},
    };
    useCatalogue("good");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.partBytes);
        QFile::remove(target());
        // The cases share one fixture, so the request mark and the log are reset for each;
        // otherwise a line or a Range from the previous case could satisfy this one.
        firstRequest = server().requests().size();
        log.clear();
        // For the restarting cases the .part holds bytes that would corrupt the file if kept.
        const bool restarts = c.mode != LoopbackHttpServer::RangeMode::honoured &&
                              c.mode != LoopbackHttpServer::RangeMode::withoutContentRange;
        // Where the partial file is to be continued it is a true prefix of the model; where the
        // transfer restarts it is filled with 'x'. The final comparison thus fails if old bytes
        // survive a restart or new ones are joined at the wrong place.
        ASSERT_TRUE(writeFile(part(), restarts ? QByteArray(c.partBytes, 'x') : ldModelBytes().left(c.partBytes)));
        LoopbackHttpServer::Response r = ranged(c.mode);
        // The offset at which the otherOffset mode answers, and the 100 in that case's expected
        // log line.
        r.rangeStart = 100;
        serveModel(r);
        EXPECT_EQ(download(), std::nullopt);
        EXPECT_EQ(modelRanges(), c.ranges);
        EXPECT_TRUE(log.hasLine(c.line)) << log.text().toStdString();
        EXPECT_TRUE(readAll(target()) == ldModelBytes());
        EXPECT_FALSE(QFile::exists(part()));
        // Bytes kept from the earlier run count as received, so progress begins at 1024 and not at
        // 0.
        if (c.partBytes == 1024) {
            EXPECT_EQ(progress.first(), (QPair<qint64, qint64>{1024, kLdSize}));
        }
    }
}

TEST_F(LlmModelDownloadTest, AnHtmlPageWithStatus200IsRefusedAndLeavesNoFile) {
    // Size and digest in this catalogue match the page exactly, which leaves the missing GGUF
    // start as the only reason to refuse it.
    useCatalogue("html");
    LoopbackHttpServer::Response r;
    r.body = kLdHtml;
    r.contentType = "text/html";
    server().serve("/m/page", r);
    EXPECT_EQ(download(), QStringLiteral("Скачанный файл не является GGUF моделью"));
    EXPECT_FALSE(QFile::exists(part()));
    EXPECT_FALSE(QFile::exists(target()));
}

TEST_F(LlmModelDownloadTest, WhatAFinishedFileMustPass) {
    // partLeft has three meanings: -1 expects no .part afterwards, a positive number is the
    // expected size, and 0 means that the case starts with a 2048-byte .part which must stay
    // untouched.
    struct Case {
        const char* catalogue;
        LoopbackHttpServer::Response response;
        QString error;
        qint64 partLeft;  // -1: no .part
    };
    LoopbackHttpServer::Response cut = ranged(LoopbackHttpServer::RangeMode::honoured);
    // The connection ends after 100000 bytes of a longer announced body, so the download knows
    // that it is incomplete and keeps the .part.
    cut.truncateAfterBytes = 100000;
    LoopbackHttpServer::Response shortBody;
    // Ten bytes fewer, but complete as an HTTP response. The transfer ends normally and only the
    // comparison with the catalogue's size finds the gap, so the file is discarded, not kept for
    // resuming.
    shortBody.body = ldModelBytes().left(kLdSize - 10);
    LoopbackHttpServer::Response missing;
    missing.status = 404;
    // The error page must not be written to the partial file; the size check at the end of the
    // loop would show it.
    missing.body = kLdHtml;
    const Case cases[] = {
        // A transfer that ends short keeps its bytes for resuming.
        {"good", cut, "Загрузка прервана: 100000 из 300000 байт", 100000},
        // Whole at the server's length, but not the catalogue's.
        {"wrong-size", ranged(LoopbackHttpServer::RangeMode::honoured), "Скачанный файл повреждён: 300000 < 300010", -1},
        {"good", shortBody, "Скачанный файл повреждён: 299990 < 300000", -1},
        {"wrong-digest", ranged(LoopbackHttpServer::RangeMode::honoured),
         "ModelChecksumException(model=qwen3-4b-q4km, expected=" + ldSha("another file").left(16) + "..., actual=" +
             ldSha(ldModelBytes()).left(16) + "...)",
         -1},
        {"good", missing, "Ошибка скачивания: HTTP 404", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error.toStdString());
        useCatalogue(QString::fromLatin1(c.catalogue));
        // The first case leaves 100000 bytes behind, which the next one would resume from.
        QFile::remove(part());
        if (c.partLeft == 0) {
            ASSERT_TRUE(writeFile(part(), ldModelBytes().left(2048)));
        }
        serveModel(c.response);
        EXPECT_EQ(download(), c.error);
        EXPECT_FALSE(QFile::exists(target()));
        if (c.partLeft < 0) {
            EXPECT_FALSE(QFile::exists(part()));
        } else {
            EXPECT_EQ(QFileInfo(part()).size(), c.partLeft == 0 ? 2048 : c.partLeft) << "the .part stays";
        }
    }
}

TEST_F(LlmModelDownloadTest, AnInterruptedDownloadResumesWhereItStopped) {
    useCatalogue("good");
    LoopbackHttpServer::Response cut = ranged(LoopbackHttpServer::RangeMode::honoured);
    // Well above the 1024-byte minimum for resuming, so the second run asks for the remaining
    // 180000 bytes only.
    cut.truncateAfterBytes = 120000;
    serveModel(cut);
    ASSERT_EQ(download(), QStringLiteral("Загрузка прервана: 120000 из 300000 байт"));
    serveModel(ranged(LoopbackHttpServer::RangeMode::honoured));
    EXPECT_EQ(download(), std::nullopt);
    EXPECT_EQ(modelRanges(), (QList<QByteArray>{QByteArray(), "bytes=120000-"}));
    EXPECT_TRUE(readAll(target()) == ldModelBytes());
}

TEST_F(LlmModelDownloadTest, AStalledServerFailsTheDownloadAfterTheSilenceLimit) {
    useCatalogue("good");
    LoopbackHttpServer::Response stall = ranged(LoopbackHttpServer::RangeMode::honoured);
    // The server sends 50000 bytes and then goes silent with the connection open, so only the idle
    // limit can end the transfer.
    stall.stallAfterBytes = 50000;
    serveModel(stall);
    ModelManager::DownloadOptions options;
    // Short, to keep the test quick; the last line of the test checks that the default is still
    // 60000.
    options.idleTimeoutMs = 400;
    const std::optional<QString> error = download(options);
    ASSERT_TRUE(error.has_value());
    EXPECT_TRUE(error->startsWith("transfer: ")) << error->toStdString();
    EXPECT_EQ(QFileInfo(part()).size(), 50000) << "the bytes so far stay for resuming";
    EXPECT_FALSE(QFile::exists(target()));
    EXPECT_EQ(ModelManager::DownloadOptions().idleTimeoutMs, 60000);
}

TEST_F(LlmModelDownloadTest, ACancelledTokenStopsTheTransferAtOnceAndTheNextDownloadStartsAtByteZero) {
    useCatalogue("good");
    LoopbackHttpServer::Response stall = ranged(LoopbackHttpServer::RangeMode::honoured);
    stall.stallAfterBytes = 50000;  // the server keeps the connection open and silent
    serveModel(stall);
    auto token = std::make_shared<CancelToken>();
    std::optional<QString> error;
    // Calls the manager directly, not through download(), because the token has to be passed in
    // and the exception type itself is part of what is tested.
    try {
        awaitFuture(ModelManager::downloadLlmModel(
                        [token](qint64 received, qint64) {
                            // Cancels in the report of the last bytes the server will send. No
                            // further data arrives to trigger a check, so the cancellation has to
                            // end the waiting request by itself.
                            if (received >= 50000) token->cancel();
                        },
                        ModelManager::DownloadOptions{.cancel = token}),
                    30000);  // far below the 60 s silence limit: the request was aborted
    } catch (const DownloadCancelledException& e) {
        error = e.message();
    }
    EXPECT_EQ(error, QStringLiteral("загрузка отменена пользователем"));
    EXPECT_FALSE(QFile::exists(target()));
    // Makes the next start from byte 0 certain: a .part of 1024 bytes or more would otherwise be
    // continued.
    ModelManager::deletePartialLlmDownload();
    EXPECT_FALSE(QFile::exists(part()));
    serveModel(ranged(LoopbackHttpServer::RangeMode::honoured));
    EXPECT_EQ(download(), std::nullopt);
    EXPECT_EQ(modelRanges(), (QList<QByteArray>{QByteArray(), QByteArray()})) << "both from byte 0";
    EXPECT_TRUE(readAll(target()) == ldModelBytes());
}

TEST_F(LlmModelDownloadTest, ATokenCancelledBeforeTheStartSendsNoRequest) {
    useCatalogue("good");
    // The server is ready to deliver the model, so the empty request list below comes from the
    // token and not from a missing answer.
    serveModel(ranged(LoopbackHttpServer::RangeMode::honoured));
    auto token = std::make_shared<CancelToken>();
    token->cancel();
    EXPECT_THROW(awaitFuture(ModelManager::downloadLlmModel({}, ModelManager::DownloadOptions{.cancel = token})),
                 DownloadCancelledException);
    EXPECT_TRUE(modelRanges().isEmpty());
    EXPECT_FALSE(QFile::exists(part()));
}

TEST_F(LlmModelDownloadTest, WithoutTheSignedCatalogueThereIsNoAddressAndNoRequest) {
    useCatalogue(std::nullopt);
    EXPECT_EQ(DefaultLlmModel::downloadUrl(), QString());
    // Large enough to be resumed, so its survival shows that a missing address fails the run
    // before the partial file is touched.
    ASSERT_TRUE(writeFile(part(), ldModelBytes().left(4096)));
    EXPECT_EQ(download(), QStringLiteral("Адрес модели по умолчанию не задан (нет подписанного каталога)"));
    EXPECT_TRUE(modelRanges().isEmpty());
    EXPECT_EQ(QFileInfo(part()).size(), 4096) << "nothing of an earlier download is lost";
    EXPECT_TRUE(progress.isEmpty());
}

TEST_F(LlmModelDownloadTest, DeletingThePartialFileTouchesNothingElse) {
    useCatalogue("good");
    // Called first with no models folder present: it must neither fail nor create one.
    ModelManager::deletePartialLlmDownload();
    EXPECT_FALSE(QFileInfo::exists(folder())) << "no folder is created";
    ASSERT_TRUE(writeFile(part(), "partial"));
    ASSERT_TRUE(writeFile(target(), "GGUF"));
    // A neighbour with the same suffix, which catches a deletion by pattern where only the default
    // model's .part may go.
    ASSERT_TRUE(writeFile(folder() + "/other.gguf.part", "other"));
    ModelManager::deletePartialLlmDownload();
    EXPECT_FALSE(QFile::exists(part()));
    EXPECT_TRUE(QFile::exists(target()));
    EXPECT_TRUE(QFile::exists(folder() + "/other.gguf.part"));
}

}  // namespace

TEST_F(LlmModelDownloadTest, ABodyPastTheCatalogueSizeIsRefusedBeforeItReachesTheDisk) {
    useCatalogue("oversize");
    for (const OversizeCase& c : oversizeCases()) {
        SCOPED_TRACE(c.name);
        LoopbackHttpServer::Response r = oversizeResponse(c);
        server().serve("/m/big.gguf", r);
        const QByteArray resumed = QByteArray("GGUF") + LoopbackHttpServer::patternBytes(4, c.resumed - 4);
        QFile::remove(part());
        // Cases with resumed == 0 start without a .part; the others start from a valid prefix,
        // which must be unchanged after the refusal.
        if (c.resumed > 0) ASSERT_TRUE(writeFile(part(), resumed));
        const std::optional<QString> error = download();
        ASSERT_TRUE(error);
        EXPECT_TRUE(oversizeReportedWell(c, oversizeReportedBytes(*error))) << error->toStdString();
        // Reported progress stays within the catalogue's size even though the server sends more.
        for (const auto& [received, total] : progress) EXPECT_LE(received, kOversizeExpected);
        EXPECT_FALSE(QFile::exists(target()));
        EXPECT_EQ(QFile::exists(part()), c.resumed > 0) << "nothing of the refused body stays";
        if (c.resumed > 0) EXPECT_EQ(readAll(part()), resumed) << "the earlier good bytes stay";
    }
}

TEST_F(LlmModelDownloadTest, AModelLargerThanTheFreeSpaceFailsBeforeItsRequest) {
    ASSERT_TRUE(QDir().mkpath(folder()));
    // Takes the models folder as its place, so the folder is created first, and the free space the
    // download sees is that of this small file system.
    SmallFileSystem fs(4, folder());
    ASSERT_TRUE(fs.available()) << fs.why().toStdString();
    // The catalogue announces 8 MiB while the server would send 300000 bytes, so the refusal can
    // rest only on the announced size: 8 MB plus the 16 MB reserve gives the 24.0 MB in the
    // message. The free amount varies, so the comparison stops before it.
    useCatalogue("huge");
    serveModel(ranged(LoopbackHttpServer::RangeMode::honoured));
    const std::optional<QString> error = download();
    ASSERT_TRUE(error);
    EXPECT_TRUE(error->startsWith(QStringLiteral("Недостаточно места на диске: нужно 24.0 МБ (файл 8.0 МБ и запас 16 МБ), свободно ")))
        << error->toStdString();
    EXPECT_TRUE(modelRanges().isEmpty());
    EXPECT_FALSE(QFile::exists(part()));
}
