// The lazy speech-engine attach over the real engine worker (IsolateSttEngine)
// with scripted engines inside, model files in a sandboxed HOME and asset
// folder, and the real tuning reader.
#include "app/SttEngineTrigger.h"
#include "benchmark/TuningConfig.h"

#include "core/AppPaths.h"
#include "core/Async.h"
#include "core/FileLogger.h"
#include "core/settings/PreferencesStore.h"
#include "llm/LlmLoadLock.h"
#include "platform/linux/LinuxNativeLoader.h"
#include "runtime/FfiLoader.h"
#include "runtime/RuntimePathResolver.h"
#include "runtime/ModelRegistry.h"
#include "stt/EngineConfig.h"
#include "stt/IsolateSttEngine.h"
#include "stt/SttEngineFactory.h"
#include "support/FixedAppPaths.h"
#include "support/LogCapture.h"
#include "support/ScriptedSttEngine.h"
#include "support/TestSupport.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>
#include <gtest/gtest.h>

#include <mutex>
#include <unistd.h>

using namespace varnel;
using namespace varnel::test;

namespace {

// The size of a whisper model this build ships; the registry takes a file of
// that size (the copies the tests write are sparse).
qint64 shippedSize(const QString& fileName) {
    // A missing file gives size 0 here and no error, so a test that depends on the shipped file
    // being staged has to check for that itself. The folder name is joined without a separator, so
    // it must already end in a slash.
    return QFileInfo(AppPaths::assetBaseDir() + QStringLiteral("models/") + fileName).size();
}

// The model registry over the sandboxed support folder and an asset folder,
// without service base URL or server catalogue.
std::shared_ptr<ModelRegistry> registryOver(const QString& assetFolder) {
    ModelRegistry::Options options;
    options.baseUrl = QString();
    auto registry = std::make_shared<ModelRegistry>(options);
    // The data folder is asked for at the time of the call, so a registry belongs to the sandbox
    // that is open when it is built.
    registry->init(std::make_shared<FixedAppPaths>(AppPaths::dataDir(), assetFolder));
    return registry;
}

// What the orchestrator was handed.
struct Attached {
    // Holds what came through attachEngine and also the primary of a dual-stream pair, so TearDown
    // can dispose both kinds from one list.
    QList<std::shared_ptr<SttEngine>> engines;
    // Stays empty when a dual-stream pair is attached, because that route does not go through
    // setEngineType.
    QList<SttEngineType> types;
    std::shared_ptr<SttEngine> dualPrimary, dualSecondary;
};

// The configurations the workers were started with.
struct SeenConfigs {
    std::mutex mutex;
    QList<SttWorkerArgs> args;
    // Returns a copy made under the lock, so a test can walk the list or take its last entry while
    // a worker is still adding one.
    QList<SttWorkerArgs> all() {
        std::lock_guard<std::mutex> lock(mutex);
        return args;
    }
};

// Each test fills the sandbox with model and tuning files, starts the trigger through run(), and
// then reads what arrived in attached, seen, script, the console and the debug log. Attaching is
// finished when run() returns, but the engine's init goes on in the background, so anything about
// the worker has to be waited for.
class SttEngineTriggerTest : public ::testing::Test {
protected:
    void SetUp() override {
        QDir().mkpath(assets());
        QDir().mkpath(configs());
    }
    void TearDown() override {
        // Waits for each worker to shut down while the sandbox and the script still exist. An
        // engine already disposed by a test must be taken off the list first, as
        // TypeChoiceAndFallbacks does.
        for (const auto& e : attached->engines) awaitFuture(e->dispose());
        // The secondary recogniser is never put in the engines list, so it needs a dispose of its
        // own.
        if (attached->dualSecondary) awaitFuture(attached->dualSecondary->dispose());
    }
    // The closing slash matters: callers append "models/..." directly, and the same string is
    // handed over as the library folder.
    QString assets() const { return sandbox.path("bundle/assets") + "/"; }
    QString configs() const { return sandbox.path("cwd/configs"); }
    // Asked again on each call and not stored, since TypeChoiceAndFallbacks opens a second sandbox
    // in the middle of a test.
    QString userModels() const { return EngineConfig::modelsDir(); }
    void putUserFile(const QString& relative, const QByteArray& bytes = "x") {
        // A failed ASSERT in a helper leaves only the helper. The test is marked as failed but
        // carries on with its next line.
        ASSERT_TRUE(writeFile(userModels() + "/" + relative, bytes));
    }
    // The file holds the single default byte "x". That is enough for the trigger to attach this
    // engine, because the engine inside the worker is scripted and loads no model.
    void putGigaAm() { putUserFile("stt/v3_e2e_rnnt_encoder.onnx"); }

