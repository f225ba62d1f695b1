// What the engines-and-models page offers and proposes: the speech entries of
// this platform, the recommended entry by profile and engine, the local
// language model it picks, which language models it deletes or offers, and
// the labels of those lists.
#include "core/l10n/AppLocalizations.h"
#include "runtime/ModelCatalog.h"
#include "screens/onboarding/EnginesModelsStep.h"
#include "stt/SttEngineRegistry.h"

#include <gtest/gtest.h>

using namespace varnel;

namespace {

const AppLocalizations& emsEn() { return AppLocalizations::forLocale(QStringLiteral("en")); }
const AppLocalizations& emsRu() { return AppLocalizations::forLocale(QStringLiteral("ru")); }

// Sets only the three fields that the recommendation cases vary; the rest of the entry keeps its
// defaults.
ModelCatalogEntry emsSttEntry(const char* id, SttEngineType engine, QList<DeviceProfile> profiles) {
    ModelCatalogEntry e;
    e.id = QString::fromLatin1(id);
    e.engineType = engine;
    e.deviceProfiles = std::move(profiles);
    return e;
}

LlmModelFile emsLocal(const char* path, const char* source) {
    return LlmModelFile{QString::fromUtf8(path), QString(), QString::fromUtf8(source), 2000000000};
}

// The url is built from e.fileName, so the file name has to be set first.
ModelFileEntry emsLlmRow(const char* id, const char* fileName) {
    ModelFileEntry e;
    e.id = QString::fromLatin1(id);
    e.type = ModelType::llm;
    e.fileName = QString::fromLatin1(fileName);
    e.url = QStringLiteral("http://127.0.0.1:9/") + e.fileName;
    return e;
}

}  // namespace

TEST(EnginesModelsStep, TheRecommendedEntryFollowsProfileThenEngineThenOrder) {
    using DP = DeviceProfile;
    using SE = SttEngineType;
    // giga-mid stands first and has two profiles, which makes a tie: canary-high is highEnd as
    // well, yet a highEnd device without a preferred engine gets giga-mid because it comes
    // earlier.
    const QList<ModelCatalogEntry> list{emsSttEntry("giga-mid", SE::gigaamRnnt, {DP::midRange, DP::highEnd}),
                                        emsSttEntry("whisper-mid", SE::whisper, {DP::midRange}),
                                        emsSttEntry("whisper-low", SE::whisper, {DP::lowEnd}),
                                        emsSttEntry("canary-high", SE::canary180mFlash, {DP::highEnd})};
    struct Row {
        const char* name;
        QList<ModelCatalogEntry> list;
        std::optional<DP> profile;
        std::optional<SE> engine;
        // nullopt means that nothing can be recommended. Only the empty list expects it; the other
        // lists fall back to their first entry.
        std::optional<QString> want;
    };
    // In the lowEnd row canary-high has the engine and whisper-low the profile, and whisper-low
    // wins. The last row cuts the list to giga-mid and whisper-mid, neither of which is lowEnd or
    // has the asked engine, so the choice falls to giga-mid.
    const Row rows[] = {
        {"empty list", {}, DP::midRange, SE::whisper, std::nullopt},
        {"profile and engine match the second entry", list, DP::midRange, SE::whisper, QStringLiteral("whisper-mid")},
        {"profile only", list, DP::highEnd, std::nullopt, QStringLiteral("giga-mid")},
        {"engine only", list, std::nullopt, SE::canary180mFlash, QStringLiteral("canary-high")},
        {"neither: the first", list, std::nullopt, std::nullopt, QStringLiteral("giga-mid")},
        {"no entry of the engine with the profile: the profile wins", list, DP::lowEnd, SE::canary180mFlash,
         QStringLiteral("whisper-low")},
        {"an engine without an entry and a profile without one: the first", list.mid(0, 2), DP::lowEnd,
         SE::realtimeZedoravu, QStringLiteral("giga-mid")},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(EnginesModelsStep::recommendedSttId(r.list, r.profile, r.engine), r.want);
    }
}

