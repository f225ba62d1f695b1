// The local language models: the application folder, an Ollama tree and an
// LM Studio tree on disk (the large files sparse), the GGUF check, the family
// order and the size texts.
#include "support/FixedAppPaths.h"
#include "support/LogCapture.h"
#include "support/TestSupport.h"

#include "core/Async.h"
#include "runtime/LlmModelFile.h"
#include "runtime/ModelManager.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <unistd.h>

using namespace varnel;
using namespace varnel::test;

namespace {

// Runs ModelManager against model folders built in a temporary directory and compares both the
// returned lists and the log lines. The fixture points HOME there and initialises the manager with
// matching paths; each test then lays out application, Ollama or LM Studio files and waits for the
// asynchronous listing. Because the manager keeps static state and reads the environment, folders
// and variables must be set before a listing starts, and the fixture resets the manager
// afterwards. Large models are sparse files, so the size limits can be tested without writing the
// data.
constexpr qint64 kMib100 = 104857600;

// A file of `size` bytes that begins with `head`, the rest a hole.
bool mmtSparse(const QString& path, qint64 size, const QByteArray& head = "GGUF") {
    // Creates the parent folders first, since opening a file for writing does not.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
    // For a size below the length of the head only that many bytes are written, and the expected
    // count shrinks with it: size 2 writes "GG".
    if (f.write(head.left(size)) != qMin<qint64>(head.size(), size)) return false;
    // Growing the file leaves the head in place and the rest reads as zeros, so a file just over
    // 100 MiB takes almost no disk space where holes are supported.
    return f.resize(size);
}

// 64 characters is the length of a SHA-256 digest in hex; one repeated letter makes blobs easy to
// tell apart.
QString mmtHex(char c) { return QString(64, QLatin1Char(c)); }

// The template layer stands before the model layer, so a reader that takes the first layer instead
// of matching the media type picks the wrong digest. The digest is inserted as given, prefix
// included, which lets tests pass malformed ones. The size of 10 matches no blob used here, so a
// size taken from the manifest would show up.
QByteArray mmtManifest(const QString& digest) {
    return QStringLiteral(R"({"schemaVersion":2,"layers":[
        {"mediaType":"application/vnd.ollama.image.template","digest":"sha256:%1"},
        {"mediaType":"application/vnd.ollama.image.model","digest":"%2","size":10}]})")
        .arg(mmtHex('e'), digest)
        .toUtf8();
}

// Gives every test its own home, data folder and captured log. The temporary directory is declared
// first and so destroyed last, after the environment guard and the log capture.
class ModelManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // HOME and OLLAMA_MODELS are settled before init() so that the developer's own model
        // folders under them do not enter the results.
        env.set("HOME", dir.filePath("home"));
        env.unset("OLLAMA_MODELS");
        QDir().mkpath(home());
        ModelManager::init(std::make_shared<FixedAppPaths>(dir.filePath("data"), dir.filePath("bundle/"), home()));
    }
    // The manager's state is static and would otherwise carry this test's deleted folders into the
    // next one.
    void TearDown() override { ModelManager::reset(); }

    QString home() const { return dir.filePath("home"); }
    QString appDir() const { return dir.filePath("data/models/llm"); }
    QString ollama() const { return home() + "/.ollama/models"; }
    // Asks the manager for the manifest folder, so the tests write where the scan reads without
    // repeating the layout.
    QString manifests() const { return ModelManager::ollamaManifestsDir(ollama()); }
    QString lmStudio() const { return home() + "/.lmstudio/models"; }

    // Writes a manifest and, for a positive size, its blob; size 0 leaves a manifest whose blob is
    // missing. A failed ASSERT in here ends only this helper, not the calling test, though the
    // test is still marked as failed.
    void ollamaModel(const QString& model, const QString& tag, const QString& digest, qint64 blobSize) {
        ASSERT_TRUE(writeFile(manifests() + "/" + model + "/" + tag, mmtManifest(digest)));
        if (blobSize > 0) {
            // The blob's file name is the digest with its colon turned into a hyphen. The
            // replacement works on a copy because QString::replace changes the string in place.
            ASSERT_TRUE(mmtSparse(ollama() + "/blobs/" + QString(digest).replace(':', '-'), blobSize));
        }
    }

    QTemporaryDir dir;
    EnvGuard env;
    LogCapture log;
};

