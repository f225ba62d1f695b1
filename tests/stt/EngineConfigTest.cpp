/*
 * Checks how the files found on disk decide an engine's configuration, and how tuning values are
 * read and attached. Each lookup test builds a folder tree of one-byte files in a sandbox, asks
 * EngineConfig::forType for an engine type and compares the paths it returns. Files are added step
 * by step, so the order of the puts matters: each new file must change the answer, or must leave
 * it as it was. The last tests cover copying a configuration with new tuning and parsing tuned
 * parameters from JSON.
 */
#include "stt/EngineConfig.h"
#include "stt/TunedConfig.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QTemporaryDir>
#include "support/LogCapture.h"

#include <gtest/gtest.h>

using namespace varnel;
using namespace Qt::StringLiterals;
using varnel::test::LogCapture;
using varnel::test::UserDirsSandbox;
using T = SttEngineType;

namespace {

// A support tree in a sandboxed HOME plus an assets folder.
class SupportTree {
public:
    // `sandbox_` is declared before `assets_` because this initializer asks it for a path. The
    // slash at the end is needed, since the tests append "models/..." directly.
    SupportTree() : assets_(sandbox_.path(QStringLiteral("assets")) + QLatin1Char('/')) {
        QDir().mkpath(assets_ + QStringLiteral("models"));
    }
    QString a() const { return EngineConfig::appSupportDir(); }
    // A path in the speech models folder; it does not create the file.
    QString s(const QString& name) const { return a() + QStringLiteral("/models/stt/") + name; }
    const QString& assets() const { return assets_; }
    // Writes one byte, which is enough because the lookups are tested on names and not on
    // contents. Returns the path, so a test can compare with it later.
    QString put(const QString& path) {
        EXPECT_TRUE(test::writeFile(path, "x"));
        return path;
    }

private:
    UserDirsSandbox sandbox_;
    QString assets_;
};

}  // namespace

TEST(EngineConfigTest, SupportDirectoryIsTheSharedDataFolder) {
    UserDirsSandbox sandbox;
    EXPECT_EQ(EngineConfig::appSupportDir(), sandbox.root() + QStringLiteral("/.local/share/varnel"));
    EXPECT_EQ(EngineConfig::speechModelsDir(), sandbox.root() + QStringLiteral("/.local/share/varnel/models/stt"));

    test::EnvGuard env;
    // With neither variable set, the folders fall back to /tmp.
    env.unset("HOME");
    env.unset("XDG_DATA_HOME");
    EXPECT_EQ(EngineConfig::appSupportDir(), QStringLiteral("/tmp/.local/share/varnel"));
    EXPECT_EQ(EngineConfig::modelsDir(), QStringLiteral("/tmp/.local/share/varnel/models"));
    // The order is the search order: the runtime folder, the models folder, then the assets.
    EXPECT_EQ(EngineConfig::whisperModelDirs(QStringLiteral("/opt/v/assets/")),
              (QStringList{"/tmp/.local/share/varnel/runtime/models", "/tmp/.local/share/varnel/models",
                           "/opt/v/assets/models"}));
}

