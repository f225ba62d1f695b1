#include "audio/SnrEstimator.h"
#include "audio/VadFramer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <vector>

using namespace varnel;

namespace {

// The scripted detector: returns the queued raw probabilities in order and
// records every input it was given.
std::deque<float> gScript;
std::vector<std::vector<float>> gInputs;

float scriptedVad(void*, const float* samples, int32_t n) {
    gInputs.emplace_back(samples, samples + n);
    if (gScript.empty()) return 0.0f;
    const float p = gScript.front();
    gScript.pop_front();
    return p;
}

int gHandle;

struct Framing : ::testing::Test {
    void SetUp() override {
        gScript.clear();
        gInputs.clear();
        framer.setDetector(&scriptedVad, &gHandle);
    }
    void push(const std::vector<float>& samples) {
        framer.push(samples, FrameMetrics{0.1, 0.2, -20, 0, 5},
                    [this](std::span<const float> f, double p, const FrameMetrics&, std::span<const float> u) {
                        frames.emplace_back(f.begin(), f.end());
                        probabilities.push_back(p);
                        copies.emplace_back(u.begin(), u.end());
                    });
    }
    // The same, each sample with its copy before noise suppression (its
    // negative, to tell them apart).
    void pushPaired(const std::vector<float>& samples) {
        std::vector<float> negated(samples.size());
        for (std::size_t i = 0; i < samples.size(); ++i) negated[i] = -samples[i];
        framer.push(
            samples, FrameMetrics{0.1, 0.2, -20, 0, 5},
            [this](std::span<const float> f, double p, const FrameMetrics&, std::span<const float> u) {
                frames.emplace_back(f.begin(), f.end());
                probabilities.push_back(p);
                copies.emplace_back(u.begin(), u.end());
            },
            negated);
    }
    static std::vector<float> positions(int from, int n) {
        std::vector<float> v(n);
        for (int i = 0; i < n; ++i) v[i] = static_cast<float>(from + i);
        return v;
    }
    VadFramer framer;
    std::vector<std::vector<float>> frames;
    std::vector<double> probabilities;
    std::vector<std::vector<float>> copies;
};

}  // namespace

TEST_F(Framing, BlocksOf480BecomeFramesOf512WithTheirContext) {
    for (int b = 0; b < 4; ++b) push(positions(b * 480, 480));  // 1,920 samples: 3 frames, 384 left
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(framer.fill(), 384);
    for (int f = 0; f < 3; ++f) {
        EXPECT_EQ(frames[f], positions(f * 512, 512));
        ASSERT_EQ(gInputs[f].size(), 576u);
        const std::vector<float> context(gInputs[f].begin(), gInputs[f].begin() + 64);
        EXPECT_EQ(context, f == 0 ? std::vector<float>(64, 0.0f) : positions(f * 512 - 64, 64)) << "frame " << f;
        EXPECT_EQ(std::vector<float>(gInputs[f].begin() + 64, gInputs[f].end()), frames[f]);
    }
}

TEST_F(Framing, SmoothingAndFailedCalls) {
    // raw:      0.9   0.1                  -1 (failed)            0.8
    // smoothed: 0.9   0.7·0.9+0.3·0.1=0.66 0.7·0.66−0.3=0.162     0.7·0.162+0.3·0.8=0.3534
    gScript = {0.9f, 0.1f, -1.0f, 0.8f};
    push(positions(0, 4 * 512));
    ASSERT_EQ(probabilities.size(), 4u);
    EXPECT_NEAR(probabilities[0], 0.9, 1e-6);
    EXPECT_NEAR(probabilities[1], 0.66, 1e-6);
    EXPECT_NEAR(probabilities[2], 0.162, 1e-6);
    EXPECT_NEAR(probabilities[3], 0.3534, 1e-6);

    // A failure on an unsmoothed frame stores -1, which switches smoothing
    // off for the next frame, as after a reset.
    framer.reset();
    EXPECT_EQ(framer.previous(), -1.0);
    gScript = {-1.0f, 0.6f};
    probabilities.clear();
    push(positions(0, 2 * 512));
    ASSERT_EQ(probabilities.size(), 2u);
    EXPECT_EQ(probabilities[0], -1.0);
    EXPECT_NEAR(probabilities[1], 0.6, 1e-6);
}

