// Model family detection, the init steps after it, and decoding of every
// family on generated models with known weights (models/kestrel_models.py:
// the expected texts follow from its tables). Linked with the static
// library, so the tests can look at the context's fields.
#include "KestrelTestSupport.h"
#include "context.h"
#include "decode.h"
#include "kestrel.h"
#include "mel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace kestrel::test;

namespace {

const std::string kMarker = "\xE2\x96\x81";
const std::string kRnntText = "a" + kMarker + "abcd" + kMarker + "ea";
// kRnntText without its first "a". The first push ends on "a", and the decoder carries that token
// into the second, where the opening "a" then counts as a repeat.
const std::string kRnntSecondPush = kMarker + "abcd" + kMarker + "ea";
const std::string kTdtText = "cabbbbbcd";
const std::string kNemText = "a<<xcbbbbbbbbbb";

// A missing file fails the test with a hint, but the path is still returned, so the init that
// follows fails as well and adds its own log.
std::string model(const std::string& name) {
    const std::string path = std::string(KESTREL_DECODER_MODELS) + "/" + name;
    if (!std::filesystem::exists(path)) {
        ADD_FAILURE() << "missing generated model " << path
                      << ": the kestrel_decoder_models test writes it (needs /usr/bin/python3 with python3-onnx)";
    }
    return path;
}

// A model file set under one prefix in a temporary folder: suffix -> the
// generated file it links to ("" content = a corrupt file).
struct ModelSet {
    // An entry {"_encoder.onnx", "rnnt_encoder.onnx"} becomes the link
    // <folder>/model_encoder.onnx. An empty suffix puts the file at the prefix itself, where the
    // CTC model is expected. Links keep the generated files in one place, and several sets can use
    // the same one.
    explicit ModelSet(const std::map<std::string, std::string>& files) {
        prefix = dir.file("model");
        for (const auto& [suffix, source] : files) {
            const std::string path = prefix + suffix;
            if (source.empty()) {
                EXPECT_TRUE(writeText(path, "not an ONNX model"));
            } else {
                std::filesystem::create_symlink(model(source), path);
            }
        }
    }
    // The object owns its temporary folder, so it must not be copied. The helpers below can still
    // return one by value, because since C++17 a returned temporary is built directly in the
    // caller's variable.
    ModelSet(const ModelSet&) = delete;
    ModelSet& operator=(const ModelSet&) = delete;
    TempDir dir;
    std::string prefix;
};

// A single file under the bare prefix. With no encoder beside it, init opens the name as a CTC
// model.
ModelSet ctcSet() { return ModelSet(std::map<std::string, std::string>{{"", "ctc.onnx"}}); }

// The encoder and the decoder can be exchanged for a variant with one property changed; the joint
// is the same in all sets.
ModelSet rnntSet(const std::string& encoder = "rnnt_encoder.onnx", const std::string& decoder = "rnnt_decoder.onnx") {
    return ModelSet(std::map<std::string, std::string>{
        {"_encoder.onnx", encoder}, {"_decoder.onnx", decoder}, {"_joint.onnx", "rnnt_joint.onnx"}});
}

// The parameters do not follow the file order: the decoder-joint comes first, then the encoder,
// then the frontend.
ModelSet tdtSet(const std::string& decoderJoint = "tdt_decoder_joint.onnx",
                const std::string& encoder = "tdt_encoder.onnx", const std::string& frontend = "tdt_frontend.onnx") {
    return ModelSet(std::map<std::string, std::string>{
        {"_frontend.onnx", frontend}, {"_encoder.onnx", encoder}, {"_decoder_joint.onnx", decoderJoint}});
}

ModelSet nemSet(const std::string& encoder = "nem_encoder.onnx", const std::string& decoder = "nem_decoder.onnx") {
    return ModelSet(std::map<std::string, std::string>{
        {"_encoder.onnx", encoder}, {"_decoder.onnx", decoder}, {"_joint.onnx", "nem_joint.onnx"}});
}

// The path is looked up once, on the first call. The static string lives on, so the reference
// stays valid for every later test.
const std::string& transducerVocab() {
    static const std::string v = model("transducer_vocab.json");
    return v;
}

// An initialised context and what its init logged.
struct Engine {
    // An empty vocab string is passed on as a null pointer, which init treats differently from a
    // path that cannot be opened. The capture ends with this constructor, so log holds the init
    // lines only; a test that wants the decoding lines makes its own capture.
    Engine(const std::string& asr, const std::string& vocab, const char* vad = nullptr, const char* lm = nullptr,
           int gpu = 0) {
        StderrCapture err;
        rc = wrapper_stt_init(&ctx, vad, asr.c_str(), lm, vocab.empty() ? nullptr : vocab.c_str(), gpu);
        log = err.text();
    }
    // Also runs after a failed init, with ctx still null.
    ~Engine() { wrapper_stt_free(ctx); }
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;
    bool has(const std::string& line) const { return log.find(line) != std::string::npos; }
    // Counts matches that do not overlap, in the init log only. The line must not be empty: the
    // search moves on by its length and would find the same place for ever.
    int count(const std::string& line) const {
        int n = 0;
        for (size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + line.size())) ++n;
        return n;
    }
    wrapper_stt_ctx* ctx = nullptr;
    // -1 until init has answered, so an object whose init never returned cannot pass for a good
    // one.
    int rc = -1;
    std::string log;
};

// Same contract as a plain copy-and-free, but the text must go back through the library's own
// release function.
std::string take(char* text) {
    EXPECT_NE(text, nullptr);
    std::string s = text ? text : "<null>";
    wrapper_stt_free_text(text);
    return s;
}

// Two sines with a peak of at most 0.4. Unlike silence, this makes feature frames and bands
// differ, so a wrong offset or a swapped layout shows up.
std::vector<float> tone(int n) {
    std::vector<float> x(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) x[static_cast<size_t>(i)] = 0.3f * std::sin(0.05f * i) + 0.1f * std::sin(0.31f * i);
    return x;
}

std::string greedy(wrapper_stt_ctx* ctx, const std::vector<float>& x) {
    return take(wrapper_stt_decode_greedy(ctx, x.data(), static_cast<int32_t>(x.size())));
}

// ------------------------------------------------------------- detection

