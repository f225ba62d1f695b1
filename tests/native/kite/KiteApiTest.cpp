// libkite through its exported functions (the shared library itself): the
// answers to bad input, init/process/free cycles, the frame handling (whole
// channel or frame by frame alike, a last partial frame), and the ratio and
// frame scores on a synthetic echo.
#include "kite.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace {

constexpr int kRate = 16000;
// 320 samples at 16 kHz are 20 ms, the span of one score. The 3200 below is 200 ms, or ten frames,
// well above the 640-sample echo delay of EchoScene.
constexpr int kFrame = 320;
constexpr int kFilter = 3200;

// A speech-like far end (noise shaped by a slow envelope) and the microphone
// hearing it 40 ms later at half level over a faint noise floor.
struct EchoScene {
    explicit EchoScene(int n) : far(n), near(n) {
        // The fixed seed makes scenes of the same length identical from run to run, so the
        // thresholds below don't depend on chance.
        std::mt19937 rng(3);
        std::normal_distribution<float> g(0.0f, 1.0f);
        for (int i = 0; i < n; ++i) {
            // The envelope swings between 0 and 1 three times a second, so the far end has loud
            // and nearly silent stretches.
            const float envelope = 0.5f + 0.5f * std::sin(2.0f * 3.14159265f * 3.0f * float(i) / kRate);
            far[i] = 0.1f * envelope * g(rng);
        }
        const int delay = 640;
        // The first 640 samples carry noise alone, which also keeps the index from going negative;
        // near[640] is half of far[0] plus noise.
        for (int i = 0; i < n; ++i) near[i] = (i >= delay ? 0.5f * far[i - delay] : 0.0f) + 0.0005f * g(rng);
    }
    std::vector<float> far;
    std::vector<float> near;
};

struct Output {
    // 99 lies outside the range of samples, scores and ratio, so a cell that was not written
    // stands out. The score count rounds up: 641 samples give (641 + 319) / 320 = 3 frames.
    explicit Output(int n) : out(n, 99.0f), scores((n + kFrame - 1) / kFrame, 99.0f) {}
    std::vector<float> out;
    std::vector<float> scores;
    float ratio = 99.0f;
};

// Sum of squares over the half-open range [from, to), added up in double so that long ranges of
// small float values keep their precision.
double energy(const std::vector<float>& v, int from, int to) {
    double s = 0;
    for (int i = from; i < to; ++i) s += double(v[i]) * v[i];
    return s;
}

TEST(KiteBadInput, InitRefusesValuesAtOrBelowZero) {
    // Each row spoils one argument and keeps the other two valid, first with zero and then with a
    // negative value, so a refusal can be traced to that argument.
    const int32_t cases[][3] = {{0, kFrame, kFilter}, {kRate, 0, kFilter}, {kRate, kFrame, 0}, {-1, kFrame, kFilter},
                                {kRate, -320, kFilter}, {kRate, kFrame, -3200}};
    for (const auto& c : cases) EXPECT_EQ(wrapper_aec_init(c[0], c[1], c[2]), nullptr) << c[0] << " " << c[1] << " " << c[2];
}

TEST(KiteBadInput, ProcessAnswersMinusOneAndWritesNothing) {
    wrapper_aec* aec = wrapper_aec_init(kRate, kFrame, kFilter);
    ASSERT_NE(aec, nullptr);
    std::vector<float> near(640, 0.1f), far(640, 0.1f);
    Output o(640);
    // Each call spoils one argument of an otherwise valid call. They share one Output, so the
    // checks after the last call cover them all: a write by an earlier call would still show in
    // place of 99.
    EXPECT_EQ(wrapper_aec_process(nullptr, near.data(), far.data(), 640, o.out.data(), &o.ratio, o.scores.data()), -1);
    EXPECT_EQ(wrapper_aec_process(aec, nullptr, far.data(), 640, o.out.data(), &o.ratio, o.scores.data()), -1);
    EXPECT_EQ(wrapper_aec_process(aec, near.data(), nullptr, 640, o.out.data(), &o.ratio, o.scores.data()), -1);
    EXPECT_EQ(wrapper_aec_process(aec, near.data(), far.data(), 640, nullptr, &o.ratio, o.scores.data()), -1);
    EXPECT_EQ(wrapper_aec_process(aec, near.data(), far.data(), 640, o.out.data(), nullptr, o.scores.data()), -1);
    EXPECT_EQ(wrapper_aec_process(aec, near.data(), far.data(), 640, o.out.data(), &o.ratio, nullptr), -1);
    EXPECT_EQ(wrapper_aec_process(aec, near.data(), far.data(), 0, o.out.data(), &o.ratio, o.scores.data()), -1);
    EXPECT_EQ(wrapper_aec_process(aec, near.data(), far.data(), -5, o.out.data(), &o.ratio, o.scores.data()), -1);
    EXPECT_EQ(o.ratio, 99.0f);
    EXPECT_EQ(o.out[0], 99.0f);
    EXPECT_EQ(o.scores[0], 99.0f);
    wrapper_aec_free(aec);
    wrapper_aec_free(nullptr);
}

TEST(KiteBadInput, OutOfRangeAndNanSamplesAreClampedNotPropagated) {
    wrapper_aec* aec = wrapper_aec_init(kRate, kFrame, kFilter);
    // Both channels lie outside [-1, 1], on opposite sides, and the NaNs sit at different
    // positions, so each one meets an ordinary number in the other channel.
    std::vector<float> near(kFrame, 4.0f), far(kFrame, -7.0f);
    near[5] = std::nanf("");
    far[9] = std::nanf("");
    Output o(kFrame);
    ASSERT_EQ(wrapper_aec_process(aec, near.data(), far.data(), kFrame, o.out.data(), &o.ratio, o.scores.data()), 0);
    for (float v : o.out) {
        ASSERT_TRUE(std::isfinite(v));
        ASSERT_LE(std::fabs(v), 1.0f);
    }
    EXPECT_TRUE(std::isfinite(o.ratio));
    EXPECT_GE(o.scores[0], 0.0f);
    EXPECT_LE(o.scores[0], 1.0f);
    wrapper_aec_free(aec);
}

