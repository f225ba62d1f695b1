// The prediction and joint networks and the greedy decoding over encoder
// frames made by hand: one-hot frame classes of the head's table
// (make_merlin_models.py TABLE):
//   class 0: blank -> п -> р -> и -> в -> е -> т -> blank (a walk)
//   class 1: blank after anything
//   class 2: x after blank and after x (never ends by itself)
//   class 3: after blank a tie of в (4) and р (2); after р class 9, above the
//            eight text pieces
#include "MerlinTestSupport.h"
#include "mlx_greedy_decode.h"
#include "mlx_rnnt_decoder_joint.h"
#include "vocab.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

using namespace merlin_detail;
using merlin_test::modelPath;
using merlin_test::StderrCapture;

// Checks the prediction and joint networks, the greedy decoder built on them, and the weight
// loader. The suite fixture loads the weights and vocabulary once; the tests then turn lists of
// frame classes into one-hot encoder output and compare the decoded text with the table above.
// Recurrent state is handed back and forth through the caller, so a test can split one utterance
// over several decode calls. The step and joint are also called directly, for their numeric values
// and for their failure results.
constexpr int32_t kHeadBlank = 8;

// MLX evaluates lazily, so the array must be evaluated before its buffer can be read. The element
// count is the product of all dimensions, and a failed evaluation or a null buffer gives an empty
// vector, which the size checks of the callers catch. The buffer is read as float32 without
// checking the dtype.
std::vector<float> headValues(mlx_array a) {
    if (mlx_array_eval(a) != 0) return {};
    const float* p = mlx_array_data_float32(a);
    size_t n = 1;
    for (size_t i = 0; i < mlx_array_ndim(a); ++i) n *= static_cast<size_t>(mlx_array_dim(a, static_cast<int>(i)));
    return p ? std::vector<float>(p, p + n) : std::vector<float>{};
}

// The loaded model is shared by all tests of the suite and is only read by them; whatever changes
// during decoding lives in a State or in local arrays.
class MerlinHead : public testing::Test {
protected:
    static void SetUpTestSuite() {
        stream_ = mlx_default_cpu_stream_new();
        map_ = mlx_map_string_to_array_new();
        meta_ = mlx_map_string_to_string_new();
        ASSERT_EQ(mlx_load_safetensors(&map_, &meta_, modelPath("model.safetensors").c_str(), stream_), 0);
        ASSERT_EQ(gigaam_mlx_rnnt_decoder_joint_load_weights(map_, stream_, &weights_), 0);
        vocab_ = kestrel::ctc_vocab_load(modelPath("vocab.json").c_str());
        ASSERT_NE(vocab_, nullptr);
        // The blank index comes right after the last text piece: pieces are 0 to 7 and blank is 8.
        // Every decode below passes kHeadBlank, so a vocabulary of another size would make the
        // expected texts meaningless.
        ASSERT_EQ(vocab_->count, kHeadBlank);
    }
    static void TearDownTestSuite() {
        kestrel::ctc_vocab_free(vocab_);
        gigaam_mlx_rnnt_decoder_joint_free_weights(weights_);
        mlx_map_string_to_array_free(map_);
        mlx_map_string_to_string_free(meta_);
        mlx_stream_free(stream_);
    }

    // Encoder output (1, 768, T) whose frame t is one-hot at classes[t].
    static Arr frames(const std::vector<int>& classes) {
        const int t = static_cast<int>(classes.size());
        // An empty class list still gets one all-zero frame, which keeps the array free of a zero
        // dimension; decode passes the true length of 0 separately.
        std::vector<float> data(static_cast<size_t>(768) * std::max(t, 1), 0.0f);
        // The layout is row-major with time running fastest, so class c at frame t sits at c * T +
        // t. For classes {0, 2}, T is 2 and the ones land at 0 * 2 + 0 = 0 and 2 * 2 + 1 = 5.
        for (int i = 0; i < t; ++i) data[static_cast<size_t>(classes[i]) * t + i] = 1.0f;
        const int shape[3] = {1, 768, std::max(t, 1)};
        // MLX copies the buffer here, so the array stays valid after the local vector is gone.
        return Arr(mlx_array_new_data(data.data(), shape, 3, MLX_FLOAT32));
    }

