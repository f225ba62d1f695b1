// The mel front end against the float64 numpy reference of make_merlin_models.py.
#include "MerlinTestSupport.h"
#include "mlx_mel_frontend.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

namespace {

using merlin_test::readF32;

// Compares the mel front end with stored reference values and checks its frame arithmetic at the
// edges. Each test gets its own filterbank and FFT plan from the fixture and passes both to the
// batch or the incremental computation. Features are stored frame by frame, 64 bands each. The
// incremental path keeps finished frames in a cache that the caller owns, and its result must
// equal the batch over the same audio.
struct MelFftDeleter {
    void operator()(kiss_fftr_state* f) const { kiss_fftr_free(f); }
};

class MerlinMel : public testing::Test {
protected:
    // 64 bands of 257 weights each, stored band after band; 257 is the number of bins of a
    // 512-point real FFT.
    std::vector<float> fb = mlx_mel::create_mel_filterbank();
    std::unique_ptr<kiss_fftr_state, MelFftDeleter> fft{kiss_fftr_alloc(512, 0, nullptr, nullptr)};
};

TEST_F(MerlinMel, FilterbankMatchesTheReferenceAndItsEdges) {
    const std::vector<float> ref = readF32("fb.f32");
    ASSERT_EQ(ref.size(), fb.size());
    for (size_t i = 0; i < fb.size(); ++i) ASSERT_NEAR(fb[i], ref[i], 1e-6) << "entry " << i;
    // Lists the bins where a band has weight. Band 63, for example, starts at entry 63 * 257 =
    // 16191.
    auto nonZero = [&](int band) {
        std::vector<int> bins;
        for (int k = 0; k < 257; ++k) {
            if (fb[band * 257 + k] != 0.0f) bins.push_back(k);
        }
        return bins;
    };
    EXPECT_EQ(nonZero(0), std::vector<int>{0});
    EXPECT_EQ(nonZero(1), std::vector<int>{1});
    const std::vector<int> last = nonZero(63);
    ASSERT_FALSE(last.empty());
    EXPECT_EQ(last.front(), 236);
    EXPECT_EQ(last.back(), 255);
    // Bins 236 to 255 are 20 bins, so together with the two ends this shows that the band has no
    // gap.
    EXPECT_EQ(last.size(), 20u);
    for (int m = 0; m < 64; ++m) EXPECT_EQ(fb[m * 257 + 256], 0.0f) << "band " << m;
}

TEST_F(MerlinMel, FrameCountsAtTheEdges) {
    // From 400 samples on the count is (n - 400) / 160 + 1, rounded down: 559 gives 1, 560 gives 2
    // and 16000 gives 98. Between 241 and 399 samples there is one padded frame, and up to 240
    // none.
    const std::pair<int, int> cases[] = {{0, 0}, {240, 0}, {241, 1}, {399, 1}, {400, 1}, {559, 1}, {560, 2}, {16000, 98}};
    for (const auto& [samples, frames] : cases) EXPECT_EQ(mlx_mel::frame_count(samples), frames) << samples;
}

TEST_F(MerlinMel, BatchFeaturesMatchTheReference) {
    for (const char* name : {"speech", "short", "edge"}) {
        const std::vector<float> audio = readF32(std::string("audio_") + name + ".f32");
        const std::vector<float> ref = readF32(std::string("mel_") + name + ".f32");
        int32_t frames = -1;
        const std::vector<float> mel =
            mlx_mel::compute_mel_spectrogram(audio.data(), static_cast<int32_t>(audio.size()), fb.data(), fft.get(), &frames);
        // The sizes are checked before the values so that the loop can't read past either vector.
        ASSERT_EQ(static_cast<size_t>(frames) * 64, ref.size()) << name;
        ASSERT_EQ(mel.size(), ref.size()) << name;
        for (size_t i = 0; i < ref.size(); ++i) ASSERT_NEAR(mel[i], ref[i], 1e-4) << name << " value " << i;
    }
}

TEST_F(MerlinMel, SilenceGivesTheNormalisedLogFloor) {
    const std::vector<float> silence(1600, 0.0f);
    int32_t frames = 0;
    const std::vector<float> mel = mlx_mel::compute_mel_spectrogram(silence.data(), 1600, fb.data(), fft.get(), &frames);
    ASSERT_EQ(frames, 8);
    // The floor is 2^-24, whose logarithm is about -16.6355. Each band then subtracts its own mean
    // and divides by its own deviation, so mel[0] is (-16.6355 + 11.7530) / 2.3300, about -2.095.
    const float floor = std::log(5.9604645e-8f);
    EXPECT_NEAR(mel[0], (floor - -11.752969f) / 2.330044f, 1e-5);
    EXPECT_NEAR(mel[63], (floor - -2.269881f) / 1.362183f, 1e-5);
    // Band 32 of the last of the eight frames.
    EXPECT_NEAR(mel[7 * 64 + 32], (floor - -4.146391f) / 1.367031f, 1e-5);
}

TEST_F(MerlinMel, TooLittleAudioGivesNoFrame) {
    const std::vector<float> audio(240, 0.1f);
    int32_t frames = -1;
    EXPECT_TRUE(mlx_mel::compute_mel_spectrogram(audio.data(), 240, fb.data(), fft.get(), &frames).empty());
    // The count must be written as 0, not left at the -1 it started with.
    EXPECT_EQ(frames, 0);
}

// Every call passes the signal from its first sample with a growing length, not just the new part.
TEST_F(MerlinMel, IncrementalFramesEqualTheBatchAndAreComputedOnce) {
    std::vector<float> audio = readF32("audio_speech.f32");
    int32_t frames = 0;
    const std::vector<float> batch = mlx_mel::compute_mel_spectrogram(audio.data(), 16000, fb.data(), fft.get(), &frames);
    mlx_mel::IncrementalCache cache;
    int32_t got = -1;
    mlx_mel::compute_mel_incremental(&cache, audio.data(), 240, fb.data(), fft.get(), &got);
    EXPECT_EQ(got, 0);
    mlx_mel::compute_mel_incremental(&cache, audio.data(), 560, fb.data(), fft.get(), &got);
    EXPECT_EQ(got, 2);
    EXPECT_EQ(cache.samples_seen, 560);
    // Fewer than 160 new samples past the last full frame: no frame, samples_seen kept.
    mlx_mel::compute_mel_incremental(&cache, audio.data(), 719, fb.data(), fft.get(), &got);
    EXPECT_EQ(got, 2);
    EXPECT_EQ(cache.samples_seen, 560);
    // The same length again computes nothing, even over changed samples.
    std::vector<float> changed = audio;
    // The changed samples cover both cached frames, so any recomputation would show up in the
    // features.
    for (int i = 0; i < 720; ++i) changed[i] = 0.5f;
    const std::vector<float> before = cache.features;
    mlx_mel::compute_mel_incremental(&cache, changed.data(), 560, fb.data(), fft.get(), &got);
    EXPECT_EQ(got, 2);
    EXPECT_EQ(cache.features, before);
    // Goes back to the original audio; the two cached frames are kept and frames 2 to 97 are
    // added.
    const float* all = mlx_mel::compute_mel_incremental(&cache, audio.data(), 16000, fb.data(), fft.get(), &got);
    ASSERT_EQ(got, frames);
    for (size_t i = 0; i < batch.size(); ++i) ASSERT_FLOAT_EQ(all[i], batch[i]) << "value " << i;
    mlx_mel::reset_incremental(&cache);
    EXPECT_EQ(cache.frames_done, 0);
    EXPECT_EQ(cache.samples_seen, 0);
}

// A frame made from 241 samples is padded with zeros and is not computed again when the rest of
// the audio arrives. Frame 0 therefore keeps matching the short reference, not the full one.
TEST_F(MerlinMel, AShortFirstFrameKeepsItsZeroPaddedValues) {
    const std::vector<float> audio = readF32("audio_speech.f32");
    mlx_mel::IncrementalCache cache;
    int32_t got = 0;
    mlx_mel::compute_mel_incremental(&cache, audio.data(), 241, fb.data(), fft.get(), &got);
    ASSERT_EQ(got, 1);
    // Copied out because the next call extends the features in the cache.
    const std::vector<float> first(cache.features.begin(), cache.features.begin() + 64);
    const float* all = mlx_mel::compute_mel_incremental(&cache, audio.data(), 16000, fb.data(), fft.get(), &got);
    ASSERT_EQ(got, 98);
    const std::vector<float> ref = readF32("mel_short.f32");
    for (int m = 0; m < 64; ++m) {
        EXPECT_EQ(all[m], first[m]);
        EXPECT_NEAR(all[m], ref[m], 1e-4);
    }
}

}  // namespace