TEST_F(ModelManagerTest, TheApplicationFolderListsGgufFilesAbove100MibOnly) {
    struct Case {
        const char* name;
        qint64 size;
        bool listed;
    };
    // The limit is strict: 104857600 bytes is left out and 104857601 is listed. The extension
    // counts as well, whatever the content.
    const Case cases[] = {{"exact-100mib.gguf", kMib100, false},
                          {"one-more.gguf", kMib100 + 1, true},
                          {"small.gguf", 4096, false},
                          {"big-but-not-gguf.bin", kMib100 + 1, false}};
    for (const Case& c : cases) ASSERT_TRUE(mmtSparse(appDir() + "/" + c.name, c.size));
    ASSERT_TRUE(mmtSparse(appDir() + "/nested/deep.gguf", kMib100 + 1)) << "no recursion in the app folder";
    // The signature is not tested in the listing: junk after "GGUF" or none.
    ASSERT_TRUE(mmtSparse(appDir() + "/no-magic.gguf", kMib100 + 2, "JUNK"));

    const QList<LlmModelFile> models = awaitFuture(ModelManager::listAppModels());
    QStringList names;
    for (const LlmModelFile& m : models) names << m.name;
    EXPECT_EQ(names, (QStringList{"no-magic", "one-more"}));
    ASSERT_EQ(models.size(), 2);
    // The name is the file name without its extension, and the source tag is "app".
    EXPECT_EQ(models[1], (LlmModelFile{appDir() + "/one-more.gguf", "one-more", "app", kMib100 + 1}));
    EXPECT_TRUE(log.hasLine("[ModelManager] Сканирование app dir: " + appDir() + " (exists: true)"));
    EXPECT_TRUE(log.hasLine("[ModelManager] App models: 2"));
}

TEST_F(ModelManagerTest, TheGgufCheckReadsTheFirstFourBytes) {
    struct Case {
        const char* file;
        QByteArray bytes;
        bool gguf;
        QString line;  // empty: no line
    };
    const QString d = dir.path();
    const Case cases[] = {
        {"a", QByteArray("GGUF") + QByteArray("<html>junk after the magic"), true, {}},
        {"b", "GGU", false, "[ModelManager] GGUF check: " + d + "/b — файл слишком короткий (3 байт)"},
        {"c", "<!DOCTYPE html>", false, "[ModelManager] GGUF check: " + d + "/c — magic bytes: 60 33 68 79 (не GGUF)"},
        {"d", "", false, "[ModelManager] GGUF check: " + d + "/d — файл слишком короткий (0 байт)"},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(writeFile(d + "/" + c.file, c.bytes));
        // Cleared for each case, so that the accepted file can be shown to log nothing at all.
        log.clear();
        EXPECT_EQ(awaitFuture(ModelManager::isGguf(d + "/" + c.file)), c.gguf) << c.file;
        if (!c.line.isEmpty()) {
            EXPECT_TRUE(log.hasLine(c.line)) << log.text().toStdString();
        } else {
            EXPECT_EQ(log.text(), QString());
        }
    }
    EXPECT_FALSE(awaitFuture(ModelManager::isGguf(d + "/missing")));
    // Matches only the start of the line, because the system's error text follows it.
    EXPECT_TRUE(log.has("[ModelManager] GGUF check: " + d + "/missing — ошибка чтения: ")) << log.text().toStdString();
    ASSERT_TRUE(writeFile(d + "/locked", "GGUF"));
    ASSERT_TRUE(QFile::setPermissions(d + "/locked", QFileDevice::Permissions()));
    // Root can read a file without permission bits, so the check would fail there for no fault of
    // the manager.
    if (::geteuid() != 0) {
        EXPECT_FALSE(awaitFuture(ModelManager::isGguf(d + "/locked"))) << "an unreadable file is never GGUF";
    }
}