    // Builds a new factory and registry on each call, but all calls share the fixture's prefs,
    // log, script and records. Several runs in one test therefore add to the same lists.
    SttEngineTrigger::Inputs inputs(const QString& assetFolder = QString()) {
        const QString folder = assetFolder.isEmpty() ? assets() : assetFolder;
        SttEngineTrigger::Inputs in;
        in.prefs = prefs;
        auto loader = std::make_shared<FfiLoader>(std::make_shared<LinuxNativeLoader>(),
                                                  RuntimePathResolver(AppPaths::runtimeDir(), folder));
        SttEngineFactory::Options options;
        options.logger = log;
        options.interfaceLanguage = [] { return QStringLiteral("ru"); };
        in.factory = std::make_shared<SttEngineFactory>(loader, options);
        in.log = log;
        in.models = registryOver(folder);
        in.libraryFolder = folder;
        // The callbacks hold their own shared pointer to the record and not the fixture, so the
        // record lives as long as any callback that may still write to it.
        auto into = attached;
        in.attach.attachEngine = [into](std::shared_ptr<SttEngine> e) { into->engines << e; };
        in.attach.setEngineType = [into](SttEngineType t) { into->types << t; };
        in.attach.attachDualStream = [into](std::shared_ptr<SttEngine> p, std::shared_ptr<IsolateSttEngine> s) {
            into->dualPrimary = p;
            into->dualSecondary = s;
            // The primary is listed with the ordinary engines so that checks on the engines list
            // and TearDown cover it too.
            into->engines << p;
        };
        auto scripted = ScriptedSttEngine::creator(script);
        auto seenBy = seen;
        // Records the worker's arguments before the scripted engine is created. A new entry in
        // seen thus shows that a worker has reached its creation step, not that init has finished;
        // tests that need the latter wait for the "готов" line.
        in.engineCreator = [scripted, seenBy](const SttWorkerArgs& args, FfiLoader& loader) {
            {
                // The lock covers only the append and is released before the scripted creator
                // runs, so a slow creator cannot hold up a test that calls all().
                std::lock_guard<std::mutex> lock(seenBy->mutex);
                seenBy->args << args;
            }
            return scripted(args, loader);
        };
        // This folder lies inside the directory that one test makes its working directory. Tests
        // that want the program's own folders searched clear this field.
        in.configsFolder = configs();
        return in;
    }
    void run(const std::optional<QString>& type, const std::optional<QString>& whisper = std::nullopt,
             SttEngineTrigger::Inputs in = {}) {
        // Empty prefs are the sign that the caller passed no inputs. Inputs built by hand must
        // have prefs set, or they are silently replaced by the defaults.
        if (!in.prefs) in = inputs();
        // This waits for the attach only. AnEngineInitWaitsForAModelLoadAlreadyRunning relies on
        // it: there run() returns while the init is still held back by a lock.
        awaitFuture(SttEngineTrigger::initSttEngine(std::move(in), type, whisper));
    }
    bool waitForLine(const QString& text) {
        // qWaitFor keeps the event loop running while it polls, so work queued on the test's
        // thread can go on. It gives up after 30 seconds and returns false, so the result has to
        // be asserted.
        return QTest::qWaitFor([&] { return console.has(text); }, 30000);
    }
    QString debugLog() {
        // Flushed first, so that lines the logger still holds are in the file when it is read.
        log->flush();
        return readTextFile(log->path());
    }

