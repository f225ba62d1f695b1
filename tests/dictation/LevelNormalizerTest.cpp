/*
 * Pins the arithmetic of LevelNormalizer: a raw level x becomes √((x − gate) / maximum), and 0 at
 * or below the gate. The maximum is state carried from one process call to the next, so the order
 * of inputs matters, and a case that must start from the initial 0.01 builds its own object.
 */
#include "dictation/LevelNormalizer.h"

#include <cmath>
#include <gtest/gtest.h>

using namespace varnel;

namespace {

TEST(LevelNormalizerTest, ASequenceMovesTheMaximumAndTheDisplayLevel) {
    struct Row {
        double in;
        double out;
        double max;
    };
    const Row rows[] = {
        {0.05, std::sqrt(0.6), 0.05},                     // a new loudest value: √(1 − gate/x)
        {0.03, std::sqrt(0.01 / 0.0497), 0.0497},          // below the maximum: decay by 0.6 %
        {0.01, 0.0, 0.0497},                               // under the gate: 0, maximum unchanged
        {0.02, 0.0, 0.0497 * 0.994},                       // the gate itself: 0, but the maximum moves
    };
    LevelNormalizer n(0.02);
    EXPECT_DOUBLE_EQ(n.adaptiveMax(), 0.01);
    for (const Row& r : rows) {
        EXPECT_NEAR(n.process(r.in), r.out, 1e-12) << r.in;
        EXPECT_NEAR(n.adaptiveMax(), r.max, 1e-12) << r.in;
    }
    // The figures as a user would read them.
    LevelNormalizer m(0.02);
    EXPECT_NEAR(m.process(0.05), 0.775, 0.0005);
    EXPECT_NEAR(m.process(0.03), 0.449, 0.0005);
    EXPECT_EQ(m.process(0.01), 0.0);
}

TEST(LevelNormalizerTest, AFirstValueAboveTheStartingMaximumNeverReachesOne) {
    const std::pair<double, double> rows[] = {{0.003, 0.011}, {0.02, 0.021}, {0.02, 0.2}, {0.05, 0.06}, {0.05, 1.0}};
    for (const auto& [gate, x] : rows) {
        {
            // Here the maximum becomes x itself, so a gate above zero keeps the root under 1: gate
            // 0.003 and x 0.011 give about 0.853.
            LevelNormalizer n(gate);
            const double out = n.process(x);
            EXPECT_NEAR(out, std::sqrt(1 - gate / x), 1e-12) << gate << " " << x;
            EXPECT_LT(out, 1.0);
        }
    }
}

TEST(LevelNormalizerTest, TheMaximumFallsToItsFloorAndNoLower) {
    LevelNormalizer n(0.003);
    n.process(0.5);
    double out = 0;
    // Decay from 0.5 reaches 0.008 after roughly 690 steps. Both inputs lie below that floor, so
    // neither can lift the maximum again; the last index, 4999, is odd and feeds the gate.
    for (int i = 0; i < 5000; ++i) out = n.process(i % 2 ? 0.003 : 0.0079);
    EXPECT_DOUBLE_EQ(n.adaptiveMax(), 0.008);
    EXPECT_EQ(out, 0.0) << "the last value was the gate";
    EXPECT_NEAR(n.process(0.0079), std::sqrt((0.0079 - 0.003) / 0.008), 1e-12);
}

TEST(LevelNormalizerTest, ASteadyInputKeepsTheMaximumBetweenItsDecayAndItself) {
    LevelNormalizer n(0.02);
    const double x = 0.1;
    for (int i = 0; i < 3000; ++i) {
        n.process(x);
        ASSERT_GE(n.adaptiveMax(), 0.994 * x);
        ASSERT_LE(n.adaptiveMax(), x);
    }
}

TEST(LevelNormalizerTest, LevelsThatAreNotNumbersShowAsSilence) {
    LevelNormalizer n(0.02);
    EXPECT_EQ(n.process(std::nan("")), 0.0);
    // A NaN taken into the maximum would spoil the levels divided by it later.
    EXPECT_DOUBLE_EQ(n.adaptiveMax(), 0.01);
}

}  // namespace