TEST_F(ModelManagerTest, FamilyRanksAndSizeTexts) {
    const QStringList names{"Qwen3-4B-Instruct", "qwen3:8b", "qwen2.5:7b", "Meta-Llama-3-8B", "llama2", "deepseek-r1", "mistral"};
    // The position in the list is the expected rank, with lower ranks listed first. The last name
    // belongs to no known family and gets 6.
    for (int i = 0; i < names.size(); ++i) EXPECT_EQ(ModelManager::familyRank(names[i]), i) << names[i].toStdString();
    EXPECT_EQ(ModelManager::familyRank("QWEN3-14B"), 0) << "qwen3 without 4b or 8b";
    EXPECT_EQ(ModelManager::familyRank("llama3.2:3b"), 3);

    // Units step at 1024, and only ГБ has a decimal: 2497280256 / 1073741824 is about 2.33, shown
    // as 2.3. The unit is chosen before rounding, so 1048575 bytes stay in КБ and read 1024.
    // Halves round up: 512 bytes give 1 КБ, 1536 give 2.
    const QList<QPair<qint64, QString>> sizes{{1073741824, "1.0 ГБ"}, {1048575, "1024 КБ"}, {5242880, "5 МБ"},
                                              {0, "0 КБ"},            {512, "1 КБ"},        {1536, "2 КБ"},
                                              {1048576, "1 МБ"},      {2497280256, "2.3 ГБ"}};
    for (const auto& [bytes, text] : sizes) EXPECT_EQ((LlmModelFile{"", "", "app", bytes}.sizeText()), text) << bytes;
}

TEST_F(ModelManagerTest, OllamaDigestsOfTheKnownFormOnly) {
    EXPECT_TRUE(ModelManager::isOllamaDigest("sha256:" + mmtHex('a')));
    // The digest becomes part of a blob path, so the form is exact: lower-case hex, 64 digits, the
    // sha256 prefix. The trailing newline is a case of its own because "$" in a regular expression
    // also matches just before a final newline.
    for (const QString& bad : {QString("sha256:../../x"), "sha256:" + mmtHex('A'), "sha256:" + mmtHex('a') + "\n",
                               "sha256:" + mmtHex('a').left(63), "sha512:" + mmtHex('a'), QString("sha256:")}) {
        EXPECT_FALSE(ModelManager::isOllamaDigest(bad)) << bad.toStdString();
    }
}