TEST(KestrelFamilies, DetectionFromTheFilesBesideTheName) {
    // mode is 0 for CTC, 1 for RNNT, 2 for TDT and 3 for Nemotron. The entries of lines are
    // searched with the "[stt_wrapper] " prefix added, those of absent just as they are, anywhere
    // in the init log.
    struct Case {
        const char* name;
        std::map<std::string, std::string> files;
        int rc, mode;
        std::vector<std::string> lines, absent;
    };
    // The files that exist choose the family, and a later failure does not change the choice: RNNT
    // without its joint fails as RNNT and does not fall back to CTC. The number of encoder inputs
    // separates Nemotron (6) from RNNT (5 or fewer here). A corrupt FP16 encoder is replaced by
    // the FP32 one for RNNT, but is final for TDT.
    const std::vector<Case> cases = {
        {"FP32 encoder only: RNNT, no fallback",
         {{"_encoder.onnx", "rnnt_encoder.onnx"}, {"_decoder.onnx", "rnnt_decoder.onnx"},
          {"_joint.onnx", "rnnt_joint.onnx"}},
         0, 1,
         {"Обнаружен RNNT режим (префикс: ", "RNNT: все 3 сессии загружены", "RNNT: enc_dim=8, pred_hidden=16",
          "Инициализация завершена (mode=RNNT, gpu=0, vad=no, lm=no)"},
         {"fallback", "не определён"}},
        {"corrupt FP16 beside a good FP32: RNNT loads FP32",
         {{"_encoder_fp16.onnx", ""}, {"_encoder.onnx", "rnnt_encoder.onnx"}, {"_decoder.onnx", "rnnt_decoder.onnx"},
          {"_joint.onnx", "rnnt_joint.onnx"}},
         0, 1,
         {"RNNT encoder ошибка: ", "RNNT: fallback на FP32 encoder: ", "RNNT: FP32 encoder загружен успешно"},
         {}},
        {"corrupt FP16 beside a good FP32: TDT fails",
         {{"_frontend.onnx", "tdt_frontend.onnx"}, {"_encoder_fp16.onnx", ""}, {"_encoder.onnx", "tdt_encoder.onnx"},
          {"_decoder_joint.onnx", "tdt_decoder_joint.onnx"}},
         -1, 2,
         {"Обнаружен TDT режим (префикс: ", "TDT encoder ошибка: ", "Ошибка загрузки TDT сессий"},
         {"fallback", "Инициализация завершена"}},
        {"an encoder of 5 inputs is RNNT",
         {{"_encoder.onnx", "rnnt5_encoder.onnx"}, {"_decoder.onnx", "rnnt_decoder.onnx"},
          {"_joint.onnx", "rnnt_joint.onnx"}},
         0, 1, {"RNNT: enc_dim="}, {"cache-aware"}},
        {"an encoder of 6 inputs is Nemotron",
         {{"_encoder.onnx", "nem_encoder.onnx"}, {"_decoder.onnx", "nem_decoder.onnx"},
          {"_joint.onnx", "nem_joint.onnx"}},
         0, 3,
         {"Обнаружен cache-aware RNNT режим (Nemotron 3.5)",
          "Nemotron: enc_dim=16, window=8, shift=4, cache_ch=(2,3,16), cache_t=(2,4,3), lstm=2x6",
          "Инициализация завершена (mode=Nemotron, gpu=0, vad=no, lm=no)"},
         {"ПРЕДУПРЕЖДЕНИЕ"}},
        {"TDT", {{"_frontend.onnx", "tdt_frontend.onnx"}, {"_encoder.onnx", "tdt_encoder.onnx"},
                 {"_decoder_joint.onnx", "tdt_decoder_joint.onnx"}},
         0, 2,
         {"TDT: загрузка frontend: ", "TDT: все 3 сессии загружены",
          "TDT: feat_dim=80, enc_dim=8, state_layers=2, state_hidden=6, joint_dim=14",
          "Инициализация завершена (mode=TDT, gpu=0, vad=no, lm=no)"},
         {"не определён"}},
        {"decoder_joint without an encoder opens the name as CTC",
         {{"", "ctc.onnx"}, {"_decoder_joint.onnx", "tdt_decoder_joint.onnx"}}, 0, 0,
         {"Загрузка ASR модели (CTC): ", "ASR модель загружена (CTC)",
          "Инициализация завершена (mode=CTC, gpu=0, vad=no, lm=no)"},
         {"TDT"}},
        {"no model file at all", {}, -1, 0, {"ASR CreateSession ошибка: "}, {"Инициализация завершена"}},
        {"RNNT without its joint", {{"_encoder.onnx", "rnnt_encoder.onnx"}, {"_decoder.onnx", "rnnt_decoder.onnx"}},
         -1, 1, {"RNNT joint ошибка: ", "Ошибка загрузки RNNT сессий"}, {"Инициализация завершена"}},
    };
    for (const auto& c : cases) {
        const ModelSet set(c.files);
        Engine e(set.prefix, transducerVocab());
        EXPECT_EQ(e.rc, c.rc) << c.name << "\n" << e.log;
        // A failed init leaves no context, so the mode can be read only after a success.
        if (e.rc == 0) {
            EXPECT_EQ(e.ctx->mode, c.mode) << c.name;
        }
        for (const auto& l : c.lines) EXPECT_TRUE(e.has("[stt_wrapper] " + l)) << c.name << ": " << l << "\n" << e.log;
        for (const auto& l : c.absent) EXPECT_FALSE(e.has(l)) << c.name << ": " << l << "\n" << e.log;
        if (e.rc != 0) {
            EXPECT_EQ(e.ctx, nullptr) << c.name;
            // If the expectation above fails, ctx is not null, and this keeps the destructor from
            // freeing a pointer of unknown state.
            e.ctx = nullptr;
        }
    }
}

TEST(KestrelFamilies, DecodersGetTheirOwnTwoThreadOptionsAndTheFp16EncoderIsPreferred) {
    // A good FP16 encoder beside a corrupt FP32 one: only the FP16 is opened.
    const ModelSet set(std::map<std::string, std::string>{{"_encoder_fp16.onnx", "rnnt_encoder.onnx"},
                                                          {"_encoder.onnx", ""},
                                                          {"_decoder.onnx", "rnnt_decoder.onnx"},
                                                          {"_joint.onnx", "rnnt_joint.onnx"}});
    Engine e(set.prefix, transducerVocab());
    ASSERT_EQ(e.rc, 0) << e.log;
    EXPECT_TRUE(e.has("RNNT: загрузка encoder: " + set.prefix + "_encoder_fp16.onnx\n")) << e.log;
    // Opening the corrupt FP32 file would have logged an error, so the absence of any error line
    // shows that it was never tried.
    EXPECT_FALSE(e.has("ошибка")) << e.log;
    // The FP16 name links to the ordinary RNNT encoder, hence the ordinary text.
    EXPECT_EQ(greedy(e.ctx, std::vector<float>(16000, 0.0f)), kRnntText);
}

