// The model registry's folders and file states over real files in a
// temporary support folder and bundle.
#include "support/FixedAppPaths.h"
#include "support/LogCapture.h"
#include "support/TestSupport.h"

#include "core/Async.h"
#include "core/Errors.h"
#include "runtime/ModelRegistry.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <unistd.h>

using namespace varnel;
using namespace varnel::test;

namespace {

// Gives each test a registry that has been through init() with a data folder and a bundle folder,
// both inside one temporary directory. Tests put files there, ask the registry for their state,
// and read the log for the reason. No catalogue is loaded, so the entries are the seed's.
class ModelRegistryTest : public ::testing::Test {
protected:
    void SetUp() override {
        ModelRegistry::Options options;
        options.baseUrl = QString();
        registry = std::make_shared<ModelRegistry>(options);
        // The bundle path is handed over with a trailing slash while the tests expect folders such
        // as bundle() + "/models", so the registry has to join them without doubling the slash.
        registry->init(std::make_shared<FixedAppPaths>(appData(), bundle() + "/"));
    }
    QString appData() const { return dir.filePath("data"); }
    QString bundle() const { return dir.filePath("bundle"); }
    // Dereferences the look-up directly, so the id must be one the seed list has.
    ModelFileEntry entry(const char* id) const { return *registry->byId(QString::fromLatin1(id)); }
    // A bare entry for fileState(), which is given the path separately. A size of 0 means the
    // expected size is unknown.
    static ModelFileEntry sized(qint64 size, bool convert = false) {
        ModelFileEntry e;
        e.id = "x";
        e.fileName = "x.bin";
        e.sizeBytes = size;
        e.convertVocabTxtToJson = convert;
        return e;
    }

    QTemporaryDir dir;
    // Stands in for the user's folders: a registry without init() is expected to place its models
    // below this root.
    UserDirsSandbox sandbox;
    LogCapture log;
    std::shared_ptr<ModelRegistry> registry;
};

}  // namespace

// The search order is runtime/models, then models, then the bundle. modelsDir() is only the middle
// one of these.
TEST_F(ModelRegistryTest, FoldersWithPathsAndWithout) {
    EXPECT_EQ(registry->modelsDir(), appData() + "/models");
    EXPECT_EQ(registry->searchFolders(),
              (QStringList{appData() + "/runtime/models", appData() + "/models", bundle() + "/models"}));
    EXPECT_EQ(registry->catalogCacheFile(), appData() + "/runtime/catalog.json");
    EXPECT_EQ(ModelRegistry::filePath(entry("canary-180m-flash-vocab"), "/m"), "/m/canary-180m-flash/tokens.txt");
    // The root ends in a slash and the entry has no folder, yet the result holds a single slash
    // and no empty part.
    EXPECT_EQ(ModelRegistry::filePath(entry("whisper-small"), "/m/"), "/m/ggml-small.bin") << "an empty folder is skipped";

    // A registry that never saw init() falls back to a folder under the user's home, with a
    // warning, and then searches that folder alone. It has no cache file path, so an empty string
    // comes back.
    ModelRegistry bare;
    log.clear();
    EXPECT_EQ(bare.modelsDir(), sandbox.root() + "/.local/share/varnel/models");
    EXPECT_TRUE(log.hasLine("[ModelRegistry] WARNING: init() не вызван, используем Linux fallback")) << log.text().toStdString();
    EXPECT_EQ(bare.searchFolders(), QStringList{bare.modelsDir()});
    EXPECT_EQ(bare.catalogCacheFile(), "");
    EnvGuard env;
    // Without HOME the fallback moves below /tmp rather than producing a path that starts at the
    // root.
    env.unset("HOME");
    EXPECT_EQ(bare.modelsDir(), "/tmp/.local/share/varnel/models");
}

// A file counts as valid from 90 percent of its expected size and has no upper limit: of 1000
// bytes, 899 is corrupted, while 900 and 5000 are valid. An empty file is corrupted even when the
// size is unknown. A converted vocabulary is not held to the listed size, and a .part file counts
// only when no finished file exists.
TEST_F(ModelRegistryTest, FileStateBySizeAndPartFile) {
    struct Case {
        const char* name;
        qint64 expected;
        bool convert;
        qint64 onDisk;  // -1: no file
        bool part;
        ModelFileState state;
    };
    const QList<Case> cases = {
        {"899 of 1000 bytes", 1000, false, 899, false, ModelFileState::corrupted},
        {"900 of 1000 bytes", 1000, false, 900, false, ModelFileState::valid},
        {"more than expected", 1000, false, 5000, false, ModelFileState::valid},
        {"empty file", 1000, false, 0, false, ModelFileState::corrupted},
        {"empty file, size unknown", 0, false, 0, false, ModelFileState::corrupted},
        {"converted vocabulary of 10 bytes", 1000, true, 10, false, ModelFileState::valid},
        {"size unknown", 0, false, 3, false, ModelFileState::valid},
        {"nothing there", 1000, false, -1, false, ModelFileState::missing},
        {"only the .part file", 1000, false, -1, true, ModelFileState::partial},
        {"a finished file wins over its .part", 1000, false, 1000, true, ModelFileState::valid},
    };
    const QString path = dir.filePath("states/x.bin");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // All cases share one path, so both files are removed first. Otherwise the finished file
        // of an earlier case would hide the missing and partial states.
        QFile::remove(path);
        QFile::remove(path + ".part");
        // Zero is a real case that writes an empty file; only -1 leaves the file out.
        if (c.onDisk >= 0) {
            ASSERT_TRUE(writeFile(path, QByteArray(c.onDisk, 'x')));
        }
        if (c.part) {
            ASSERT_TRUE(writeFile(path + ".part", "p"));
        }
        EXPECT_EQ(awaitFuture(ModelRegistry::fileState(sized(c.expected, c.convert), path)), c.state);
    }
}

