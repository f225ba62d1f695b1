// The conformer encoder and the shared array operations, against the numpy
// reference of make_merlin_models.py.
#include "MerlinTestSupport.h"
#include "mlx_conformer_encoder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace merlin_detail;
using merlin_test::modelPath;
using merlin_test::readF32;
using merlin_test::StderrCapture;

// Wraps a float vector as an MLX array owned by the returned Arr. The product of the shape must
// equal the number of values, since MLX takes the pointer without a length: {1, 98, 64} needs 6272
// floats.
Arr encoderTestArray(const std::vector<float>& values, std::vector<int> shape) {
    return Arr(mlx_array_new_data(values.data(), shape.data(), static_cast<int>(shape.size()), MLX_FLOAT32));
}

std::vector<float> encoderTestValues(mlx_array a) {
    Arr c;
    const mlx_stream s = mlx_default_cpu_stream_new();
    // Arrays may be transposed or strided views whose storage order differs from their logical
    // order. The row-major copy (false refuses column-major) makes the flat index usable: in a (B,
    // 768, T) result, value i belongs to batch item i / (768 * T).
    EXPECT_EQ(mlx_contiguous(c.out(), a, false, s), 0);
    mlx_stream_free(s);
    const float* p = mlx_array_data_float32(c);
    size_t n = 1;
    for (size_t i = 0; i < mlx_array_ndim(c); ++i) n *= static_cast<size_t>(mlx_array_dim(c, static_cast<int>(i)));
    return p ? std::vector<float>(p, p + n) : std::vector<float>{};
}

class MerlinEncoder : public testing::Test {
protected:
    // Loads the weights once for the suite. The map has to be filled before the encoder picks its
    // tensors from it, and the stream has to exist before both. Teardown goes the other way:
    // encoder weights first, then the maps, and the stream last.
    static void SetUpTestSuite() {
        stream_ = mlx_default_gpu_stream_new();
        map_ = mlx_map_string_to_array_new();
        meta_ = mlx_map_string_to_string_new();
        ASSERT_EQ(mlx_load_safetensors(&map_, &meta_, modelPath("model.safetensors").c_str(), stream_), 0);
        ASSERT_EQ(gigaam_mlx_conformer_encoder_load_weights(map_, stream_, &weights_), 0);
    }
    static void TearDownTestSuite() {
        gigaam_mlx_conformer_encoder_free_weights(weights_);
        mlx_map_string_to_array_free(map_);
        mlx_map_string_to_string_free(meta_);
        mlx_stream_free(stream_);
    }

    // The encoder output (B, 768, T') of the given features, or empty.
    static Arr forward(const Arr& features) {
        Arr out;
        // A failed call gives an empty Arr, which the tests check before they look at dimensions.
        if (gigaam_mlx_conformer_encoder_forward(weights_, features, stream_, out.out()) != 0) return Arr();
        // MLX computes lazily, so the evaluation is forced here; an error in the computation then
        // shows in this helper and not at some later read.
        EXPECT_EQ(mlx_array_eval(out), 0);
        return out;
    }

    // The handles start out null; being static inline they need no definition outside the class.
    static inline mlx_stream stream_{nullptr};
    static inline mlx_map_string_to_array map_{nullptr};
    static inline mlx_map_string_to_string meta_{nullptr};
    static inline GigaamMlxEncoderWeights_ weights_{nullptr};
};

TEST_F(MerlinEncoder, OutputMatchesTheReference) {
    const std::vector<float> mel = readF32("mel_speech.f32");
    const std::vector<float> ref = readF32("enc_speech.f32");
    // 98 mel frames of 64 bands. The encoder keeps one frame in four, rounded up, so 98 / 4 = 24.5
    // gives the 25 checked below, and the output holds 768 * 25 = 19200 values.
    ASSERT_EQ(mel.size(), 98u * 64);
    const Arr features = encoderTestArray(mel, {1, 98, 64});
    const Arr out = forward(features);
    ASSERT_FALSE(out.empty());
    ASSERT_EQ(mlx_array_ndim(out), 3u);
    EXPECT_EQ(mlx_array_dim(out, 1), 768);
    ASSERT_EQ(mlx_array_dim(out, 2), 25);
    const std::vector<float> got = encoderTestValues(out);
    ASSERT_EQ(got.size(), ref.size());
    double worst = 0;
    for (size_t i = 0; i < ref.size(); ++i) worst = std::max(worst, std::abs(double(got[i]) - ref[i]));
    EXPECT_LT(worst, 1e-3);
    // The caller's features are left as they were.
    EXPECT_EQ(encoderTestValues(features), mel);
    // A second call gives the same output.
    EXPECT_EQ(encoderTestValues(forward(features)), got);
}