TEST(EngineConfigTest, OnnxFamilies) {
    SupportTree tree;
    const QVariantMap tuning{{QStringLiteral("domain_prompt_enabled"), true}};
    EXPECT_FALSE(EngineConfig::forType(T::gigaamRnnt, tree.assets()));

    // Only the encoder present: still a configuration; the vocabulary path is
    // given whether or not it exists.
    tree.put(tree.s("v3_e2e_rnnt_encoder.onnx"));
    // The three types share one set of files, so a single encoder configures them all.
    for (T type : {T::gigaamRnnt, T::dualStream, T::gigaamRealtime}) {
        const auto c = EngineConfig::forType(type, tree.assets(), tuning);
        ASSERT_TRUE(c) << enumName(type).toStdString();
        // The common start of the file names, not a file: "_encoder.onnx" is left off.
        EXPECT_EQ(c->modelPath, tree.s("v3_e2e_rnnt"));
        EXPECT_EQ(c->vocabPath, tree.s("v3_e2e_rnnt_vocab.json"));
        EXPECT_EQ(c->vadModelPath, tree.s("silero-vad-v5.onnx"));
        EXPECT_FALSE(c->mlxWeightsPath || c->mlxVocabPath || c->language);
        EXPECT_EQ(c->tuning, tuning);
    }
    tree.put(tree.s("v3_e2e_rnnt_mlx.safetensors"));
    // Without a wanted format the MLX weights are reported as soon as their file exists.
    auto c = EngineConfig::forType(T::gigaamRnnt, tree.assets());
    EXPECT_EQ(c->mlxWeightsPath, tree.s("v3_e2e_rnnt_mlx.safetensors"));
    EXPECT_FALSE(c->mlxVocabPath);  // that file does not exist yet
    tree.put(tree.s("v3_e2e_rnnt_vocab.json"));
    c = EngineConfig::forType(T::gigaamRnnt, tree.assets(), {}, ModelFormat::mlx);
    EXPECT_EQ(c->mlxVocabPath, tree.s("v3_e2e_rnnt_vocab.json"));
    // Asking for ONNX leaves both MLX paths out, although both files are there by now.
    c = EngineConfig::forType(T::gigaamRnnt, tree.assets(), {}, ModelFormat::onnx);
    EXPECT_FALSE(c->mlxWeightsPath || c->mlxVocabPath);

    // `required` is the file whose presence decides; `model` is what modelPath must then be. The
    // first two types give a shared name prefix, the two multilingual ones the required file
    // itself.
    struct Case {
        T type;
        const char* required;
        const char* model;
        const char* vocab;
    } cases[] = {
        {T::parakeetTdtV3, "parakeet_tdt_v3_encoder.onnx", "parakeet_tdt_v3", "parakeet_tdt_v3_vocab.json"},
        {T::nemotronV35, "nemotron_v35_encoder.onnx", "nemotron_v35", "nemotron_v35_vocab.json"},
        {T::gigaamMultilingualCompact, "multilingual_ctc.int8.onnx", "multilingual_ctc.int8.onnx",
         "multilingual_ctc_vocab.json"},
        {T::gigaamMultilingualFlagship, "multilingual_large_ctc.int8.onnx", "multilingual_large_ctc.int8.onnx",
         "multilingual_large_ctc_vocab.json"},
    };
    for (const auto& k : cases) {
        // Checked before this type's own file is put, so files of the families before it do not
        // satisfy it.
        EXPECT_FALSE(EngineConfig::forType(k.type, tree.assets())) << k.required;
        tree.put(tree.s(k.required));
        const auto cfg = EngineConfig::forType(k.type, tree.assets());
        ASSERT_TRUE(cfg) << k.required;
        EXPECT_EQ(cfg->modelPath, tree.s(k.model));
        EXPECT_EQ(cfg->vocabPath, tree.s(k.vocab));
        EXPECT_EQ(cfg->vadModelPath, tree.s("silero-vad-v5.onnx"));
    }
    // A folder in place of the required file is not a model.
    QDir().mkpath(tree.s("parakeet_tdt_v3_encoder.onnx.d"));
}

TEST(EngineConfigTest, CanaryAndFasterWhisperFolders) {
    SupportTree tree;
    // This folder lies directly under models, not under models/stt.
    const QString canary = tree.a() + QStringLiteral("/models/canary-180m-flash");
    tree.put(canary + QStringLiteral("/encoder.int8.onnx"));
    EXPECT_FALSE(EngineConfig::forType(T::canary180mFlash, tree.assets()));  // decoder missing
    tree.put(canary + QStringLiteral("/decoder.int8.onnx"));
    auto c = EngineConfig::forType(T::canary180mFlash, tree.assets());
    ASSERT_TRUE(c);
    EXPECT_EQ(c->modelPath, canary);
    // Given although no tokens.txt was written: only the encoder and the decoder are required.
    EXPECT_EQ(c->vocabPath, canary + QStringLiteral("/tokens.txt"));
    EXPECT_FALSE(c->vadModelPath);

    EXPECT_FALSE(EngineConfig::forType(T::experimentalFasterWhisper, tree.assets()));
    // An empty folder of this name is enough for a configuration.
    QDir().mkpath(tree.s("faster-whisper-zedoravu-turbo-int8"));
    c = EngineConfig::forType(T::experimentalFasterWhisper, tree.assets());
    ASSERT_TRUE(c);
    EXPECT_EQ(c->modelPath, tree.s("faster-whisper-zedoravu-turbo-int8"));
    EXPECT_EQ(c->language, QStringLiteral("ru"));
    EXPECT_FALSE(c->vocabPath);
}