    // Declared first because the log and the prefs below are opened on paths inside it. Members
    // are destroyed in reverse order, so the folder also outlives them.
    UserDirsSandbox sandbox;
    LogCapture console;
    std::shared_ptr<FileLogger> log = FileLogger::openPath(sandbox.path("debug.log"));
    std::shared_ptr<PreferencesStore> prefs = std::make_shared<PreferencesStore>(sandbox.path("prefs.json"));
    std::shared_ptr<ScriptedSttEngineScript> script = std::make_shared<ScriptedSttEngineScript>();
    std::shared_ptr<Attached> attached = std::make_shared<Attached>();
    std::shared_ptr<SeenConfigs> seen = std::make_shared<SeenConfigs>();
};

TEST_F(SttEngineTriggerTest, TheLazyTriggerAttachesOnceAndKeepsItsFuture) {
    putGigaAm();
    // Counts how often the trigger asks for its inputs, which it gets from the callback below and
    // not as a ready value.
    int gathered = 0;
    auto trigger = SttEngineTrigger::lazyTrigger(
        [&] {
            ++gathered;
            return inputs();
        },
        QStringLiteral("gigaamRnnt"), std::nullopt);
    QFuture<void> first = trigger();
    // Called before the first future is awaited, so the second call may meet an attach that is
    // still under way as well as a finished one.
    QFuture<void> second = trigger();
    awaitFuture(first);
    awaitFuture(second);
    ASSERT_TRUE(waitForLine("[main] STT движок (GigaAM v3 e2e) готов"));
    // Two calls must give one gathering of inputs, one attached engine, one created worker engine
    // and one opening console line.
    EXPECT_EQ(gathered, 1);
    EXPECT_EQ(attached->engines.size(), 1);
    EXPECT_EQ(attached->types, QList<SttEngineType>{SttEngineType::gigaamRnnt});
    EXPECT_EQ(script->journal->count("create"), 1);
    EXPECT_EQ(console.count("[main] Инициализация STT: "), 1);
}

TEST_F(SttEngineTriggerTest, AttachThenBackgroundInitWithEveryLine) {
    putGigaAm();
    run(QStringLiteral("gigaamRnnt"));
    ASSERT_EQ(attached->engines.size(), 1);
    // The cast is made on the raw pointer, so ownership stays with the attached list and TearDown
    // still disposes the engine.
    auto* engine = dynamic_cast<IsolateSttEngine*>(attached->engines.front().get());
    ASSERT_NE(engine, nullptr) << "the engine runs in a worker";
    EXPECT_EQ(engine->engineType(), SttEngineType::gigaamRnnt);
    EXPECT_TRUE(console.hasLine("[main] Инициализация STT: gigaamRnnt"));
    EXPECT_TRUE(console.has("[main] STT движок (GigaAM v3 e2e) присоединён (загрузка в фоне)"));
    // Being attached does not mean being ready. The debug log is read only after this wait,
    // because its "ready" line belongs to the background init.
    ASSERT_TRUE(waitForLine("[main] STT движок (GigaAM v3 e2e) готов"));
    const QString debug = debugLog();
    for (const char* line : {"initSttEngine: type=gigaamRnnt", "STT engine attached (lazy load): GigaAM v3 e2e",
                             "STT engine ready: GigaAM v3 e2e"}) {
        EXPECT_TRUE(debug.contains(line)) << line << "\n" << debug.toStdString();
    }
    EXPECT_TRUE(debug.contains("[main          ]")) << "debug lines carry the tag main";
}

struct TuningRow {
    const char* name;
    QByteArray tunedFile;  // empty: none
    // None removes the stored key, so the mode is missing from the expected map although the
    // console line still shows the default.
    std::optional<QString> uiMode;
    QString line;
    QVariantMap tuning;
    bool warn;
};

TEST_F(SttEngineTriggerTest, TheTuningMapAndItsLine) {
    // The number in each line counts the entries of the map, not the names in the brackets. With
    // no stored mode the map holds only domain_prompt_enabled, so the line says 1 and marks
    // dictation as "(default)"; with quick_insert stored, the mode is in the map too and the line
    // says 2.
    const std::vector<TuningRow> rows = {
        {"no file", {}, std::nullopt,
         "[main] Tuning override для gigaamRnnt: 1 параметров (domain_prompt_enabled=true, whisper_ui_mode=dictation(default))",
         {{"domain_prompt_enabled", true}}, false},
        {"no file, a UI mode", {}, QStringLiteral("quick_insert"),
         "[main] Tuning override для gigaamRnnt: 2 параметров (domain_prompt_enabled=true, whisper_ui_mode=quick_insert)",
         {{"domain_prompt_enabled", true}, {"whisper_ui_mode", "quick_insert"}}, false},
        {"malformed file", "{ not json", std::nullopt,
         "[main] Tuning override для gigaamRnnt: 1 параметров (domain_prompt_enabled=true, whisper_ui_mode=dictation(default))",
         {{"domain_prompt_enabled", true}}, true},
    };
    putGigaAm();
    for (const TuningRow& row : rows) {
        SCOPED_TRACE(row.name);
        console.clear();
        // The rows share one sandbox, so the file of the row before must go or a "no file" row
        // would read it.
        QFile::remove(configs() + "/tuned_gigaamRnnt.json");
        if (!row.tunedFile.isEmpty()) {
            ASSERT_TRUE(writeFile(configs() + "/tuned_gigaamRnnt.json", row.tunedFile));
        }
        if (row.uiMode) prefs->setString("whisper_ui_mode", *row.uiMode);
        else prefs->remove("whisper_ui_mode");
        // Entries pile up over the rows. Waiting for exactly one more than this makes sure that
        // last() is the entry of this row's worker and not of the one before.
        const qsizetype before = seen->all().size();
        run(QStringLiteral("gigaamRnnt"));
        EXPECT_TRUE(console.hasLine(row.line)) << console.text().toStdString();
        // Checks both directions: the malformed file must give the warning, and the rows without a
        // file must not. In both cases the engine starts with the same default map.
        EXPECT_EQ(console.has("[TuningConfig] WARN: ошибка загрузки tuned config"), row.warn);
        ASSERT_TRUE(QTest::qWaitFor([&] { return seen->all().size() == before + 1; }, 30000));
        EXPECT_EQ(seen->all().last().config.tuning, row.tuning);
    }
}

TEST_F(SttEngineTriggerTest, StoredDomainPromptSwitchAndTunedOverridesReachTheEngine) {
    putGigaAm();
    // Without a stored value the switch reaches the engine as true, as the rows of
    // TheTuningMapAndItsLine show, so false can only come from here.
    prefs->setBool("stt.domain_prompt_enabled", false);
    ASSERT_TRUE(writeFile(configs() + "/tuned_gigaamRnnt.json",
                          R"({"engine":"gigaamRnnt","components":{"gigaam":{"beam":4}}})"));
    run(QStringLiteral("gigaamRnnt"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !seen->all().isEmpty(); }, 30000));
    const QVariantMap tuning = seen->all().last().config.tuning;
    EXPECT_EQ(tuning.value("domain_prompt_enabled"), QVariant(false));
    // The text leaves out the count in front of it, so the check does not depend on how many
    // overrides the file adds.
    EXPECT_TRUE(console.has("параметров (domain_prompt_enabled=false")) << console.text().toStdString();
}