TEST(KiteCycles, HundredInitProcessFreeCycles) {
    // 4000 samples are twelve full frames and a half one, so each cycle also goes through the
    // handling of a partial frame.
    EchoScene scene(4000);
    for (int cycle = 0; cycle < 100; ++cycle) {
        wrapper_aec* aec = wrapper_aec_init(kRate, kFrame, kFilter);
        ASSERT_NE(aec, nullptr) << cycle;
        Output o(4000);
        ASSERT_EQ(wrapper_aec_process(aec, scene.near.data(), scene.far.data(), 4000, o.out.data(), &o.ratio, o.scores.data()), 0);
        wrapper_aec_free(aec);
    }
}

TEST(KiteFrames, WholeChannelEqualsFrameByFrame) {
    const int n = 5 * kRate;
    EchoScene scene(n);
    wrapper_aec* whole = wrapper_aec_init(kRate, kFrame, kFilter);
    // Two handles, because a handle carries its state from call to call: the framed one must
    // arrive at each frame with the state the whole-channel run has there.
    wrapper_aec* framed = wrapper_aec_init(kRate, kFrame, kFilter);
    Output a(n), b(n);
    ASSERT_EQ(wrapper_aec_process(whole, scene.near.data(), scene.far.data(), n, a.out.data(), &a.ratio, a.scores.data()), 0);
    for (int f = 0; f < n / kFrame; ++f) {
        // The ratio covers the samples of its own call, so the per-frame ratios are not comparable
        // with the whole-channel one and are left unchecked.
        float ratio = 0;
        ASSERT_EQ(wrapper_aec_process(framed, scene.near.data() + f * kFrame, scene.far.data() + f * kFrame, kFrame,
                                      b.out.data() + f * kFrame, &ratio, b.scores.data() + f),
                  0);
    }
    // Exact equality, without a tolerance: 80000 samples are exactly 250 frames, and cutting the
    // input at frame borders must not change a single bit.
    EXPECT_EQ(a.out, b.out);
    EXPECT_EQ(a.scores, b.scores);
    wrapper_aec_free(whole);
    wrapper_aec_free(framed);
}

TEST(KiteFrames, ALastPartialFrameIsPaddedAndCutBack) {
    const int n = 641;  // two frames and one sample
    EchoScene scene(n);
    wrapper_aec* aec = wrapper_aec_init(kRate, kFrame, kFilter);
    // The cells past the expected ends, eight for samples and two for scores, are guards. They
    // keep 42 unless the call writes a padded frame out in full or scores a fourth frame.
    std::vector<float> out(n + 8, 42.0f);
    std::vector<float> scores(3 + 2, 42.0f);
    float ratio = 0;
    ASSERT_EQ(wrapper_aec_process(aec, scene.near.data(), scene.far.data(), n, out.data(), &ratio, scores.data()), 0);
    for (int i = n; i < n + 8; ++i) EXPECT_EQ(out[i], 42.0f) << i;  // nothing past n
    EXPECT_NE(scores[2], 42.0f);                                     // the third frame is scored
    EXPECT_EQ(scores[3], 42.0f);
    wrapper_aec_free(aec);
}

TEST(KiteEcho, TheEchoIsRemovedAndScoredAsEcho) {
    const int n = 6 * kRate;
    EchoScene scene(n);
    wrapper_aec* aec = wrapper_aec_init(kRate, kFrame, kFilter);
    Output o(n);
    ASSERT_EQ(wrapper_aec_process(aec, scene.near.data(), scene.far.data(), n, o.out.data(), &o.ratio, o.scores.data()), 0);
    // The first three seconds are left out to give the filter time to adapt. 20 dB means the
    // output holds at most a hundredth of the microphone's energy. An output of the noise floor
    // alone would reach about 36 dB, so the bound leaves room.
    const double erle = 10 * std::log10(energy(scene.near, 3 * kRate, n) / energy(o.out, 3 * kRate, n));
    EXPECT_GE(erle, 20.0);
    EXPECT_GT(o.ratio, 0.9f);
    EXPECT_LE(o.ratio, 1.0f);
    double meanScore = 0;
    // The same last three seconds in frames: 150 up to but not including 300, hence the divisor
    // 48000 / 320 = 150.
    for (int f = 3 * kRate / kFrame; f < n / kFrame; ++f) meanScore += o.scores[f];
    meanScore /= (n - 3 * kRate) / kFrame;
    EXPECT_GT(meanScore, 0.6);
    wrapper_aec_free(aec);
}

TEST(KiteEcho, SilenceGivesRatioAndScoresZero) {
    wrapper_aec* aec = wrapper_aec_init(kRate, kFrame, kFilter);
    // With no energy in either channel the answers must be exact zeros; a NaN from a division by
    // zero would fail these comparisons too.
    std::vector<float> zeros(3 * kFrame, 0.0f);
    Output o(3 * kFrame);
    ASSERT_EQ(wrapper_aec_process(aec, zeros.data(), zeros.data(), 3 * kFrame, o.out.data(), &o.ratio, o.scores.data()), 0);
    EXPECT_EQ(o.ratio, 0.0f);
    for (float s : o.scores) EXPECT_EQ(s, 0.0f);
    for (float v : o.out) EXPECT_EQ(v, 0.0f);
    wrapper_aec_free(aec);
}

}  // namespace
