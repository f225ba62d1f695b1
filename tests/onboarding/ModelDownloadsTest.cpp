// The onboarding's model downloads through the real download service against
// a loopback server, in a temporary HOME, with the real catalogue and its
// addresses, sizes and digests laid over it by a catalogue signed at test
// time: cancel and resume, failures, a download with nothing to fetch, one
// download of each kind at a time, the language selection a download makes,
// deleting models (never the program's own files), and which whisper model
// completion falls back to.
#include "ManifestSigning.h"
#include "support/FixedAppPaths.h"
#include "support/LogCapture.h"
#include "support/LoopbackHttpServer.h"
#include "support/ManualEngineClock.h"
#include "support/TestSupport.h"

#include "core/Async.h"
#include "core/settings/PreferencesStore.h"
#include "onboarding/LlmAutoSelector.h"
#include "onboarding/OnboardingController.h"
#include "platform/GpuInfoPort.h"
#include "runtime/CatalogService.h"
#include "runtime/ManifestHttpFetcher.h"
#include "runtime/ManifestService.h"
#include "runtime/ModelCatalog.h"
#include "runtime/ModelDownloadService.h"
#include "runtime/ModelManager.h"
#include "runtime/ModelRegistry.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QTimer>
#include <gtest/gtest.h>

using namespace varnel;
using namespace varnel::test;
using Response = LoopbackHttpServer::Response;
using RangeMode = LoopbackHttpServer::RangeMode;