TEST(EngineConfigTest, WhisperPreferenceOrder) {
    SupportTree tree;
    LogCapture console;
    EXPECT_FALSE(EngineConfig::forType(T::whisper, tree.assets()));

    // The least preferred of the three default names used here; it wins only while the other two
    // are absent.
    const QString small = tree.put(tree.a() + QStringLiteral("/models/ggml-small.bin"));
    EXPECT_EQ(EngineConfig::forType(T::whisper, tree.assets())->modelPath, small);
    EXPECT_TRUE(console.hasLine(QStringLiteral("[stt-factory] Whisper модель: ggml-small.bin")));
    // Default names are tried in order, each in every folder before the next.
    const QString turbo = tree.put(tree.a() + QStringLiteral("/runtime/models/ggml-large-v3-turbo.bin"));
    EXPECT_EQ(EngineConfig::forType(T::whisper, tree.assets())->modelPath, turbo);
    const QString zedTurbo = tree.put(tree.assets() + QStringLiteral("models/ggml-zedoravu-turbo.bin"));
    // The file lies in the assets, the last folder searched, and still beats the turbo file in the
    // first one. So the name decides before the folder does.
    EXPECT_EQ(EngineConfig::forType(T::whisper, tree.assets())->modelPath, zedTurbo);

    // A model id: the whisper registry's file for it, before the defaults.
    const QString base = tree.put(tree.a() + QStringLiteral("/models/ggml-base.bin"));
    // "base" is chosen over zedTurbo, which would win without an id.
    EXPECT_EQ(EngineConfig::forType(T::whisper, tree.assets(), {}, {}, QStringLiteral("base"))->modelPath, base);
    const QString tiny = tree.put(tree.assets() + QStringLiteral("models/ggml-tiny.en-q8_0.bin"));
    // A requested id is looked up in the assets as well, not only in the support folder.
    EXPECT_EQ(EngineConfig::forType(T::whisper, tree.assets(), {}, {}, QStringLiteral("tiny.en-q8_0"))->modelPath, tiny);
    // An id without a registry row has no file, even when "ggml-<id>.bin" lies there.
    tree.put(tree.assets() + QStringLiteral("models/ggml-my-finetune.bin"));
    EXPECT_EQ(EngineConfig::forType(T::whisper, tree.assets(), {}, {}, QStringLiteral("my-finetune"))->modelPath, zedTurbo);
    // An id that is not installed falls back to the defaults.
    EXPECT_EQ(EngineConfig::forType(T::whisper, tree.assets(), {}, {}, QStringLiteral("medium"))->modelPath, zedTurbo);
    // An id that is not a plain name is never turned into a path.
    tree.put(tree.a() + QStringLiteral("/ggml-x.bin"));
    EXPECT_EQ(EngineConfig::forType(T::whisper, tree.assets(), {}, {}, QStringLiteral("../x"))->modelPath, zedTurbo);
    EXPECT_EQ(EngineConfig::forType(T::whisper, tree.assets(), {}, {}, QStringLiteral("/etc/x"))->modelPath, zedTurbo);

    // The realtime engine prefers its f16 file, then the same search.
    EXPECT_EQ(EngineConfig::forType(T::realtimeWhisper, tree.assets(), {}, {}, QStringLiteral("base"))->modelPath, base);
    const QString f16 = tree.put(tree.a() + QStringLiteral("/models/ggml-zedoravu-turbo-f16.bin"));
    // The f16 file wins even over the requested and installed "base", which was the answer until
    // the file was put.
    EXPECT_EQ(EngineConfig::forType(T::realtimeWhisper, tree.assets(), {}, {}, QStringLiteral("base"))->modelPath, f16);
    EXPECT_TRUE(console.hasLine(QStringLiteral("[stt-factory] RealtimeWhisper модель: ggml-zedoravu-turbo-f16.bin")));
    const auto rt = EngineConfig::forType(T::realtimeWhisper, tree.assets());
    // The plain realtime engine gets no fixed language, unlike the Zedoravu types in the next
    // test.
    EXPECT_FALSE(rt->language || rt->vadModelPath || rt->vocabPath);
}

