// The built-in model catalogue, its rows and lookups, and the seed list the
// registry flattens from it.
#include "support/TestSupport.h"

#include "core/AppPaths.h"
#include "runtime/ModelCatalog.h"
#include "runtime/ModelRegistry.h"

#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>
#include <gtest/gtest.h>

using namespace varnel;

namespace {

// Pins the built-in model catalogue by its results: row order, files per row, download addresses,
// visibility, device fit, texts and licences. The tests take rows from ModelCatalog::forBaseUrl or
// single ones from byId and compare them with literals written here, so an intended catalogue
// change must be repeated in these expectations. One test passes the rows on to
// ModelRegistry::seedFrom and compares the flattened file list, partly by position. Another reads
// the staged model files from disk, so it needs the assets in place.
QStringList idsOf(const QList<ModelCatalogEntry>& rows) {
    QStringList ids;
    for (const ModelCatalogEntry& e : rows) ids << e.id;
    return ids;
}

// Returns a reference into the caller's list, so that list must outlive the use of the row; a
// temporary list lasts only to the end of the full expression. An unknown id throws, which ends
// the test with a failure instead of letting it go on with a wrong row.
const ModelCatalogEntry& rowOf(const QList<ModelCatalogEntry>& rows, const QString& id) {
    for (const ModelCatalogEntry& e : rows) {
        if (e.id == id) return e;
    }
    throw std::runtime_error(("no row " + id).toStdString());
}

// The order counts, because two tests splice this list unsorted into their expected rows. The base
// pair has its q8_0 row first, the tiny-en pair has it second.
const QStringList kBundledRows{"realtime-whisper-base-q8_0", "realtime-whisper-base", "realtime-whisper-tiny-en",
                               "realtime-whisper-tiny-en-q8_0"};

}  // namespace

TEST(ModelCatalog, RowsInOrderWithTheBuildsBundledRowsAfterTheGigaAmRows) {
    const QList<ModelCatalogEntry> rows = ModelCatalog::forBaseUrl(QString());
    // The whole ordered list is compared: 6 rows, the 4 bundled ones, then 16 more, 26 in all. A
    // moved, missing, added or repeated row fails here.
    EXPECT_EQ(idsOf(rows),
              (QStringList{"gigaam-v3", "parakeet-tdt-v3", "canary-180m-flash", "nemotron-v35",
                           "gigaam-multilingual-compact", "gigaam-multilingual-flagship"}
               << kBundledRows
               << QStringList{"whisper-base", "whisper-small", "whisper-medium", "whisper-large-v3-turbo",
                              "whisper-large-v3-turbo-q8_0", "whisper-large-v3", "whisper-zedoravu-turbo",
                              "whisper-zedoravu-large-v3", "whisper-zedoravu-large-v3-q5", "whisper-breeze-asr-25",
                              "qwen3-8b-q8", "qwen3-8b-q4km", "qwen3-4b-q8", "qwen3-4b-q4km", "gemma-3-4b",
                              "diarization-pyannote-campplus"}));
    QMap<ModelKind, int> kinds;
    QStringList hidden;
    for (const ModelCatalogEntry& e : rows) {
        ++kinds[e.kind];
        if (e.hidden) hidden << e.id;
    }
    // 20 + 5 + 1 accounts for all 26 rows, so no row can have a kind outside these three.
    EXPECT_EQ(kinds.value(ModelKind::stt), 20);
    EXPECT_EQ(kinds.value(ModelKind::llm), 5);
    EXPECT_EQ(kinds.value(ModelKind::diarization), 1);
    EXPECT_EQ(hidden, (QStringList{"whisper-zedoravu-turbo", "diarization-pyannote-campplus"}));
}

