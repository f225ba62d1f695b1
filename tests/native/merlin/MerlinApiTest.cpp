// The exported interface of libmerlin.so, through its C header, with the
// generated full-size model and the small load-only model files.
#include "MerlinTestSupport.h"
#include "merlin.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using merlin_test::modelPath;
using merlin_test::readF32;
using merlin_test::StderrCapture;

// Spelled as UTF-8 bytes, two for each letter, so the comparison with the library's text doesn't
// depend on how the compiler reads the source.
const std::string kHello = "\xD0\xBF\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82";  // "привет"
const std::string kHel = "\xD0\xBF\xD1\x80\xD0\xB8";                             // "при"

// Takes over a text returned by the library: copies it first, then frees it, since the pointer is
// dead afterwards. A null is recorded as a failure and becomes "<null>", which differs from the
// texts the tests expect, so the caller's own comparison fails as well.
std::string takeText(const char* text) {
    EXPECT_NE(text, nullptr);
    const std::string out = text ? text : "<null>";
    wrapper_mlx_free_text(text);
    return out;
}

struct CtxDeleter {
    void operator()(wrapper_mlx_ctx* c) const { wrapper_mlx_free(c); }
};
using Ctx = std::unique_ptr<wrapper_mlx_ctx, CtxDeleter>;

// Loads a model with the common vocabulary and hands its ownership to the caller. The check is an
// EXPECT because ASSERT macros return without a value and can't be used in a function that returns
// one; callers therefore test the pointer themselves.
Ctx initModel(const std::string& weights) {
    wrapper_mlx_ctx* ctx = nullptr;
    const int32_t rc = wrapper_mlx_init(&ctx, modelPath(weights).c_str(), modelPath("vocab.json").c_str());
    EXPECT_EQ(rc, 0) << weights;
    return Ctx(ctx);
}

// ---------------------------------------------------------------- init table

TEST(MerlinInit, NullOutFailsWithoutALine) {
    // Without a place for the context the call has to fail quietly: -1 and nothing at all on
    // stderr, unlike the other refusals below.
    StderrCapture err;
    EXPECT_EQ(wrapper_mlx_init(nullptr, modelPath("model.safetensors").c_str(), modelPath("vocab.json").c_str()), -1);
    EXPECT_EQ(err.take(), "");
}

TEST(MerlinInit, EmptyPathsClearOutWithTheirLines) {
    struct Case {
        const char* asr;
        const char* vocab;
        const char* line;
    };
    // Kept in a variable because the table stores its c_str() pointer, which must stay valid
    // through the loop.
    const std::string vocab = modelPath("vocab.json");
    const Case cases[] = {
        {"", vocab.c_str(), "[mlx_wrapper] wrapper_mlx_init: пустой asr_path\n"},
        {nullptr, vocab.c_str(), "[mlx_wrapper] wrapper_mlx_init: пустой asr_path\n"},
        {"/nonexistent/model.safetensors", "", "[mlx_wrapper] wrapper_mlx_init: пустой vocab_path\n"},
        {"/nonexistent/model.safetensors", nullptr, "[mlx_wrapper] wrapper_mlx_init: пустой vocab_path\n"},
    };
    for (const Case& c : cases) {
        // A non-null value that is never dereferenced. Finding null in its place afterwards proves
        // that init cleared the pointer itself, rather than leaving it as the caller had set it.
        auto* stale = reinterpret_cast<wrapper_mlx_ctx*>(0x1);
        wrapper_mlx_ctx* ctx = stale;
        StderrCapture err;
        EXPECT_EQ(wrapper_mlx_init(&ctx, c.asr, c.vocab), -1);
        // The whole output is compared, so the rows with an unreadable weights path also prove the
        // vocabulary argument is checked before loading begins: the line announcing the weights
        // would otherwise appear as well.
        EXPECT_EQ(err.take(), c.line);
        EXPECT_EQ(ctx, nullptr);
    }
}

TEST(MerlinInit, UnreadableVocabularyFailsBeforeTheWeightsAreOpened) {
    wrapper_mlx_ctx* ctx = nullptr;
    StderrCapture err;
    // Both paths are unreadable, which makes the order visible: the vocabulary's line is the
    // entire output, with no line about loading weights.
    EXPECT_EQ(wrapper_mlx_init(&ctx, "/nonexistent/model.safetensors", "/nonexistent/vocab.json"), -1);
    const std::string lines = err.take();
    EXPECT_EQ(lines, "[mlx_wrapper] wrapper_mlx_init: vocab не читается: /nonexistent/vocab.json\n");
    EXPECT_EQ(ctx, nullptr);
}