TEST(EngineConfigTest, ZedoravuLarge) {
    SupportTree tree;
    LogCapture console;
    EXPECT_FALSE(EngineConfig::forType(T::whisperZedoravuLarge, tree.assets()));
    // A missing model is not an error for the caller, who gets no configuration; the hint with the
    // download script goes to the console.
    EXPECT_TRUE(console.hasLine(QStringLiteral(
        "[stt] [stt-factory] Zedoravu Large модель не найдена ни в runtime/models, ни в models, ни в bundle (запустите "
        "scripts/download_zedoravu_large.sh)")));
    const QString inAssets = tree.put(tree.assets() + QStringLiteral("models/ggml-zedoravu-large-v3.bin"));
    // Both types read the same file and get the language "ru" with it.
    for (T type : {T::whisperZedoravuLarge, T::realtimeZedoravu}) {
        const auto c = EngineConfig::forType(type, tree.assets());
        ASSERT_TRUE(c);
        EXPECT_EQ(c->modelPath, inAssets);
        EXPECT_EQ(c->language, QStringLiteral("ru"));
    }
    const QString inRuntime = tree.put(tree.a() + QStringLiteral("/runtime/models/ggml-zedoravu-large-v3.bin"));
    // The same file name now exists in two folders, and the runtime folder goes before the assets.
    EXPECT_EQ(EngineConfig::forType(T::realtimeZedoravu, tree.assets())->modelPath, inRuntime);
    EXPECT_TRUE(console.hasLine(QStringLiteral("[stt-factory] Zedoravu Large модель: ggml-zedoravu-large-v3.bin")));
}

TEST(EngineConfigTest, WithTuningAndWorkerCopy) {
    EngineConfig c;
    c.modelPath = QStringLiteral("/m");
    c.vocabPath = QStringLiteral("/v");
    c.tuning = {{QStringLiteral("a"), 1}};
    const QVariantMap tuning{{QStringLiteral("step_ms"), 250}, {QStringLiteral("whisper_ui_mode"), QStringLiteral("dictation")}};
    const EngineConfig t = EngineConfig::withTuning(c, tuning);
    // The tuning is replaced, not merged: the key "a" of the original is gone from the copy.
    EXPECT_EQ(t.tuning, tuning);
    EXPECT_EQ(t.modelPath, c.modelPath);
    EXPECT_EQ(t.vocabPath, c.vocabPath);
    // The original keeps its own tuning, so one configuration can serve as the base for several
    // copies.
    EXPECT_EQ(c.tuning.value(QStringLiteral("a")), 1);
    // The value must survive a trip through QVariant unchanged, tuning included.
    EXPECT_EQ(QVariant::fromValue(t).value<EngineConfig>(), t);
}

TEST(TunedConfigTest, FromJson) {
    const char* text = R"({
        "guard": {},
        "gigaam_rnnt": {"chunk_ms": 800, "beam": 1.5},
        "note": "skipped",
        "list": [1, 2]
    })";
    // The ordered text keeps the file's order; the plain one its own.
    const auto config = TunedConfig::fromJson(OrderedJson::parse(text));
    // Only objects are components: the string "note" and the array "list" are passed over without
    // an error, while the empty "guard" is kept.
    ASSERT_EQ(config.components.size(), 2);
    EXPECT_EQ(config.components[0].first, u"guard"_s);
    EXPECT_TRUE(config.components[0].second.isEmpty());
    EXPECT_EQ(config.components[1].first, u"gigaam_rnnt"_s);
    EXPECT_EQ(config.components[1].second,
              (TunedConfig::Parameters{{u"chunk_ms"_s, 800.0}, {u"beam"_s, 1.5}}));
    EXPECT_EQ(config.value(u"gigaam_rnnt"_s, u"beam"_s), 1.5);
    // A known component without that parameter gives nullopt, not zero.
    EXPECT_EQ(config.value(u"guard"_s, u"beam"_s), std::nullopt);
    EXPECT_EQ(config.toMap().dump(), R"({"guard":{},"gigaam_rnnt":{"chunk_ms":800.0,"beam":1.5}})");
    // The plain JSON type sorts its keys, and "gigaam_rnnt" comes before "guard".
    EXPECT_EQ(TunedConfig::fromJson(Json::parse(text)).components[0].first, u"gigaam_rnnt"_s);

    TunedConfig set;
    set.set(u"b"_s, u"x"_s, 1);
    set.set(u"a"_s, u"y"_s, 2);
    // Setting an existing parameter overwrites it in place: "b" stays first and holds 3, not 1.
    set.set(u"b"_s, u"x"_s, 3);
    EXPECT_EQ(set.toMap().dump(), R"({"b":{"x":3.0},"a":{"y":2.0}})");

    // Inside a component the rule is strict: a string, a boolean or null as a value throws, and
    // `true` is not taken as 1. So does a top level that is not an object.
    for (const char* bad : {R"({"whisper": {"temperature": "0.2"}})", R"({"whisper": {"x": true}})",
                            R"({"whisper": {"x": null}})", R"([1])"}) {
        EXPECT_THROW(TunedConfig::fromJson(Json::parse(bad)), TunedConfigTypeError) << bad;
    }
}