// The program's own tuning files: "configs" in its data folder; a file in
// the working directory's "configs", bogus or not, changes nothing.
TEST_F(SttEngineTriggerTest, TuningFilesComeFromTheDataFolderNeverTheWorkingDirectory) {
    putGigaAm();
    const QString cwd = sandbox.path("cwd");
    // The working directory belongs to the whole process, so it is kept here to be put back at the
    // end.
    const QString before = QDir::currentPath();
    // SetUp has already created "cwd" through its "configs" subfolder, so the change of directory
    // has a target.
    ASSERT_TRUE(QDir::setCurrent(cwd));
    ASSERT_TRUE(writeFile(cwd + "/configs/tuned_realtimeWhisper.json", "{ bogus"));
    ASSERT_TRUE(writeFile(cwd + "/configs/tuned_gigaamRnnt.json", R"({"audio_engine":{"beam":7}})"));
    // Reading the bogus file would produce the warning looked for below, so an empty result
    // together with a silent console shows that it was passed over and did not merely fail to
    // parse.
    EXPECT_TRUE(awaitFuture(TuningConfig::loadTunedOverrides(SttEngineType::realtimeWhisper)).isEmpty());
    EXPECT_FALSE(console.has("[TuningConfig] WARN")) << "the working directory's file was never read";
    EXPECT_FALSE(TuningConfig::overridesFolders().contains(cwd + "/configs"));
    SttEngineTrigger::Inputs in = inputs();
    // inputs() names the working directory's "configs" explicitly. It has to be cleared, or the
    // trigger would be sent to the very folder that this test expects it to ignore.
    in.configsFolder.clear();
    run(QStringLiteral("gigaamRnnt"), std::nullopt, in);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !seen->all().isEmpty(); }, 30000));
    // The whole map is compared, so a "beam" of 7 taken from the working directory's file would
    // show up as an extra entry.
    EXPECT_EQ(seen->all().last().config.tuning, (QVariantMap{{"domain_prompt_enabled", true}}));
    // The same file in the data folder is taken.
    ASSERT_TRUE(writeFile(AppPaths::dataDir() + "/configs/tuned_gigaamRnnt.json",
                          R"({"audio_engine":{"beam":7}})"));
    in = inputs();
    // The inputs were built anew above, which set the folder again, so it is cleared a second
    // time.
    in.configsFolder.clear();
    run(QStringLiteral("gigaamRnnt"), std::nullopt, in);
    // The first run left one entry, so the second worker's arguments are there when the count
    // reaches 2.
    ASSERT_TRUE(QTest::qWaitFor([&] { return seen->all().size() == 2; }, 30000));
    // Compared as a double, so it does not matter whether the parsed number is stored as an
    // integer or as a floating-point value.
    EXPECT_EQ(seen->all().last().config.tuning.value("beam").toDouble(), 7.0) << console.text().toStdString();
    ASSERT_TRUE(QDir::setCurrent(before));
}