TEST_F(MerlinEncoder, ABatchOfTwoMatchesBothReferences) {
    std::vector<float> mel = readF32("mel_speech.f32");
    const std::vector<float> other = readF32("mel_other.f32");
    ASSERT_EQ(other.size(), mel.size());
    // The batch is the first axis and the data is row-major, so appending the second utterance
    // makes it batch item 1. The references are joined in the same order: a failing value index of
    // 19200 or more points to the second utterance.
    mel.insert(mel.end(), other.begin(), other.end());
    const Arr out = forward(encoderTestArray(mel, {2, 98, 64}));
    ASSERT_FALSE(out.empty());
    ASSERT_EQ(mlx_array_dim(out, 0), 2);
    const std::vector<float> got = encoderTestValues(out);
    std::vector<float> ref = readF32("enc_speech.f32");
    const std::vector<float> ref2 = readF32("enc_other.f32");
    ref.insert(ref.end(), ref2.begin(), ref2.end());
    ASSERT_EQ(got.size(), ref.size());
    for (size_t i = 0; i < ref.size(); ++i) ASSERT_NEAR(got[i], ref[i], 1e-3) << "value " << i;
}

TEST_F(MerlinEncoder, FramesAreSubsampledByFour) {
    std::mt19937 rng(5);
    std::normal_distribution<float> dist;
    // The lengths sit on both sides of a multiple of four to pin the rounding up: 4 gives 1 but 5
    // gives 2, and 100 gives 25 but 101 gives 26. The first pair names the type that the braced
    // ones convert to.
    for (const auto& [in, out] : {std::pair{1, 1}, {4, 1}, {5, 2}, {100, 25}, {101, 26}}) {
        std::vector<float> mel(static_cast<size_t>(in) * 64);
        for (float& v : mel) v = dist(rng);
        const Arr enc = forward(encoderTestArray(mel, {1, in, 64}));
        ASSERT_FALSE(enc.empty()) << in;
        EXPECT_EQ(mlx_array_dim(enc, 2), out) << in;
    }
}

TEST_F(MerlinEncoder, WrongInputsFailWithTheirLines) {
    const std::vector<float> flat(64 * 10, 0.1f);
    {
        StderrCapture err;
        Arr out;
        // The same 640 values without a batch axis. The rank is checked before any MLX call, so
        // the output is this one line, and out must stay empty.
        EXPECT_EQ(gigaam_mlx_conformer_encoder_forward(weights_, encoderTestArray(flat, {10, 64}), stream_, out.out()), -1);
        EXPECT_EQ(err.take(), "[mlx_conformer_encoder] ожидается вход (B,T,64), ndim=2\n");
        EXPECT_TRUE(out.empty());
    }
    {
        const std::vector<float> wide(80 * 10, 0.1f);
        StderrCapture err;
        Arr out;
        // The rank is right but 80 bands don't fit the first convolution's 64, so the error comes
        // from MLX itself. It returns 1, and each enclosing function turns that into -1 and adds a
        // line with its own call, which gives a trace from the convolution up to the subsampling.
        EXPECT_EQ(gigaam_mlx_conformer_encoder_forward(weights_, encoderTestArray(wide, {1, 10, 80}), stream_, out.out()), -1);
        const std::string lines = err.take();
        EXPECT_TRUE(out.empty());
        EXPECT_NE(lines.find("MLX error: "), std::string::npos) << lines;
        EXPECT_NE(lines.find("mlx-c вызов не удался (rc=1): mlx_conv1d(conv.out(), x, w, stride, padding, 1, groups, stream)"),
                  std::string::npos) << lines;
        EXPECT_NE(lines.find("(rc=-1): conv1d_bias(features_f32, w.conv1_w, w.conv1_b, 2, padding, 1, stream, &c1)"),
                  std::string::npos) << lines;
        EXPECT_NE(lines.find("(rc=-1): conv1d_subsampling(features_f32, impl->subsampling, kSubsKernel, stream, &x, &seq_len)"),
                  std::string::npos) << lines;
    }
    {
        StderrCapture err;
        Arr out;
        // The input is valid here, so the null weights handle is the one thing that can be
        // refused.
        EXPECT_EQ(gigaam_mlx_conformer_encoder_forward(GigaamMlxEncoderWeights_{nullptr}, encoderTestArray(flat, {1, 10, 64}),
                                                       stream_, out.out()),
                  -1);
        EXPECT_EQ(err.take(), "[mlx_conformer_encoder] weights.ctx == nullptr — load_weights не вызван или провалился\n");
    }
}

TEST_F(MerlinEncoder, RotaryTablesStartAtTheIdentity) {
    Arr cos_b, sin_b;
    ASSERT_EQ(build_rope_tables(3, 48, 5000.0f, stream_, &cos_b, &sin_b), 0);
    ASSERT_EQ(mlx_array_ndim(cos_b), 4u);
    EXPECT_EQ(mlx_array_dim(cos_b, 1), 3);
    EXPECT_EQ(mlx_array_dim(cos_b, 3), 48);
    // Read flat, the tables hold one row of 48 columns for each position, so the value for
    // position p and column j is at p * 48 + j: 48 + j below is position 1 and 96 + j is position
    // 2.
    const std::vector<float> c = encoderTestValues(cos_b), s = encoderTestValues(sin_b);
    for (int j = 0; j < 48; ++j) {
        // At position 0 the angle is zero in each column, so cosine 1 and sine 0 are exact and
        // need no tolerance.
        EXPECT_EQ(c[j], 1.0f);
        EXPECT_EQ(s[j], 0.0f);
    }
    // Position 1: column 0 has frequency 1, column 1 about 0.70126, column 23
    // about 0.00028520; the halves repeat.
    EXPECT_NEAR(s[48 + 0], std::sin(1.0f), 1e-6);
    // The frequency of column j is 5000^(-2j/48); for j = 1 that is 5000^(-1/24), about 0.70126.
    EXPECT_NEAR(s[48 + 1], std::sin(0.70126f), 1e-5);
    // For an angle this small the sine equals the angle far within the tolerance, so the frequency
    // is compared directly.
    EXPECT_NEAR(s[48 + 23], 0.00028520f, 1e-7);
    for (int j = 0; j < 24; ++j) EXPECT_EQ(c[96 + j], c[96 + 24 + j]);
}