TEST_F(ModelManagerTest, AllSourcesListEachModelOnceInSourceThenFamilyOrder) {
    // App folder.
    ASSERT_TRUE(mmtSparse(appDir() + "/mistral-7b.gguf", kMib100 + 1));
    // Created after the mistral file but expected before it, so the result cannot simply follow
    // creation order.
    ASSERT_TRUE(mmtSparse(appDir() + "/Qwen3-4B-Q4_K_M.gguf", kMib100 + 1));
    // Ollama: two models, a broken manifest, a missing blob, a digest that
    // would reach outside "blobs", and a blob that is not GGUF.
    ollamaModel("llama3.1", "8b", "sha256:" + mmtHex('1'), 2048);
    // Blobs of 2048 and 4096 bytes are listed although far below 100 MiB: the size limit does not
    // apply to Ollama models, which are judged by their GGUF signature instead.
    ollamaModel("qwen3", "8b", "sha256:" + mmtHex('2'), 4096);
    ASSERT_TRUE(writeFile(manifests() + "/broken/latest", "{not json"));
    ollamaModel("gone", "latest", "sha256:" + mmtHex('3'), 0);
    ASSERT_TRUE(writeFile(manifests() + "/escape/latest", mmtManifest("sha256:../../x")));
    ASSERT_TRUE(mmtSparse(ollama() + "/x", 4096)) << "what the bad digest would name";
    ASSERT_TRUE(writeFile(manifests() + "/text/latest", mmtManifest("sha256:" + mmtHex('4'))));
    ASSERT_TRUE(writeFile(ollama() + "/blobs/sha256-" + mmtHex('4'), "not a model"));
    // LM Studio: nested publisher folders, a directory link loop and a file link.
    ASSERT_TRUE(mmtSparse(lmStudio() + "/lmstudio-community/DeepSeek-R1/deepseek-r1-q4.gguf", kMib100 + 1));
    ASSERT_TRUE(mmtSparse(lmStudio() + "/bartowski/Llama-2/llama-2-7b.gguf", kMib100 + 1));
    ASSERT_TRUE(mmtSparse(lmStudio() + "/bartowski/Llama-2/tiny.gguf", 1024));
    // A relative link target is resolved from the link's own folder, so this one leads back to
    // "bartowski". Following it without remembering visited folders would never end or would list
    // llama-2-7b again.
    ASSERT_EQ(::symlink("..", QFile::encodeName(lmStudio() + "/bartowski/Llama-2/loop").constData()), 0);
    ASSERT_EQ(::symlink(QFile::encodeName(lmStudio()).constData(),
                        QFile::encodeName(lmStudio() + "/lmstudio-community/back-to-root").constData()), 0);
    // A link to a model file outside the tree counts as the file.
    ASSERT_TRUE(mmtSparse(dir.filePath("elsewhere/model.gguf"), kMib100 + 5));
    // symlink() does not create parent folders.
    ASSERT_TRUE(QDir().mkpath(lmStudio() + "/links"));
    ASSERT_EQ(::symlink(QFile::encodeName(dir.filePath("elsewhere/model.gguf")).constData(),
                        QFile::encodeName(lmStudio() + "/links/linked.gguf").constData()), 0);

    const QList<LlmModelFile> models = awaitFuture(ModelManager::listLlmModels(), 60000);
    QStringList got;
    for (const LlmModelFile& m : models) got << m.name + " (" + m.source + ")";
    // Family rank decides first, across all sources: the ranks here are 0, 1, 3, 4, 5, 6, 6.
    // Source only orders equal ranks, which puts mistral-7b from the application folder before the
    // linked LM Studio file. That file is named after the link, not its target.
    EXPECT_EQ(got, (QStringList{"Qwen3-4B-Q4_K_M (app)", "qwen3:8b (Ollama)", "llama3.1:8b (Ollama)",
                                "llama-2-7b (LM Studio)", "deepseek-r1-q4 (LM Studio)", "mistral-7b (app)",
                                "linked (LM Studio)"}))
        << log.text().toStdString();

    const QString blob1 = ollama() + "/blobs/sha256-" + mmtHex('1');
    EXPECT_TRUE(log.hasLine("[ModelManager] Ollama manifests: " + manifests() + " (exists: true)"));
    EXPECT_TRUE(log.hasLine("[ModelManager]   Ollama llama3.1:8b blob=sha256-" + mmtHex('1') + " isGGUF=true"));
    EXPECT_TRUE(log.hasLine("[ModelManager]   Ollama text:latest blob=sha256-" + mmtHex('4') + " isGGUF=false"));
    EXPECT_TRUE(log.hasLine("[ModelManager]   Ollama blob не найден: " + ollama() + "/blobs/sha256-" + mmtHex('3')));
    EXPECT_TRUE(log.has("[ModelManager] Ошибка парсинга manifest " + manifests() + "/broken/latest: "));
    EXPECT_TRUE(log.hasLine("[ModelManager] Ошибка парсинга manifest " + manifests() +
                            "/escape/latest: недопустимый digest: sha256:../../x"));
    // The malformed digest is refused before any blob is looked up, so not even a signature line
    // appears for it.
    EXPECT_EQ(log.count("Ollama escape:latest"), 0);
    EXPECT_TRUE(log.hasLine("[ModelManager] LM Studio dir: " + lmStudio() + " (exists: true)"));
    EXPECT_TRUE(log.hasLine("[ModelManager] App dir: найдено 2 моделей"));
    EXPECT_TRUE(log.hasLine("[ModelManager] Ollama: найдено 2 моделей"));
    // 2 + 2 + 3 gives the total of 7. Broken manifests, a missing blob and the tiny file are
    // skipped without stopping the scan of the others.
    EXPECT_TRUE(log.hasLine("[ModelManager] LM Studio: найдено 3 моделей"));
    EXPECT_TRUE(log.has("[ModelManager] Итого: 7 моделей за ")) << log.text().toStdString();
    EXPECT_EQ(models.last().sizeBytes, kMib100 + 5);
    // 2 КБ comes from the blob's 2048 bytes on disk, not from the size of 10 in the manifest.
    EXPECT_TRUE(log.hasLine("[ModelManager]   - llama3.1:8b (Ollama) (2 КБ) → " + blob1));
    EXPECT_TRUE(log.hasLine("[ModelManager]   - Qwen3-4B-Q4_K_M (app) (100 МБ) → " + appDir() + "/Qwen3-4B-Q4_K_M.gguf"));
    // The listing lines come in their fixed order: totals, then models.
    const QString all = log.text();
    // indexOf returns -1 for missing text, which would pass as "earlier"; the checks above have
    // already shown that these lines are present.
    EXPECT_LT(all.indexOf("App dir: найдено"), all.indexOf("Ollama manifests:"));
    EXPECT_LT(all.indexOf("LM Studio: найдено"), all.indexOf("Итого:"));
    EXPECT_LT(all.indexOf("Итого:"), all.indexOf("  - Qwen3-4B-Q4_K_M"));
}

