// Sample-processing exports: resampling recipes and fallback, high-pass
// biquad, de-pop, automatic gain and the fixed noise statistics.
#include <gtest/gtest.h>
#include <soxr.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "osprey.h"
#include "osprey_internal.h"

namespace {

std::vector<float> sine(int n, double hz, double rate, float amp) {
    std::vector<float> v(n);
    for (int i = 0; i < n; ++i) v[i] = amp * static_cast<float>(std::sin(2 * M_PI * hz * i / rate));
    return v;
}

double rmsOf(const float* x, int n) {
    double s = 0;
    for (int i = 0; i < n; ++i) s += static_cast<double>(x[i]) * x[i];
    return std::sqrt(s / n);
}

TEST(Resampler, QualityNumbersSelectTheRecipes) {
    const std::vector<std::pair<int, unsigned long>> cases = {
        {-1, SOXR_QQ}, {0, SOXR_QQ}, {1, SOXR_LQ}, {2, SOXR_MQ}, {3, SOXR_HQ}, {4, SOXR_VHQ}, {7, SOXR_VHQ}};
    for (const auto& [quality, recipe] : cases) EXPECT_EQ(osprey_soxr_recipe(quality), recipe) << quality;
}

TEST(Resampler, StreamsThroughLibsoxrKeepingItsHistory) {
    for (int quality : {0, 3}) {
        void* r = wrapper_audio_resampler_init(48000, 16000, quality);
        ASSERT_NE(r, nullptr);
        auto in = sine(48000, 1000, 48000, 0.5f);
        std::vector<float> out;
        std::vector<float> block(16000);
        for (int pos = 0; pos < 48000; pos += 1440) {
            int n = wrapper_audio_resample(r, in.data() + pos, std::min(1440, 48000 - pos), block.data(), 16000);
            ASSERT_GE(n, 0);
            out.insert(out.end(), block.begin(), block.begin() + n);
        }
        wrapper_audio_resampler_free(r);
        // The filter holds back its latency but delivers nearly one second.
        EXPECT_GT(out.size(), 15000u) << quality;
        EXPECT_LE(out.size(), 16000u) << quality;
        EXPECT_NEAR(rmsOf(out.data() + 4000, 8000), 0.5 / std::sqrt(2.0), 0.01) << quality;
    }
}

TEST(Resampler, FallbackInterpolatesLinearly) {
    std::vector<float> in(480);
    for (int i = 0; i < 480; ++i) in[i] = static_cast<float>(i) / 480.0f;
    std::vector<float> out(1000, -7.0f);
    ASSERT_EQ(osprey_linear_resample(in.data(), 480, 48000, 16000, out.data(), 1000), 160);
    for (int i = 0; i < 160; ++i) EXPECT_FLOAT_EQ(out[i], in[3 * i]) << i;
    EXPECT_EQ(out[160], -7.0f);
    // A smaller output room is filled exactly.
    EXPECT_EQ(osprey_linear_resample(in.data(), 480, 48000, 16000, out.data(), 50), 50);
    // Upsampling ends on the last input sample.
    float two[2] = {0.0f, 1.0f};
    float up[4];
    ASSERT_EQ(osprey_linear_resample(two, 2, 8000, 16000, up, 4), 4);
    EXPECT_FLOAT_EQ(up[1], 0.5f);
    EXPECT_FLOAT_EQ(up[3], 1.0f);
}

TEST(Resampler, CreationFailureStillGivesAHandleAndNullsAreIgnored) {
    testing::internal::CaptureStderr();
    void* r = wrapper_audio_resampler_init(-5, 16000, 2);
    std::string log = testing::internal::GetCapturedStderr();
    ASSERT_NE(r, nullptr);
    EXPECT_NE(log.find("[dsp] soxr_create ошибка: "), std::string::npos) << log;
    float in[4] = {0, 0, 0, 0}, out[4];
    EXPECT_EQ(wrapper_audio_resample(r, in, 4, out, 4), 0);
    EXPECT_EQ(wrapper_audio_resample(r, nullptr, 4, out, 4), 0);
    EXPECT_EQ(wrapper_audio_resample(nullptr, in, 4, out, 4), 0);
    wrapper_audio_resampler_free(r);
    wrapper_audio_resampler_free(nullptr);
}

TEST(HighPass, CoefficientsFor100HzAndQ0707) {
    testing::internal::CaptureStderr();
    void* h = wrapper_audio_hpf_init(nullptr, 100.0f, 0.707f);
    std::string log = testing::internal::GetCapturedStderr();
    ASSERT_NE(h, nullptr);
    EXPECT_NE(log.find("[dsp] HPF инициализирован: cutoff=100 Hz, Q=0.707"), std::string::npos) << log;
    const double* s = static_cast<const double*>(h);  // b0 b1 b2 a1 a2 z1 z2
    EXPECT_NEAR(s[0], 0.972610, 1e-6);
    EXPECT_NEAR(s[1], -1.945220, 1e-6);
    EXPECT_NEAR(s[2], 0.972610, 1e-6);
    EXPECT_NEAR(s[3], -1.944470, 1e-6);
    EXPECT_NEAR(s[4], 0.945970, 1e-6);
    EXPECT_EQ(s[5], 0.0);
    EXPECT_EQ(s[6], 0.0);
    wrapper_audio_hpf_free(h);
}

TEST(HighPass, FiltersAcrossCallsAsOneSignalAndRemovesLowFrequencies) {
    auto low = sine(16000, 20, 16000, 0.5f);
    auto high = sine(16000, 1000, 16000, 0.5f);
    std::vector<float> mix(16000);
    for (int i = 0; i < 16000; ++i) mix[i] = low[i] + high[i];

    void* whole = wrapper_audio_hpf_init(nullptr, 100.0f, 0.707f);
    void* halves = wrapper_audio_hpf_init(nullptr, 100.0f, 0.707f);
    auto a = mix, b = mix;
    wrapper_audio_hpf_process(whole, a.data(), 16000);
    wrapper_audio_hpf_process(halves, b.data(), 7001);
    wrapper_audio_hpf_process(halves, b.data() + 7001, 16000 - 7001);
    EXPECT_EQ(a, b);
    // 20 Hz is cut by about 28 dB, 1 kHz passes.
    void* h = wrapper_audio_hpf_init(nullptr, 100.0f, 0.707f);
    wrapper_audio_hpf_process(h, low.data(), 16000);
    wrapper_audio_hpf_process(h, high.data(), 16000);
    wrapper_audio_hpf_free(h);
    EXPECT_LT(rmsOf(low.data() + 8000, 8000), 0.3536 * 0.05);
    EXPECT_NEAR(rmsOf(high.data() + 8000, 8000), 0.3536, 0.3536 * 0.02);
    // Null and empty input change nothing.
    wrapper_audio_hpf_process(nullptr, a.data(), 10);
    wrapper_audio_hpf_process(whole, nullptr, 10);
    auto c = mix;
    wrapper_audio_hpf_process(whole, c.data(), 0);
    EXPECT_EQ(c, mix);
    wrapper_audio_hpf_free(whole);
    wrapper_audio_hpf_free(halves);
    wrapper_audio_hpf_free(nullptr);
}

TEST(Depop, SubtractsTheScaledPreviousInputSample) {
    std::vector<float> x = {1, 1, 1};
    wrapper_audio_depop_process(nullptr, x.data(), 3, 0.95f);
    EXPECT_FLOAT_EQ(x[0], 1.0f);
    EXPECT_FLOAT_EQ(x[1], 0.05f);
    EXPECT_FLOAT_EQ(x[2], 0.05f);
    std::vector<float> y = {0.5f, -0.5f, 0.25f};
    wrapper_audio_depop_process(nullptr, y.data(), 3, 0.5f);
    EXPECT_FLOAT_EQ(y[1], -0.75f);
    EXPECT_FLOAT_EQ(y[2], 0.5f);  // uses the unchanged -0.5
    float one = 0.7f;
    wrapper_audio_depop_process(nullptr, &one, 1, 0.95f);
    EXPECT_EQ(one, 0.7f);
    wrapper_audio_depop_process(nullptr, nullptr, 3, 0.95f);
}

struct AgcCase {
    const char* name;
    float level;      // constant block value, so rms = |level|
    float newGain;    // from gain 1.0
};

class AgcTable : public testing::TestWithParam<AgcCase> {};

TEST_P(AgcTable, SmoothsTowardsTheLimitedDesiredGain) {
    const auto& c = GetParam();
    void* g = wrapper_audio_agc_init(nullptr, -18.0f, 400.0f);
    ASSERT_NE(g, nullptr);
    const float* st = static_cast<const float*>(g);  // target, coefficient, gain
    EXPECT_NEAR(st[0], 0.125893f, 1e-6);
    EXPECT_NEAR(st[1], 0.975310f, 1e-6);
    EXPECT_EQ(st[2], 1.0f);
    std::vector<float> block(480, c.level);
    wrapper_audio_agc_process(g, block.data(), 480);
    EXPECT_NEAR(st[2], c.newGain, 1e-4);
    for (float s : block) ASSERT_FLOAT_EQ(s, std::clamp(c.level * st[2], -1.0f, 1.0f));
    wrapper_audio_agc_free(g);
}

// desired = 0.125893 / rms limited to 0.1..10; gain = 0.97531 + 0.02469 * desired,
// then at most 1 / peak, so that no sample is driven past full scale.
INSTANTIATE_TEST_SUITE_P(Table, AgcTable,
                         testing::Values(AgcCase{"quiet", 0.01f, 1.22221f},
                                         AgcCase{"loud", 0.9f, 0.978765f},
                                         AgcCase{"overLimit", 1.3f, 1.0f / 1.3f},
                                         AgcCase{"negative", -0.01f, 1.22221f},
                                         AgcCase{"noiseFloor", 0.002f, 1.0f}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Agc, SilenceLeavesBlockAndGainUnchanged) {
    void* g = wrapper_audio_agc_init(nullptr, -18.0f, 400.0f);
    const float* st = static_cast<const float*>(g);
    std::vector<float> zeros(480, 0.0f);
    wrapper_audio_agc_process(g, zeros.data(), 480);
    EXPECT_EQ(st[2], 1.0f);
    EXPECT_EQ(zeros, std::vector<float>(480, 0.0f));
    // The gain carries over between blocks.
    std::vector<float> quiet(480, 0.01f);
    wrapper_audio_agc_process(g, quiet.data(), 480);
    wrapper_audio_agc_process(g, quiet.data(), 480);
    EXPECT_GT(st[2], 1.3f);
    wrapper_audio_agc_process(g, nullptr, 480);
    wrapper_audio_agc_process(nullptr, quiet.data(), 480);
    wrapper_audio_agc_free(g);
    wrapper_audio_agc_free(nullptr);
}

// Speech after a quiet stretch: the quiet words raise the gain towards its
// limit, and the loud word after them must come out whole, never clipped.
TEST(Agc, ALoudWordAfterQuietOnesKeepsItsShape) {
    void* g = wrapper_audio_agc_init(nullptr, -18.0f, 400.0f);
    const float* st = static_cast<const float*>(g);
    auto tone = [](float amplitude, int phase) {
        std::vector<float> block(480);
        for (int i = 0; i < 480; ++i) block[i] = amplitude * std::sin(0.2f * float(phase * 480 + i));
        return block;
    };
    for (int b = 0; b < 80; ++b) {
        std::vector<float> quiet = tone(0.01f, b);
        wrapper_audio_agc_process(g, quiet.data(), 480);
    }
    ASSERT_GT(st[2], 5.0f) << "quiet speech raises the gain";
    for (int b = 0; b < 4; ++b) {
        const std::vector<float> in = tone(0.6f, 80 + b);
        std::vector<float> out = in;
        wrapper_audio_agc_process(g, out.data(), 480);
        float peak = 0.0f;
        for (int i = 0; i < 480; ++i) {
            peak = std::max(peak, std::fabs(out[i]));
            ASSERT_NEAR(out[i], in[i] * st[2], 1e-6) << "block " << b << " sample " << i << " is clipped";
        }
        EXPECT_LE(peak, 1.0f);
        EXPECT_GT(peak, 0.5f) << "the word stays loud";
    }
    wrapper_audio_agc_free(g);
}

// The microphone's noise floor between words leaves the gain where it is.
TEST(Agc, TheNoiseFloorDoesNotRaiseTheGain) {
    void* g = wrapper_audio_agc_init(nullptr, -18.0f, 400.0f);
    const float* st = static_cast<const float*>(g);
    std::vector<float> speech(480, 0.2f);
    wrapper_audio_agc_process(g, speech.data(), 480);
    const float gain = st[2];
    for (int b = 0; b < 200; ++b) {
        std::vector<float> floor(480, (b % 2 ? 1.0f : -1.0f) * 0.002f);
        wrapper_audio_agc_process(g, floor.data(), 480);
        ASSERT_FLOAT_EQ(floor[0], (b % 2 ? 1.0f : -1.0f) * 0.002f * gain);
    }
    EXPECT_EQ(st[2], gain);
    wrapper_audio_agc_free(g);
}

// Speech as 30 ms blocks of a sine whose level changes from block to block
// the way syllables do; after the first 6 s the gain must hold still (the
// gain that followed each block's level swung by 0.7 to 1 dB inside every
// word on these patterns, and by 4 to 7 dB on a spoken sentence).
struct RidingCase {
    const char* name;
    float (*amplitude)(int block);
};

class AgcRiding : public testing::TestWithParam<RidingCase> {};

TEST_P(AgcRiding, TheGainHoldsStillInsideASentence) {
    void* g = wrapper_audio_agc_init(nullptr, -18.0f, 400.0f);
    const float* st = static_cast<const float*>(g);
    float lowest = 1e9f, highest = 0.0f;
    for (int b = 0; b < 400; ++b) {
        std::vector<float> block(480);
        for (int i = 0; i < 480; ++i) block[i] = GetParam().amplitude(b) * std::sin(0.2f * float(b * 480 + i));
        wrapper_audio_agc_process(g, block.data(), 480);
        if (b >= 200) {
            lowest = std::min(lowest, st[2]);
            highest = std::max(highest, st[2]);
        }
    }
    EXPECT_LE(20.0 * std::log10(highest / lowest), 0.3) << "gain " << lowest << ".." << highest;
    // Loud syllables at 0.3 peak (-13.5 dBFS rms) are brought to the target.
    EXPECT_NEAR(20.0 * std::log10(0.3 / std::sqrt(2.0) * highest), -18.0, 1.0);
    wrapper_audio_agc_free(g);
}

INSTANTIATE_TEST_SUITE_P(
    Table, AgcRiding,
    testing::Values(RidingCase{"syllables", [](int b) { return b % 5 < 3 ? 0.3f : 0.02f; }},
                    // Words of loud and soft syllables with a pause at the noise floor.
                    RidingCase{"wordsAndPauses", [](int b) { return b % 12 < 6 ? 0.3f : b % 12 < 8 ? 0.03f : 0.001f; }}),
    [](const auto& info) { return std::string(info.param.name); });

// A louder speaker after a quieter one: the gain comes down at once (no
// block driven to full scale) and settles on the new level.
TEST(Agc, ALouderSpeakerLowersTheGainAtOnce) {
    void* g = wrapper_audio_agc_init(nullptr, -18.0f, 400.0f);
    const float* st = static_cast<const float*>(g);
    for (int b = 0; b < 200; ++b) {
        std::vector<float> soft(480, b % 2 ? 0.02f : -0.02f);
        wrapper_audio_agc_process(g, soft.data(), 480);
    }
    ASSERT_GT(st[2], 5.0f);
    for (int b = 0; b < 200; ++b) {
        std::vector<float> loud(480, b % 2 ? 0.5f : -0.5f);
        wrapper_audio_agc_process(g, loud.data(), 480);
        ASSERT_LE(std::fabs(loud[0]), 1.0f) << "block " << b;
    }
    EXPECT_NEAR(st[2], 0.125893f / 0.5f, 0.02f);
    wrapper_audio_agc_free(g);
}

TEST(NoiseStatistics, ReturnFixedValuesWhateverWasProcessed) {
    std::vector<float> loud(480, 1.0f);
    void* g = wrapper_audio_agc_init(nullptr, -18.0f, 400.0f);
    wrapper_audio_agc_process(g, loud.data(), 480);
    wrapper_audio_agc_free(g);
    for (int frozen : {1, 0}) {
        wrapper_audio_update_noise_profile(nullptr, frozen);
        EXPECT_FLOAT_EQ(wrapper_audio_snr(nullptr), -10.0f);
        EXPECT_FLOAT_EQ(wrapper_audio_clipping_ratio(nullptr), 0.0f);
        float out = 5.0f;
        EXPECT_EQ(wrapper_audio_denoise_stats(nullptr, &out), 1);
        EXPECT_EQ(out, 0.0f);
        EXPECT_EQ(wrapper_audio_denoise_stats(nullptr, nullptr), 1);
    }
}

}  // namespace