// A failed look-up must raise an error instead of being reported as missing, so that a caller can
// tell "cannot look" from "not there".
TEST_F(ModelRegistryTest, FileStateRaisesOnAFileSystemError) {
    // A folder link that loops makes every look-up through it fail (ELOOP),
    // whoever runs the test.
    const QString looped = dir.filePath("loop");
    // The link points at its own path, so nothing may exist there yet.
    ASSERT_EQ(::symlink(QFile::encodeName(looped).constData(), QFile::encodeName(looped).constData()), 0);
    try {
        awaitFuture(ModelRegistry::fileState(sized(10), looped + "/x.bin"));
        FAIL() << "no error";
    } catch (const VarnelError& e) {
        EXPECT_TRUE(e.message().contains(looped + "/x.bin")) << e.message().toStdString();
    }
}

// A valid copy in any search folder wins, the earlier folder first. Only when there is none does
// the home folder decide: a broken copy there is corrupted and a .part file is partial. A broken
// copy in runtime/models or in the bundle counts as missing.
TEST_F(ModelRegistryTest, WhisperFilesAreLookedForInTheSearchFoldersInOrder) {
    const ModelFileEntry small = entry("whisper-small");
    // The size comes from the entry, so the valid cases follow the seed list if its figure
    // changes.
    const qint64 full = small.sizeBytes;
    struct Case {
        const char* name;
        qint64 runtime, home, bundled;  // file sizes; -1: none
        bool homePart;
        ModelFileState state;
        QString line;  // a line the check prints; empty: none expected
    };
    const QList<Case> cases = {
        {"valid in runtime/models beats a broken home copy", full, 10, -1, false, ModelFileState::valid,
         "[setup] [ModelRegistry] whisper-small: OK (" + appData() + "/runtime/models)"},
        {"valid in the bundle", -1, -1, full, false, ModelFileState::valid,
         "[setup] [ModelRegistry] whisper-small: OK (" + bundle() + "/models)"},
        {"broken only in the bundle is missing", -1, -1, 10, false, ModelFileState::missing, ""},
        {"broken in runtime/models only is missing", 10, -1, -1, false, ModelFileState::missing, ""},
        {"a broken home copy is corrupted", -1, 10, full, false, ModelFileState::valid, ""},
        {"a broken home copy without a valid one", -1, 10, -1, false, ModelFileState::corrupted,
         "[setup] [ModelRegistry] whisper-small: повреждён в " + appData() + "/models/ggml-small.bin"},
        {"a download under way", -1, -1, -1, true, ModelFileState::partial, ""},
        {"nothing anywhere", -1, -1, -1, false, ModelFileState::missing, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the file and its .part from all three folders, since a valid copy left behind by
        // an earlier case would win over whatever this case sets up.
        for (const QString& folder : registry->searchFolders()) {
            QFile::remove(folder + "/ggml-small.bin");
            QFile::remove(folder + "/ggml-small.bin.part");
        }
        if (c.runtime >= 0) {
            ASSERT_TRUE(writeModelFile(appData() + "/runtime/models/ggml-small.bin", c.runtime));
        }
        if (c.home >= 0) {
            ASSERT_TRUE(writeModelFile(appData() + "/models/ggml-small.bin", c.home));
        }
        if (c.bundled >= 0) {
            ASSERT_TRUE(writeModelFile(bundle() + "/models/ggml-small.bin", c.bundled));
        }
        if (c.homePart) {
            ASSERT_TRUE(writeFile(appData() + "/models/ggml-small.bin.part", "p"));
        }
        // Without this, a line printed for an earlier case could satisfy the check below.
        log.clear();
        EXPECT_EQ(awaitFuture(registry->whisperFileState(small, registry->modelsDir())), c.state);
        // Cases with an empty line check the state only; they do not require that nothing was
        // printed.
        if (!c.line.isEmpty()) {
            EXPECT_TRUE(log.hasLine(c.line)) << log.text().toStdString();
        }
    }
}

// Four files are enough to show all the outcomes expected here. Two of them each serve two
// entries: ggml-base.bin and the RNNT vocabulary. So five entries are valid, yet the summary says
// 3 downloaded, which matches the finished files on disk and not the entries.
TEST_F(ModelRegistryTest, CheckAllModelsGivesEveryStateAndTheSummary) {
    ASSERT_TRUE(writeModelFile(bundle() + "/models/ggml-base.bin", entry("bundled-whisper-base").sizeBytes));
    ASSERT_TRUE(writeFile(appData() + "/models/stt/silero-vad-v5.onnx", QByteArray(2097152, 'v')));
    ASSERT_TRUE(writeFile(appData() + "/models/stt/v3_e2e_rnnt_encoder.onnx.part", "p"));
    ASSERT_TRUE(writeFile(appData() + "/models/stt/v3_e2e_rnnt_vocab.json", "{}"));
    // Every entry gets a state in the map, including those that share a file with another entry.
    const QMap<QString, ModelFileState> states = awaitFuture(registry->checkAllModels());
    EXPECT_EQ(states.size(), 45);
    EXPECT_EQ(states.value("bundled-whisper-base"), ModelFileState::valid);
    EXPECT_EQ(states.value("whisper-base"), ModelFileState::valid) << "the same file, found the same way";
    EXPECT_EQ(states.value("silero-vad-v5"), ModelFileState::valid);
    EXPECT_EQ(states.value("gigaam-rnnt-encoder"), ModelFileState::partial);
    EXPECT_EQ(states.value("gigaam-rnnt-vocab"), ModelFileState::valid);
    EXPECT_EQ(states.value("gigaam-rnnt-mlx-vocab"), ModelFileState::valid) << "the same file";
    EXPECT_EQ(states.value("qwen3-8b-q8"), ModelFileState::missing);
    EXPECT_TRUE(log.hasLine("[setup] [ModelRegistry] qwen3-8b-q8: missing"));
    EXPECT_TRUE(log.hasLine("[setup] [ModelRegistry] gigaam-rnnt-encoder: partial"));
    EXPECT_TRUE(log.hasLine("[setup] [ModelRegistry] bundled-whisper-base: OK (" + bundle() + "/models)"));
    EXPECT_TRUE(log.hasLine("[setup] [ModelRegistry] Статус моделей: 3/26 скачано, 1 частично")) << log.text().toStdString();

    // With no partial download left, the summary drops its last part altogether instead of
    // printing a zero. The log is cleared so that the full-line check sees only the second run.
    QFile::remove(appData() + "/models/stt/v3_e2e_rnnt_encoder.onnx.part");
    log.clear();
    awaitFuture(registry->checkAllModels());
    EXPECT_TRUE(log.hasLine("[setup] [ModelRegistry] Статус моделей: 3/26 скачано")) << log.text().toStdString();
}

// fileState() raises on such an error, but checkAllModels() must survive it: the affected entries
// become corrupted with a log line, and the others are still checked.
TEST_F(ModelRegistryTest, AnEntryThatCannotBeExaminedIsCorruptedAndTheRestStands) {
    const QString looped = appData() + "/models/stt";
    // Only the parent folder is created, because "stt" itself has to be the looping link. Every
    // entry stored below it then fails to be examined, while files in other folders are
    // unaffected.
    ASSERT_TRUE(QDir().mkpath(appData() + "/models"));
    ASSERT_EQ(::symlink(QFile::encodeName(looped).constData(), QFile::encodeName(looped).constData()), 0);
    ASSERT_TRUE(writeModelFile(bundle() + "/models/ggml-tiny.en.bin", entry("bundled-whisper-tiny-en").sizeBytes));
    const QMap<QString, ModelFileState> states = awaitFuture(registry->checkAllModels());
    EXPECT_EQ(states.value("gigaam-rnnt-encoder"), ModelFileState::corrupted);
    EXPECT_EQ(states.value("silero-vad-v5"), ModelFileState::corrupted);
    EXPECT_EQ(states.value("bundled-whisper-tiny-en"), ModelFileState::valid);
    EXPECT_EQ(states.value("qwen3-8b-q8"), ModelFileState::missing);
    const QStringList unreadable = log.matching("ошибка чтения (");
    EXPECT_FALSE(unreadable.isEmpty());
    EXPECT_TRUE(log.has("[setup] [ModelRegistry] gigaam-rnnt-encoder: ошибка чтения (")) << log.text().toStdString();
    // Only the tiny.en file in the bundle counts as downloaded; entries that could not be read add
    // nothing to the figure.
    EXPECT_TRUE(log.hasLine("[setup] [ModelRegistry] Статус моделей: 1/26 скачано"));
}
