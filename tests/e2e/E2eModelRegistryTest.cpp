// End-to-end cases of the model registry at start-up: the real program finds
// the bundled whisper models, lets a model in the user's folder win, honours a
// stored whisper model, and lays a signed catalogue from a loopback service
// over its own, keeping it for an offline start.
#include "E2eCase.h"
#include "ManifestSigning.h"
#include "support/LoopbackHttpServer.h"

#include <QDir>
#include <QFile>

using namespace varnel;
using namespace varnel::e2e;

namespace {

using ModelRegistryAtStart = E2eCase;

// The ASSERT returns from this helper alone, so a caller goes on after a failed write, though the
// test is marked failed. Entries in `more` go after the three usual ones.
void writeUsualPreferences(E2eSession& session, const QStringList& more = {}) {
    QString error;
    ASSERT_TRUE(session.writePreferences(QStringList{"onboarding_completed=bool:true", "hotkey.activation_mode=string:push_to_talk",
                                                     "update_check_enabled=bool:false"}
                                             << more,
                                         &error))
        << error.toStdString();
}

// A file that cannot be opened gives the same empty array as an empty file, so callers must check
// the content and not rely on an error.
QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

}  // namespace

TEST_F(ModelRegistryAtStart, AFreshHomeAttachesTheBundledBaseModel) {
    writeUsualPreferences(*session);
    session->startProgram();
    ASSERT_TRUE(session->waitForEngineReady()) << session->console().toStdString();
    EXPECT_GE(session->findLine("[ModelRegistry] bundled-whisper-base-q8_0: OK (*/assets/models)"), 0) << session->console().toStdString();
    EXPECT_GE(session->findLine("[main] STT движок не выбран → дефолт на скачанную модель: realtimeWhisper (whisper=base-q8_0)"), 0);
    // The models not picked as the default must be reported as present too.
    for (const char* id : {"bundled-whisper-base", "bundled-whisper-tiny-en", "bundled-whisper-tiny-en-q8_0"}) {
        EXPECT_GE(session->findLine(QStringLiteral("[ModelRegistry] ") + id + ": OK (*/assets/models)"), 0) << id;
    }
    EXPECT_GE(session->findLine("[ModelRegistry] Статус моделей: */26 скачано"), 0);
    // This case sets no service address and starts from a home without a kept catalogue, so the
    // registry has just its built-in records to go by.
    EXPECT_GE(session->findLine("[ModelRegistry] ensureLoaded: нет server/cache → seed-only"), 0);
    EXPECT_EQ(session->terminateProgram(), 0);
}

TEST_F(ModelRegistryAtStart, AStoredTinyEnAttachesTheBundledTinyEn) {
    // Both tiny-en variants are bundled; the stored value must lead to the plain
    // `ggml-tiny.en.bin`, not to the q8_0 one.
    writeUsualPreferences(*session, {"whisper_model=string:tiny.en"});
    session->startProgram();
    ASSERT_TRUE(session->waitForEngineReady()) << session->console().toStdString();
    EXPECT_GE(session->findLine("[stt-factory] RealtimeWhisper модель: ggml-tiny.en.bin"), 0) << session->console().toStdString();
    EXPECT_EQ(session->terminateProgram(), 0);
}

TEST_F(ModelRegistryAtStart, ABaseModelInTheUsersFolderWins) {
    const QString models = session->dataDir() + "/models";
    ASSERT_TRUE(QDir().mkpath(models));
    // QFile::link creates no folders, hence the mkpath before it. The link leads to the very file
    // that is bundled, so the content cannot show which copy won: the folder in the log line does.
    ASSERT_TRUE(QFile::link(test::buildPath("assets/models/ggml-base-q8_0.bin"), models + "/ggml-base-q8_0.bin"));
    writeUsualPreferences(*session);
    session->startProgram();
    ASSERT_TRUE(session->waitForEngineReady()) << session->console().toStdString();
    EXPECT_GE(session->findLine("[ModelRegistry] bundled-whisper-base-q8_0: OK (" + models + ")"), 0) << session->console().toStdString();
    EXPECT_GE(session->findLine("[main] STT движок не выбран → дефолт на скачанную модель: realtimeWhisper (whisper=base-q8_0)"), 0);
    EXPECT_EQ(session->terminateProgram(), 0);
}

