// Per-read block processing of the capture context: denoiser framing, rate
// conversion, levels and the 16-bit output.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "osprey_internal.h"

namespace {

std::vector<float> ramp(int n, float scale = 0.001f) {
    std::vector<float> v(n);
    for (int i = 0; i < n; ++i) v[i] = scale * static_cast<float>(i % 1000) - 0.5f;
    return v;
}

std::vector<float> convert(const std::vector<float>& in, int capture, int output, int maxOut) {
    std::vector<float> out(std::max(maxOut, 1));
    int n = osprey_convert_block(in.data(), static_cast<int>(in.size()), capture, output, out.data(), maxOut);
    out.resize(std::max(n, 0));
    return out;
}

struct ConvertCase {
    const char* name;
    int capture;
    int output;
    int inputSamples;
    int maxOut;
    int expectedOut;
};

class ConvertCount : public testing::TestWithParam<ConvertCase> {};

TEST_P(ConvertCount, GivesTheOutputCountOfTheRatePair) {
    const auto& c = GetParam();
    auto out = convert(ramp(c.inputSamples), c.capture, c.output, c.maxOut);
    EXPECT_EQ(static_cast<int>(out.size()), c.expectedOut);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ConvertCount,
    testing::Values(ConvertCase{"mean48k30ms", 48000, 16000, 1440, 16000, 480},
                    ConvertCase{"interp44k30ms", 44100, 16000, 1323, 16000, 480},
                    ConvertCase{"up8k30ms", 8000, 16000, 240, 16000, 480},
                    ConvertCase{"equal", 16000, 16000, 480, 16000, 480},
                    ConvertCase{"equalLimited", 16000, 16000, 480, 100, 100},
                    ConvertCase{"meanDropsLeftover", 48000, 16000, 1442, 16000, 480},
                    ConvertCase{"meanLimited", 48000, 16000, 1440, 7, 7},
                    ConvertCase{"interpLimited", 44100, 16000, 1323, 5, 5},
                    ConvertCase{"belowOneStep", 48000, 16000, 2, 16000, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Convert, IntegerRatioIsTheMeanOfEachGroup) {
    std::vector<float> in = {0.1f, 0.2f, 0.6f, -0.3f, -0.3f, 0.9f, 1.0f, 1.0f};
    auto out = convert(in, 48000, 16000, 16000);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_FLOAT_EQ(out[0], (0.1f + 0.2f + 0.6f) / 3.0f);
    EXPECT_FLOAT_EQ(out[1], (-0.3f - 0.3f + 0.9f) / 3.0f);
}

TEST(Convert, NonIntegerRatioInterpolatesLinearly) {
    auto in = ramp(1323);
    auto out = convert(in, 44100, 16000, 16000);
    ASSERT_EQ(out.size(), 480u);
    const double step = 44100.0 / 16000.0;
    for (int i : {0, 1, 7, 200, 479}) {
        double p = step * i;
        int k = static_cast<int>(p);
        double f = p - k;
        int next = std::min(k + 1, 1322);
        EXPECT_FLOAT_EQ(out[i], static_cast<float>(in[k] * (1 - f) + in[next] * f)) << i;
    }
}

TEST(Convert, UpsamplingRepeatsTheLastInputSampleAtTheEnd) {
    std::vector<float> in = {0.0f, 0.2f, 0.4f, 0.8f};
    auto out = convert(in, 8000, 16000, 16000);
    ASSERT_EQ(out.size(), 8u);
    std::vector<float> expected = {0.0f, 0.1f, 0.2f, 0.3f, 0.4f, 0.6f, 0.8f, 0.8f};
    for (size_t i = 0; i < out.size(); ++i) EXPECT_NEAR(out[i], expected[i], 1e-7) << i;
}

TEST(Convert, EachBlockStandsAlone) {
    auto in = ramp(1323);
    auto first = convert(in, 44100, 16000, 16000);
    auto again = convert(in, 44100, 16000, 16000);
    EXPECT_EQ(first, again);
}

TEST(Levels, RmsAndPeakAreLimitedToOne) {
    struct Case {
        std::vector<float> in;
        float rms;
        float peak;
    };
    const std::vector<Case> cases = {
        {{0.5f, -0.5f, 0.5f, -0.5f}, 0.5f, 0.5f},
        {{3.0f, -3.0f}, 1.0f, 1.0f},
        {{0.0f, 0.0f, 0.0f}, 0.0f, 0.0f},
        {{-0.25f, 0.0f, 0.0f, 0.0f}, 0.125f, 0.25f},
    };
    for (const auto& c : cases) {
        float rms = -1, peak = -1;
        osprey_block_levels(c.in.data(), static_cast<int>(c.in.size()), &rms, &peak);
        EXPECT_FLOAT_EQ(rms, c.rms);
        EXPECT_FLOAT_EQ(peak, c.peak);
    }
    float rms = -1, peak = -1;
    osprey_block_levels(nullptr, 0, &rms, &peak);
    EXPECT_EQ(rms, 0.0f);
    EXPECT_EQ(peak, 0.0f);
}

TEST(Levels, SineAtHalfScaleHasRmsOfHalfOverRootTwo) {
    std::vector<float> in(480);
    for (int i = 0; i < 480; ++i) in[i] = 0.5f * std::sin(2 * M_PI * 1000.0 * i / 16000.0);
    float rms = 0, peak = 0;
    osprey_block_levels(in.data(), 480, &rms, &peak);
    EXPECT_NEAR(rms, 0.5 / std::sqrt(2.0), 1e-4);
    EXPECT_NEAR(peak, 0.5f, 1e-3);
}

TEST(Int16Output, ClampsScalesAndTruncates) {
    const std::vector<std::pair<float, int16_t>> cases = {
        {1.5f, 32767}, {-1.5f, -32767}, {1.0f, 32767}, {-1.0f, -32767}, {0.5f, 16383},
        {-0.5f, -16383}, {0.0f, 0}, {0.00002f, 0}, {-0.00004f, -1}, {NAN, 0}};
    for (const auto& [in, expected] : cases) {
        int16_t out = 123;
        osprey_to_int16(&in, 1, &out);
        EXPECT_EQ(out, expected) << in;
    }
}

TEST(RoundRate, HalvesGoUpAndMissingRatesBecome48k) {
    EXPECT_EQ(osprey_round_rate(44100.4), 44100);
    EXPECT_EQ(osprey_round_rate(44100.6), 44101);
    EXPECT_EQ(osprey_round_rate(44100.5), 44101);
    EXPECT_EQ(osprey_round_rate(48000.0), 48000);
    EXPECT_EQ(osprey_round_rate(0.0), 48000);
    EXPECT_EQ(osprey_round_rate(-1.0), 48000);
}

// The denoiser framing runs the real rnnoise on 480-sample frames.
class DenoiseFraming : public testing::Test {
protected:
    void SetUp() override {
        state = rnnoise_create(nullptr);
        ASSERT_NE(state, nullptr);
    }
    void TearDown() override {
        if (state) rnnoise_destroy(state);
    }
    DenoiseState* state = nullptr;
};

std::vector<float> noisy(int n) {
    std::vector<float> v(n);
    unsigned seed = 12345;
    for (int i = 0; i < n; ++i) {
        seed = seed * 1103515245u + 12345u;
        v[i] = 0.2f * (static_cast<float>((seed >> 16) & 0x7fff) / 32767.0f - 0.5f);
    }
    return v;
}

TEST_F(DenoiseFraming, ThirtyMsAt48kRunsThreeFrames) {
    auto in = noisy(1440);
    std::vector<float> work(4800, 9.0f);
    int n = osprey_denoise_block(state, in.data(), 1440, work.data(), 4800);
    ASSERT_EQ(n, 1440);
    // Every frame went through the denoiser: white noise is attenuated.
    for (int f = 0; f < 3; ++f) {
        double inE = 0, outE = 0;
        for (int i = f * 480; i < (f + 1) * 480; ++i) {
            inE += in[i] * in[i];
            outE += work[i] * work[i];
        }
        EXPECT_LT(outE, inE) << "frame " << f;
    }
    EXPECT_EQ(work[1440], 9.0f);
}

TEST_F(DenoiseFraming, TwentyFiveMsGivesTwoFramesAndTheRestUnprocessed) {
    auto in = noisy(1200);
    std::vector<float> work(4800);
    int n = osprey_denoise_block(state, in.data(), 1200, work.data(), 4800);
    ASSERT_EQ(n, 1200);
    EXPECT_NE(std::vector<float>(work.begin(), work.begin() + 960), std::vector<float>(in.begin(), in.begin() + 960));
    EXPECT_EQ(std::vector<float>(work.begin() + 960, work.begin() + 1200),
              std::vector<float>(in.begin() + 960, in.end()));
}

TEST_F(DenoiseFraming, StopsAtTheWorkCapacity) {
    auto in = noisy(1440);
    std::vector<float> work(1000);
    EXPECT_EQ(osprey_denoise_block(state, in.data(), 1440, work.data(), 1000), 1000);
    // Without a denoiser the block is only copied, as far as it fits.
    EXPECT_EQ(osprey_denoise_block(nullptr, in.data(), 1440, work.data(), 1000), 1000);
    EXPECT_EQ(std::vector<float>(work.begin(), work.end()), std::vector<float>(in.begin(), in.begin() + 1000));
}

}  // namespace