// These graphs do not state their sizes. Init still succeeds on the defaults, and a default that
// does not fit the real outputs shows only when decoding reads them.
TEST(KestrelFamilies, TdtWithDynamicShapesTakesEveryDefault) {
    const ModelSet set = tdtSet("tdtdyn_decoder_joint.onnx", "tdtdyn_encoder.onnx");
    Engine e(set.prefix, transducerVocab());
    ASSERT_EQ(e.rc, 0) << e.log;
    for (const char* line : {"TDT: feat_dim не определён, default=128\n", "TDT: enc_dim не определён, default=1024\n",
                             "TDT: state_layers не определён, default=2\n",
                             "TDT: state_hidden не определён, default=640\n",
                             "TDT: joint_output_dim не определён, default=8198\n"})
        EXPECT_EQ(e.count(std::string("[stt_wrapper] ") + line), 1) << line << e.log;
    EXPECT_EQ(e.ctx->feat_dim, 128);
    EXPECT_EQ(e.ctx->enc_dim, 1024);
    EXPECT_EQ(e.ctx->state_layers, 2);
    EXPECT_EQ(e.ctx->state_hidden, 640);
    EXPECT_EQ(e.ctx->joint_output_dim, 8198);
    EXPECT_TRUE(e.has("TDT: feat_dim=128, enc_dim=1024, state_layers=2, state_hidden=640, joint_dim=8198"));
    // 8198 logits are read from an output of 14: one line, no text, no crash.
    StderrCapture err;
    // The length of the output is checked before the logits are read, so the mismatch ends in a
    // log line and empty text.
    EXPECT_EQ(greedy(e.ctx, std::vector<float>(16000, 0.0f)), "");
    EXPECT_EQ(err.count("[stt_wrapper] TDT: выход \"outputs\" короче"), 1) << err.text();
}

TEST(KestrelFamilies, NemotronMetadataDefaults) {
    struct Case {
        const char* name;
        std::string encoder, decoder;
        bool warning;
        std::vector<int> values;  // window, shift, c1..c3, t1..t3, layers, hidden
    };
    // Compare the second row with the third: window, shift and the first channel size fall back to
    // 121, 112 and 24, while the other values are read as usual. One bad entry therefore replaces
    // only itself and gives no warning. A cache whose three sizes multiply to too many values is
    // different: it loses all three, here 24, 1024 and 8.
    const std::vector<Case> cases = {
        {"no metadata", "nemnometa_encoder.onnx", "nemwide_decoder.onnx", true,
         {121, 112, 24, 56, 1024, 24, 1024, 8, 2, 640}},
        {"\"0\", \"-3\" and \"abc\" take the default", "nembadmeta_encoder.onnx", "nem_decoder.onnx", false,
         {121, 112, 24, 3, 16, 2, 4, 3, 2, 6}},
        {"read", "nem_encoder.onnx", "nem_decoder.onnx", false, {8, 4, 2, 3, 16, 2, 4, 3, 2, 6}},
        {"values past the bounds take the default, a cache past its bound all three", "nemhugemeta_encoder.onnx",
         "nem_decoder.onnx", false, {8, 4, 24, 56, 16, 24, 1024, 8, 2, 6}},
    };
    for (const auto& c : cases) {
        const ModelSet set = nemSet(c.encoder, c.decoder);
        Engine e(set.prefix, model("nemotron_vocab.json"));
        ASSERT_EQ(e.rc, 0) << c.name << "\n" << e.log;
        const wrapper_stt_ctx* x = e.ctx;
        const std::vector<int> got = {x->window_size,           x->chunk_shift,           x->cache_last_channel_dim1,
                                      x->cache_last_channel_dim2, x->cache_last_channel_dim3, x->cache_last_time_dim1,
                                      x->cache_last_time_dim2,    x->cache_last_time_dim3,    x->pred_rnn_layers,
                                      x->pred_hidden};
        EXPECT_EQ(got, c.values) << c.name;
        // The encoder width is not a value of its own here: it equals the third channel cache
        // size, 16 when read and 1024 by default.
        EXPECT_EQ(x->enc_dim, c.values[4]) << c.name;
        EXPECT_EQ(e.has("[stt_wrapper] ПРЕДУПРЕЖДЕНИЕ: не удалось прочитать метаданные Nemotron, используем defaults"),
                  c.warning)
            << c.name << "\n"
            << e.log;
        // The names come from the decoder graph, in its own order, and are there in every case,
        // whether the metadata was usable or not.
        EXPECT_EQ(x->decoder_input_names, (std::vector<std::string>{"y", "y_lens", "state_h", "state_c"})) << c.name;
        EXPECT_EQ(x->decoder_output_names,
                  (std::vector<std::string>{"g", "g_lens", "state_h_next", "state_c_next"}))
            << c.name;
    }
    {
        // Loads the oversized metadata once more, just for its log lines. 99999999999 does not fit
        // in 32 bits, yet the line shows it whole, so the bound is checked before the value is
        // narrowed. The time cache is judged by its product, not by each size alone.
        const ModelSet set = nemSet("nemhugemeta_encoder.onnx", "nem_decoder.onnx");
        Engine e(set.prefix, model("nemotron_vocab.json"));
        EXPECT_TRUE(e.has("[stt_wrapper] Nemotron: cache_last_channel_dim1=99999999999 вне допустимого (1..1048576), используем 24"))
            << e.log;
        EXPECT_TRUE(e.has("[stt_wrapper] Nemotron: cache_last_channel_dim2=2000000 вне допустимого"));
        EXPECT_TRUE(e.has("[stt_wrapper] Nemotron: кэш cache_last_time из 1152921504606846976 значений больше допустимого"))
            << e.log;
    }
    // Without metadata the encoder runs on the default window: 16,000
    // samples are 101 frames, one window, whose two frames give "a".
    const ModelSet set = nemSet("nemnometa_encoder.onnx", "nemwide_decoder.onnx");
    Engine e(set.prefix, model("nemotron_vocab.json"));
    ASSERT_EQ(e.rc, 0);
    EXPECT_EQ(greedy(e.ctx, std::vector<float>(16000, 0.0f)), "a");
}

// The encoder's metadata is good here, as other tests show, so the metadata warning is also the
// answer to a decoder graph with the wrong number of outputs. Init reports success all the same,
// and the caller notices only through empty texts.
TEST(KestrelFamilies, NemotronDecoderGraphOfThreeOutputsInitsButDecodesNothing) {
    const ModelSet set = nemSet("nem_encoder.onnx", "nemdec3_decoder.onnx");
    Engine e(set.prefix, model("nemotron_vocab.json"));
    ASSERT_EQ(e.rc, 0) << e.log;
    EXPECT_TRUE(e.has("[stt_wrapper] Nemotron: decoder-граф отдал 4 входов / 3 выходов (ожидалось 4/4)\n")) << e.log;
    EXPECT_TRUE(e.has("ПРЕДУПРЕЖДЕНИЕ: не удалось прочитать метаданные Nemotron"));
    EXPECT_EQ(greedy(e.ctx, std::vector<float>(16000, 0.0f)), "");
}