TEST(MerlinInit, UnreadableWeightsFileFailsWithItsLine) {
    wrapper_mlx_ctx* ctx = nullptr;
    StderrCapture err;
    EXPECT_EQ(wrapper_mlx_init(&ctx, "/nonexistent/model.safetensors", modelPath("vocab.json").c_str()), -1);
    const std::string lines = err.take();
    // The search strings stop before the parts that may vary, the MLX message and the number after
    // "rc=", so the test fixes the wording and not those values.
    EXPECT_NE(lines.find("[mlx_wrapper] wrapper_mlx_init: загрузка весов /nonexistent/model.safetensors...\n"),
              std::string::npos) << lines;
    EXPECT_NE(lines.find("[mlx_wrapper] MLX error: "), std::string::npos) << lines;
    EXPECT_NE(lines.find("[mlx_wrapper] wrapper_mlx_init: не удалось загрузить /nonexistent/model.safetensors (rc="),
              std::string::npos) << lines;
    EXPECT_EQ(ctx, nullptr);
}

TEST(MerlinInit, MissingJointBiasGivesTheChainOfLinesAndNoContext) {
    wrapper_mlx_ctx* ctx = nullptr;
    StderrCapture err;
    EXPECT_EQ(wrapper_mlx_init(&ctx, modelPath("nobias.safetensors").c_str(), modelPath("vocab.json").c_str()), -1);
    const std::string lines = err.take();
    EXPECT_EQ(ctx, nullptr);
    // The failure is reported from the inside out: the name of the absent weight, then the guarded
    // call that returned -1, then init's own summary. The positions are kept so that this order
    // can be checked too.
    const size_t missing = lines.find("[merlin] отсутствует вес 'head.joint.joint_net_linear.bias' (rc=");
    const size_t guarded = lines.find(
        "] mlx-c вызов не удался (rc=-1): get_weight(weights, \"head.joint.joint_net_linear.bias\", stream, "
        "&impl->out_b)\n");
    const size_t failed = lines.find("[mlx_wrapper] wrapper_mlx_init: decoder/joint load_weights провалился\n");
    ASSERT_NE(missing, std::string::npos) << lines;
    ASSERT_NE(guarded, std::string::npos) << lines;
    ASSERT_NE(failed, std::string::npos) << lines;
    EXPECT_LT(missing, guarded);
    EXPECT_LT(guarded, failed);
    // Only the opening of the tag is matched, up to the colon, because what follows it can change
    // with unrelated edits.
    EXPECT_NE(lines.find("[mlx_rnnt_decoder_joint:"), std::string::npos) << lines;
    // The encoder loaded completely before the head failed.
    EXPECT_EQ(lines.find("encoder load_weights"), std::string::npos) << lines;
}

TEST(MerlinInit, FifteenLayersFailOnTheFirstTensorOfLayerFifteen) {
    wrapper_mlx_ctx* ctx = nullptr;
    StderrCapture err;
    // Fifteen layers are numbered 0 to 14, so the first name the loader can't find belongs to
    // layer 15. Each level of the load then adds its line on the way out: get_weight, load_norm,
    // and last the encoder's summary from init.
    EXPECT_EQ(wrapper_mlx_init(&ctx, modelPath("layers15.safetensors").c_str(), modelPath("vocab.json").c_str()), -1);
    const std::string lines = err.take();
    EXPECT_EQ(ctx, nullptr);
    EXPECT_NE(lines.find("[merlin] отсутствует вес 'encoder.layers.15.norm_feed_forward1.weight' (rc="),
              std::string::npos) << lines;
    EXPECT_NE(lines.find("[mlx_conformer_encoder:"), std::string::npos) << lines;
    EXPECT_NE(lines.find("(rc=-1): get_weight(weights, (prefix + \".weight\").c_str(), stream, &out->w)\n"),
              std::string::npos) << lines;
    EXPECT_NE(lines.find("(rc=-1): load_norm(weights, layer + \".norm_feed_forward1\", stream, &w.norm_ff1)\n"),
              std::string::npos) << lines;
    EXPECT_NE(lines.find("[mlx_wrapper] wrapper_mlx_init: encoder load_weights провалился\n"), std::string::npos)
        << lines;
    // Layer 14 is in the file, so its name must not turn up in the errors; this shows the load got
    // past it.
    EXPECT_EQ(lines.find("layers.14"), std::string::npos) << lines;
}

