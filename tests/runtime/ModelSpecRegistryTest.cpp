// The whisper and language-model registries and their text forms.
#include "support/TestSupport.h"

#include "core/Errors.h"
#include "runtime/LlmModelRegistry.h"
#include "runtime/WhisperModelRegistry.h"

#include <QSet>
#include <gtest/gtest.h>

using namespace varnel;

// The table must have exactly one row per enum value, in the order of the enum. Adding a type
// means adding its row at the matching position and raising the counts here.
TEST(WhisperModelRegistry, EveryTypeHasOneRowWithItsOwnFileAndId) {
    const QList<WhisperModelSpec>& rows = WhisperModelRegistry::all();
    ASSERT_EQ(rows.size(), 13);
    // Sets drop duplicates, so 13 distinct names from 13 rows prove that no two models share a
    // file or an id.
    QSet<QString> files, ids;
    for (int i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i].type, enumValues<WhisperModelType>()[i]) << "rows in the order of the type";
        files << rows[i].fileName;
        ids << rows[i].shortId;
        EXPECT_EQ(WhisperModelRegistry::get(rows[i].type).fileName, rows[i].fileName);
    }
    EXPECT_EQ(files.size(), 13);
    EXPECT_EQ(ids.size(), 13);
    // sortRank is optional, and these five types must leave it empty. Giving one of them a rank,
    // even 0, would fail here.
    for (WhisperModelType t : {WhisperModelType::zedoravuLargeV3, WhisperModelType::zedoravuLargeV3Q5, WhisperModelType::baseQ8,
                               WhisperModelType::tinyEn, WhisperModelType::tinyEnQ8}) {
        EXPECT_FALSE(WhisperModelRegistry::get(t).sortRank) << enumName(t).toStdString();
    }
    EXPECT_EQ(WhisperModelRegistry::get(WhisperModelType::zedoravuTurbo).sortRank, 10);
}

// The look-up is an exact, case-sensitive match on the short id: "large-v3" is found and
// "Large-v3" is not. A file name or a path is no id either, so such text yields no type and hence
// no file name.
TEST(WhisperModelRegistry, ShortIdLookup) {
    struct Case {
        const char* id;
        std::optional<WhisperModelType> type;
        const char* file;
    };
    for (const Case& c : {Case{"large-v3-turbo", WhisperModelType::largeV3Turbo, "ggml-large-v3-turbo.bin"},
                          Case{"large-v3", WhisperModelType::largeV3, "ggml-large-v3.bin"},
                          Case{"base", WhisperModelType::base, "ggml-base.bin"},
                          Case{"base-q8_0", WhisperModelType::baseQ8, "ggml-base-q8_0.bin"},
                          Case{"tiny.en", WhisperModelType::tinyEn, "ggml-tiny.en.bin"},
                          Case{"tiny.en-q8_0", WhisperModelType::tinyEnQ8, "ggml-tiny.en-q8_0.bin"},
                          Case{"Large-v3", std::nullopt, nullptr}, Case{"../../etc/passwd", std::nullopt, nullptr},
                          Case{"", std::nullopt, nullptr}, Case{"ggml-base.bin", std::nullopt, nullptr}}) {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(WhisperModelRegistry::byShortId(QString::fromLatin1(c.id)), c.type);
        // Unknown ids have a null file in the table, so the comparison is made only when a type is
        // expected.
        if (c.type) {
            EXPECT_EQ(WhisperModelRegistry::fileNameOf(*c.type), c.file);
        }
    }
}

// Unlike the short id look-up, typeOfFile() ignores case, so the same model is recognised from an
// upper-case or a lower-case file name. The extension is still required: "Qwen3-8B-Q8_0" without
// ".gguf" matches nothing.
TEST(LlmModelRegistry, RowsFileLookupAndTheMissingRowError) {
    ASSERT_EQ(LlmModelRegistry::all().size(), 5);
    // get() throws for a type without a row, so this loop also proves that every enum value is
    // registered.
    for (LlmModelType t : enumValues<LlmModelType>()) EXPECT_EQ(LlmModelRegistry::get(t).type, t);
    struct Case {
        const char* file;
        std::optional<LlmModelType> type;
    };
    for (const Case& c : {Case{"GEMMA-3-4B-IT-Q4_K_M.GGUF", LlmModelType::gemma3_4b}, Case{"qwen3-4b-q4_k_m.gguf", LlmModelType::qwen3_4b_q4},
                          Case{"Qwen3-8B-Q8_0.gguf", LlmModelType::qwen3_8b_q8}, Case{"Qwen3-8B-Q8_0", std::nullopt},
                          Case{"", std::nullopt}}) {
        EXPECT_EQ(LlmModelRegistry::typeOfFile(QString::fromLatin1(c.file)), c.type) << c.file;
    }
    EXPECT_EQ(LlmModelRegistry::fileNameOf(LlmModelType::gemma3_4b), "gemma-3-4b-it-q4_k_m.gguf");
    EXPECT_EQ(LlmModelRegistry::get(LlmModelType::gemma3_4b).minVramMb, 0);
    EXPECT_EQ(LlmModelRegistry::get(LlmModelType::qwen3_4b_q4).deviceProfiles,
              (QList<DeviceProfile>{DeviceProfile::lowEnd, DeviceProfile::midRange}));
    try {
        // The cast produces a value that no row has, which is the only way to reach the error
        // without removing a row.
        WhisperModelRegistry::get(static_cast<WhisperModelType>(99));
        FAIL() << "no error";
    } catch (const StateError& e) {
        EXPECT_TRUE(e.message().startsWith("[WhisperModelRegistry] ")) << e.message().toStdString();
        EXPECT_TRUE(e.message().endsWith(" не зарегистрирован"));
    }
    try {
        LlmModelRegistry::get(static_cast<LlmModelType>(99));
        FAIL() << "no error";
    } catch (const StateError& e) {
        // The message of this registry goes on to say where to add the row, so its ending differs
        // from the whisper one above.
        EXPECT_TRUE(e.message().endsWith(" не зарегистрирован — добавьте в Map.all")) << e.message().toStdString();
    }
}

// The text starts with the enum name, not the short id: largeV3Turbo, not large-v3-turbo. Only the
// language-model form has a VRAM part, and it is printed even when the minimum is 0.
TEST(ModelSpecTextForms, OneLineEach) {
    EXPECT_EQ(WhisperModelRegistry::get(WhisperModelType::largeV3Turbo).toString(),
              "WhisperModelSpec(largeV3Turbo: \"Whisper Large-v3 Turbo (multilingual)\", 1.6GB, enabled=true)");
    EXPECT_EQ(WhisperModelRegistry::get(WhisperModelType::largeV3).toString(),
              "WhisperModelSpec(largeV3: \"Whisper Large-v3 (multilingual, full)\", 2.88GB, enabled=true)");
    EXPECT_EQ(LlmModelRegistry::get(LlmModelType::qwen3_8b_q8).toString(),
              "LlmModelSpec(qwen3_8b_q8: \"Qwen3 8B (Q8_0)\", 8.7GB, vram≥10240MB, enabled=true)");
    EXPECT_EQ(LlmModelRegistry::get(LlmModelType::gemma3_4b).toString(),
              "LlmModelSpec(gemma3_4b: \"Gemma 3 4B Instruct (Q4_K_M)\", 2.5GB, vram≥0MB, enabled=true)");
}