// ------------------------------------------------------------ init frame

TEST(KestrelInitSteps, GpuRequestIsLoggedOnceAndCleared) {
    const ModelSet set = rnntSet();
    Engine e(set.prefix, transducerVocab(), nullptr, nullptr, 1);
    ASSERT_EQ(e.rc, 0) << e.log;
    // Once for the whole context, although an RNNT set opens three sessions.
    EXPECT_EQ(e.count("CoreML EP пропущен"), 1);
    EXPECT_TRUE(e.has("[stt_wrapper] Инициализация завершена (mode=RNNT, gpu=0, vad=no, lm=no)\n")) << e.log;
    // The request is cleared in the context itself, which is why the closing line says gpu=0.
    EXPECT_EQ(e.ctx->use_gpu, 0);
}

TEST(KestrelInitSteps, VadModelIsOptional) {
    const ModelSet set = rnntSet();
    {
        Engine e(set.prefix, transducerVocab(), "/nonexistent/silero.onnx");
        ASSERT_EQ(e.rc, 0) << e.log;
        EXPECT_TRUE(e.has("[stt_wrapper] Загрузка VAD модели: /nonexistent/silero.onnx\n"));
        EXPECT_TRUE(e.has("[stt_wrapper] VAD ошибка (не критично): "));
        EXPECT_TRUE(e.has("vad=no"));
        std::vector<float> frame(576, 0.1f);
        // Without a VAD model a valid frame scores 1, so all audio passes as speech. Null samples
        // give -1 even then, so the arguments are checked before the missing model is considered.
        EXPECT_EQ(wrapper_stt_vad(e.ctx, frame.data(), 576), 1.0f);
        EXPECT_EQ(wrapper_stt_vad(e.ctx, nullptr, 576), -1.0f);
    }
    {
        Engine e(set.prefix, transducerVocab(), KESTREL_SILERO_MODEL);
        ASSERT_EQ(e.rc, 0) << e.log;
        EXPECT_TRUE(e.has("[stt_wrapper] VAD модель загружена\n"));
        EXPECT_TRUE(e.has("(mode=RNNT, gpu=0, vad=yes, lm=no)"));
        // With the real model, silence must score below one half; the exact value is left open.
        std::vector<float> silence(576, 0.0f);
        const float p = wrapper_stt_vad(e.ctx, silence.data(), 576);
        EXPECT_GE(p, 0.0f);
        EXPECT_LT(p, 0.5f);
    }
}

TEST(KestrelInitSteps, UnloadableVocabularyLeavesAContextThatDecodesNothing) {
    const std::vector<float> x(16000, 0.0f);
    const ModelSet rnnt = rnntSet();
    const ModelSet ctc = ctcSet();
    for (const std::string& prefix : {rnnt.prefix, ctc.prefix}) {
        // Engine turns the empty string into null. Only a path that was given and failed earns the
        // warning; no path at all is accepted quietly. Both leave vocab null, and every entry must
        // then answer with an empty, non-null text.
        for (const std::string vocab : {"/nonexistent/vocab.json", ""}) {
            Engine e(prefix, vocab);
            ASSERT_EQ(e.rc, 0) << e.log;
            EXPECT_EQ(e.has("[stt_wrapper] ПРЕДУПРЕЖДЕНИЕ: словарь не загружен\n"), !vocab.empty()) << e.log;
            EXPECT_EQ(e.ctx->vocab, nullptr);
            EXPECT_EQ(greedy(e.ctx, x), "");
            EXPECT_EQ(take(wrapper_stt_decode_beam(e.ctx, x.data(), 16000, 4, 0.0f, 0.0f)), "");
            // For the CTC context this is null, as only RNNT contexts make handles. Decoding with
            // a null handle and freeing it must both work.
            wrapper_stt_stream* s = wrapper_stt_init_stream(e.ctx);
            EXPECT_EQ(take(wrapper_stt_decode_greedy_with_stream(e.ctx, s, x.data(), 16000)), "");
            wrapper_stt_free_stream(s);
            EXPECT_EQ(take(wrapper_stt_push_audio(e.ctx, x.data(), 16000)), "");
        }
    }
}

// The transducer ignores the path and logs nothing about it. CTC tries to load it, gets null and
// still completes its init, so lm=no appears in both logs for different reasons.
TEST(KestrelInitSteps, LanguageModelPathOnlyForCtc) {
    const ModelSet rnnt = rnntSet();
    const ModelSet ctc = ctcSet();
    Engine transducer(rnnt.prefix, transducerVocab(), nullptr, "/some/lm.bin");
    ASSERT_EQ(transducer.rc, 0);
    EXPECT_FALSE(transducer.has("KenLM")) << transducer.log;
    EXPECT_TRUE(transducer.has("lm=no)"));
    Engine c(ctc.prefix, model("ctc_vocab.json"), nullptr, "/some/lm.bin");
    ASSERT_EQ(c.rc, 0) << c.log;
    EXPECT_EQ(c.count("[ctc_decoder] KenLM не скомпилирован (USE_KENLM не определён)\n"), 1) << c.log;
    EXPECT_TRUE(c.has("[stt_wrapper] Инициализация завершена (mode=CTC, gpu=0, vad=no, lm=no)\n"));
    EXPECT_EQ(c.ctx->lm, nullptr);
}

// valgrind runs these: every family made, used and freed many times.
TEST(KestrelCycles, HundredInitDecodeFreeCyclesPerFamily) {
    const ModelSet rnnt = rnntSet();
    const ModelSet tdt = tdtSet();
    const ModelSet nem = nemSet();
    const ModelSet ctc = ctcSet();
    // prefix refers into the model sets above, which must outlive the list. text is only the start
    // of the expected result.
    struct Family {
        const std::string& prefix;
        std::string vocab;
        std::string text;
    };
    const std::vector<Family> families = {{rnnt.prefix, transducerVocab(), "a"},
                                          {tdt.prefix, transducerVocab(), "c"},
                                          {nem.prefix, model("nemotron_vocab.json"), "a"},
                                          {ctc.prefix, model("ctc_vocab.json"), ""}};
    // The variable replaces the default of 100 cycles. atoi turns text that is not a number into
    // 0, which runs none.
    const char* env = std::getenv("KESTREL_TEST_CYCLES");
    const int cycles = env ? std::atoi(env) : 100;
    const std::vector<float> x(400, 0.0f);  // one RNNT/CTC frame, two TDT frames, one Nemotron window
    // Keeps the log lines of several hundred inits out of the test output.
    StderrCapture quiet;
    for (const auto& f : families) {
        for (int i = 0; i < cycles; ++i) {
            wrapper_stt_ctx* ctx = nullptr;
            // Every family is given a language model path. Only CTC tries to open it, so its
            // failed load is part of each cycle too.
            ASSERT_EQ(wrapper_stt_init(&ctx, nullptr, f.prefix.c_str(), "/lm", f.vocab.c_str(), 0), 0) << f.prefix;
            const std::string text = greedy(ctx, x);
            // Freed before the assertion, so a wrong text does not leave the context behind.
            wrapper_stt_free(ctx);
            // Compares as many characters as f.text has; anything decoded after them is not looked
            // at.
            ASSERT_EQ(text.substr(0, f.text.size()), f.text) << f.prefix;
        }
    }
}