TEST_F(Framing, ResetClearsFillAndContext) {
    push(positions(1, 700));
    framer.reset();
    EXPECT_EQ(framer.fill(), 0);
    push(positions(5000, 512));
    ASSERT_EQ(gInputs.size(), 2u);
    EXPECT_EQ(std::vector<float>(gInputs[1].begin(), gInputs[1].begin() + 64), std::vector<float>(64, 0.0f));
    EXPECT_EQ(frames.back(), positions(5000, 512));
}

TEST_F(Framing, WithoutADetectorFramesAreDropped) {
    framer.setDetector(nullptr, nullptr);
    push(positions(0, 2000));
    EXPECT_TRUE(frames.empty());
    EXPECT_EQ(framer.fill(), 2000 % 512);
    framer.setDetector(&scriptedVad, nullptr);  // a missing handle is the same
    push(positions(0, 512));
    EXPECT_TRUE(gInputs.empty());
}

TEST(SnrEstimatorTest, ZerosClippingAndTheNoiseFloor) {
    SnrEstimator e;
    const std::vector<float> zeros(480, 0.0f);
    e.update(zeros);
    EXPECT_EQ(e.snr(), 0.0);
    EXPECT_EQ(e.clippingRatio(), 0.0);
    EXPECT_NEAR(e.noiseFloor(), 0.95e-4, 1e-12);
    for (int i = 0; i < 500; ++i) e.update(zeros);
    EXPECT_EQ(e.noiseFloor(), SnrEstimator::kMinFloor);

    std::vector<float> edge(100, 0.95f);
    edge[0] = 0.9501f;
    edge[1] = -0.9501f;
    edge[2] = -0.95f;
    e.update(edge);
    EXPECT_DOUBLE_EQ(e.clippingRatio(), 0.02);
    EXPECT_EQ(e.noiseFloor(), SnrEstimator::kMinFloor);  // a loud block leaves the floor alone
    EXPECT_EQ(e.snr(), 40.0);                            // clamped

    e.update(std::span<const float>());  // nothing happens
    EXPECT_DOUBLE_EQ(e.clippingRatio(), 0.02);
}

TEST(SnrEstimatorTest, QuietBlockAgainstTheFloor) {
    SnrEstimator e;  // floor 1e-4
    const std::vector<float> quiet(480, 1.5e-4f);  // below 2 × floor: the floor follows
    e.update(quiet);
    const double floor = 0.95e-4 + 0.05 * 1.5e-4;
    EXPECT_NEAR(e.noiseFloor(), floor, 1e-10);
    EXPECT_NEAR(e.snr(), 20.0 * std::log10(1.5e-4 / floor + 1e-10), 1e-4);
}

// The copy before noise suppression is cut into the same frames as the
// samples, across blocks of any size; the detector never sees it. A frame
// whose samples came without a copy has none, and neither has the part
// that waits for the next block.
TEST_F(Framing, TheUnsuppressedCopyIsFramedBesideTheSamples) {
    gScript = {0.9f, 0.9f, 0.9f};
    pushPaired(positions(1, 300));
    pushPaired(positions(301, 500));
    ASSERT_EQ(frames.size(), 1u);
    ASSERT_EQ(copies[0].size(), 512u);
    for (int i = 0; i < 512; ++i) ASSERT_EQ(copies[0][std::size_t(i)], -frames[0][std::size_t(i)]) << i;
    for (const auto& input : gInputs)
        for (float v : input) ASSERT_GE(v, 0.0f) << "the detector hears the denoised samples only";
    ASSERT_EQ(framer.pendingUnsuppressed().size(), framer.pending().size());
    EXPECT_EQ(framer.pendingUnsuppressed()[0], -framer.pending()[0]);

    push(positions(801, 224));  // completes the second frame without copies: it keeps the ones it has
    ASSERT_EQ(frames.size(), 2u);
    ASSERT_EQ(copies[1].size(), 512u);
    EXPECT_EQ(copies[1][0], -frames[1][0]);
    EXPECT_EQ(copies[1][511], frames[1][511]) << "the samples stand in where no copy came";
    push(positions(1025, 600));
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_TRUE(copies[2].empty());
    EXPECT_TRUE(framer.pendingUnsuppressed().empty());
}