TEST(EnginesModelsStep, OnlyEntriesWhoseEngineRunsHereAreOffered) {
    const QList<ModelCatalogEntry> visible = ModelCatalog::visibleSttEntries();
    // ASSERT rather than EXPECT, because visible[1] is read below and a shorter list has to end
    // the test before that.
    ASSERT_GE(visible.size(), 3);
    // The real engine table: every visible entry runs on Linux.
    EXPECT_EQ(EnginesModelsStep::sttEntriesForPlatform().size(), visible.size());
    for (const ModelCatalogEntry& e : EnginesModelsStep::sttEntriesForPlatform()) {
        EXPECT_TRUE(SttEngineRegistry::spec(*e.engineType).platforms.contains(SttEngineRegistry::kPlatform));
    }
    // An engine that lists only macOS drops its entries; order is kept.
    const SttEngineType macOnly = *visible[1].engineType;
    // Changes the answer for one engine and takes the others from the real table, so a difference
    // in the result can come only from macOnly.
    auto platformsOf = [macOnly](SttEngineType type) {
        if (type == macOnly) return QList<SttTargetPlatform>{SttTargetPlatform::macos};
        return SttEngineRegistry::spec(type).platforms;
    };
    const QList<ModelCatalogEntry> offered = EnginesModelsStep::sttEntriesForPlatform(visible, platformsOf);
    QStringList expected;
    for (const ModelCatalogEntry& e : visible) {
        if (e.engineType != macOnly) expected << e.id;
    }
    QStringList got;
    for (const ModelCatalogEntry& e : offered) got << e.id;
    EXPECT_EQ(got, expected);
    // The engine was taken from visible[1], so at least that entry has to be gone.
    EXPECT_LT(got.size(), visible.size());
    // Nothing runs here: nothing offered, nothing to recommend.
    const QList<ModelCatalogEntry> none = EnginesModelsStep::sttEntriesForPlatform(
        visible, [](SttEngineType) { return QList<SttTargetPlatform>{SttTargetPlatform::macos}; });
    EXPECT_TRUE(none.isEmpty());
    // The filtered-out list behaves like the empty list of the recommendation test: a profile and
    // an engine are given, and still there is no id to return.
    EXPECT_EQ(EnginesModelsStep::recommendedSttId(none, DeviceProfile::highEnd, SttEngineType::whisper), std::nullopt);
}