// ------------------------------------------------------------- decoding

TEST(KestrelRnnt, GreedyTextFollowsTheTables) {
    const ModelSet set = rnntSet();
    Engine e(set.prefix, transducerVocab());
    ASSERT_EQ(e.rc, 0) << e.log;
    const std::vector<float> x(16000, 0.0f);
    // Frame 1: "a" once; frame 6: b, c, d and never the fourth (e); frame 9:
    // a tie between e and f goes to e; the previous token decides frames 3, 4.
    EXPECT_EQ(greedy(e.ctx, x), kRnntText);
    EXPECT_EQ(greedy(e.ctx, x), kRnntText) << "batch decoding keeps no state";
    // Width, alpha and beta have no effect on a transducer: the beam entry gives the greedy text.
    EXPECT_EQ(take(wrapper_stt_decode_beam(e.ctx, x.data(), 16000, 8, 0.5f, 2.0f)), kRnntText);
    // A null handle is allowed and decodes like the plain entry; a real handle must not change the
    // text either.
    EXPECT_EQ(take(wrapper_stt_decode_greedy_with_stream(e.ctx, nullptr, x.data(), 16000)), kRnntText);
    wrapper_stt_stream* s = wrapper_stt_init_stream(e.ctx);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(take(wrapper_stt_decode_greedy_with_stream(e.ctx, s, x.data(), 16000)), kRnntText);
    wrapper_stt_free_stream(s);

    // 16,000 samples give (16000 - 400) / 160 = 97, plus 1, so 98 frames. The same formula, cut
    // toward zero, explains the edge: 240 samples give -1 + 1 = 0 frames, 241 give 0 + 1 = 1.
    struct Length {
        int n;
        std::string text;
    };
    // 400 + 160 k samples are k + 1 frames.
    for (const Length& l : std::vector<Length>{{240, ""}, {1, ""}, {241, "a"}, {400 + 160 * 2, "a" + kMarker},
                                               {400 + 160 * 6, "a" + kMarker + "abcd"}}) {
        EXPECT_EQ(greedy(e.ctx, std::vector<float>(static_cast<size_t>(l.n), 0.0f)), l.text) << l.n;
    }
}

TEST(KestrelRnnt, EncoderWidthIsCorrectedByTheFirstRun) {
    const ModelSet set = rnntSet("rnnt1024_encoder.onnx");
    Engine e(set.prefix, transducerVocab());
    ASSERT_EQ(e.rc, 0) << e.log;
    EXPECT_TRUE(e.has("[stt_wrapper] RNNT: enc_dim не определён, default=768\n")) << e.log;
    StderrCapture err;
    const std::vector<float> x(16000, 0.0f);
    // The very first decode is already right, so the width is corrected before any frame of the
    // output is addressed. The new value stays in the context, which is why the second decode logs
    // nothing.
    EXPECT_EQ(greedy(e.ctx, x), kRnntText);
    EXPECT_EQ(greedy(e.ctx, x), kRnntText);
    EXPECT_EQ(err.count("[stt_wrapper] RNNT: enc_dim обновлён 768 -> 1024\n"), 1) << err.text();
    EXPECT_EQ(e.ctx->enc_dim, 1024);
}

TEST(KestrelRnnt, EncoderSeesTheBandMajorFeatures) {
    const ModelSet set = rnntSet("rnntpass_encoder.onnx");
    Engine e(set.prefix, transducerVocab());
    ASSERT_EQ(e.rc, 0) << e.log;
    // A tone and not silence, so that bands and frames hold different values and a transposed
    // input could not pass.
    const std::vector<float> x = tone(4000);
    int frames = 0, dim = 0;
    // This encoder returns its input, so its output can be compared value by value with the mel
    // features computed directly. 4000 samples are 3600 / 160 = 22, plus 1, so 23 frames of 64
    // bands.
    const std::vector<float> enc = kestrel::run_rnnt_encoder(e.ctx, e.ctx->fft, x.data(), 4000, &frames, &dim);
    int T = 0;
    const std::vector<float> mel =
        kestrel::computeMelSpectrogram(x.data(), 4000, e.ctx->mel_filterbank.data(), e.ctx->fft, &T);
    EXPECT_EQ(frames, T);
    EXPECT_EQ(dim, 64);
    EXPECT_EQ(enc, mel);
}

// The columns [from, to) of a feature-major encoder output.
std::vector<float> frameRange(const std::vector<float>& enc, int frames, int dim, int from, int to) {
    // The values of one frame lie `frames` apart, so a time range is not one contiguous piece and
    // has to be copied row by row. With dim 2, 3 frames and the range 1 to 3, {a0 a1 a2 b0 b1 b2}
    // becomes {a1 a2 b1 b2}, again feature-major and now 2 frames wide.
    std::vector<float> out;
    for (int k = 0; k < dim; ++k)
        for (int t = from; t < to; ++t) out.push_back(enc[static_cast<size_t>(k) * frames + t]);
    return out;
}

TEST(KestrelRnnt, StreamingOverTwoHalvesContinuesTheTokenSequence) {
    const ModelSet set = rnntSet();
    Engine e(set.prefix, transducerVocab());
    ASSERT_EQ(e.rc, 0) << e.log;
    int frames = 0, dim = 0;
    const std::vector<float> x(16000, 0.0f);
    const std::vector<float> enc = kestrel::run_rnnt_encoder(e.ctx, e.ctx->fft, x.data(), 16000, &frames, &dim);
    ASSERT_EQ(frames, 98);
    kestrel::TransducerDecoder& d = *e.ctx->decoder;

    // No frames means no text, but the call still prepares the decoder state.
    EXPECT_EQ(d.decodeStreaming(enc.data(), 0, dim), "");
    EXPECT_EQ(e.ctx->decoder_h.size(), 16u) << "the state is sized on the first call";
    // Split after frame 3 ("a", "▁", "a" so far): frame 4 repeats frame 3's
    // class and only stays silent when the carried "a" comes with it.
    const std::vector<float> first = frameRange(enc, frames, dim, 0, 4);
    const std::vector<float> second = frameRange(enc, frames, dim, 4, frames);
    EXPECT_EQ(d.decodeStreaming(first.data(), 4, dim), "a" + kMarker + "a");
    EXPECT_EQ(d.decodeStreaming(second.data(), frames - 4, dim), "bcd" + kMarker + "ea");
    // The same frames without the carried token: the leading "a" now counts as new and is written,
    // which shows that the split above depends on the state.
    EXPECT_EQ(d.decodeGreedy(second.data(), frames - 4, dim), "abcd" + kMarker + "ea") << "greedy starts from blank";
    // The reset zeroes the state but keeps its 16 values, and forgets the last token, so the next
    // call starts from the blank.
    d.resetState();
    EXPECT_FALSE(e.ctx->has_last_token);
    EXPECT_EQ(e.ctx->decoder_h, std::vector<float>(16, 0.0f));
    EXPECT_EQ(d.decodeStreaming(enc.data(), frames, dim), kRnntText) << "after a reset, like a first call";
}