TEST(ModelCatalog, FilesPerRowAndTheFlattenedSeed) {
    const QList<ModelCatalogEntry> rows = ModelCatalog::forBaseUrl(QString());
    // Names only the rows whose file count is not one; the lookup below falls back to 1 for the
    // rest. A row with no files therefore needs its explicit 0, and a misspelled id here would
    // hold its row to 1.
    const QMap<QString, int> files{{"gigaam-v3", 9},         {"parakeet-tdt-v3", 4}, {"nemotron-v35", 4},
                                   {"canary-180m-flash", 3}, {"gigaam-multilingual-compact", 2},
                                   {"gigaam-multilingual-flagship", 2}, {"diarization-pyannote-campplus", 2},
                                   {"whisper-zedoravu-turbo", 0}};
    for (const ModelCatalogEntry& e : rows) {
        EXPECT_EQ(e.components.size(), files.value(e.id, 1)) << e.id.toStdString();
    }
    const QList<ModelFileEntry> seed = ModelRegistry::seedFrom(rows);
    // The eight rows in the map give 9 + 4 + 4 + 3 + 2 + 2 + 2 + 0 = 26 files, the other 18 rows
    // one each, and the registry appends the voice-activity model: 26 + 18 + 1 = 45. The assertion
    // is fatal because the lines below index into the list.
    ASSERT_EQ(seed.size(), 45);
    EXPECT_EQ(seed.last().id, "silero-vad-v5");
    EXPECT_EQ(seed.last().folder, "stt");
    EXPECT_TRUE(seed.last().bundled);
    EXPECT_EQ(seed.last().license->name, "MIT");
    QStringList required;
    for (const ModelCatalogEntry& row : rows) {
        for (const ModelComponentFile& f : row.components) {
            // A file is required unless it is marked on demand, so this collects by component id,
            // which can differ from the row id: the bundled rows' files start with "bundled-".
            if (!f.onDemand) required << f.id;
        }
    }
    EXPECT_EQ(required.size(), 25) << "the catalogue's required files";
    EXPECT_FALSE(seed.last().onDemand) << "the registry counts the voice-activity model as required too";
    required << seed.last().id;
    for (const char* id : {"whisper-small", "whisper-large-v3-turbo", "bundled-whisper-base", "bundled-whisper-tiny-en-q8_0",
                           "canary-180m-flash-vocab", "gigaam-rnnt-vocab", "silero-vad-v5"}) {
        EXPECT_TRUE(required.contains(QString::fromLatin1(id))) << id;
    }
    // Two entries name the same vocabulary file; both stay.
    EXPECT_EQ(seed[3].fileName, seed[8].fileName);
    // The first row, gigaam-v3, has nine files and so fills positions 0 to 8. Both vocabulary
    // entries belong to it, and merging them by file name would lose an id and shift every later
    // position.
    EXPECT_EQ(seed[3].id, "gigaam-rnnt-vocab");
    EXPECT_EQ(seed[8].id, "gigaam-rnnt-mlx-vocab");
    // The seed carries the row's name and description.
    EXPECT_EQ(seed[0].name, "GigaAM v3");
    EXPECT_EQ(seed[0].description, "RNNT + пунктуация");
}

TEST(ModelCatalog, TheBundledRowsDescribeTheStagedModels) {
    // A base URL is given on purpose: with an empty one, the check below for an empty file address
    // would prove nothing about bundled files.
    const QList<ModelCatalogEntry> rows = ModelCatalog::forBaseUrl(QStringLiteral("http://127.0.0.1:9/svc"));
    struct Case {
        const char* row;
        const char* whisperId;
        const char* file;
        const char* componentId;
        // No value means the row states no quantisation, which is not equal to an empty string in
        // the comparison below.
        std::optional<QString> quant;
        QStringList languages;
    };
    const QList<Case> cases = {
        {"realtime-whisper-base", "base", "ggml-base.bin", "bundled-whisper-base", std::nullopt, {"ru", "en", "multi"}},
        {"realtime-whisper-base-q8_0", "base-q8_0", "ggml-base-q8_0.bin", "bundled-whisper-base-q8_0", "q8_0", {"ru", "en", "multi"}},
        {"realtime-whisper-tiny-en", "tiny.en", "ggml-tiny.en.bin", "bundled-whisper-tiny-en", std::nullopt, {"en"}},
        {"realtime-whisper-tiny-en-q8_0", "tiny.en-q8_0", "ggml-tiny.en-q8_0.bin", "bundled-whisper-tiny-en-q8_0", "q8_0", {"en"}},
    };
    for (const Case& c : cases) {
        // Adds the row id to any failure inside the loop, since the assertions are the same for
        // all four rows.
        SCOPED_TRACE(c.row);
        const ModelCatalogEntry& e = rowOf(rows, c.row);
        EXPECT_EQ(e.engineType, SttEngineType::realtimeWhisper);
        EXPECT_EQ(e.whisperModelId, QString::fromLatin1(c.whisperId));
        EXPECT_EQ(e.deviceProfiles, QList<DeviceProfile>{DeviceProfile::lowEnd});
        EXPECT_EQ(e.speed, SpeedClass::fast);
        EXPECT_EQ(e.languages, c.languages);
        EXPECT_FALSE(e.standardWhisper);
        EXPECT_FALSE(e.sortRank);
        ASSERT_EQ(e.components.size(), 1);
        const ModelComponentFile& f = e.components[0];
        EXPECT_EQ(f.id, c.componentId);
        EXPECT_EQ(f.fileName, c.file);
        EXPECT_EQ(f.folder, "");
        EXPECT_EQ(f.url, "") << "never downloaded, even with a base URL";
        EXPECT_FALSE(f.sha256);
        EXPECT_EQ(f.type, ModelType::sttWhisper);
        EXPECT_TRUE(f.bundled);
        EXPECT_FALSE(f.onDemand);
        EXPECT_EQ(f.quant, c.quant);
        EXPECT_EQ(f.license.name, "MIT");
        // The folder and "models/" are joined without a separator, so assetBaseDir() has to end
        // with a slash.
        const QFileInfo staged(AppPaths::assetBaseDir() + "models/" + c.file);
        ASSERT_TRUE(staged.isFile()) << staged.filePath().toStdString();
        // The catalogue's size must match the staged file to the byte, so replacing a bundled
        // model file means updating its row too.
        EXPECT_EQ(f.sizeBytes, staged.size());
    }
    const ModelComponentFile small = rowOf(rows, "whisper-small").components[0];
    EXPECT_FALSE(small.bundled) << "this build does not ship whisper-small";
    EXPECT_FALSE(small.onDemand);
}