// Realtime whisper decodes previews only for the pill that shows their text
// (the style, else the older switch); a tuning file's own flag stands, and
// other engines are left as they are.
TEST_F(SttEngineTriggerTest, PreviewsFollowThePillStyle) {
    // The downloaded default: realtime whisper on base.
    ASSERT_TRUE(writeModelFile(userModels() + "/ggml-base.bin", shippedSize("ggml-base.bin")));
    // Needed by the last row, which asks for gigaamRnnt by name. The rows without a type still get
    // realtime whisper, because the valid base model is found first.
    putGigaAm();
    struct Row {
        const char* name;
        const char* type;  // null: the downloaded default
        std::optional<QString> style;
        std::optional<bool> legacy;
        QByteArray tunedFile;  // empty: none
        std::optional<bool> previews;  // the tuning's short_preview_enabled; none: absent (on)
    };
    // The file nests the flag under "whisper" and writes it as 1. The test expects it at the top
    // level of the tuning map, where it reads as true.
    const QByteArray tunedOn = R"({"whisper": {"short_preview_enabled": 1}})";
    const Row rows[] = {
        {"nothing stored: compact", nullptr, std::nullopt, std::nullopt, {}, false},
        {"compact", nullptr, QStringLiteral("compact"), std::nullopt, {}, false},
        {"transcript", nullptr, QStringLiteral("transcript"), std::nullopt, {}, std::nullopt},
        {"the older switch on", nullptr, std::nullopt, true, {}, std::nullopt},
        {"a tuning file's flag stands", nullptr, QStringLiteral("compact"), std::nullopt, tunedOn, true},
        {"another engine", "gigaamRnnt", QStringLiteral("compact"), std::nullopt, {}, std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        QFile::remove(configs() + "/tuned_realtimeWhisper.json");
        if (!row.tunedFile.isEmpty()) {
            ASSERT_TRUE(writeFile(configs() + "/tuned_realtimeWhisper.json", row.tunedFile));
        }
        if (row.style) prefs->setString("overlay_pill_style", *row.style);
        else prefs->remove("overlay_pill_style");
        if (row.legacy) prefs->setBool("overlay_transcript_preview_enabled", *row.legacy);
        else prefs->remove("overlay_transcript_preview_enabled");
        const qsizetype before = seen->all().size();
        // A null type becomes "nothing stored", which makes the trigger look for a downloaded
        // model. That path leads to realtime whisper here.
        run(row.type ? std::optional<QString>(QString::fromLatin1(row.type)) : std::nullopt);
        ASSERT_TRUE(QTest::qWaitFor([&] { return seen->all().size() == before + 1; }, 30000));
        EXPECT_EQ(seen->all().last().type, row.type ? SttEngineType::gigaamRnnt : SttEngineType::realtimeWhisper);
        const QVariantMap tuning = seen->all().last().config.tuning;
        // This asks whether the row expects the flag at all, not whether previews are on. A row
        // holding false comes in here and needs the flag present and false; only a row without a
        // value goes to the other branch, where the flag must be missing.
        if (row.previews) {
            ASSERT_TRUE(tuning.contains("short_preview_enabled"));
            EXPECT_EQ(tuning.value("short_preview_enabled").toBool(), *row.previews);
        } else {
            EXPECT_FALSE(tuning.contains("short_preview_enabled"));
        }
    }
}

TEST_F(SttEngineTriggerTest, TypeChoiceAndFallbacks) {
    struct Row {
        const char* name;
        std::optional<QString> stored;
        // Called once the row's own HOME exists and the asset folder has been emptied, so the
        // paths must be worked out inside the callback and not when the table is built.
        std::function<void()> files;
        std::optional<SttEngineType> attachedType;  // none: nothing attached
        QStringList consoleLines;
        QStringList debugLines;
    };
    // The rows walk down the chain of choices. An unknown name is taken as whisper; a known type
    // without its model gives way to gigaamRnnt; and if that has no files either, no configuration
    // can be built and nothing is attached. The last row goes through the whole chain, starting
    // from whisper because nothing is stored or downloaded.
    const std::vector<Row> rows = {
        {"unknown type → whisper", QStringLiteral("noSuchEngine"),
         [this] { ASSERT_TRUE(writeModelFile(assets() + "models/ggml-small.bin", 48)); },
         SttEngineType::whisper, {"[main] Инициализация STT: whisper"}, {}},
        {"missing model → registry default", QStringLiteral("parakeetTdtV3"), [this] { putGigaAm(); },
         SttEngineType::gigaamRnnt,
         {"[main] Модель для parakeetTdtV3 не найдена → fallback gigaamRnnt",
          "[main] Tuning override для gigaamRnnt: 1 параметров (domain_prompt_enabled=true, whisper_ui_mode=dictation(default))"},
         {"initSttEngine: модель parakeetTdtV3 missing → fallback gigaamRnnt"}},
        {"nothing on disk → no engine", QStringLiteral("parakeetTdtV3"), [] {}, std::nullopt,
         {"[main] Модель для parakeetTdtV3 не найдена → fallback gigaamRnnt", "[main] Не удалось построить конфиг для gigaamRnnt"},
         {}},
        {"no stored type, nothing downloaded, nothing on disk", std::nullopt, [] {}, std::nullopt,
         {"[main] Инициализация STT: whisper", "[main] Модель для whisper не найдена → fallback gigaamRnnt",
          "[main] Не удалось построить конфиг для gigaamRnnt"},
         {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        UserDirsSandbox fresh;  // a HOME of its own per row
        // The asset folder belongs to the outer sandbox and is not renewed with HOME. Left alone,
        // the ggml-small.bin of the first row would still be there for the last one, which expects
        // whisper to have no model.
        QDir(sandbox.path("bundle")).removeRecursively();
        QDir().mkpath(assets());
        console.clear();
        attached->engines.clear();
        attached->types.clear();
        row.files();
        run(row.stored);
        for (const QString& line : row.consoleLines) EXPECT_TRUE(console.hasLine(line)) << line.toStdString() << "\n" << console.text().toStdString();
        // The debug log lies in the outer sandbox and keeps growing from row to row, while the
        // console capture is cleared for each.
        const QString debug = debugLog();
        for (const QString& line : row.debugLines) EXPECT_TRUE(debug.contains(line)) << line.toStdString();
        if (row.attachedType) {
            EXPECT_EQ(attached->types, QList<SttEngineType>{*row.attachedType});
            ASSERT_EQ(attached->engines.size(), 1);
            // Lets the background init finish before the dispose below, so that its messages do
            // not run into the next row's console.
            EXPECT_TRUE(waitForLine(") готов"));
            // Disposed here and not in TearDown, because the row's HOME goes away at the end of
            // this pass.
            awaitFuture(attached->engines.front()->dispose());
        } else {
            EXPECT_TRUE(attached->engines.isEmpty());
            EXPECT_FALSE(console.has("присоединён"));
        }
        // Holds for the last row too: it has no stored type, but nothing is downloaded, so the
        // line announcing a downloaded default must not appear.
        EXPECT_FALSE(console.has("дефолт на скачанную модель"));
        // Takes the disposed engine off the list, so TearDown does not dispose it again.
        attached->engines.clear();
    }
}

TEST_F(SttEngineTriggerTest, NoStoredTypeTakesTheDownloadedDefaultFromTheUsersFolder) {
    // Written at its full shipped size, since a file that is too short would not count as
    // downloaded.
    ASSERT_TRUE(writeModelFile(userModels() + "/ggml-base.bin", shippedSize("ggml-base.bin")));
    run(std::nullopt);
    EXPECT_TRUE(console.hasLine("[main] STT движок не выбран → дефолт на скачанную модель: realtimeWhisper (whisper=base)"))
        << console.text().toStdString();
    EXPECT_EQ(attached->types, QList<SttEngineType>{SttEngineType::realtimeWhisper});
    ASSERT_TRUE(QTest::qWaitFor([&] { return !seen->all().isEmpty(); }, 30000));
    const SttWorkerArgs args = seen->all().last();
    EXPECT_EQ(args.config.modelPath, userModels() + "/ggml-base.bin");
    // The model id travels beside the path, so the worker is told which whisper model was chosen
    // as well as where it lies.
    EXPECT_EQ(args.whisperModelId, std::optional<QString>("base"));
    EXPECT_EQ(args.config.language, std::optional<QString>("ru")) << "the interface language fills an unset language";
}

TEST_F(SttEngineTriggerTest, TheDownloadedDefaultIsTheFirstEntryWhoseFilesAreValid) {
    struct Row {
        const char* name;
        qint64 userBase;    // size of the user's ggml-base.bin; -1: none
        bool partialBase;   // a "ggml-base.bin.part" beside it
        bool bundledTiny;   // the asset folder has ggml-tiny.en.bin
        std::optional<QString> whisper;  // the default's model id; none: no default
    };
    const qint64 base = shippedSize("ggml-base.bin");
    // A missing file would make base 0 and turn the size limits in the table below into nonsense.
    ASSERT_GT(base, 0) << "the build stages ggml-base.bin";
    // (base * 9 + 9) / 10 is nine tenths of the size, rounded up in whole numbers. For a size of
    // 1001 it gives 9018 / 10 = 901, so 901 bytes are accepted and 900, one less, are not. When
    // base is not valid the search goes on to the bundled tiny.en.
    const std::vector<Row> rows = {
        {"base first", base, false, true, QStringLiteral("base")},
        {"a download cut short is not valid", (base * 9 + 9) / 10 - 1, false, true, QStringLiteral("tiny.en")},
        {"at nine tenths of its size it is", (base * 9 + 9) / 10, false, true, QStringLiteral("base")},
        {"a download still running is not valid", -1, true, true, QStringLiteral("tiny.en")},
        {"nothing valid", 2, false, false, std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        QFile::remove(userModels() + "/ggml-base.bin");
        QFile::remove(userModels() + "/ggml-base.bin.part");
        QFile::remove(assets() + "models/ggml-tiny.en.bin");
        // A size of -1 writes no file at all, which is a different case from a file that is
        // present but too short.
        if (row.userBase >= 0) {
            ASSERT_TRUE(writeModelFile(userModels() + "/ggml-base.bin", row.userBase));
        }
        if (row.partialBase) putUserFile("ggml-base.bin.part");
        if (row.bundledTiny) {
            ASSERT_TRUE(writeModelFile(assets() + "models/ggml-tiny.en.bin", shippedSize("ggml-tiny.en.bin")));
        }
        // Calls the search directly, without attaching an engine. The registry is new for each
        // row, so it cannot carry over what it found for the row before.
        const auto found = awaitFuture(SttEngineTrigger::findDownloadedDefaultEngine(registryOver(assets())));
        // Asserted and not just expected, so the fields below are compared only when both sides
        // agree that there is a default.
        ASSERT_EQ(found.has_value(), row.whisper.has_value());
        if (found) {
            EXPECT_EQ(found->engineType, "realtimeWhisper");
            EXPECT_EQ(found->whisperModelId, row.whisper);
        }
    }
}

TEST_F(SttEngineTriggerTest, AModelFolderThatCannotBeSearchedCountsAsCorruptedAndTheRestStands) {
    // The user's runtime models folder cannot be searched (a link that loops
    // fails every look-up with ELOOP, for root too): each whisper entry that
    // looks there first counts as corrupted, the other entries keep their
    // states and a fully downloaded model is still found.
    ASSERT_TRUE(QDir().mkpath(AppPaths::dataDir() + "/runtime"));
    const QString looped = AppPaths::dataDir() + "/runtime/models";
    // The link points at its own path, so following it never ends. Its parent folder must exist by
    // now, but nothing may yet stand at the path itself, or symlink() fails.
    ASSERT_EQ(::symlink(QFile::encodeName(looped).constData(), QFile::encodeName(looped).constData()), 0);
    ASSERT_TRUE(writeModelFile(userModels() + "/stt/v3_e2e_rnnt_encoder.onnx", 885084534));
    for (const char* f : {"v3_e2e_rnnt_decoder.onnx", "v3_e2e_rnnt_joint.onnx"}) {
        // Unlike the one-byte file of putGigaAm(), these have to be large enough for the registry
        // to accept them as complete.
        putUserFile(QStringLiteral("stt/") + f, QByteArray(5000000, 'x'));
    }
    putUserFile("stt/v3_e2e_rnnt_vocab.json", "{}");
    const auto found = awaitFuture(SttEngineTrigger::findDownloadedDefaultEngine(registryOver(assets())));
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->engineType, "gigaamRnnt");
    EXPECT_TRUE(console.has("[ModelRegistry] bundled-whisper-base: ошибка чтения (")) << console.text().toStdString();
    EXPECT_TRUE(console.has("[ModelRegistry] gigaam-rnnt-decoder: valid"));
    // The 4 are the encoder, decoder, joint and vocabulary files written above. The total covers
    // all entries of the registry, so it has to be changed here when an entry is added or removed.
    EXPECT_TRUE(console.has("[ModelRegistry] Статус моделей: 4/26 скачано")) << console.text().toStdString();
}

TEST_F(SttEngineTriggerTest, AStoredWhisperModelWinsOverTheDefaultsOwn) {
    ASSERT_TRUE(writeModelFile(userModels() + "/ggml-base.bin", shippedSize("ggml-base.bin")));
    ASSERT_TRUE(writeModelFile(userModels() + "/ggml-tiny.en.bin", shippedSize("ggml-tiny.en.bin")));
    // Only the model is given, not the engine type. The type still comes from the downloaded
    // default, so the console line names base while the worker is given the path of tiny.en.
    run(std::nullopt, QStringLiteral("tiny.en"));
    EXPECT_TRUE(console.has("дефолт на скачанную модель: realtimeWhisper (whisper=base)"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !seen->all().isEmpty(); }, 30000));
    EXPECT_EQ(seen->all().last().config.modelPath, userModels() + "/ggml-tiny.en.bin");
}

TEST_F(SttEngineTriggerTest, AFreshHomeAttachesTheBundledDefaultAndLeavesItAlone) {
    // The build's own asset folder with the model setup installed.
    const QString bundled = AppPaths::assetBaseDir();
    const QString model = bundled + "models/ggml-base-q8_0.bin";
    ASSERT_TRUE(QFileInfo(model).isFile()) << model.toStdString() << " (staged by the build)";
    // Any model already in the user's folder could be picked instead of the bundled one, so the
    // test starts only when the folder does not exist.
    ASSERT_FALSE(QFileInfo::exists(userModels())) << "a fresh HOME";
    const QFileInfo before(model);
    run(std::nullopt, std::nullopt, inputs(bundled));
    EXPECT_TRUE(console.has("дефолт на скачанную модель: realtimeWhisper (whisper=base-q8_0)")) << console.text().toStdString();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !seen->all().isEmpty(); }, 30000));
    // Both sides are resolved to canonical paths, so a link or a different spelling of the same
    // folder does not make them differ.
    EXPECT_EQ(QFileInfo(seen->all().last().config.modelPath).canonicalFilePath(), QFileInfo(model).canonicalFilePath());
    ASSERT_TRUE(waitForLine("[main] STT движок (Realtime Whisper) готов")) << console.text().toStdString();
    const QFileInfo after(model);
    EXPECT_EQ(after.size(), before.size());
    EXPECT_EQ(after.lastModified(), before.lastModified());
    EXPECT_FALSE(QFileInfo::exists(userModels() + "/ggml-base-q8_0.bin")) << "nothing is copied into the user's folder";
}