TEST(KestrelRnnt, ShortDecoderOutputsEndDecodingWithALine) {
    // Each name is both the part of the file name that differs and the decoder output that is one
    // value short, 15 in place of 16. The log must name that output.
    for (const std::string name : {"dec", "h", "c"}) {
        const ModelSet set = rnntSet("rnnt_encoder.onnx", "rnnt_short_" + name + "_decoder.onnx");
        Engine e(set.prefix, transducerVocab());
        ASSERT_EQ(e.rc, 0) << e.log;
        StderrCapture err;
        EXPECT_EQ(greedy(e.ctx, std::vector<float>(16000, 0.0f)), "") << name;
        EXPECT_EQ(err.count("[stt_wrapper] RNNT decoder: выход \"" + name + "\" короче pred_hidden=16 (15 значений)"),
                  1)
            << name << "\n"
            << err.text();
        // The streaming path has to stop in the same way. The temporary vector lives until the end
        // of the full expression, so its data is valid during the call.
        EXPECT_EQ(take(wrapper_stt_push_audio(e.ctx, std::vector<float>(16000, 0.0f).data(), 16000)), "") << name;
    }
}

TEST(KestrelRnnt, ConcurrentStreamHandlesGiveTheSerialTexts) {
    const ModelSet set = rnntSet();
    Engine e(set.prefix, transducerVocab());
    ASSERT_EQ(e.rc, 0) << e.log;
    // Each thread its own length, so each its own text.
    const std::vector<int> lengths = {400 + 160 * 2, 400 + 160 * 6, 400 + 160 * 9, 16000};
    std::vector<std::string> serial;
    // The reference texts are decoded before any thread starts, on the same context.
    for (int n : lengths) serial.push_back(greedy(e.ctx, tone(n)));
    ASSERT_EQ(serial[3], kRnntText);
    // Sized in advance, and each thread appends only to its own element, so the results need no
    // lock.
    std::vector<std::vector<std::string>> got(lengths.size());
    std::vector<std::thread> threads;
    for (size_t i = 0; i < lengths.size(); ++i) {
        // i is captured by value because the loop changes it while the threads run. The rest is
        // captured by reference and outlives them, since they are joined below.
        threads.emplace_back([&, i] {
            // One handle per thread over one shared context: whatever a decode changes must live
            // in the handle, or the texts would mix.
            wrapper_stt_stream* s = wrapper_stt_init_stream(e.ctx);
            const std::vector<float> x = tone(lengths[i]);
            for (int k = 0; k < 200; ++k)
                got[i].push_back(take(wrapper_stt_decode_greedy_with_stream(e.ctx, s, x.data(), lengths[i])));
            wrapper_stt_free_stream(s);
        });
    }
    for (auto& t : threads) t.join();
    for (size_t i = 0; i < lengths.size(); ++i) {
        // Checked after the join, in the main thread, where a fatal assertion can leave the test.
        ASSERT_EQ(got[i].size(), 200u);
        for (const std::string& text : got[i]) ASSERT_EQ(text, serial[i]) << lengths[i];
    }
}

TEST(KestrelTdt, GreedyTextFollowsTheTables) {
    const ModelSet set = tdtSet();
    Engine e(set.prefix, transducerVocab());
    ASSERT_EQ(e.rc, 0) << e.log;
    const std::vector<float> x(16000, 0.0f);
    // "c"; "a" with duration 3 skips the two "d" frames; a blank of duration
    // 0 moves on; five "b" of duration 0, then the frame moves; "c"; "d".
    EXPECT_EQ(greedy(e.ctx, x), kTdtText);
    // The beam settings are ignored here as well. Null is the only handle a TDT caller can have,
    // because init_stream refuses this family.
    EXPECT_EQ(take(wrapper_stt_decode_beam(e.ctx, x.data(), 16000, 4, 0.0f, 0.0f)), kTdtText);
    EXPECT_EQ(take(wrapper_stt_decode_greedy_with_stream(e.ctx, nullptr, x.data(), 16000)), kTdtText);
    // "a" is the last token written: its duration of 3 points beyond the end of this short input.
    EXPECT_EQ(greedy(e.ctx, std::vector<float>(160 * 2, 0.0f)), "ca") << "a skip past the last frame ends the loop";
}

TEST(KestrelTdt, MalformedOutputsEndDecodingWithALine) {
    struct Case {
        const char* name;
        std::string decoderJoint, frontend, line;
    };
    // The expected sizes add up as follows. A graph without duration logits gives V + 1 = 9
    // values, and the assumed 5 durations make 14. The state needs 2 layers of 6, so 12 values,
    // and gets 10. The last row has no fixed line, so only its empty text is checked.
    const std::vector<Case> cases = {
        {"no duration logits: the fallback of 5 reads past the output", "tdtnodur_decoder_joint.onnx",
         "tdt_frontend.onnx", "[stt_wrapper] TDT: выход \"outputs\" короче V+1+D=14 (9 значений)"},
        {"a short state output", "tdtshort_decoder_joint.onnx", "tdt_frontend.onnx",
         "[stt_wrapper] TDT: выход \"output_states_1\" короче L×H=12 (10 значений)"},
        {"two-dimensional features", "tdt_decoder_joint.onnx", "tdt2d_frontend.onnx", ""},
    };
    for (const auto& c : cases) {
        const ModelSet set = tdtSet(c.decoderJoint, "tdt_encoder.onnx", c.frontend);
        Engine e(set.prefix, transducerVocab());
        ASSERT_EQ(e.rc, 0) << c.name << "\n" << e.log;
        StderrCapture err;
        EXPECT_EQ(greedy(e.ctx, std::vector<float>(16000, 0.0f)), "") << c.name;
        if (!c.line.empty()) {
            EXPECT_EQ(err.count(c.line), 1) << c.name << "\n" << err.text();
        }
    }
}