TEST(ModelCatalog, OnlyTheStandardWhisperFilesHaveBuiltInAddressesAndNoFileADigest) {
    // These are component ids, not row ids: the fifth ends in "q8", while the catalogue row is
    // named with "q8_0". The order is that of the catalogue.
    const QStringList standard{"whisper-base", "whisper-small", "whisper-medium", "whisper-large-v3-turbo",
                               "whisper-large-v3-turbo-q8", "whisper-large-v3"};
    struct Case {
        const char* base;
        const char* expectedPrefix;  // nullptr: no addresses at all
    };
    // The last two bases differ only in the trailing slash and must give the same prefix, with
    // neither a doubled nor a missing slash.
    for (const Case& c : {Case{"", nullptr}, Case{"http://127.0.0.1:9/svc", "http://127.0.0.1:9/svc/models/"},
                          Case{"http://127.0.0.1:9/svc/", "http://127.0.0.1:9/svc/models/"}}) {
        SCOPED_TRACE(c.base);
        QStringList withUrl;
        for (const ModelCatalogEntry& e : ModelCatalog::forBaseUrl(QString::fromLatin1(c.base))) {
            for (const ModelComponentFile& f : e.components) {
                EXPECT_FALSE(f.sha256) << f.id.toStdString();
                if (f.url.isEmpty()) continue;
                withUrl << f.id;
                EXPECT_TRUE(f.url.startsWith(QString::fromLatin1(c.expectedPrefix))) << f.url.toStdString();
            }
        }
        // This comparison carries the case without a base. A null prefix becomes a null QString,
        // which any non-empty address starts with, so the prefix check above could not catch an
        // unexpected address there.
        EXPECT_EQ(withUrl, c.expectedPrefix ? standard : QStringList{});
    }
    const auto rows = ModelCatalog::forBaseUrl(QStringLiteral("http://127.0.0.1:9/svc"));
    // The address is the base, "models", a folder spelled like the row id, then the file name.
    EXPECT_EQ(rowOf(rows, "whisper-large-v3-turbo-q8_0").components[0].url,
              "http://127.0.0.1:9/svc/models/whisper-large-v3-turbo-q8_0/ggml-large-v3-turbo-q8_0.bin");
}

