/*
 * Checks that a FloatBuffer grows by doubling, keeps its storage when emptied or trimmed, and
 * rejects negative counts and a zero capacity. Inputs are mostly ramps of consecutive values, so a
 * lost, repeated or shifted sample changes the comparison. Each test builds its own buffers and
 * shares no state with the others.
 */
#include "audio/FloatBuffer.h"
#include "core/Errors.h"

#include <gtest/gtest.h>

#include <numeric>
#include <vector>

using namespace varnel;

namespace {
std::vector<float> ramp(int n, float start = 0.0f) {
    std::vector<float> v(n);
    std::iota(v.begin(), v.end(), start);
    return v;
}
std::vector<float> contents(const FloatBuffer& b) { return {b.view().begin(), b.view().end()}; }
}  // namespace

TEST(FloatBufferTest, GrowsByDoublingAndKeepsStorageOnClear) {
    FloatBuffer b(4800);
    b.append(ramp(4800));
    EXPECT_EQ(b.capacity(), 4800);
    // Starting at 4800 continues the first ramp, so the joined contents must equal ramp(4801);
    // this one extra sample forces the doubling.
    b.append(ramp(1, 4800.0f));
    EXPECT_EQ(b.capacity(), 9600);
    EXPECT_EQ(contents(b), ramp(4801));
    b.clear();
    EXPECT_EQ(b.length(), 0);
    EXPECT_EQ(b.capacity(), 9600);

    FloatBuffer small(3);
    small.ensureCapacity(25);  // 3 → 6 → 12 → 24 → 48
    EXPECT_EQ(small.capacity(), 48);
    small.ensureCapacity(10);
    EXPECT_EQ(small.capacity(), 48);
    EXPECT_THROW(FloatBuffer(0), ArgumentError);
}

TEST(FloatBufferTest, AppendBufferZerosAndSelf) {
    // An empty buffer still needs a capacity of at least 1, since 0 throws.
    FloatBuffer a(2), b(8), empty(1);
    a.append(ramp(2, 1.0f));
    b.appendBuffer(a);
    b.appendZeros(3);
    b.appendBuffer(empty);
    EXPECT_EQ(contents(b), (std::vector<float>{1, 2, 0, 0, 0}));
    a.appendBuffer(a);  // its own storage moves while growing
    EXPECT_EQ(contents(a), (std::vector<float>{1, 2, 1, 2}));
    EXPECT_THROW(b.appendZeros(-1), ArgumentError);
}

TEST(FloatBufferTest, RemoveFirstAndKeepLast) {
    struct Case {
        const char* op;
        std::ptrdiff_t n;
        std::vector<float> expected;
    } cases[] = {
        {"removeFirst", 0, {0, 1, 2, 3, 4}}, {"removeFirst", 2, {2, 3, 4}}, {"removeFirst", 5, {}},
        {"removeFirst", 10, {}},             {"keepLast", 5, {0, 1, 2, 3, 4}}, {"keepLast", 9, {0, 1, 2, 3, 4}},
        {"keepLast", 2, {3, 4}},             {"keepLast", 0, {}},
    };
    for (const auto& c : cases) {
        FloatBuffer b(5);
        b.append(ramp(5));
        if (std::string(c.op) == "removeFirst") {
            b.removeFirst(c.n);
        } else {
            b.keepLast(c.n);
        }
        // Counts beyond the length are clamped: removeFirst(10) empties the five samples,
        // keepLast(9) keeps them all.
        EXPECT_EQ(contents(b), c.expected) << c.op << "(" << c.n << ")";
        EXPECT_EQ(b.capacity(), 5);
    }
    FloatBuffer b(5);
    b.append(ramp(5));
    EXPECT_THROW(b.removeFirst(-1), ArgumentError);
    EXPECT_THROW(b.keepLast(-1), ArgumentError);
    // A rejected count must leave the samples in place.
    EXPECT_EQ(b.length(), 5);
}

TEST(FloatBufferTest, Rms) {
    FloatBuffer b(4);
    EXPECT_EQ(b.rms(), 0.0);
    b.append(std::vector<float>{0.5f, -0.5f, 0.5f, -0.5f});
    EXPECT_DOUBLE_EQ(b.rms(), 0.5);
    b.append(std::vector<float>{0.0f, 0.0f, 0.0f, 0.0f});
    // The squares still sum to 1.0 but now over 8 samples: sqrt(1/8) is about 0.354.
    EXPECT_NEAR(b.rms(), 0.5 / std::sqrt(2.0), 1e-12);
    EXPECT_EQ(b[1], -0.5f);
}