    // What one decode call leaves for the next. A fresh State means the start of an utterance: no
    // h or c yet, and has_state false to say so.
    struct State {
        Arr h, c;
        bool has_state = false;
        int32_t last_token = 0;
    };

    // Decodes on top of the given state and updates it in place, so calls with the same State
    // continue one utterance.
    static std::string decode(const std::vector<int>& classes, State& s, bool* ok_out = nullptr) {
        const Arr enc = frames(classes);
        bool ok = false;
        std::string text = rnnt_greedy_decode(weights_, enc, static_cast<int32_t>(classes.size()), vocab_, kHeadBlank,
                                              stream_, s.h, s.c, s.has_state, s.last_token, ok);
        // Without ok_out a failed decode is reported here, so callers only need to compare the
        // text.
        if (ok_out) {
            *ok_out = ok;
        } else {
            EXPECT_TRUE(ok);
        }
        return text;
    }
    // Starts from a fresh State, which keeps the cases of a table independent of each other.
    static std::string decode(const std::vector<int>& classes) {
        State s;
        return decode(classes, s);
    }

    // These are static because SetUpTestSuite runs before any fixture object exists, and inline so
    // that they can be defined inside the class.
    static inline mlx_stream stream_{nullptr};
    static inline mlx_map_string_to_array map_{nullptr};
    static inline mlx_map_string_to_string meta_{nullptr};
    static inline GigaamMlxDecoderJointWeights_ weights_{nullptr};
    static inline ctc_vocab* vocab_ = nullptr;
};

// UTF-8 bytes of the six letters, in the order in which the walk emits them.
const std::string kP = "\xD0\xBF", kR = "\xD1\x80", kI = "\xD0\xB8", kV = "\xD0\xB2", kE = "\xD0\xB5", kT = "\xD1\x82";

TEST_F(MerlinHead, GreedyTextsFollowTheTable) {
    struct Case {
        std::vector<int> classes;
        std::string text;
    };
    const Case cases[] = {
        {{}, ""},
        {{1}, ""},                                    // blank at the first step
        {{0}, kP + kR + kI},                          // three symbols, then the next frame
        {{0, 0}, kP + kR + kI + kV + kE + kT},
        {{1, 0, 1, 1, 0, 0}, kP + kR + kI + kV + kE + kT},  // blank frames leave the state as it was
        {{2, 2}, "xxxxxx"},                           // never more than three a frame
        {{3}, kR},                                    // the tie goes to the lower index
        {{3, 3, 3}, kR},                              // class 9 gives no text and keeps the state
        {{3, 0}, kR + kI + kV + kE},                  // after р the walk goes on at и
    };
    for (const Case& c : cases) {
        std::string label;
        // The label joins the class digits, so a failure of {3, 0} is reported as "classes 30".
        for (int k : c.classes) label += std::to_string(k);
        EXPECT_EQ(decode(c.classes), c.text) << "classes " << label;
    }
}

// Splits the {0, 0} case over two calls: the first stops at the three-symbol limit after и, index
// 3, and the second goes on with в. The third call meets blank after т and emits nothing, so
// last_token stays at 6.
TEST_F(MerlinHead, TheStateCarriesIntoTheNextCall) {
    State s;
    EXPECT_EQ(decode({0}, s), kP + kR + kI);
    EXPECT_TRUE(s.has_state);
    EXPECT_EQ(s.last_token, 3);
    EXPECT_EQ(mlx_array_dim(s.h, 1), 320);
    EXPECT_EQ(decode({0}, s), kV + kE + kT);
    EXPECT_EQ(decode({0}, s), "");
    EXPECT_EQ(s.last_token, 6);
}