TEST(ModelCatalog, LookupsAndVisibleLists) {
    // Fatal, because the next line dereferences the result.
    ASSERT_TRUE(ModelCatalog::byId("gigaam-v3"));
    EXPECT_EQ(ModelCatalog::byId("gigaam-v3")->fullName, "GigaAM v3 e2e");
    // Ids match by exact case, and an empty id finds nothing.
    EXPECT_FALSE(ModelCatalog::byId("GIGAAM-V3"));
    EXPECT_FALSE(ModelCatalog::byId(""));

    const QStringList stt = idsOf(ModelCatalog::visibleSttEntries());
    // Of these four, only whisper-zedoravu-turbo has the hidden flag set, as the row test shows.
    // The other three are missing from the visible list without it, so reading that flag alone
    // does not tell whether a row is shown.
    for (const char* gone : {"parakeet-tdt-v3", "nemotron-v35", "gigaam-multilingual-flagship", "whisper-zedoravu-turbo"}) {
        EXPECT_FALSE(stt.contains(QString::fromLatin1(gone))) << gone;
    }
    // 20 speech rows less the four above.
    EXPECT_EQ(stt.size(), 16);
    EXPECT_EQ(stt.mid(0, 7), (QStringList{"gigaam-v3", "canary-180m-flash", "gigaam-multilingual-compact"} << kBundledRows));
    EXPECT_EQ(idsOf(ModelCatalog::visibleLlmEntries()),
              (QStringList{"qwen3-8b-q8", "qwen3-8b-q4km", "qwen3-4b-q8", "qwen3-4b-q4km", "gemma-3-4b"}));
    EXPECT_EQ(idsOf(ModelCatalog::llmEntries()), idsOf(ModelCatalog::visibleLlmEntries()));
    EXPECT_FALSE(idsOf(ModelCatalog::visibleEntries()).contains("diarization-pyannote-campplus"));
    // 16 speech rows plus 5 language models; the diarization row is in neither group.
    EXPECT_EQ(ModelCatalog::visibleEntries().size(), 21);
}

TEST(ModelCatalog, FitRequiredComponentsAndDescriptions) {
    // Returns a copy, so a test may change the row without touching the catalogue. The id must
    // exist, as the result is dereferenced unchecked.
    const auto row = [](const char* id) { return *ModelCatalog::byId(QString::fromLatin1(id)); };
    struct Fit {
        const char* id;
        DeviceProfile machine;
        ModelFit fit;
    };
    for (const Fit& f : {Fit{"whisper-large-v3", DeviceProfile::midRange, ModelFit::heavy},
                         Fit{"whisper-large-v3", DeviceProfile::highEnd, ModelFit::ok},
                         Fit{"whisper-large-v3-turbo-q8_0", DeviceProfile::lowEnd, ModelFit::ok},
                         Fit{"gigaam-v3", DeviceProfile::lowEnd, ModelFit::heavy},
                         Fit{"whisper-small", DeviceProfile::highEnd, ModelFit::ok}}) {
        EXPECT_EQ(row(f.id).fitFor(f.machine), f.fit) << f.id << " on " << enumName(f.machine).toStdString();
    }
    ModelCatalogEntry anywhere = row("whisper-large-v3");
    // An empty profile list means no restriction: the same model that is heavy for a mid-range
    // machine now fits a low-end one.
    anywhere.deviceProfiles.clear();
    EXPECT_EQ(anywhere.fitFor(DeviceProfile::lowEnd), ModelFit::ok);
    // With no known machine profile, no warning is given.
    EXPECT_FALSE(row("whisper-large-v3").isTooHeavyFor(std::nullopt));
    EXPECT_TRUE(row("whisper-large-v3").isTooHeavyFor(DeviceProfile::lowEnd));

    // Four of the row's nine files are enough to run it; the others are alternatives or extras
    // that the row does not insist on.
    EXPECT_EQ(row("gigaam-v3").requiredComponentIds(),
              (QStringList{"gigaam-rnnt-encoder", "gigaam-rnnt-decoder", "gigaam-rnnt-joint", "gigaam-rnnt-vocab"}));
    EXPECT_EQ(row("gemma-3-4b").requiredComponentIds(), QStringList{"gemma-3-4b"});
    EXPECT_EQ(row("whisper-base").requiredComponentIds(), QStringList{"whisper-base"});
    // The row names no required components, yet requiredComponentIds() above still yields one id.
    // Callers that need ids should use that method and not read the empty list as "nothing
    // needed".
    EXPECT_TRUE(row("whisper-base").requiredComponents().isEmpty());

    EXPECT_TRUE(row("canary-180m-flash").displayDescription("ru").startsWith("Распознавание кодером-декодером (NVIDIA)"));
    EXPECT_TRUE(row("canary-180m-flash").displayDescription("en").startsWith("Encoder-decoder speech recognition (NVIDIA)"));
    // The second argument asks for the row's own short description in place of the longer text on
    // how the engine works.
    EXPECT_EQ(row("canary-180m-flash").displayDescription("ru", true), "AED + 4 языка (en/de/es/fr)");
    EXPECT_EQ(row("qwen3-4b-q4km").displayDescription("ru"), "Балансная LLM (Q4) — дефолт для mid-range");
    EXPECT_EQ(row("qwen3-4b-q4km").displayDescription("en"), "Balanced language model (Q4) — the default for mid-range machines");
    EXPECT_TRUE(row("realtime-whisper-base").displayDescription("en").startsWith("Whisper in live-stream mode"));
    QSet<QString> texts;
    for (SttEngineType t : enumValues<SttEngineType>()) {
        // A set drops repeats, so two engines or languages sharing a text would lower the count.
        // 26 stands for 13 engines in two languages.
        texts << ModelCatalog::engineDescription(t, true) << ModelCatalog::engineDescription(t, false);
    }
    EXPECT_EQ(texts.size(), 26) << "a text of its own for every engine and language";
}