TEST_F(ModelRegistryAtStart, TheSignedServiceCatalogueIsLaidOverAndKeptForAnOfflineStart) {
    // The catalogue describes a single component, yet 45 records are expected below: the overlay
    // must add to or replace within the program's own records, not stand in for the whole list.
    const Json doc = {{"schema_version", 2},
                      {"version", "2026.12.9"},
                      {"created_at", "2026-12-01T10:00:00Z"},
                      {"base_url", "http://127.0.0.1:9/files/"},
                      {"components",
                       {{"gigaam-rnnt-encoder",
                         {{"display_name", "GigaAM v3 encoder"},
                          {"kind", "onnx_model"},
                          {"url", "gigaam/v3_e2e_rnnt_encoder.onnx"},
                          {"sha256", "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08"},
                          {"size_bytes", 885084534}}}}}};
    const test::SignedManifests signed_ = test::signManifests({"service"}, {{"catalog", doc, "service"}});
    const QByteArray body = signed_.bodies["catalog"];
    // Held by pointer so that the case can take the service down between the two starts.
    auto server = std::make_unique<test::LoopbackHttpServer>();
    test::LoopbackHttpServer::Response answer;
    answer.body = body;
    server->serve("/catalog/linux/models.json", answer);
    // Both variables must be in place before the program starts: the address leads it to the
    // loopback service, and the key is the public half for the "service" signer used above.
    session->setProgramVariable("VARNEL_SERVICE_BASE_URL", server->baseUrl());
    session->setProgramVariable("STT_MANIFEST_PUBKEY_OVERRIDE", QString::fromLatin1(signed_.publicKeysBase64["service"]));
    writeUsualPreferences(*session);

    session->startProgram();
    ASSERT_GE(session->waitForLine("[ModelRegistry] ensureLoaded: overlay активен (45 записей, server v2026.12.9)", 0, 60000), 0)
        << session->console().toStdString();
    // Read with no wait of its own, so the kept file must be complete once the overlay line is
    // out. The comparison is byte for byte: the same JSON written out anew would fail.
    EXPECT_EQ(readAll(session->dataDir() + "/runtime/catalog.json"), body);
    ASSERT_TRUE(session->waitForEngineReady()) << session->console().toStdString();
    EXPECT_EQ(session->terminateProgram(), 0);

    // The address variable is left as it was, so the second start still has a service configured
    // but nothing answers there. The home is the same, with the catalogue kept by the first start.
    server.reset();
    session->startProgram();
    // Searching from position 0 cannot match the first start by mistake, because that one logs a
    // different wording for the overlay.
    EXPECT_GE(session->waitForLine("[ModelRegistry] ensureLoaded: overlay из кэша (45 записей, server v2026.12.9) — "
                                   "сетевое обновление в фоне",
                                   0, 60000),
              0)
        << session->console().toStdString();
    ASSERT_TRUE(session->waitForEngineReady()) << session->console().toStdString();
    EXPECT_EQ(session->terminateProgram(), 0);
}

namespace {

using LlmModelDiscoveryAtStart = E2eCase;

// "GGUF" followed by a hole up to `size` bytes.
bool writeSparseGguf(const QString& path, qint64 size) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    // resize sets the total length, the four written bytes included, so `size` is exactly the
    // file's size; below 4 it would cut the marker. A failure at any step, a missing folder among
    // them, gives false.
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write("GGUF") == 4 && f.resize(size);
}

}  // namespace

TEST_F(LlmModelDiscoveryAtStart, AModelAbove100MibInTheOwnFolderIsStoredEncryptedAndSwitchedOn) {
    struct Case {
        qint64 size;
        bool found;
    };
    // The limit is exclusive: 100 * 1024 * 1024 = 104857600 bytes is still passed over, and one
    // byte more is found.
    for (const Case c : {Case{104857601, true}, Case{104857600, false}}) {
        SCOPED_TRACE(c.size);
        // Each size gets a session under its own name in place of the fixture's, so the model and
        // preferences of the first case cannot affect the second.
        session = std::make_unique<E2eSession>(QStringLiteral("LlmModelDiscoveryAtStart.") + QString::number(c.size));
        const QString model = session->dataDir() + "/models/llm/Qwen3-4B-Q4_K_M.gguf";
        ASSERT_TRUE(writeSparseGguf(model, c.size));
        writeUsualPreferences(*session);
        session->startProgram();
        // The small file also has a line to wait for, with the count 0, so the scan is known to be
        // over before anything is checked for absence.
        ASSERT_GE(session->waitForLine(QStringLiteral("[ModelManager] App models: ") + (c.found ? "1" : "0"), 0, 120000), 0)
            << session->console().toStdString();
        ASSERT_GE(session->waitForLine("[main] первый кадр приложения: ", 0, 120000), 0) << session->console().toStdString();
        EXPECT_GE(session->findLine("[ModelManager] init (llmModelsDir=" + session->dataDir() + "/models/llm)"), 0);
        // One comparison serves both sizes: the line must be there for the larger file and missing
        // for the smaller.
        EXPECT_EQ(session->findLine("[main] LLM модель авто-обнаружена: modelPath=set (enabled=true)") >= 0, c.found)
            << session->console().toStdString();
        // The preferences are read after the exit, so that they are in their final state.
        EXPECT_EQ(session->terminateProgram(), 0);
        const QByteArray prefs = readAll(session->home() + "/.config/varnel/preferences.json");
        // Without this check an unreadable file would pass the "not contained" checks below.
        ASSERT_FALSE(prefs.isEmpty());
        EXPECT_EQ(prefs.contains("llm_model_path_encrypted"), c.found) << prefs.toStdString();
        EXPECT_FALSE(prefs.contains("Qwen3-4B-Q4_K_M")) << "the path and name are never stored in the clear";
        // The whole path is searched for, since the folder alone is rightly printed by the init
        // line above.
        EXPECT_FALSE(session->console().contains(model)) << "nor printed";
        // Done inside the loop, as the next round replaces this session. HasFailure covers the
        // whole test so far, so a failure with the first size keeps the second's artifacts too.
        if (HasFailure()) session->keepArtifacts();
    }
}
