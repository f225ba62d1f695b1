// The system-audio ring: size, order, overflow and reset rules.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "osprey_internal.h"

namespace {

// Pushes known floats into an osprey_ring and checks the counts and values that come back, so a
// lost, repeated or reordered sample shows as a mismatch. makeRing pairs init with a deleter that
// calls destroy before delete, so the ring is released even when an ASSERT leaves a test early.
// Order is checked with numbered samples from sequence, while the read_multiple cases use constant
// samples and check only counts. The tap functions are called with a null tap alone.
struct RingDeleter {
    void operator()(osprey_ring* r) const {
        osprey_ring_destroy(r);
        delete r;
    }
};

std::unique_ptr<osprey_ring, RingDeleter> makeRing() {
    auto* r = new osprey_ring;
    osprey_ring_init(r);
    return std::unique_ptr<osprey_ring, RingDeleter>(r);
}

// The values stay far below 2^24, up to which a float holds every integer exactly, so the tests
// can compare with == instead of a tolerance.
std::vector<float> sequence(int from, int n) {
    std::vector<float> v(n);
    for (int i = 0; i < n; ++i) v[i] = static_cast<float>(from + i);
    return v;
}

TEST(Ring, ReadsOldestFirstAndEmpties) {
    auto ring = makeRing();
    auto in = sequence(0, 960);
    osprey_ring_push(ring.get(), in.data(), 960);
    std::vector<float> out(1440);
    ASSERT_EQ(osprey_ring_read(ring.get(), out.data(), 1440), 960);
    EXPECT_EQ(std::vector<float>(out.begin(), out.begin() + 960), in);
    EXPECT_EQ(osprey_ring_read(ring.get(), out.data(), 1440), 0);
}

TEST(Ring, OverflowKeepsTheNewestSamplesInOrder) {
    auto ring = makeRing();
    // 2.5 s at 48 kHz arriving in 10-ms pieces, none read.
    for (int i = 0; i < 250; ++i) {
        auto piece = sequence(i * 480, 480);
        osprey_ring_push(ring.get(), piece.data(), 480);
    }
    std::vector<float> out(OSPREY_TAP_RING);
    // 250 pieces of 480 make 120000 samples; the last OSPREY_TAP_RING of them must all be held, so
    // the full capacity is usable.
    ASSERT_EQ(osprey_ring_read(ring.get(), out.data(), OSPREY_TAP_RING), OSPREY_TAP_RING);
    EXPECT_EQ(out, sequence(120000 - OSPREY_TAP_RING, OSPREY_TAP_RING));
}

TEST(Ring, PartialReadsContinueAcrossTheWrap) {
    auto ring = makeRing();
    auto first = sequence(0, OSPREY_TAP_RING - 100);
    osprey_ring_push(ring.get(), first.data(), static_cast<int>(first.size()));
    std::vector<float> out(OSPREY_TAP_RING);
    ASSERT_EQ(osprey_ring_read(ring.get(), out.data(), OSPREY_TAP_RING - 200), OSPREY_TAP_RING - 200);
    auto second = sequence(OSPREY_TAP_RING - 100, 300);  // wraps the write index
    osprey_ring_push(ring.get(), second.data(), 300);
    // The first read left 100 samples and the second push added 300, so asking for 1000 returns
    // 400, starting at value OSPREY_TAP_RING - 200.
    ASSERT_EQ(osprey_ring_read(ring.get(), out.data(), 1000), 400);
    EXPECT_EQ(std::vector<float>(out.begin(), out.begin() + 400), sequence(OSPREY_TAP_RING - 200, 400));
}

TEST(Ring, ResetDropsHeldSamplesAndBadArgumentsReadNothing) {
    auto ring = makeRing();
    auto in = sequence(0, 100);
    osprey_ring_push(ring.get(), in.data(), 100);
    osprey_ring_reset(ring.get());
    std::vector<float> out(100);
    EXPECT_EQ(osprey_ring_read(ring.get(), out.data(), 100), 0);
    // Refilled so that the two refused reads have something to lose: the last read still getting
    // 100 shows that neither consumed a sample.
    osprey_ring_push(ring.get(), in.data(), 100);
    EXPECT_EQ(osprey_ring_read(ring.get(), nullptr, 100), 0);
    EXPECT_EQ(osprey_ring_read(ring.get(), out.data(), 0), 0);
    EXPECT_EQ(osprey_ring_read(ring.get(), out.data(), 100), 100);
}

TEST(Ring, TapReadOfNullTapIsEmpty) {
    float out[4];
    EXPECT_EQ(macos_tap_read(nullptr, out, 4), 0);
    EXPECT_EQ(macos_tap_sample_rate(nullptr), 48000.0);
    EXPECT_EQ(macos_tap_start(nullptr), -1);
    macos_tap_release(nullptr);
    macos_tap_destroy(nullptr);
}


// Reads of whole multiples: each takes a multiple of three samples and
// leaves the rest in the ring, so over 1,000 reads of uneven size the reader
// gets every sample but the last remainder.
TEST(Ring, ReadsOfWholeMultiplesLeaveOnlyTheRemainder) {
    auto ring = makeRing();
    std::vector<float> in(2000, 0.25f), block(4800);
    int64_t pushed = 0, converted = 0, overwritten = 0;
    for (int i = 0; i < 1000; ++i) {
        const int32_t n = 1411 + (i * 7) % 61;  // never a steady multiple of three
        osprey_ring_push(ring.get(), in.data(), n);
        pushed += n;
        // Round 0 pushes 1411, takes 1410 and leaves 1; round 1 adds 1418, and all 1419 go. At
        // most 1471 + 2 samples wait, so a block of 4800 has room for every whole multiple.
        const int32_t taken = osprey_ring_read_multiple(ring.get(), block.data(), 4800, 3, &overwritten);
        ASSERT_EQ(taken % 3, 0);
        converted += taken / 3;
    }
    EXPECT_EQ(converted, pushed / 3);
    EXPECT_EQ(osprey_ring_count(ring.get()), pushed % 3);
    EXPECT_EQ(overwritten, 0);
}

TEST(Ring, OverwrittenSamplesAreCountedOnceForTheReader) {
    auto ring = makeRing();
    std::vector<float> in(OSPREY_TAP_RING + 500, 1.0f), out(OSPREY_TAP_RING);
    osprey_ring_push(ring.get(), in.data(), static_cast<int32_t>(in.size()));
    int64_t overwritten = 0;
    EXPECT_EQ(osprey_ring_read_multiple(ring.get(), out.data(), 4800, 3, &overwritten), 4800);
    EXPECT_EQ(overwritten, 500);
    // The total belongs to the caller and carries over between calls: this read finds no new loss
    // and must leave it at 500.
    EXPECT_EQ(osprey_ring_read_multiple(ring.get(), out.data(), 4800, 3, &overwritten), 4800);
    EXPECT_EQ(overwritten, 500) << "counted again";
}

}  // namespace