namespace {

// Log checks join this prefix to the message text, so a change to either part of the controller's
// line makes them fail.
const QString kMdSetup = QStringLiteral("[setup] [OnboardingController] ");
const QString kMdEntry = QStringLiteral("gigaam-multilingual-compact");
const QString kMdOnnxId = QStringLiteral("gigaam-multilingual-compact-onnx");
const QString kMdVocabId = QStringLiteral("gigaam-multilingual-compact-vocab");
const QString kMdLlmId = QStringLiteral("qwen3-4b-q4km");
// The sizes are small so that a run is short, yet the first file is large enough to be caught half
// way. Sent at 4096 bytes every 5 ms it takes 98 pieces, about half a second.
constexpr qint64 kMdOnnxSize = 400000;
constexpr qint64 kMdVocabSize = 3000;
// Large enough for the language-model scan, which passes over smaller files.
constexpr qint64 kMdLlmSize = ModelManager::kMinListedBytes + 8192;

// The first argument is a position in the server's byte pattern, so the two files start at
// different places and have different contents. The bytes come out the same at each call, which
// lets the signed digest, the served body and the final comparison agree.
QByteArray mdOnnxBytes() { return LoopbackHttpServer::patternBytes(11, kMdOnnxSize); }
QByteArray mdVocabBytes() { return LoopbackHttpServer::patternBytes(23, kMdVocabSize); }

QString mdSha(const QByteArray& bytes) {
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// Hashes the generated language-model file in pieces of 4 MiB (1 << 22 bytes), so the whole file
// is not held in memory. std::min cuts the last piece: for 4 MiB + 8192 bytes the second piece is
// 8192 bytes long. The result fits the served file because both follow the pattern from position
// 0.
QString mdGeneratedSha(qint64 size) {
    QCryptographicHash hash(QCryptographicHash::Sha256);
    for (qint64 at = 0; at < size; at += 1 << 22) hash.addData(LoopbackHttpServer::patternBytes(at, std::min<qint64>(1 << 22, size - at)));
    return QString::fromLatin1(hash.result().toHex());
}

// The url is relative to the document's base_url, which ends in "/files/", so "llm/x" is asked for
// as "/files/llm/x". Size and digest have to describe the bytes that serveFiles puts at that
// address.
Json mdComponent(const char* kind, const char* url, qint64 size, const QString& sha) {
    return Json{{"display_name", "Test file"}, {"kind", kind}, {"url", url}, {"sha256", sha.toStdString()}, {"size_bytes", size}};
}

// State for the whole suite: one running server and the documents signed for its address. Both are
// filled in SetUpTestSuite, before a test uses them.
struct MdShared {
    std::unique_ptr<LoopbackHttpServer> server;
    SignedManifests docs;
};

// The static object lives until the process ends, which is why TearDownTestSuite releases the
// server explicitly instead of leaving it to static destruction.
MdShared& mdShared() {
    static MdShared shared;
    return shared;
}

// Fixed answers for LlmAutoSelector: no graphics card, no video memory, the lowest profile. The
// results then don't depend on the machine that runs the tests.
class MdGpu : public GpuInfoPort {
public:
    QFuture<std::optional<QString>> gpuName() override { return readyFuture(std::optional<QString>()); }
    QFuture<int> vramMb() override { return readyFuture(0); }
    QFuture<DeviceProfile> deviceProfile() override { return readyFuture(DeviceProfile::lowEnd); }
};

class ModelDownloadsTest : public ::testing::Test {
protected:
    // The server has to start first, because its address goes into the documents as base_url and
    // the documents are signed with that address inside. Signing once is enough for the suite,
    // since the tests change what the server answers and not the catalogue.
    static void SetUpTestSuite() {
        MdShared& s = mdShared();
        s.server = std::make_unique<LoopbackHttpServer>();
        const std::string base = s.server->url("/files/").toStdString();
        Json models = {{kMdOnnxId.toStdString(), mdComponent("onnx_model", "gigaam/multilingual_ctc.int8.onnx", kMdOnnxSize, mdSha(mdOnnxBytes()))},
                       {kMdVocabId.toStdString(), mdComponent("onnx_model", "gigaam/multilingual_vocab.txt", kMdVocabSize, mdSha(mdVocabBytes()))},
                       {kMdLlmId.toStdString(), mdComponent("llm_model", "llm/Qwen3-4B-Q4_K_M.gguf", kMdLlmSize, mdGeneratedSha(kMdLlmSize))}};
        // The first bundled whisper row renamed to a file no whisper model is.
        Json renamed = {{"bundled-whisper-base", mdComponent("stt_model", "whisper/ggml-custom.bin", 1000, mdSha("x"))}};
        // Wraps the components in the catalogue's outer fields. The two documents differ in their
        // components alone.
        auto doc = [&base](Json components) {
            return Json{{"schema_version", 2}, {"version", "2026.12.1"}, {"created_at", "2026-12-01T10:00:00Z"},
                        {"base_url", base}, {"components", std::move(components)}};
        };
        // Both documents are signed with the same key, named "key". start() takes its public half
        // into the key ring, without which the signatures could not be checked.
        s.docs = signManifests({"key"}, {{"models", doc(models), "key"}, {"renamed-whisper", doc(renamed), "key"}});
    }
    static void TearDownTestSuite() { mdShared().server.reset(); }

    // start() points the process-wide ModelManager at this test's temporary folders. The reset
    // keeps the next test from inheriting paths to a sandbox that is gone.
    void TearDown() override { ModelManager::reset(); }

    LoopbackHttpServer& server() { return *mdShared().server; }
    QString data() const { return sandbox.path(QStringLiteral("data")); }
    QString bundle() const { return sandbox.path(QStringLiteral("bundle/")); }
    QString onnxPath() const { return data() + QStringLiteral("/models/stt/multilingual_ctc.int8.onnx"); }
    QString vocabPath() const { return data() + QStringLiteral("/models/stt/multilingual_vocab.txt"); }
    QString llmPath() const { return data() + QStringLiteral("/models/llm/Qwen3-4B-Q4_K_M.gguf"); }

    // The registry over the temporary folders with the signed catalogue
    // `variant` as its overlay, the download service, and the controller.
    void start(const QString& variant = QStringLiteral("models")) {
        auto paths = std::make_shared<FixedAppPaths>(data(), bundle(), sandbox.root());
        ModelRegistry::Options options;
        options.baseUrl = QString();  // no built-in addresses: nothing configured
        const QString url = server().url(QStringLiteral("/catalog/") + variant);
        Response catalogue;
        catalogue.body = mdShared().docs.bodies.value(variant);
        // serve() takes a path, so the server's base address is cut off the front of the url: for
        // the default variant "/catalog/models" remains.
        server().serve(url.mid(server().baseUrl().size()).toUtf8(), catalogue);
        const QList<QByteArray> ring{mdShared().docs.publicKeys["key"]};
        // The registry receives a factory for the catalogue service. The address and the key ring
        // are captured by value, so the factory holds its own copies and can run after start() has
        // returned.
        options.catalogService = [url, ring] {
            auto manifests = std::make_shared<ManifestService>(&ManifestHttpFetcher::get, [ring] { return ring; },
                                                               &ManifestService::verifyEd25519, &ManifestService::sha256Hex);
            return std::make_shared<CatalogService>(manifests, [url] { return url; });
        };
        registry = std::make_shared<ModelRegistry>(options);
        // The signed document is put into the cache file before the registry is set up, so that
        // the load finds it there. The log check below confirms that the overlay came from the
        // cache. Without it a test could go on with the built-in rows, which have no addresses
        // here.
        ASSERT_TRUE(CatalogService::writeCache(data() + QStringLiteral("/runtime/catalog.json"), catalogue.body, nullptr));
        registry->init(paths);
        awaitFuture(registry->ensureLoaded(), 20000);
        ASSERT_TRUE(log.has(QStringLiteral("overlay из кэша"))) << log.text().toStdString();
        ModelManager::init(paths);
        ModelDownloadService::Options o;
        o.connectTimeoutMs = 10000;
        o.idleTimeoutMs = 10000;
        // Downloads have to land in the folder the registry and ModelManager look in, the models
        // folder under data(). Otherwise a finished file would still count as missing.
        o.modelsDir = data() + QStringLiteral("/models");
        downloads = std::make_shared<ModelDownloadService>(o);
        controller = make();
    }
    // Builds another controller over the same store, registry, clock and download service. A test
    // can call it again to get one with no selection made on it.
    std::unique_ptr<OnboardingController> make() {
        OnboardingController::Services s;
        s.prefs = store;
        s.models = registry;
        s.clock = clock;
        s.downloads = downloads;
        s.llmSelector = std::make_shared<LlmAutoSelector>(std::make_shared<MdGpu>());
        return std::make_unique<OnboardingController>(std::move(s));
    }
    // The arguments decide how the two speech files are delivered: status, speed, stalling and
    // range handling. Their bodies are replaced here, so a body set by the caller has no effect. A
    // later call replaces the earlier answers for the same paths.
    void serveFiles(Response onnx = ranged(), Response vocab = ranged()) {
        onnx.body = mdOnnxBytes();
        vocab.body = mdVocabBytes();
        server().serve("/files/gigaam/multilingual_ctc.int8.onnx", onnx);
        server().serve("/files/gigaam/multilingual_vocab.txt", vocab);
        Response llm = ranged();
        // The server generates this body from its pattern instead of being handed the bytes. The
        // size has to equal the one given to mdGeneratedSha, or the digest in the catalogue would
        // not fit.
        llm.generatedSize = kMdLlmSize;
        server().serve("/files/llm/Qwen3-4B-Q4_K_M.gguf", llm);
    }
    static Response ranged() {
        Response r;
        r.contentType = "application/octet-stream";
        // Resuming needs a server that answers a range request with just the rest of the file.
        r.range = RangeMode::honoured;
        return r;
    }
    // The requests for model files since `from`, as "<path> <range>".
    QStringList fileRequests(qsizetype from) const {
        QStringList out;
        const auto& all = mdShared().server->requests();
        for (qsizetype i = from; i < all.size(); ++i) {
            if (!all[i].path.startsWith("/files/")) continue;
            // mid(7) drops the seven characters of "/files/". A request without a range header
            // would end in a space, which trimmed() removes, so it compares equal to the bare file
            // name.
            out << QString::fromLatin1(all[i].path.mid(7) + ' ' + all[i].headers.value("range")).trimmed();
        }
        return out;
    }
    // The server is shared and its request list grows from test to test. A test therefore notes
    // the count first and looks at the later requests alone.
    qsizetype requestCount() const { return mdShared().server->requests().size(); }
    // The id has to be in the catalogue, because the lookup is dereferenced without a check. The
    // refresh reads the file states, from which the controller then works out what is missing.
    void selectEntry(const QString& id) {
        controller->selectSttModel(*ModelCatalog::byId(id));
        awaitFuture(controller->refreshModelStates());
    }
    DownloadOutcome downloadStt() { return awaitFuture(controller->downloadSttModel(), 60000); }
    // An id without a recorded state reads as missing, so a check for missing does not prove that
    // the id is known.
    ModelFileState stateOf(const QString& id) const { return controller->modelStates().value(id, ModelFileState::missing); }

    // Members are built in this order and destroyed in reverse. The sandbox comes first because
    // the store's path lies in it, and the controller comes last so that it goes before the
    // services it uses.
    UserDirsSandbox sandbox;
    LogCapture log;
    std::shared_ptr<PreferencesStore> store = std::make_shared<PreferencesStore>(sandbox.path(QStringLiteral("prefs.json")));
    std::shared_ptr<ManualEngineClock> clock = std::make_shared<ManualEngineClock>();
    std::shared_ptr<ModelRegistry> registry;
    std::shared_ptr<ModelDownloadService> downloads;
    std::unique_ptr<OnboardingController> controller;
};

}  // namespace

TEST_F(ModelDownloadsTest, ACancelledTwoFileDownloadKeepsItsPartAndTheNextOneResumesIt) {
    start();
    Response slow = ranged();
    // At 4096 bytes every 5 ms the cancel threshold of 16384 bytes is reached after four pieces,
    // about 20 ms, with most of the 400000 bytes still to come.
    slow.trickleBytes = 4096;
    slow.trickleIntervalMs = 5;
    serveFiles(slow);
    selectEntry(kMdEntry);
    ASSERT_EQ(controller->missingSttFiles().size(), 2);
    EXPECT_EQ(controller->sttDownloadSize(*controller->selectedSttEntry()), kMdOnnxSize + kMdVocabSize);
    // Cancel once file 1 has some bytes (from the loop, as the page does).
    bool asked = false;
    downloads->statusStream().listen([&](const ModelDownloadStatusMap& m) {
        // Statuses can arrive before the file has an entry, hence the contains() test. The flag
        // makes sure that the cancel is asked for once, however many statuses follow.
        if (asked || !m.contains(kMdOnnxId) || m[kMdOnnxId].receivedBytes < 16384) return;
        asked = true;
        QTimer::singleShot(0, [this] { controller->cancelSttDownload(); });
    });
    const qsizetype before = requestCount();
    EXPECT_EQ(downloadStt(), DownloadOutcome::cancelled);
    // The files are fetched one after the other, so a cancel during the first means that the
    // vocabulary is not requested at all.
    EXPECT_EQ(fileRequests(before), QStringList{QStringLiteral("gigaam/multilingual_ctc.int8.onnx")});
    EXPECT_EQ(controller->stepStatus(OnboardingStep::engineModels), StepStatus::pending);
    EXPECT_FALSE(controller->isSttDownloading());
    EXPECT_FALSE(controller->isSttModelReady());
    EXPECT_TRUE(log.hasLine(kMdSetup + QStringLiteral("Отмена докачки STT-модели")));
    EXPECT_TRUE(log.hasLine(kMdSetup + QStringLiteral("Докачка STT-модели gigaam-multilingual-compact: ") + kMdOnnxId +
                            QStringLiteral(", ") + kMdVocabId));
    EXPECT_TRUE(log.hasLine(kMdSetup + QStringLiteral("Докачка STT gigaam-multilingual-compact: cancelled")));
    const qint64 kept = QFileInfo(onnxPath() + QStringLiteral(".part")).size();
    // The part has to lie strictly between nothing and the whole file. An empty part would give no
    // resume to check, and a full one would leave nothing to fetch.
    ASSERT_GT(kept, 0);
    ASSERT_LT(kept, kMdOnnxSize);
    EXPECT_FALSE(QFile::exists(onnxPath()));

    // The same bytes are served again, now at full speed, so the kept part and the rest belong to
    // one file and match the signed digest.
    serveFiles();
    const qsizetype again = requestCount();
    EXPECT_EQ(downloadStt(), DownloadOutcome::success);
    // The open-ended range starts at the first byte that is not on disk: with 20480 bytes kept it
    // reads "bytes=20480-". The vocabulary has no part file, so its request carries no range.
    EXPECT_EQ(fileRequests(again), (QStringList{QStringLiteral("gigaam/multilingual_ctc.int8.onnx bytes=") + QString::number(kept) + u'-',
                                                QStringLiteral("gigaam/multilingual_vocab.txt")}));
    EXPECT_EQ(controller->stepStatus(OnboardingStep::engineModels), StepStatus::completed);
    EXPECT_TRUE(controller->isSttModelReady());
    QFile onnx(onnxPath());
    ASSERT_TRUE(onnx.open(QIODevice::ReadOnly));
    // Comparing the whole content shows that the kept part and the rest were joined with no gap
    // and no overlap.
    EXPECT_EQ(onnx.readAll(), mdOnnxBytes());
    EXPECT_TRUE(log.hasLine(kMdSetup + QStringLiteral("Докачка STT gigaam-multilingual-compact: success")));
}

TEST_F(ModelDownloadsTest, AFailureNothingToFetchAndAFileWithoutAnAddress) {
    start();
    Response broken;
    broken.status = 500;
    broken.body = "boom";
    serveFiles(ranged(), broken);
    selectEntry(kMdEntry);
    EXPECT_EQ(downloadStt(), DownloadOutcome::failed);
    EXPECT_EQ(controller->stepStatus(OnboardingStep::engineModels), StepStatus::failed);
    // The first file was complete before the second failed. It stays valid, so a later attempt has
    // just the vocabulary to fetch.
    EXPECT_EQ(stateOf(kMdOnnxId), ModelFileState::valid);
    EXPECT_NE(stateOf(kMdVocabId), ModelFileState::valid);
    EXPECT_TRUE(log.hasLine(kMdSetup + QStringLiteral("Докачка STT gigaam-multilingual-compact: failed")));

    // The missing file arrives by other means: nothing to fetch, no request,
    // the step status stays as it was.
    ASSERT_TRUE(writeFile(vocabPath(), mdVocabBytes()));
    // The controller judges by the states it read last, so a file put on disk from outside counts
    // only after a refresh.
    awaitFuture(controller->refreshModelStates());
    EXPECT_TRUE(controller->missingSttFiles().isEmpty());
    const qsizetype before = requestCount();
    EXPECT_EQ(downloadStt(), DownloadOutcome::success);
    EXPECT_EQ(requestCount(), before);
    // The quick success with nothing to fetch leaves the step status alone, so the failure from
    // the first attempt still stands here although the model is ready.
    EXPECT_EQ(controller->stepStatus(OnboardingStep::engineModels), StepStatus::failed);
    EXPECT_TRUE(controller->isSttModelReady());

    // A standard whisper file has no address when no server is configured:
    // failed at once, no request, nothing changes.
    selectEntry(QStringLiteral("whisper-small"));
    ASSERT_EQ(controller->missingSttFiles().size(), 1);
    ASSERT_TRUE(controller->missingSttFiles().first().url.isEmpty());
    log.clear();
    QFuture<DownloadOutcome> none = controller->downloadSttModel();
    // The answer is there as soon as the call returns, with no event loop in between, so result()
    // below cannot block.
    EXPECT_TRUE(none.isFinished());
    EXPECT_EQ(none.result(), DownloadOutcome::failed);
    EXPECT_EQ(requestCount(), before);
    EXPECT_EQ(controller->stepStatus(OnboardingStep::engineModels), StepStatus::failed);
    EXPECT_FALSE(controller->isSttDownloading());
    EXPECT_TRUE(log.hasLine(kMdSetup + QStringLiteral("Докачка STT-модели whisper-small: нет адреса загрузки для whisper-small")))
        << log.text().toStdString();

    // Nothing selected: failed.
    auto fresh = make();
    EXPECT_EQ(awaitFuture(fresh->downloadSttModel()), DownloadOutcome::failed);
}

TEST_F(ModelDownloadsTest, OneDownloadOfEachKindAtATimeAndTheLanguageDownloadSelectsItsFile) {
    start();
    Response stalled = ranged();
    // The first file stops at 20000 of its 400000 bytes. The speech download stays open until the
    // test cancels it, which gives the other calls something to run beside.
    stalled.stallAfterBytes = 20000;
    serveFiles(stalled);
    selectEntry(kMdEntry);
    // Another path is selected first, so that the selection seen after the language download must
    // have been made by that download.
    controller->selectLlmModel(QStringLiteral("/elsewhere/Other-Model.gguf"));
    QFuture<DownloadOutcome> speech = controller->downloadSttModel();
    // Waiting for the first bytes makes sure that the download is under way, so its request falls
    // before the count taken below.
    ASSERT_TRUE(pumpUntil([&] { return downloads->statuses().value(kMdOnnxId).receivedBytes > 0; }, 20000));
    EXPECT_TRUE(controller->isSttDownloading());
    EXPECT_EQ(controller->stepStatus(OnboardingStep::engineModels), StepStatus::inProgress);
    // A second speech download fails at once and changes nothing.
    const qsizetype before = requestCount();
    QFuture<DownloadOutcome> second = controller->downloadSttModel();
    ASSERT_TRUE(second.isFinished());
    EXPECT_EQ(second.result(), DownloadOutcome::failed);
    EXPECT_TRUE(controller->isSttDownloading());
    EXPECT_EQ(controller->stepStatus(OnboardingStep::engineModels), StepStatus::inProgress);

    // A language download runs meanwhile and selects its file.
    const ModelFileEntry llm = *registry->byId(kMdLlmId);
    ASSERT_EQ(controller->downloadableLlmModels().size(), 1) << "only the signed catalogue gives an address";
    EXPECT_EQ(awaitFuture(controller->downloadLlmModel(llm), 120000), DownloadOutcome::success);
    // The list covers the time since the second speech call. The language model alone appears in
    // it, so the refused call sent no request.
    EXPECT_EQ(fileRequests(before), QStringList{QStringLiteral("llm/Qwen3-4B-Q4_K_M.gguf")});
    EXPECT_EQ(controller->selectedLlmPath(), llmPath());
    EXPECT_TRUE(log.hasLine(kMdSetup + QStringLiteral("Докачка LLM-модели: ") + kMdLlmId));
    EXPECT_TRUE(log.hasLine(kMdSetup + QStringLiteral("Выбрана LLM модель: ") + llmPath()));
    // The scan lists the new file because kMdLlmSize lies above the smallest size it accepts.
    EXPECT_TRUE(log.hasLine(kMdSetup + QStringLiteral("Найдено 1 LLM моделей")));
    EXPECT_FALSE(controller->isLlmDownloading());
    EXPECT_TRUE(controller->isSttDownloading());
    EXPECT_FALSE(speech.isFinished());

    controller->cancelSttDownload();
    EXPECT_EQ(awaitFuture(speech, 20000), DownloadOutcome::cancelled);
    controller->cancelSttDownload();  // nothing runs: no line
    EXPECT_EQ(log.count(kMdSetup + QStringLiteral("Отмена докачки STT-модели")), 1);

    // Deleting the selected language model clears the selection.
    awaitFuture(controller->deleteLlmModel(llm), 30000);
    EXPECT_FALSE(QFile::exists(llmPath()));
    EXPECT_FALSE(controller->selectedLlmPath());
    // The list has a value and is empty, which means that a scan ran and found nothing. A list
    // without a value would not show that.
    EXPECT_TRUE(controller->localLlmModels() && controller->localLlmModels()->isEmpty());
    EXPECT_TRUE(log.hasLine(kMdSetup + QStringLiteral("Удаление LLM-модели ") + kMdLlmId));
}

TEST_F(ModelDownloadsTest, DeletingTheSelectedSpeechModelClearsTheChoiceAndTheStepWaits) {
    // The controller reads the saved step when it is constructed, so the step is stored before
    // start(). canProceed() then answers for the model step.
    ASSERT_TRUE(awaitFuture(store->setString(QStringLiteral("onboarding_current_step"), QStringLiteral("engineModels"))));
    start();
    serveFiles();
    selectEntry(kMdEntry);
    ASSERT_EQ(downloadStt(), DownloadOutcome::success);
    EXPECT_TRUE(controller->canProceed());
    const ModelCatalogEntry entry = *ModelCatalog::byId(kMdEntry);
    EXPECT_TRUE(controller->isSttModelDeletable(entry));
    awaitFuture(controller->deleteSttModel(entry));
    EXPECT_FALSE(QFile::exists(onnxPath()));
    EXPECT_FALSE(QFile::exists(vocabPath()));
    EXPECT_EQ(stateOf(kMdOnnxId), ModelFileState::missing);
    EXPECT_EQ(stateOf(kMdVocabId), ModelFileState::missing);
    EXPECT_FALSE(controller->selectedSttModelId());
    EXPECT_FALSE(controller->selectedSttEngine());
    EXPECT_FALSE(controller->selectedWhisperModelId());
    EXPECT_FALSE(controller->canProceed());
    EXPECT_FALSE(controller->isSttModelDeletable(entry));
    EXPECT_TRUE(log.hasLine(kMdSetup + QStringLiteral("Удаление STT-модели gigaam-multilingual-compact (2 файлов)")));
    // deleteSttModel does not wait for the preferences to be written, so the test runs the event
    // loop until the key is gone.
    ASSERT_TRUE(pumpUntil([&] { return !store->contains(QStringLiteral("onboarding_selected_stt_model_id")); }));
    EXPECT_FALSE(store->contains(QStringLiteral("onboarding_selected_stt_engine")));
    // Another ready model lets the step be left again.
    selectEntry(kMdEntry);
    // Choosing the entry again is not enough, since its files were deleted. The step opens when
    // the download has brought them back.
    EXPECT_FALSE(controller->canProceed());
    ASSERT_EQ(downloadStt(), DownloadOutcome::success);
    EXPECT_TRUE(controller->canProceed());
}

TEST_F(ModelDownloadsTest, AShippedModelIsNeverDeletedButADownloadedOneIs) {
    start();
    const ModelCatalogEntry shipped = *ModelCatalog::byId(QStringLiteral("realtime-whisper-base"));
    const ModelCatalogEntry downloaded = *ModelCatalog::byId(QStringLiteral("whisper-base"));
    const ModelFileEntry shippedFile = *registry->byId(QStringLiteral("bundled-whisper-base"));
    const ModelFileEntry downloadedFile = *registry->byId(QStringLiteral("whisper-base"));
    ASSERT_TRUE(shippedFile.bundled);
    // Both entries use one file name in two folders, so whether deletion is allowed has to depend
    // on where the file lies and not on its name.
    ASSERT_EQ(shippedFile.fileName, downloadedFile.fileName);
    // bundle() ends in a slash and data() does not, hence the different joins in these two paths.
    const QString inBundle = bundle() + QStringLiteral("models/ggml-base.bin");
    const QString inModels = data() + QStringLiteral("/models/ggml-base.bin");
    ASSERT_TRUE(writeModelFile(inBundle, shippedFile.sizeBytes));

    // Only the asset folder has it: both count as downloaded, neither can be
    // deleted, and a call deletes nothing.
    selectEntry(shipped.id);
    EXPECT_TRUE(controller->isSttModelReady());
    // The entry meant for download finds its file in the asset folder too. It counts as
    // downloaded, but there is no copy of the user's own to delete.
    EXPECT_TRUE(controller->isSttEntryDownloaded(downloaded));
    EXPECT_FALSE(controller->isSttModelDeletable(shipped));
    EXPECT_FALSE(controller->isSttModelDeletable(downloaded));
    log.clear();
    awaitFuture(controller->deleteSttModel(shipped));
    EXPECT_TRUE(log.hasLine(kMdSetup + QStringLiteral("Удаление STT-модели realtime-whisper-base: встроенная модель — пропуск")))
        << log.text().toStdString();
    // No line from the download service shows that the call was turned away in the controller
    // before any deletion began.
    EXPECT_FALSE(log.has(QStringLiteral("[ModelDownloadService]")));
    EXPECT_TRUE(QFile::exists(inBundle));
    EXPECT_EQ(controller->selectedSttModelId(), shipped.id);
    EXPECT_TRUE(controller->isSttModelReady());

    // The user's own download of the same file name: the shipped entry still
    // has nothing to delete (its call leaves the user's file), the downloaded
    // entry's file goes.
    ASSERT_TRUE(writeModelFile(inModels, downloadedFile.sizeBytes));
    EXPECT_FALSE(controller->isSttModelDeletable(shipped));
    EXPECT_TRUE(controller->isSttModelDeletable(downloaded));
    awaitFuture(controller->deleteSttModel(shipped));
    EXPECT_TRUE(QFile::exists(inModels));
    awaitFuture(controller->deleteSttModel(downloaded));
    EXPECT_FALSE(QFile::exists(inModels));
    EXPECT_TRUE(QFile::exists(inBundle));
    EXPECT_TRUE(log.hasLine(kMdSetup + QStringLiteral("Удаление STT-модели whisper-base (1 файлов)")));
    EXPECT_EQ(controller->selectedSttModelId(), shipped.id) << "another entry was deleted";

    // Without the asset folder's copy the downloaded entry's state is missing.
    QFile::remove(inBundle);
    // The user's copy was deleted above and the asset copy just now, so the refresh finds the file
    // in neither folder.
    awaitFuture(controller->refreshModelStates());
    EXPECT_EQ(stateOf(downloadedFile.id), ModelFileState::missing);
}

TEST_F(ModelDownloadsTest, TheFirstValidWhisperModelSkipsAFileNoWhisperModelIs) {
    start(QStringLiteral("renamed-whisper"));
    const ModelFileEntry renamed = *registry->byId(QStringLiteral("bundled-whisper-base"));
    ASSERT_EQ(renamed.fileName, QStringLiteral("ggml-custom.bin"));
    // The file has the 1000 bytes the catalogue states, while the digest there is that of "x". The
    // valid state checked below thus comes without a comparison of digests.
    ASSERT_TRUE(writeFile(data() + QStringLiteral("/models/ggml-custom.bin"), QByteArray(1000, 'w')));
    awaitFuture(controller->refreshModelStates());
    ASSERT_EQ(stateOf(renamed.id), ModelFileState::valid);
    // The row is valid, but its file name leads to no whisper model. The search has to pass over
    // it instead of returning a name the engine does not know.
    EXPECT_EQ(controller->firstValidWhisperModel(), std::nullopt);
    // The next valid whisper row after it is a known model.
    const ModelFileEntry tiny = *registry->byId(QStringLiteral("bundled-whisper-tiny-en"));
    // A file of the size its row states makes this row valid as well, so the search now has a
    // usable model after the renamed one.
    ASSERT_TRUE(writeModelFile(bundle() + QStringLiteral("models/") + tiny.fileName, tiny.sizeBytes));
    awaitFuture(controller->refreshModelStates());
    EXPECT_EQ(controller->firstValidWhisperModel(), QStringLiteral("tiny.en"));
}