TEST(KestrelNemotron, GreedyTextFollowsTheTables) {
    const ModelSet set = nemSet();
    Engine e(set.prefix, model("nemotron_vocab.json"));
    ASSERT_EQ(e.rc, 0) << e.log;
    // Window 1: "<en>" fed back silently, then "a"; window 2: "<" and "<x"
    // written, then "c"; window 3 has no valid frame; window 4: ten "b" on
    // one frame; window 5: an empty joiner output ends the decode.
    const std::vector<float> x(16000, 0.0f);
    // The empty joiner output in window 5 ends the decode but keeps the text written before it,
    // unlike the errors in FailuresDiscardEverything.
    EXPECT_EQ(greedy(e.ctx, x), kNemText);
    EXPECT_EQ(take(wrapper_stt_decode_beam(e.ctx, x.data(), 16000, 4, 0.0f, 0.0f)), kNemText);
    // One sample gives no window. Two are enough, although their single frame is far shorter than
    // the window of 8.
    EXPECT_EQ(greedy(e.ctx, std::vector<float>(1, 0.0f)), "");
    EXPECT_EQ(greedy(e.ctx, std::vector<float>(2, 0.0f)), "a") << "two samples are one window";
}

TEST(KestrelNemotron, WindowCountFollowsFramesAndShift) {
    // Every window gives one letter, alternately "d" and "a"; W 8, S 3.
    const ModelSet set = nemSet("nemcount_encoder.onnx");
    Engine e(set.prefix, model("nemotron_vocab.json"));
    ASSERT_EQ(e.rc, 0) << e.log;
    for (int n : {2, 160 * 2, 160 * 3, 160 * 8, 160 * 20, 160 * 21, 160 * 100 + 17}) {
        const int F = n / 160 + 1;
        // A window starts at every third frame for as long as a frame is left, and the window
        // length plays no part. 160 * 8 samples are 9 frames and 8 / 3 + 1 = 3 windows, so "dad".
        // 160 * 20 and 160 * 21 samples lie on either side of a step: 7 and 8 windows.
        const size_t windows = static_cast<size_t>((F - 1) / 3 + 1);
        std::string want;
        for (size_t w = 0; w < windows; ++w) want += w % 2 == 0 ? "d" : "a";
        EXPECT_EQ(greedy(e.ctx, std::vector<float>(static_cast<size_t>(n), 0.0f)), want) << n;
    }
}

// An exception other than bad_alloc inside a decode (here the length_error of
// a cache too large for any vector) ends at the export: empty text and a line
// naming it, never a terminated program.
TEST(KestrelNemotron, AnExceptionInsideADecodeStaysInsideTheLibrary) {
    const ModelSet set = nemSet("nem_encoder.onnx", "nem_decoder.onnx");
    Engine e(set.prefix, model("nemotron_vocab.json"));
    ASSERT_EQ(e.rc, 0) << e.log;
    // Set after init, because init would replace sizes past its bounds with defaults. The product
    // is 4 * 10^18 values: it still fits in 64 bits, but is more than a vector of floats can hold,
    // so the vector refuses with length_error before any memory is asked for.
    e.ctx->cache_last_channel_dim1 = 2000000000;
    e.ctx->cache_last_channel_dim2 = 2000000000;
    e.ctx->cache_last_channel_dim3 = 1;
    StderrCapture err;
    // Shows that the call really returned a text: an exception would leave this value in place and
    // fail the next comparison.
    std::string text = "not called";
    EXPECT_NO_THROW(text = greedy(e.ctx, std::vector<float>(16000, 0.0f)));
    EXPECT_EQ(text, "");
    EXPECT_EQ(err.count("[stt_wrapper] wrapper_stt_decode_greedy: "), 1) << err.text();
    // Part of the message that libstdc++ gives to this exception, so the logged line carries the
    // original cause.
    EXPECT_TRUE(err.has("max_size")) << err.text();
}

TEST(KestrelNemotron, FailuresDiscardEverything) {
    struct Case {
        const char* name;
        std::string encoder, decoder, line;
    };
    // Windows 1 and 2 write text in the normal run, so the empty result shows that text already
    // decoded is dropped. The time cache is 2 * 4 * 3 = 24 values. In the last row only the
    // encoder differs from the working set, so the expected 14 comes from its metadata, while the
    // decoder still gives 2 * 6 = 12.
    const std::vector<Case> cases = {
        {"a run error in window 3", "nemfail3_encoder.onnx", "nem_decoder.onnx",
         "[stt_wrapper] Nemotron encoder Run ошибка: "},
        {"a time cache output of the wrong size", "nemshortcache_encoder.onnx", "nem_decoder.onnx",
         "[stt_wrapper] Nemotron encoder: выход \"cache_last_time_next\" содержит 16 значений вместо 24"},
        {"decoder states shorter than L x H", "nemshortstate_encoder.onnx", "nem_decoder.onnx",
         "[stt_wrapper] Nemotron: выход decoder-графа \"state_h_next\" короче L×H=14 (12 значений)"},
    };
    for (const auto& c : cases) {
        const ModelSet set = nemSet(c.encoder, c.decoder);
        Engine e(set.prefix, model("nemotron_vocab.json"));
        ASSERT_EQ(e.rc, 0) << c.name << "\n" << e.log;
        StderrCapture err;
        EXPECT_EQ(greedy(e.ctx, std::vector<float>(16000, 0.0f)), "") << c.name;
        EXPECT_EQ(err.count(c.line), 1) << c.name << "\n" << err.text();
    }
}

TEST(KestrelCtc, DecodesThroughTheModel) {
    const ModelSet set = ctcSet();
    Engine e(set.prefix, model("ctc_vocab.json"));
    ASSERT_EQ(e.rc, 0) << e.log;
    // Frame t's best class is t % 5 (0 the blank).
    const std::vector<float> x(400 + 160 * 11, 0.0f);  // 12 frames
    // Twelve frames have the best classes 0 1 2 3 4 0 1 2 3 4 0 1. The blanks write nothing and no
    // class repeats its predecessor, so the tokens are a, b, c, ▁ twice and then a.
    const std::string want = "abc" + kMarker + "abc" + kMarker + "a";
    EXPECT_EQ(greedy(e.ctx, x), want);
    EXPECT_EQ(take(wrapper_stt_decode_beam(e.ctx, x.data(), static_cast<int32_t>(x.size()), 4, 0.0f, 0.0f)), want);
    // 240 samples make no frame, so the result is empty text and not an error.
    EXPECT_EQ(greedy(e.ctx, std::vector<float>(240, 0.0f)), "");
}

