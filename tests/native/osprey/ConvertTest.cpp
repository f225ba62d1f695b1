// Per-read block processing of the capture context: denoiser framing, the
// streaming rate conversion (sines through the real libsoxr converter),
// levels and the 16-bit output.
#include <gtest/gtest.h>

#include <algorithm>

#include <cmath>
#include <vector>

#include "osprey_internal.h"

namespace {

std::vector<float> ramp(int n, float scale = 0.001f) {
    std::vector<float> v(n);
    for (int i = 0; i < n; ++i) v[i] = scale * static_cast<float>(i % 1000) - 0.5f;
    return v;
}

// The converter fed in blocks of the given sizes (cycled) until the input
// ends.
std::vector<float> convertStreaming(const std::vector<float>& in, int capture, int output,
                                    const std::vector<int>& blocks) {
    osprey_converter* c = osprey_converter_create(capture, output);
    EXPECT_NE(c, nullptr);
    if (!c) return {};
    std::vector<float> out;
    std::vector<float> buffer;
    size_t pos = 0;
    for (size_t b = 0; pos < in.size(); ++b) {
        const int n = std::min<int>(blocks[b % blocks.size()], static_cast<int>(in.size() - pos));
        buffer.resize(static_cast<size_t>(osprey_converter_capacity(c, n)));
        const int got = osprey_converter_process(c, in.data() + pos, n, buffer.data(), static_cast<int>(buffer.size()));
        EXPECT_GE(got, 0);
        out.insert(out.end(), buffer.begin(), buffer.begin() + std::max(got, 0));
        pos += static_cast<size_t>(n);
    }
    osprey_converter_free(c);
    return out;
}

std::vector<float> sine(double hz, int rate, double seconds, double amplitude = 0.5) {
    std::vector<float> v(static_cast<size_t>(rate * seconds));
    for (size_t i = 0; i < v.size(); ++i) v[i] = static_cast<float>(amplitude * std::sin(2 * M_PI * hz * i / rate));
    return v;
}

// The level of the output from 0.25 s to 0.25 s before its end relative to
// the input sine's, in dB: the tone's own amplitude (a least-squares fit at
// its frequency) in the pass band, the whole signal's RMS (whatever folded
// back) in the stop band.
double toneGainDb(const std::vector<float>& out, int rate, double hz, double amplitude) {
    const size_t from = static_cast<size_t>(rate / 4);
    const size_t to = out.size() - static_cast<size_t>(rate / 4);
    double s = 0, c = 0;
    for (size_t i = from; i < to; ++i) {
        s += out[i] * std::sin(2 * M_PI * hz * i / rate);
        c += out[i] * std::cos(2 * M_PI * hz * i / rate);
    }
    const double n = static_cast<double>(to - from);
    return 20 * std::log10(2 * std::sqrt(s * s + c * c) / n / amplitude);
}

double residualDb(const std::vector<float>& out, int rate, double amplitude) {
    const size_t from = static_cast<size_t>(rate / 4);
    const size_t to = out.size() - static_cast<size_t>(rate / 4);
    double e = 0;
    for (size_t i = from; i < to; ++i) e += static_cast<double>(out[i]) * out[i];
    const double rms = std::sqrt(e / static_cast<double>(to - from));
    return 20 * std::log10(std::max(rms, 1e-12) / (amplitude / std::sqrt(2.0)));
}

const std::vector<int> kUnevenBlocks = {1440, 1411, 4800, 1, 960, 2257};

// Speech to 7.5 kHz passes unchanged and nothing above 8 kHz folds back into
// it, for the capture's own rate and for a device that keeps 44.1 kHz.
TEST(Converter, FlatTo7500HzAndRejectsEverythingAbove8kHz) {
    for (int capture : {48000, 44100, 32000}) {
        for (double hz : {100.0, 440.0, 1000.0, 3000.0, 5000.0, 7000.0, 7500.0}) {
            const auto out = convertStreaming(sine(hz, capture, 1.5), capture, 16000, kUnevenBlocks);
            EXPECT_NEAR(toneGainDb(out, 16000, hz, 0.5), 0.0, 0.1) << capture << " Hz capture, " << hz << " Hz tone";
        }
        for (double hz : {8200.0, 9000.0, 10000.0, 12000.0, 15000.0}) {
            if (hz >= capture / 2.0) continue;
            const auto out = convertStreaming(sine(hz, capture, 1.5), capture, 16000, kUnevenBlocks);
            EXPECT_LT(residualDb(out, 16000, 0.5), -60.0) << capture << " Hz capture, " << hz << " Hz tone";
        }
    }
    for (double hz : {16000.0, 20000.0, 23500.0}) {
        const auto out = convertStreaming(sine(hz, 48000, 1.5), 48000, 16000, kUnevenBlocks);
        EXPECT_LT(residualDb(out, 16000, 0.5), -60.0) << hz << " Hz tone";
    }
}

// The state carries across reads: blocks of any size give the output of one
// long block, each block exactly its share at the ratio, the signal 40 ms
// behind the input and without a gap.
TEST(Converter, StreamsAcrossBlocksGivingEachItsShare) {
    const auto in = sine(1234.0, 48000, 1.0);
    const auto whole = convertStreaming(in, 48000, 16000, {static_cast<int>(in.size())});
    ASSERT_EQ(whole.size(), 16000u);
    osprey_converter* c = osprey_converter_create(48000, 16000);
    ASSERT_NE(c, nullptr);
    std::vector<float> pieces;
    std::vector<float> buffer(4096);
    size_t pos = 0;
    int64_t given = 0;
    for (size_t b = 0; pos < in.size(); ++b) {
        const int n = std::min<int>(kUnevenBlocks[b % kUnevenBlocks.size()], static_cast<int>(in.size() - pos));
        const int got = osprey_converter_process(c, in.data() + pos, n, buffer.data(), static_cast<int>(buffer.size()));
        pos += static_cast<size_t>(n);
        ASSERT_EQ(got, static_cast<int64_t>(pos) / 3 - given) << "block " << b;
        given += got;
        pieces.insert(pieces.end(), buffer.begin(), buffer.begin() + got);
    }
    osprey_converter_free(c);
    ASSERT_EQ(pieces.size(), whole.size());
    for (size_t i = 0; i < whole.size(); ++i) ASSERT_NEAR(pieces[i], whole[i], 1e-5) << i;
    for (size_t i = 0; i < 600; ++i) ASSERT_NEAR(pieces[i], 0.0f, 1e-3) << "the priming silence, " << i;
    // The sine itself comes 40 ms (640 samples) late, whole.
    for (size_t i = 1000; i < pieces.size(); ++i) {
        const double expected = 0.5 * std::sin(2 * M_PI * 1234.0 * (double(i) - 640.0) / 16000.0);
        ASSERT_NEAR(pieces[i], expected, 2e-3) << i;
    }
}

TEST(Converter, EqualRatesCopyAndBadRatesGiveNothing) {
    const auto in = ramp(480);
    EXPECT_EQ(convertStreaming(in, 16000, 16000, {100, 380}), in);
    osprey_converter* c = osprey_converter_create(16000, 16000);
    ASSERT_NE(c, nullptr);
    std::vector<float> out(100);
    EXPECT_EQ(osprey_converter_process(c, in.data(), 480, out.data(), 100), 100);
    osprey_converter_free(c);
    EXPECT_EQ(osprey_converter_create(0, 16000), nullptr);
    EXPECT_EQ(osprey_converter_create(48000, -1), nullptr);
    EXPECT_EQ(osprey_convert_capacity(1440, 48000, 16000), 480);
    EXPECT_EQ(osprey_convert_capacity(1323, 44100, 16000), 480);
    EXPECT_EQ(osprey_convert_capacity(0, 48000, 16000), 0);
}

// Up-conversion of a narrow-band device keeps its band.
TEST(Converter, UpConversionKeepsTheBand) {
    for (double hz : {300.0, 2000.0, 3700.0}) {
        const auto out = convertStreaming(sine(hz, 8000, 1.5), 8000, 16000, kUnevenBlocks);
        EXPECT_NEAR(toneGainDb(out, 16000, hz, 0.5), 0.0, 0.1) << hz;
    }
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
    float carry[OSPREY_DENOISE_FRAME];
    int32_t held = 0;
    int n = osprey_denoise_block(state, carry, &held, in.data(), 1440, work.data(), 4800);
    ASSERT_EQ(n, 1440);
    EXPECT_EQ(held, 0);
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

// A read that is not a whole number of frames (a catch-up read after a
// stall) keeps its last samples for the next read's first frame: reads of
// any size give the denoised stream of one long read, no raw stretch in it.
TEST_F(DenoiseFraming, ReadsOfAnySizeAreDenoisedWhole) {
    const auto in = noisy(4800);
    std::vector<float> whole(4800);
    float carry[OSPREY_DENOISE_FRAME];
    int32_t held = 0;
    ASSERT_EQ(osprey_denoise_block(state, carry, &held, in.data(), 4800, whole.data(), 4800), 4800);

    DenoiseState* second = rnnoise_create(nullptr);
    ASSERT_NE(second, nullptr);
    std::vector<float> pieces;
    std::vector<float> work(4800 + OSPREY_DENOISE_FRAME);
    held = 0;
    size_t pos = 0;
    for (int size : {1200, 2256, 7, 1337}) {
        const int n = osprey_denoise_block(second, carry, &held, in.data() + pos, size, work.data(),
                                           static_cast<int>(work.size()));
        EXPECT_EQ(n % OSPREY_DENOISE_FRAME, 0);
        EXPECT_LT(held, OSPREY_DENOISE_FRAME);
        pieces.insert(pieces.end(), work.begin(), work.begin() + n);
        pos += static_cast<size_t>(size);
    }
    rnnoise_destroy(second);
    ASSERT_EQ(pieces.size() + static_cast<size_t>(held), in.size());
    for (size_t i = 0; i < pieces.size(); ++i) ASSERT_FLOAT_EQ(pieces[i], whole[i]) << i;
}

// Beside the denoised frames, the frames as they came in: for reads of any
// size they are the input itself, sample for sample, in step with the
// denoised copy (the same count every read).
TEST_F(DenoiseFraming, TheUnsuppressedCopyIsTheInputInStepWithTheDenoisedOne) {
    const auto in = noisy(4800);
    float carry[OSPREY_DENOISE_FRAME];
    int32_t held = 0;
    std::vector<float> work(4800 + OSPREY_DENOISE_FRAME);
    std::vector<float> unsuppressed(work.size(), 9.0f);
    std::vector<float> denoised, kept;
    size_t pos = 0;
    for (int size : {1200, 2256, 7, 1337}) {
        std::fill(unsuppressed.begin(), unsuppressed.end(), 9.0f);
        const int n = osprey_denoise_block_pair(state, carry, &held, in.data() + pos, size, work.data(),
                                                unsuppressed.data(), static_cast<int>(work.size()));
        denoised.insert(denoised.end(), work.begin(), work.begin() + n);
        kept.insert(kept.end(), unsuppressed.begin(), unsuppressed.begin() + n);
        EXPECT_EQ(unsuppressed[n], 9.0f) << "nothing past the read's frames";
        pos += static_cast<size_t>(size);
    }
    ASSERT_EQ(kept.size(), denoised.size());
    ASSERT_EQ(kept.size() + static_cast<size_t>(held), in.size());
    for (size_t i = 0; i < kept.size(); ++i) ASSERT_EQ(kept[i], in[i]) << i;
    double inE = 0, outE = 0;
    for (size_t i = 0; i < kept.size(); ++i) {
        inE += kept[i] * kept[i];
        outE += denoised[i] * denoised[i];
    }
    EXPECT_LT(outE, 0.5 * inE) << "the denoised copy is the suppressed one";
}

TEST_F(DenoiseFraming, StopsAtTheWorkCapacity) {
    auto in = noisy(1440);
    std::vector<float> work(1000);
    float carry[OSPREY_DENOISE_FRAME];
    int32_t held = 0;
    EXPECT_EQ(osprey_denoise_block(state, carry, &held, in.data(), 1440, work.data(), 1000), 960);
    // Without a denoiser the block is only copied, as far as it fits.
    EXPECT_EQ(osprey_denoise_block(nullptr, carry, &held, in.data(), 1440, work.data(), 1000), 1000);
    EXPECT_EQ(std::vector<float>(work.begin(), work.end()), std::vector<float>(in.begin(), in.begin() + 1000));
}

}  // namespace