TEST_F(SttEngineTriggerTest, DualStreamWithoutWhisperBindingsAttachesThePrimaryAloneAsTheTransducer) {
    putGigaAm();
    run(QStringLiteral("dualStream"));
    EXPECT_TRUE(console.hasLine("[main] Whisper биндинги недоступны для dual-stream, fallback на RNNT")) << console.text().toStdString();
    // The mode given to the orchestrator differs from the type of the engine itself: the engine
    // was built for dualStream before the missing bindings were noticed, and only the announced
    // mode falls back.
    EXPECT_EQ(attached->types, QList<SttEngineType>{SttEngineType::gigaamRnnt});
    ASSERT_EQ(attached->engines.size(), 1);
    EXPECT_EQ(attached->engines.front()->engineType(), SttEngineType::dualStream) << "created for dualStream";
    EXPECT_EQ(attached->dualSecondary, nullptr);
    EXPECT_FALSE(console.has("присоединён (загрузка в фоне)"));
    EXPECT_TRUE(waitForLine(") готов"));
}

TEST_F(SttEngineTriggerTest, DualStreamWithTheStagedWhisperLibraryAttachesBothRecognisers) {
    putGigaAm();
    // The build's asset folder holds libheron and the converted models.
    run(QStringLiteral("dualStream"), QStringLiteral("base"), inputs(AppPaths::assetBaseDir()));
    ASSERT_NE(attached->dualSecondary, nullptr) << console.text().toStdString();
    EXPECT_EQ(attached->dualSecondary->engineType(), SttEngineType::realtimeWhisper);
    EXPECT_EQ(attached->dualPrimary->engineType(), SttEngineType::dualStream);
    EXPECT_TRUE(attached->types.isEmpty()) << "the pair sets the mode itself";
    EXPECT_TRUE(console.hasLine(
        "[main] Dual-stream присоединён (ленивая загрузка): primary=Dual Stream (RNNT + Whisper), secondary=Realtime Whisper"))
        << console.text().toStdString();
    ASSERT_TRUE(waitForLine("[main] Dual-stream STT готов: ")) << console.text().toStdString();
    // One init for each recogniser. The line awaited above is written for the pair, so both have
    // been counted by now.
    EXPECT_EQ(script->journal->count("init"), 2);
    const QList<SttWorkerArgs> args = seen->all();
    ASSERT_EQ(args.size(), 2);
    for (const SttWorkerArgs& a : args) {
        // The order in which the two workers start is not fixed, so the secondary is picked by its
        // type and not by its position.
        if (a.type != SttEngineType::realtimeWhisper) continue;
        EXPECT_TRUE(a.config.modelPath.endsWith("/ggml-base.bin")) << a.config.modelPath.toStdString();
        EXPECT_FALSE(a.config.tuning.contains("domain_prompt_enabled")) << "the secondary takes only its file's overrides";
    }
}