TEST_F(ModelManagerTest, OllamaModelsFolderFromTheEnvironmentComesFirstAndCountsOnce) {
    const QString custom = dir.filePath("ollama-elsewhere");
    env.set("OLLAMA_MODELS", custom);
    const QString customManifests = ModelManager::ollamaManifestsDir(custom);
    ASSERT_TRUE(writeFile(customManifests + "/deepseek-r1/7b", mmtManifest("sha256:" + mmtHex('5'))));
    ASSERT_TRUE(mmtSparse(custom + "/blobs/sha256-" + mmtHex('5'), 8192));
    ollamaModel("qwen2.5", "7b", "sha256:" + mmtHex('6'), 8192);

    const QList<ModelManager::ExternalDir> dirs = ModelManager::externalModelDirs();
    // At least two, as a machine may offer further folders after these; fatal because both are
    // indexed next.
    ASSERT_GE(dirs.size(), 2);
    EXPECT_EQ(dirs[0], (ModelManager::ExternalDir{ModelManager::ExternalKind::ollama, custom}));
    EXPECT_EQ(dirs[1], (ModelManager::ExternalDir{ModelManager::ExternalKind::ollama, ollama()}));

    QList<LlmModelFile> models = awaitFuture(ModelManager::listLlmModels(), 60000);
    QStringList names;
    for (const LlmModelFile& m : models) names << m.name;
    // Folder order does not decide the listing: the variable's folder is scanned first, but
    // qwen2.5 ranks before deepseek.
    EXPECT_EQ(names, (QStringList{"qwen2.5:7b", "deepseek-r1:7b"}));

    // The same folder named twice is scanned once.
    env.set("OLLAMA_MODELS", ollama() + "/");
    log.clear();
    models = awaitFuture(ModelManager::listLlmModels(), 60000);
    EXPECT_EQ(models.size(), 1);
    EXPECT_EQ(log.count("Ollama manifests:"), 1) << log.text().toStdString();
    EXPECT_TRUE(log.has("[ModelManager] Итого: 1 моделей за "));
}