TEST(KestrelStreams, OnlyRnntContextsMakeStreamHandles) {
    const ModelSet tdt = tdtSet();
    const ModelSet nem = nemSet();
    const ModelSet ctc = ctcSet();
    for (const std::string& prefix : {tdt.prefix, nem.prefix, ctc.prefix}) {
        // The transducer vocabulary serves all three, since nothing is decoded here.
        Engine e(prefix, transducerVocab());
        ASSERT_EQ(e.rc, 0) << e.log;
        EXPECT_EQ(wrapper_stt_init_stream(e.ctx), nullptr) << prefix;
    }
    // A context made for VAD alone is refused too, and is released by the same wrapper_stt_free as
    // a full one.
    wrapper_stt_ctx* vad = nullptr;
    ASSERT_EQ(wrapper_stt_vad_init(&vad, KESTREL_SILERO_MODEL), 0);
    EXPECT_EQ(wrapper_stt_init_stream(vad), nullptr);
    wrapper_stt_free(vad);
}

// ------------------------------------------------------------- streaming

TEST(KestrelPush, FramesAreAddedOnlyForNewSamples) {
    const ModelSet set = rnntSet();
    Engine e(set.prefix, transducerVocab());
    ASSERT_EQ(e.rc, 0) << e.log;
    wrapper_stt_ctx* ctx = e.ctx;
    const std::vector<float> x = tone(16000);

    // Each push passes the recording from its first sample, not just the new part. 200 samples are
    // too few for a frame, so nothing is counted as seen and the next push starts from zero.
    EXPECT_EQ(take(wrapper_stt_push_audio(ctx, x.data(), 200)), "");
    EXPECT_EQ(ctx->mel_cache_frames, 0);
    EXPECT_EQ(ctx->samples_seen, 0);

    EXPECT_EQ(take(wrapper_stt_push_audio(ctx, x.data(), 300)), "a");
    ASSERT_EQ(ctx->mel_cache_frames, 1);
    EXPECT_EQ(ctx->samples_seen, 300);
    // Copied, because later pushes grow the cache and may move its memory.
    const std::vector<float> frame0(ctx->mel_cache.begin(), ctx->mel_cache.begin() + 64);
    float from300[64], from16000[64];
    // Frame 0 covers 400 samples. Computed from 300 it has nothing beyond the end, computed from
    // 16,000 it is complete, so the two differ. The cache keeps the early version.
    kestrel::computeMelFrame(x.data(), 300, 0, ctx->mel_filterbank.data(), ctx->fft, from300);
    kestrel::computeMelFrame(x.data(), 16000, 0, ctx->mel_filterbank.data(), ctx->fft, from16000);
    EXPECT_EQ(frame0, std::vector<float>(from300, from300 + 64));
    // If both versions were equal, the later "frame 0 kept" check would prove nothing, so the test
    // stops here.
    ASSERT_NE(frame0, std::vector<float>(from16000, from16000 + 64)) << "the fixture must tell the two apart";

    // The decoder carries "a" over: frame 0 gives nothing the second time.
    EXPECT_EQ(take(wrapper_stt_push_audio(ctx, x.data(), 16000)), kRnntSecondPush);
    ASSERT_EQ(ctx->mel_cache_frames, 98);
    EXPECT_EQ(ctx->samples_seen, 16000);
    EXPECT_EQ(std::vector<float>(ctx->mel_cache.begin(), ctx->mel_cache.begin() + 64), frame0) << "frame 0 kept";
    // The cache is frame-major, 64 values per frame, so frame t starts at t * 64, while its audio
    // starts at sample 160 * t. These 97 frames must equal a direct computation over the full
    // recording.
    for (int t = 1; t < 98; ++t) {
        float f[64];
        kestrel::computeMelFrame(x.data(), 16000, 160 * t, ctx->mel_filterbank.data(), ctx->fft, f);
        ASSERT_EQ(std::vector<float>(ctx->mel_cache.begin() + t * 64, ctx->mel_cache.begin() + (t + 1) * 64),
                  std::vector<float>(f, f + 64))
            << "frame " << t;
    }
    // No new samples: no frame, but the encoder and decoder run again.
    EXPECT_EQ(take(wrapper_stt_push_audio(ctx, x.data(), 8000)), kRnntSecondPush);
    EXPECT_EQ(ctx->mel_cache_frames, 98);

    StderrCapture err;
    wrapper_stt_reset_stream(ctx);
    EXPECT_TRUE(err.has("[stt_wrapper] stream state сброшен (mel cache + decoder h/c)\n"));
    EXPECT_EQ(ctx->mel_cache_frames, 0);
    EXPECT_FALSE(ctx->has_last_token);
    // After the reset the same audio gives the full text again, including the first "a" that the
    // carried token had silenced.
    EXPECT_EQ(take(wrapper_stt_push_audio(ctx, x.data(), 16000)), kRnntText);
    EXPECT_EQ(ctx->mel_cache_frames, 98);
}

TEST(KestrelPush, TheSamePushTwiceContinuesFromTheCarriedState) {
    const ModelSet set = rnntSet();
    Engine e(set.prefix, transducerVocab());
    ASSERT_EQ(e.rc, 0) << e.log;
    const std::vector<float> x(16000, 0.0f);
    EXPECT_EQ(take(wrapper_stt_push_audio(e.ctx, x.data(), 16000)), kRnntText);
    // The text ends in "a", class 1, and exactly this token makes the second push begin without
    // its "a".
    EXPECT_TRUE(e.ctx->has_last_token);
    EXPECT_EQ(e.ctx->last_token, 1);  // "a"
    EXPECT_EQ(e.ctx->decoder_h.size(), 16u);
    EXPECT_EQ(take(wrapper_stt_push_audio(e.ctx, x.data(), 16000)), kRnntSecondPush);
    // Batch decoding neither reads nor moves the stream.
    EXPECT_EQ(greedy(e.ctx, x), kRnntText);
    // The batch call decoded the same audio, but the cache still has the 98 frames of the pushes.
    EXPECT_EQ(e.ctx->mel_cache_frames, 98);
}

TEST(KestrelPush, OtherFamiliesAnswerEmptyAndKeepTheirState) {
    const ModelSet tdt = tdtSet();
    const ModelSet nem = nemSet();
    const ModelSet ctc = ctcSet();
    const std::vector<float> x(16000, 0.0f);
    for (const std::string& prefix : {tdt.prefix, nem.prefix, ctc.prefix}) {
        Engine e(prefix, transducerVocab());
        ASSERT_EQ(e.rc, 0) << e.log;
        // The answer comes before any stream field is touched: no frames, no samples seen, an
        // empty cache.
        EXPECT_EQ(take(wrapper_stt_push_audio(e.ctx, x.data(), 16000)), "") << prefix;
        EXPECT_EQ(e.ctx->mel_cache_frames, 0);
        EXPECT_EQ(e.ctx->samples_seen, 0);
        EXPECT_TRUE(e.ctx->mel_cache.empty());
        // Resetting a context that never streamed must do no harm; the free that follows would
        // show a damaged state.
        wrapper_stt_reset_stream(e.ctx);
    }
}

}  // namespace