TEST(MerlinInit, SeventeenLayersAndHalfPrecisionFilesLoad) {
    // A surplus layer doesn't stop the load, and the two half-precision files end with the same
    // ready line as any other, blank_id=8 included.
    for (const char* file : {"layers17.safetensors", "half.safetensors", "bhalf.safetensors"}) {
        StderrCapture err;
        Ctx ctx = initModel(file);
        const std::string lines = err.take();
        EXPECT_NE(ctx, nullptr) << file;
        EXPECT_NE(lines.find("[mlx_wrapper] wrapper_mlx_init: готов — веса+encoder+decoder/joint+vocab загружены (" +
                             modelPath(file) + ", blank_id=8)\n"),
                  std::string::npos)
            << lines;
    }
}

TEST(MerlinInit, FreeFunctionsAcceptNull) {
    wrapper_mlx_free(nullptr);
    wrapper_mlx_free_stream(nullptr);
    wrapper_mlx_free_text(nullptr);
    wrapper_mlx_reset(nullptr);
    wrapper_mlx_reset_stream(nullptr, nullptr);
    // Creating a stream needs a context; without one the answer is null, not a stream that fails
    // later.
    EXPECT_EQ(wrapper_mlx_init_stream(nullptr), nullptr);
}

// ---------------------------------------------------------------- decoding

class MerlinModel : public testing::Test {
protected:
    // Loads the full-size model once for the whole suite. The tests share this context, so
    // whatever must carry over between calls belongs in a stream that the test creates and frees
    // itself. ctx_ is set after the check, so it stays null when loading fails, and the teardown
    // may free null.
    static void SetUpTestSuite() {
        wrapper_mlx_ctx* ctx = nullptr;
        ASSERT_EQ(wrapper_mlx_init(&ctx, modelPath("model.safetensors").c_str(), modelPath("vocab.json").c_str()), 0);
        ctx_ = ctx;
    }
    static void TearDownTestSuite() {
        wrapper_mlx_free(ctx_);
        ctx_ = nullptr;
    }
    static wrapper_mlx_ctx* ctx_;
};
wrapper_mlx_ctx* MerlinModel::ctx_ = nullptr;

TEST_F(MerlinModel, WholeUtterancesGiveTheReferenceTexts) {
    const std::vector<float> speech = readF32("audio_speech.f32");
    // The length is checked first because the calls below pass 16000 as a literal count; a shorter
    // file would make the library read past the buffer.
    ASSERT_EQ(speech.size(), 16000u);
    EXPECT_EQ(merlin_test::referenceText("speech"), kHello);
    EXPECT_EQ(takeText(wrapper_mlx_decode_greedy(ctx_, speech.data(), 16000)), kHello);
    // Each call starts afresh: the second call gives the same text.
    EXPECT_EQ(takeText(wrapper_mlx_decode_greedy(ctx_, speech.data(), 16000)), kHello);
    // 241 samples: one mel frame, one encoder frame, three symbols at most.
    EXPECT_EQ(takeText(wrapper_mlx_decode_greedy(ctx_, speech.data(), 241)), kHel);
}

TEST_F(MerlinModel, NoAudioGivesAnEmptyTextNotNull) {
    const std::vector<float> speech = readF32("audio_speech.f32");
    // 240 samples are one short of the 241 that give the first mel frame. This, a zero count, null
    // audio and a null context all answer with an empty text that is still freed like any other.
    EXPECT_EQ(takeText(wrapper_mlx_decode_greedy(ctx_, speech.data(), 240)), "");
    EXPECT_EQ(takeText(wrapper_mlx_decode_greedy(ctx_, speech.data(), 0)), "");
    EXPECT_EQ(takeText(wrapper_mlx_decode_greedy(ctx_, nullptr, 16000)), "");
    EXPECT_EQ(takeText(wrapper_mlx_decode_greedy(nullptr, speech.data(), 16000)), "");
}