TEST(ModelCatalog, LicencesOfTheFiles) {
    // Looks at the first file only, so the row must have one; whisper-zedoravu-turbo, with no
    // files, cannot be used here.
    const auto licenceOf = [](const char* row) { return ModelCatalog::byId(QString::fromLatin1(row))->components[0].license; };
    EXPECT_EQ(licenceOf("gemma-3-4b").name, "Gemma");
    EXPECT_EQ(licenceOf("gemma-3-4b").commercialUse, ModelCommercialUse::conditional);
    EXPECT_TRUE(licenceOf("gemma-3-4b").attributionRequired);
    EXPECT_TRUE(licenceOf("gemma-3-4b").attribution->startsWith("Gemma is provided under and subject to the Gemma Terms of Use"));
    EXPECT_EQ(licenceOf("canary-180m-flash").name, "CC-BY-4.0");
    EXPECT_TRUE(licenceOf("canary-180m-flash").attribution->startsWith("NVIDIA Canary 180M Flash, licensed under CC BY 4.0"));
    EXPECT_EQ(licenceOf("nemotron-v35").name, "OpenMDW-1.1");
    EXPECT_TRUE(licenceOf("nemotron-v35").attribution->endsWith("ONNX export by the sherpa-onnx project (Apache-2.0)."));
    EXPECT_EQ(licenceOf("whisper-breeze-asr-25").name, "Apache-2.0");
    EXPECT_FALSE(licenceOf("whisper-base").attributionRequired);
    EXPECT_FALSE(licenceOf("whisper-base").attribution);
    // Compares the whole licence record, so the bundled copy and the downloaded model must agree
    // in every compared field, not just the name.
    EXPECT_EQ(licenceOf("realtime-whisper-base"), licenceOf("whisper-base"));
    EXPECT_NE(licenceOf("whisper-base").sourceUrl, licenceOf("gigaam-v3").sourceUrl);
    EXPECT_EQ(ModelCatalog::sileroVadEntry().license->name, "MIT");
}

// The English interface shows no Russian name or label: every row whose own
// are Cyrillic carries English ones (the Russian interface keeps its own).
TEST(ModelCatalog, EveryRowHasAnEnglishNameAndLabel) {
    // Covers the Unicode block U+0400 to U+04FF. The doubled backslashes leave the escapes to the
    // regular expression engine, and the static object is built once for all rows.
    static const QRegularExpression cyrillic(QStringLiteral("[\\x{0400}-\\x{04FF}]"));
    for (const ModelCatalogEntry& e : ModelCatalog::forBaseUrl(QString())) {
        EXPECT_FALSE(e.displayName(QStringLiteral("en")).contains(cyrillic)) << e.id.toStdString();
        EXPECT_FALSE(e.displayDescription(QStringLiteral("en"), true).contains(cyrillic)) << e.id.toStdString();
        EXPECT_FALSE(e.displayDescription(QStringLiteral("en")).contains(cyrillic)) << e.id.toStdString();
        // For Russian the stored fields come back unchanged, so English texts must be held beside
        // them and not replace them.
        EXPECT_EQ(e.displayName(QStringLiteral("ru")), e.name);
        EXPECT_EQ(e.displayDescription(QStringLiteral("ru"), true), e.description);
    }
    EXPECT_EQ(rowOf(ModelCatalog::forBaseUrl(QString()), "realtime-whisper-base").displayName("en"), "Whisper Base (bundled)");
}