TEST_F(MerlinEncoder, ASingleFrameAttendsOnlyToItself) {
    // T' = 1: the attention output is the output projection of the value
    // projection; the rotation at position 0 changes nothing.
    std::mt19937 rng(9);
    std::normal_distribution<float> dist;
    std::vector<float> x(768);
    for (float& v : x) v = dist(rng);
    const Arr input = encoderTestArray(x, {1, 1, 768});
    Arr cos_b, sin_b, attn, v, expected;
    // 768 values over 16 heads leave 48 for each head, which is the width the rotary tables must
    // have.
    ASSERT_EQ(build_rope_tables(1, 48, 5000.0f, stream_, &cos_b, &sin_b), 0);
    const AttnWeights& w = weights_.ctx->layers[0].attn;
    // With a single frame the softmax has one entry, so its weight is 1 whatever the query and key
    // are. That is why the expected value below needs the value and output projections alone.
    ASSERT_EQ(self_attention(input, cos_b, sin_b, w, 16, 768, 1, 1, stream_, &attn), 0);
    ASSERT_EQ(linear(input, w.v_w, w.v_b, stream_, &v), 0);
    ASSERT_EQ(linear(v, w.o_w, w.o_b, stream_, &expected), 0);
    const std::vector<float> got = encoderTestValues(attn), want = encoderTestValues(expected);
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); ++i) ASSERT_NEAR(got[i], want[i], 1e-4) << i;
}

TEST_F(MerlinEncoder, SplitHalvesAndConvolutionLengths) {
    // An odd width puts the extra column in the second half: 5 splits into 2 and 3. The first axis
    // stays as it was.
    for (const auto& [width, first, second] : {std::tuple{48, 24, 24}, {5, 2, 3}}) {
        const std::vector<float> x(static_cast<size_t>(width) * 2, 1.0f);
        Arr a, b;
        ASSERT_EQ(split_half_last_axis(encoderTestArray(x, {2, width}), stream_, &a, &b), 0);
        EXPECT_EQ(mlx_array_dim(a, 1), first);
        EXPECT_EQ(mlx_array_dim(b, 1), second);
        EXPECT_EQ(mlx_array_dim(a, 0), 2);
    }
    // Two output channels, kernel 5 and three input channels, 30 weights in all, with one bias for
    // each output channel. The values are arbitrary because the test looks at the shape of the
    // result.
    const std::vector<float> w(2 * 5 * 3, 0.5f), bias = {1.0f, -1.0f};
    // With stride 2 and padding 2 the length is (length + 4 - 5) / 2 + 1, rounded down before the
    // 1 is added: 7 gives 6 / 2 + 1 = 4, and 8 gives 7 / 2 + 1 = 4.
    for (const auto& [length, out] : {std::pair{7, 4}, {8, 4}}) {
        const std::vector<float> x(static_cast<size_t>(length) * 3, 1.0f);
        Arr y;
        ASSERT_EQ(conv1d_bias(encoderTestArray(x, {1, length, 3}), encoderTestArray(w, {2, 5, 3}),
                              encoderTestArray(bias, {2}), 2, 2, 1, stream_, &y),
                  0);
        ASSERT_EQ(mlx_array_eval(y), 0);
        EXPECT_EQ(mlx_array_dim(y, 1), out) << length;
        EXPECT_EQ(mlx_array_dim(y, 2), 2);
    }
}

TEST(MerlinArr, MoveKeepsExactlyOneOwner) {
    Arr a(mlx_array_new_float32(2.0f));
    // A plain copy of the raw handle that owns nothing; it serves to recognise the same array
    // after the moves.
    const mlx_array held = a;
    Arr& same = a;
    // A move onto itself through the alias. It must neither release nor clear the handle, which a
    // move assignment that first drops its old value would do.
    a = std::move(same);
    EXPECT_EQ(a.get().ctx, held.ctx);
    Arr b;
    b = std::move(a);
    EXPECT_TRUE(a.empty());
    EXPECT_EQ(b.get().ctx, held.ctx);
    // Asking for the output slot empties the Arr, so an mlx-c call can store a new array in it
    // without the old handle being mistaken for the result.
    b.out();
    EXPECT_TRUE(b.empty());
}

}  // namespace