// With no previous state the LSTM cell is just input gate times candidate, and the hidden state is
// output gate times tanh of the cell.
TEST_F(MerlinHead, AStepWithoutStateIsIG) {
    const int32_t symbol = 5;
    const int shape[2] = {1, 1};
    Arr token(mlx_array_new_data(&symbol, shape, 2, MLX_INT32));
    // The step takes the token through a pointer, so that null can stand for no token; Arr is
    // first turned into a plain handle whose address can be passed.
    const mlx_array token_handle = token;
    // A recurrent state that a step without state must not read.
    const std::vector<float> junk(320, 7.0f);
    const int st[2] = {1, 320};
    Arr h(mlx_array_new_data(junk.data(), st, 2, MLX_FLOAT32)), c(mlx_array_new_data(junk.data(), st, 2, MLX_FLOAT32));
    Arr hidden, h_new, c_new;
    ASSERT_EQ(gigaam_mlx_rnnt_decoder_step(weights_, &token_handle, false, h, c, stream_, &hidden, &h_new, &c_new), 0);
    const std::vector<float> cell = headValues(c_new), hid = headValues(h_new), out = headValues(hidden);
    ASSERT_EQ(cell.size(), 320u);
    ASSERT_EQ(out.size(), 320u);
    EXPECT_EQ(mlx_array_ndim(hidden), 3u);
    const float gate = 1.0f / (1.0f + std::exp(-20.0f));
    for (int k = 0; k < 320; ++k) {
        // Only the unit of the symbol is non-zero. The gate, sigmoid(20), is 1 within float
        // precision, so cell[5] is about tanh(5) = 0.99991 and hid[5] about tanh(0.99991) =
        // 0.76156.
        const float ig = k == symbol ? gate * std::tanh(5.0f) : 0.0f;
        EXPECT_NEAR(cell[k], ig, 1e-6) << k;
        EXPECT_NEAR(hid[k], gate * std::tanh(ig), 1e-6) << k;
        // For a single step the output sequence holds exactly the new hidden state, hence the
        // exact comparison.
        EXPECT_EQ(out[k], hid[k]);
    }
}

// A null token must act as an all-zero input. The candidate is then tanh(0) = 0, so cell and
// hidden state are exactly zero whatever the gates are.
TEST_F(MerlinHead, ANullTokenIsAZeroEmbedding) {
    const mlx_array none = mlx_array_new();
    Arr hidden, h_new, c_new;
    ASSERT_EQ(gigaam_mlx_rnnt_decoder_step(weights_, nullptr, false, none, none, stream_, &hidden, &h_new, &c_new), 0);
    for (float v : headValues(c_new)) EXPECT_EQ(v, 0.0f);
    for (float v : headValues(h_new)) EXPECT_EQ(v, 0.0f);
}

// Joins three encoder frames with two decoder steps, so the result has one row of ten classes for
// each of the six pairs.
TEST_F(MerlinHead, JointRowsAreLogProbabilities) {
    const Arr enc = frames({0, 2, 3});
    std::vector<float> stack(2 * 320, 0.0f);
    stack[5] = 0.7f;
    // The second decoder step starts at offset 320, so this sets its unit 7.
    stack[320 + 7] = 0.7f;
    const int shape[3] = {1, 2, 320};
    const Arr dec(mlx_array_new_data(stack.data(), shape, 3, MLX_FLOAT32));
    Arr logits;
    ASSERT_EQ(gigaam_mlx_rnnt_joint_forward(weights_, enc, dec, stream_, &logits), 0);
    ASSERT_EQ(mlx_array_ndim(logits), 4u);
    EXPECT_EQ(mlx_array_dim(logits, 1), 3);
    EXPECT_EQ(mlx_array_dim(logits, 2), 2);
    ASSERT_EQ(mlx_array_dim(logits, 3), 10);
    const std::vector<float> v = headValues(logits);
    for (int row = 0; row < 6; ++row) {
        double sum = 0;
        // Rows run over decoder steps first: row 3 is frame 1 with step 1 and starts at v[30]. The
        // values are logarithms, so their exponentials must sum to 1.
        for (int k = 0; k < 10; ++k) sum += std::exp(double(v[row * 10 + k]));
        EXPECT_NEAR(sum, 1.0, 1e-5) << row;
    }
}