TEST_F(SttEngineTriggerTest, AnInitFailureKeepsTheEngineAttached) {
    putGigaAm();
    // Set before run(), because the worker may reach its init at any time after that.
    script->actions["init"] = ScriptedSttEngine::throwing("model refused");
    run(QStringLiteral("gigaamRnnt"));
    ASSERT_TRUE(waitForLine("[main] Ошибка инициализации STT: ")) << console.text().toStdString();
    EXPECT_TRUE(console.has("model refused"));
    EXPECT_FALSE(console.has(") готов"));
    EXPECT_EQ(attached->engines.size(), 1);
    // Polled, because the console line seen above does not promise that the debug log has its own
    // line yet.
    EXPECT_TRUE(QTest::qWaitFor([&] { return debugLog().contains("STT init error: "); }, 10000));
}

TEST_F(SttEngineTriggerTest, AnAttachErrorIsReportedAndTheTriggerCompletes) {
    putGigaAm();
    auto in = inputs();
    // Only this callback is replaced, so the error arises in the hand-over itself and nothing is
    // added to the attached list.
    in.attach.attachEngine = [](std::shared_ptr<SttEngine>) { throw StateError("no stream controller"); };
    run(QStringLiteral("gigaamRnnt"), std::nullopt, std::move(in));
    EXPECT_TRUE(console.hasLine("[main] Ошибка присоединения STT: no stream controller")) << console.text().toStdString();
    EXPECT_TRUE(debugLog().contains("STT attach error: no stream controller"));
}

TEST_F(SttEngineTriggerTest, AnEngineInitWaitsForAModelLoadAlreadyRunning) {
    putGigaAm();
    // Started but not finished, the promise stands for a model load that lasts exactly as long as
    // the test wants.
    auto load = std::make_shared<QPromise<void>>();
    load->start();
    // The lock stays taken until the returned future finishes, so the engine init started below
    // has to queue behind it.
    QFuture<void> model = LlmLoadLock::synchronized<void>([load] { return load->future(); });
    run(QStringLiteral("gigaamRnnt"));
    EXPECT_TRUE(console.has("присоединён (загрузка в фоне)"));
    // Gives a worker that ignored the lock time to show itself; without the pause, a count of 0
    // would prove little.
    QTest::qWait(300);
    EXPECT_EQ(script->journal->count("create"), 0) << "the worker starts only after the running load";
    // Ends the load and so frees the lock; the waiting init then runs, exactly once.
    load->finish();
    awaitFuture(model);
    ASSERT_TRUE(waitForLine(") готов"));
    EXPECT_EQ(script->journal->count("init"), 1);
}

}  // namespace