TEST_F(MerlinModel, AStreamCarriesItsDecoderStateFromPushToPush) {
    const std::vector<float> speech = readF32("audio_speech.f32");
    wrapper_mlx_stream* stream = wrapper_mlx_init_stream(ctx_);
    ASSERT_NE(stream, nullptr);
    // Too short for a frame, so it must leave the stream's state alone; the next push still gives
    // the full word.
    EXPECT_EQ(takeText(wrapper_mlx_push_audio(ctx_, stream, speech.data(), 240)), "");
    EXPECT_EQ(takeText(wrapper_mlx_push_audio(ctx_, stream, speech.data(), 16000)), kHello);
    // The same buffer again: the decoding starts after the last symbol, so the
    // table's walk is over and nothing more comes.
    EXPECT_EQ(takeText(wrapper_mlx_push_audio(ctx_, stream, speech.data(), 16000)), "");
    // After a reset a push is a fresh stream's.
    wrapper_mlx_reset_stream(ctx_, stream);
    EXPECT_EQ(takeText(wrapper_mlx_push_audio(ctx_, stream, speech.data(), 16000)), kHello);
    // A fresh stream beside it starts from the empty state.
    wrapper_mlx_stream* other = wrapper_mlx_init_stream(ctx_);
    ASSERT_NE(other, nullptr);
    // The first stream has already reached the end of the word here, so getting the whole word
    // again shows that the decoder state belongs to the stream and not to the shared context.
    EXPECT_EQ(takeText(wrapper_mlx_push_audio(ctx_, other, speech.data(), 16000)), kHello);
    wrapper_mlx_free_stream(other);
    wrapper_mlx_free_stream(stream);
}

TEST_F(MerlinModel, AShortFirstPushContinuesIntoTheLongerBuffer) {
    const std::vector<float> speech = readF32("audio_speech.f32");
    wrapper_mlx_stream* stream = wrapper_mlx_init_stream(ctx_);
    ASSERT_NE(stream, nullptr);
    // Each push decodes its buffer from the first sample, and the stream keeps the decoder state,
    // not audio. The caller therefore passes the longer buffer whole, and the two texts join up to
    // the full word.
    EXPECT_EQ(takeText(wrapper_mlx_push_audio(ctx_, stream, speech.data(), 241)), kHel);
    // Frame 0 again (state after "и"), then the next frames: "вет".
    EXPECT_EQ(takeText(wrapper_mlx_push_audio(ctx_, stream, speech.data(), 16000)),
              "\xD0\xB2\xD0\xB5\xD1\x82");
    wrapper_mlx_free_stream(stream);
}

// Under the sanitizer stage these find leaks; elsewhere they prove the cycles run.
TEST(MerlinCycles, HundredInitFreeCycles) {
    for (int i = 0; i < 100; ++i) {
        // One capture for each cycle, so the lines printed while loading don't fill the test log a
        // hundred times over.
        StderrCapture err;
        wrapper_mlx_ctx* ctx = nullptr;
        ASSERT_EQ(wrapper_mlx_init(&ctx, modelPath("half.safetensors").c_str(), modelPath("vocab.json").c_str()), 0);
        wrapper_mlx_stream* stream = wrapper_mlx_init_stream(ctx);
        ASSERT_NE(stream, nullptr);
        // The stream goes before the context it was made from.
        wrapper_mlx_free_stream(stream);
        wrapper_mlx_free(ctx);
    }
}

// Two utterances of a hundred pushes each, every buffer length from one mel
// frame to four, with a reset before each. A push costs the full model's
// encoder (about 0.1 s, twice that sanitized) whatever its length, and the
// rounds after the second repeat the same calls on the same state.
TEST_F(MerlinModel, TwoHundredPushesAcrossAReset) {
    const std::vector<float> speech = readF32("audio_speech.f32");
    wrapper_mlx_stream* stream = wrapper_mlx_init_stream(ctx_);
    ASSERT_NE(stream, nullptr);
    for (int i = 0; i < 200; ++i) {
        // True at i = 0 and i = 100, so both halves start from the same empty state.
        if (i % 100 == 0) wrapper_mlx_reset_stream(ctx_, stream);
        // Lengths run from 241 to 241 + 99 * 4 = 637 samples in steps of four. The text itself
        // isn't compared; a push has to return one, and it is freed each time.
        const char* text = wrapper_mlx_push_audio(ctx_, stream, speech.data(), 241 + (i % 100) * 4);
        ASSERT_NE(text, nullptr) << i;
        wrapper_mlx_free_text(text);
    }
    wrapper_mlx_free_stream(stream);
}

}  // namespace