// Each block captures standard error on its own, so a message can't leak into the check of the
// next block.
TEST_F(MerlinHead, WrongShapesAndMissingWeightsFailWithTheirLines) {
    const std::vector<float> flat(768 * 2, 0.0f);
    const int shape2[2] = {768, 2};
    const Arr enc2(mlx_array_new_data(flat.data(), shape2, 2, MLX_FLOAT32));
    const std::vector<float> stack(320, 0.0f);
    const int shape3[3] = {1, 1, 320};
    const Arr dec(mlx_array_new_data(stack.data(), shape3, 3, MLX_FLOAT32));
    {
        StderrCapture err;
        Arr logits;
        EXPECT_EQ(gigaam_mlx_rnnt_joint_forward(weights_, enc2, dec, stream_, &logits), -1);
        EXPECT_EQ(err.take(), "[mlx_rnnt_decoder_joint] joint: ожидается encoder_output (1,768,T), ndim=2\n");
        // On failure the output array must stay unset, not hold a half-built result.
        EXPECT_TRUE(logits.empty());
    }
    {
        StderrCapture err;
        Arr logits;
        EXPECT_EQ(gigaam_mlx_rnnt_joint_forward(GigaamMlxDecoderJointWeights_{nullptr}, frames({0}), dec, stream_, &logits), -1);
        EXPECT_EQ(err.take(),
                  "[mlx_rnnt_decoder_joint] joint_forward: weights.ctx == nullptr — load_weights не вызван или провалился\n");
    }
    {
        StderrCapture err;
        Arr hidden, h, c;
        EXPECT_EQ(gigaam_mlx_rnnt_decoder_step(GigaamMlxDecoderJointWeights_{nullptr}, nullptr, false, mlx_array_new(),
                                               mlx_array_new(), stream_, &hidden, &h, &c),
                  -1);
        EXPECT_EQ(err.take(),
                  "[mlx_rnnt_decoder_joint] decoder_step: weights.ctx == nullptr — load_weights не вызван или провалился\n");
        // A missing output pointer is refused as well, even with good weights.
        EXPECT_EQ(gigaam_mlx_rnnt_decoder_step(weights_, nullptr, false, mlx_array_new(), mlx_array_new(), stream_,
                                               nullptr, &h, &c),
                  -1);
    }
    {
        // A failed joint ends the decoding with the state of the last emission.
        StderrCapture err;
        State s;
        EXPECT_EQ(decode({0}, s), kP + kR + kI);
        // Starts as true so that the false below can only come from the call.
        bool ok = true;
        const std::string text = rnnt_greedy_decode(GigaamMlxDecoderJointWeights_{nullptr}, frames({0}), 1, vocab_,
                                                    kHeadBlank, stream_, s.h, s.c, s.has_state, s.last_token, ok);
        EXPECT_FALSE(ok);
        EXPECT_EQ(text, "");
        EXPECT_EQ(s.last_token, 3);
        const std::string lines = err.take();
        // The capture may hold more lines than this one, so it is searched instead of compared
        // whole. Null weights already stop the decoder step.
        EXPECT_NE(lines.find("[mlx_wrapper] rnnt_greedy_decode: decoder_step провалился\n"), std::string::npos) << lines;
    }
}

TEST(MerlinHeadLoad, HalfPrecisionTensorsBecomeFloat32) {
    for (const char* file : {"half.safetensors", "bhalf.safetensors"}) {
        const mlx_stream s = mlx_default_cpu_stream_new();
        mlx_map_string_to_array map = mlx_map_string_to_array_new();
        mlx_map_string_to_string meta = mlx_map_string_to_string_new();
        ASSERT_EQ(mlx_load_safetensors(&map, &meta, modelPath(file).c_str(), s), 0);
        Arr raw, w;
        ASSERT_EQ(mlx_map_string_to_array_get(raw.out(), map, "head.joint.enc.bias"), 0);
        EXPECT_NE(mlx_array_dtype(raw), MLX_FLOAT32) << file;
        ASSERT_EQ(get_weight(map, "head.joint.enc.bias", s, &w), 0);
        EXPECT_EQ(mlx_array_dtype(w), MLX_FLOAT32);
        // Both values have short binary fractions that fit float16 and bfloat16 without rounding,
        // so the widened numbers can be compared exactly.
        EXPECT_EQ(headValues(w), (std::vector<float>{1.5f, -2.25f})) << file;
        {
            StderrCapture err;
            Arr untouched(mlx_array_new_float32(1.0f));
            // Remembers the handle to show that a failed lookup leaves the caller's array in place
            // instead of replacing or clearing it.
            const mlx_array before = untouched;
            EXPECT_EQ(get_weight(map, "no.such.tensor", s, &untouched), -1);
            EXPECT_EQ(err.take(), "[merlin] отсутствует вес 'no.such.tensor' (rc=2)\n");
            EXPECT_EQ(untouched.get().ctx, before.ctx);
        }
        mlx_map_string_to_array_free(map);
        mlx_map_string_to_string_free(meta);
        mlx_stream_free(s);
    }
}

}  // namespace