TEST(EnginesModelsStep, TheLanguageModelListsAndTheirLabels) {
    // The checks below address these by index. locals[0] and locals[2] have catalogue names but
    // belong to other programs, locals[1] is the application's own copy of a catalogue file, and
    // locals[3] is marked app but its name is in no catalogue row.
    const QList<LlmModelFile> locals{emsLocal("/home/u/.ollama/blobs/gemma-3-4b-it-q4_k_m.gguf", "Ollama"),
                                     emsLocal("/home/u/.local/share/varnel/models/llm/Qwen3-4B-Q4_K_M.gguf", "app"),
                                     emsLocal("/home/u/.lmstudio/models/Qwen3-8B-Q8_0.gguf", "LM Studio"),
                                     emsLocal("/home/u/.local/share/varnel/models/llm/own-finetune.gguf", "app")};
    // The recommended file is picked though it is not first; without one,
    // or when no local file has it, the first.
    EXPECT_EQ(EnginesModelsStep::pickLocalLlm(locals, QStringLiteral("Qwen3-4B-Q4_K_M.gguf"))->path, locals[1].path);
    EXPECT_EQ(EnginesModelsStep::pickLocalLlm(locals, std::nullopt)->path, locals[0].path);
    EXPECT_EQ(EnginesModelsStep::pickLocalLlm(locals, QStringLiteral("missing.gguf"))->path, locals[0].path);
    EXPECT_EQ(EnginesModelsStep::pickLocalLlm({}, QStringLiteral("Qwen3-4B-Q4_K_M.gguf")), std::nullopt);

    const QList<ModelFileEntry> downloadable{emsLlmRow("qwen3-8b-q8", "Qwen3-8B-Q8_0.gguf"),
                                             emsLlmRow("qwen3-4b-q4km", "Qwen3-4B-Q4_K_M.gguf"),
                                             emsLlmRow("gemma-3-4b", "gemma-3-4b-it-q4_k_m.gguf"),
                                             emsLlmRow("qwen3-4b-q8", "Qwen3-4B-Q8_0.gguf")};
    // Only the application's own downloads are deletable; Ollama's and LM
    // Studio's files named like catalogue files never are.
    EXPECT_FALSE(EnginesModelsStep::isLocalLlmDeletable(locals[0], downloadable));
    EXPECT_TRUE(EnginesModelsStep::isLocalLlmDeletable(locals[1], downloadable));
    // The row is found by file name and handed back whole, so the caller gets a catalogue id that
    // the local file itself does not carry.
    EXPECT_EQ(EnginesModelsStep::downloadedLlmFile(locals[1], downloadable)->id, QStringLiteral("qwen3-4b-q4km"));
    EXPECT_FALSE(EnginesModelsStep::isLocalLlmDeletable(locals[2], downloadable));
    // The app source is not enough: own-finetune.gguf matches no row, so it is not deletable even
    // though it lies in the application's folder.
    EXPECT_FALSE(EnginesModelsStep::isLocalLlmDeletable(locals[3], downloadable));
    // A file whose name ends a local path, from any source, is not offered.
    QStringList offered;
    // The first row goes because of locals[2], the second because of locals[1] and the third
    // because of locals[0], so only the fourth is left.
    for (const ModelFileEntry& e : EnginesModelsStep::llmDownloadsOffered(downloadable, locals)) offered << e.id;
    EXPECT_EQ(offered, QStringList{QStringLiteral("qwen3-4b-q8")});
    EXPECT_EQ(EnginesModelsStep::llmDownloadsOffered(downloadable, {}).size(), downloadable.size());

    struct Label {
        const char* source;
        const char* english;
        const char* russian;
    };
    // app and custom are translated, ollama and lm-studio become names that are the same in both
    // languages, and a source outside that set comes back as it was given. That is why LM Studio,
    // already in its display form, passes through unchanged.
    for (const Label& l : {Label{"app", "App", "Приложение"}, Label{"ollama", "Ollama", "Ollama"},
                           Label{"lm-studio", "LM Studio", "LM Studio"}, Label{"custom", "Custom", "Своя"},
                           Label{"other", "other", "other"}, Label{"LM Studio", "LM Studio", "LM Studio"}}) {
        SCOPED_TRACE(l.source);
        EXPECT_EQ(EnginesModelsStep::llmSourceLabel(QString::fromUtf8(l.source), emsEn()), QString::fromUtf8(l.english));
        // fromUtf8, because the Russian literals are UTF-8 and fromLatin1 would turn each byte
        // into a character of its own.
        EXPECT_EQ(EnginesModelsStep::llmSourceLabel(QString::fromUtf8(l.source), emsRu()), QString::fromUtf8(l.russian));
    }
    struct Variant {
        const char* id;
        const char* english;
        const char* russian;
    };
    // The label comes from the id alone. q8 and q4km pick the two described variants, while
    // gemma-3-4b has neither mark, its 4b not counting as one, and gets the plain format name.
    for (const Variant& v : {Variant{"qwen3-8b-q8", "Q8 — higher quality", "Q8 — выше качество"},
                             Variant{"qwen3-4b-q4km", "Q4 — more compact", "Q4 — компактнее"},
                             Variant{"gemma-3-4b", "GGUF", "GGUF"}}) {
        SCOPED_TRACE(v.id);
        EXPECT_EQ(EnginesModelsStep::llmVariantLabel(QString::fromLatin1(v.id), emsEn()), QString::fromUtf8(v.english));
        EXPECT_EQ(EnginesModelsStep::llmVariantLabel(QString::fromLatin1(v.id), emsRu()), QString::fromUtf8(v.russian));
    }
}