TEST_F(ModelManagerTest, LmStudioUsesItsCacheFolderWhenTheOwnOneIsMissing) {
    const QString cache = home() + "/.cache/lm-studio/models";
    ASSERT_TRUE(mmtSparse(cache + "/a/b/model.gguf", kMib100 + 1));
    const QList<LlmModelFile> models = awaitFuture(ModelManager::listLlmModels(), 60000);
    ASSERT_EQ(models.size(), 1);
    EXPECT_EQ(models[0].source, "LM Studio");
    EXPECT_TRUE(log.hasLine("[ModelManager] LM Studio dir: " + cache + " (exists: true)"));
    // One line only: the cache folder takes the place of the missing one and is not scanned in
    // addition to it.
    EXPECT_EQ(log.count("LM Studio dir:"), 1);
}

TEST_F(ModelManagerTest, NoFoldersGiveNoModelsAndTheirExistsLines) {
    const QList<LlmModelFile> models = awaitFuture(ModelManager::listLlmModels(), 60000);
    EXPECT_TRUE(models.isEmpty());
    // The fixture creates the home folder but not the data folder, and a missing application
    // folder is still logged.
    EXPECT_TRUE(log.hasLine("[ModelManager] Сканирование app dir: " + appDir() + " (exists: false)"));
    EXPECT_EQ(log.count("LM Studio dir:"), 0) << "no candidate: no scan and no line";
    EXPECT_TRUE(log.has("[ModelManager] Итого: 0 моделей за "));
}

TEST_F(ModelManagerTest, WithoutInitTheFallbackFolderIsUsedAndEveryLookupWarns) {
    // Undoes the init() of SetUp, so the folder now comes from HOME and the paths object is out of
    // play.
    ModelManager::reset();
    const QString warning = "[ModelManager] WARNING: init() не вызван, используем Linux fallback";
    EXPECT_EQ(ModelManager::llmModelsDir(), home() + "/.local/share/varnel/models/llm");
    EXPECT_EQ(ModelManager::llmModelsDir(), home() + "/.local/share/varnel/models/llm");
    EXPECT_EQ(log.count(warning), 2);
    env.unset("HOME");
    // With no HOME either, the fallback is rooted in /tmp.
    EXPECT_EQ(ModelManager::llmModelsDir(), "/tmp/.local/share/varnel/models/llm");
    // Needed again before the listing below, which finds both the application and the Ollama
    // folder through HOME.
    env.set("HOME", home());

    ASSERT_TRUE(mmtSparse(home() + "/.local/share/varnel/models/llm/fallback.gguf", kMib100 + 1));
    ollamaModel("qwen3", "4b", "sha256:" + mmtHex('7'), 4096);
    log.clear();
    const QList<LlmModelFile> models = awaitFuture(ModelManager::listLlmModels(), 60000);
    ASSERT_EQ(models.size(), 2);
    EXPECT_EQ(models[0].name, "qwen3:4b");
    EXPECT_EQ(models[1].name, "fallback");
    // The whole listing looks the folder up once, so it warns once; the earlier warnings were
    // cleared just before.
    EXPECT_EQ(log.count(warning), 1);
    // Without init() the external folders are fixed candidates that are logged even when missing,
    // unlike the initialised case, where a missing LM Studio folder leaves no line.
    EXPECT_TRUE(log.hasLine("[ModelManager] Ollama manifests: " +
                            ModelManager::ollamaManifestsDir("/usr/share/ollama/.ollama/models") + " (exists: false)"));
    EXPECT_TRUE(log.hasLine("[ModelManager] LM Studio dir: " + home() + "/.cache/lm-studio/models (exists: false)"));

    ModelManager::init(std::make_shared<FixedAppPaths>(dir.filePath("data"), dir.filePath("bundle/"), home()));
    // The log was cleared after SetUp, so this line can only come from the init() just above.
    EXPECT_TRUE(log.hasLine("[ModelManager] init (llmModelsDir=" + appDir() + ")"));
}

}  // namespace
