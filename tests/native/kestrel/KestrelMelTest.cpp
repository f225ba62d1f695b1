// The feature front end (the static library's internal functions) against a
// float64 numpy reference written from the features' definition, and the
// normalisation statistics with their exports.
#include "KestrelTestSupport.h"
#include "kestrel.h"
#include "mel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <limits>
#include <random>
#include <vector>

using namespace kestrel;
using namespace kestrel::test;

namespace {

// Owns one real-input FFT plan for the length of a test. The null memory arguments make
// kiss_fftr_alloc allocate the plan itself, which is why std::free releases it. A copy would free
// the same plan twice, so pass fft.cfg around and not the struct.
struct Fft {
    Fft() : cfg(kiss_fftr_alloc(kNfft, 0, nullptr, nullptr)) {}
    ~Fft() { std::free(cfg); }
    kiss_fftr_cfg cfg;
};

// Noise plus three tones, 16 kHz.
std::vector<float> noiseAndTones(int n, unsigned seed) {
    // The fixed seed makes repeated calls with the same n and seed return the same samples.
    std::mt19937 rng(seed);
    std::normal_distribution<float> noise(0.0f, 0.05f);
    std::vector<float> x(n);
    for (int i = 0; i < n; ++i) {
        const double t = i / 16000.0;
        x[i] = static_cast<float>(0.3 * std::sin(2 * M_PI * 440 * t) + 0.2 * std::sin(2 * M_PI * 1250 * t) +
                                  0.1 * std::sin(2 * M_PI * 5200 * t)) +
               noise(rng);
    }
    return x;
}

struct Reference {
    std::vector<float> fb64, slaney, logmel, nemotron;
    // The counts stay at -1 when the script cannot run, so they cannot pass for a real frame
    // count.
    int frames = -1, nemotronFrames = -1;
};

// Runs the numpy script on the very samples the C++ code gets: x goes out as raw floats, and the
// script leaves its arrays and the two frame counts in the out directory. On failure the result
// comes back with empty vectors, so the size check in expectNear fails as well.
Reference reference(const std::vector<float>& x) {
    const TempDir dir;
    writeFloats(dir.file("x.f32"), x);
    Reference r;
    const bool ok = run("/usr/bin/python3 " + quote(KESTREL_TEST_SOURCE_DIR "/mel_reference.py") + " " +
                        quote(dir.file("x.f32")) + " " + quote(dir.file("out")));
    // EXPECT and not ASSERT, because a fatal assertion can only be used in a function that returns
    // void.
    EXPECT_TRUE(ok) << "the numpy reference failed (needs /usr/bin/python3 with python3-numpy)";
    if (!ok) return r;
    r.fb64 = readFloats(dir.file("out/fb64.f32"));
    r.slaney = readFloats(dir.file("out/slaney.f32"));
    r.logmel = readFloats(dir.file("out/logmel.f32"));
    r.nemotron = readFloats(dir.file("out/nemotron.f32"));
    std::ifstream(dir.file("out/frames.txt")) >> r.frames >> r.nemotronFrames;
    return r;
}

// The tolerance is absolute for reference values up to 1 in magnitude and relative above that:
// with tol 1e-3, a reference of -12 allows a difference of 0.012. A size mismatch ends this
// helper, but the calling test carries on.
void expectNear(const std::vector<float>& got, const std::vector<float>& want, double tol, const char* what) {
    ASSERT_EQ(got.size(), want.size()) << what;
    int bad = 0;
    for (size_t i = 0; i < got.size() && bad < 5; ++i) {
        const double scale = std::max(1.0, std::fabs(static_cast<double>(want[i])));
        // The negated form makes a NaN on either side count as a mismatch, since any comparison
        // with NaN is false. Output stops after five bad values.
        if (!(std::fabs(got[i] - want[i]) <= tol * scale)) {
            ADD_FAILURE() << what << "[" << i << "] = " << got[i] << ", reference " << want[i];
            ++bad;
        }
    }
}

// The reference's log-mel normalised with the statistics in force.
std::vector<float> normalised(const std::vector<float>& logmel, int frames) {
    std::vector<float> v = logmel;
    if (v.size() != static_cast<size_t>(kMels) * frames) return v;  // the size check reports it
    // Values are laid out band by band, so frame t of band b sits at b * frames + t. The mean and
    // deviation are read at call time, which makes the result follow whichever statistics are
    // active.
    for (int b = 0; b < kMels; ++b)
        for (int t = 0; t < frames; ++t) v[b * frames + t] = (v[b * frames + t] - melMean()[b]) / melStd()[b];
    return v;
}

TEST(KestrelFilterbanks, BothMatchTheReference) {
    const Reference r = reference(noiseAndTones(1000, 1));
    expectNear(createMelFilterbank(), r.fb64, 1e-4, "64-band");
    expectNear(createMelFilterbankSlaney(), r.slaney, 1e-6, "Slaney");
    // Band 0: one weight, at bin 0, of 2 / hz_2.
    const std::vector<float> fb = createMelFilterbank();
    // The upper edge of band 0 in Hz. 2840.0232 is 8000 Hz on the mel scale, split into 65 steps
    // for 64 overlapping bands; two steps are about 87.4 mel, or 56.4 Hz, giving a weight near
    // 0.0354.
    const double hz2 = 700.0 * (std::pow(10.0, 2 * 2840.0232 / 65 / 2595.0) - 1.0);
    EXPECT_NEAR(fb[0], 2.0 / hz2, 1e-6);
    for (int k = 1; k < kBins; ++k) EXPECT_EQ(fb[k], 0.0f) << "band 0 bin " << k;
}

TEST(KestrelFeatures, NoiseAndTonesMatchTheReference) {
    Fft fft;
    const std::vector<float> fb = createMelFilterbank();
    const std::vector<float> x = noiseAndTones(16000, 2);
    const Reference r = reference(x);
    int frames = -1;
    const std::vector<float> got = computeMelSpectrogram(x.data(), 16000, fb.data(), fft.cfg, &frames);
    EXPECT_EQ(frames, 98);
    EXPECT_EQ(r.frames, 98);
    expectNear(got, normalised(r.logmel, frames), 1e-3, "features");
}

TEST(KestrelFeatures, FrameCounts) {
    Fft fft;
    const std::vector<float> fb = createMelFilterbank();
    const std::vector<float> slaney = createMelFilterbankSlaney();
    const std::vector<float> x = noiseAndTones(16000, 3);
    struct Row {
        int n, frames, nemotron;
    };
    // The rows sit on the edges where a count changes. The first count fits 1 + (n - 400) / 160
    // with C++ division, which truncates toward zero: 241 gives 1 + (-159 / 160) = 1, while 240
    // gives 1 - 1 = 0. The second fits 1 + n / 160, so 559 gives 1 + 3 = 4.
    for (const Row row : {Row{240, 0, 2}, Row{241, 1, 2}, Row{559, 1, 4}, Row{560, 2, 4}, Row{16000, 98, 101}}) {
        int frames = -1, nemotron = -1;
        const auto f = computeMelSpectrogram(x.data(), row.n, fb.data(), fft.cfg, &frames);
        EXPECT_EQ(frames, row.frames) << row.n;
        EXPECT_EQ(f.size(), static_cast<size_t>(64 * row.frames));
        const auto nf = computeNemotronFeatures(x.data(), row.n, slaney.data(), fft.cfg, &nemotron);
        EXPECT_EQ(nemotron, row.nemotron) << row.n;
        EXPECT_EQ(nf.size(), static_cast<size_t>(128 * row.nemotron));
    }
    // A single sample is the exception to that count: the result must be empty and the frame count
    // 0, not 1.
    int frames = -1;
    EXPECT_TRUE(computeNemotronFeatures(x.data(), 1, slaney.data(), fft.cfg, &frames).empty());
    EXPECT_EQ(frames, 0);
}

// 241 samples are fewer than the 400 of the window, yet they still make one frame, so this
// compares the values of a partly filled window and not just the count.
TEST(KestrelFeatures, OneFrameOf241SamplesMatchesTheReference) {
    Fft fft;
    const std::vector<float> fb = createMelFilterbank();
    const std::vector<float> x = noiseAndTones(241, 4);
    const Reference r = reference(x);
    int frames = -1;
    const auto got = computeMelSpectrogram(x.data(), 241, fb.data(), fft.cfg, &frames);
    ASSERT_EQ(frames, 1);
    expectNear(got, normalised(r.logmel, 1), 1e-3, "241 samples");
}

TEST(KestrelFeatures, StreamingFrameEqualsTheBatchFrame) {
    Fft fft;
    const std::vector<float> fb = createMelFilterbank();
    const std::vector<float> x = noiseAndTones(4000, 5);
    int frames = 0;
    const auto batch = computeMelSpectrogram(x.data(), 4000, fb.data(), fft.cfg, &frames);
    ASSERT_EQ(frames, 23);
    // First, second, middle and last of the 23 frames. The start offset is given in samples, and
    // the output is one column of the batch matrix, hence the stride of frames in the index.
    for (int t : {0, 1, 11, 22}) {
        float frame[kMels];
        computeMelFrame(x.data(), 4000, t * kHop, fb.data(), fft.cfg, frame);
        for (int b = 0; b < kMels; ++b) EXPECT_NEAR(frame[b], batch[b * frames + t], 1e-5) << "t " << t << " b " << b;
    }
    // The shared window is the batch window, built once.
    const std::vector<float> w = hannWindow();
    // Compares addresses: both calls must return the same buffer, not merely equal contents.
    EXPECT_EQ(sharedHannWindow(), sharedHannWindow());
    EXPECT_EQ(std::vector<float>(sharedHannWindow(), sharedHannWindow() + kWindow), w);
    EXPECT_EQ(w[0], 0.0f);
    // Both ends of the window are zero, which marks the symmetric Hann form; a periodic one of 400
    // points would end near 6e-5. The tolerance leaves room for rounding in the cosine.
    EXPECT_NEAR(w[399], 0.0f, 1e-7);
}

TEST(KestrelFeatures, NemotronFeaturesMatchTheReference) {
    Fft fft;
    const std::vector<float> slaney = createMelFilterbankSlaney();
    for (int n : {100, 16000}) {  // 100 samples: the reflect padding wraps around
        const std::vector<float> x = noiseAndTones(n, 6);
        const Reference r = reference(x);
        int frames = -1;
        const auto got = computeNemotronFeatures(x.data(), n, slaney.data(), fft.cfg, &frames);
        EXPECT_EQ(frames, r.nemotronFrames) << n;
        expectNear(got, r.nemotron, 1e-3, n == 100 ? "Nemotron 100" : "Nemotron 16000");
    }
}

// ---- normalisation statistics ----

std::vector<float> featuresNow() {
    static const std::vector<float> fb = createMelFilterbank();
    Fft fft;
    const std::vector<float> x = noiseAndTones(1600, 7);
    int frames = 0;
    return computeMelSpectrogram(x.data(), 1600, fb.data(), fft.cfg, &frames);
}

// The statistics are global to the process, so they are reset on both sides of each test;
// otherwise a custom set would leak into the feature tests that normalise with melMean and melStd.
// The captures keep the reset message out of the test output.
struct MelStats : ::testing::Test {
    void SetUp() override {
        StderrCapture quiet;
        wrapper_stt_reset_mel_stats();
    }
    void TearDown() override {
        StderrCapture quiet;
        wrapper_stt_reset_mel_stats();
    }
};

TEST_F(MelStats, DefaultsSixtyThreeAndSixtyFourAndReset) {
    EXPECT_EQ(wrapper_stt_get_custom_mel_stats_active(), 0);
    EXPECT_FLOAT_EQ(melMean()[0], -11.752969f);
    EXPECT_FLOAT_EQ(melStd()[63], 1.362183f);
    const std::vector<float> defaults = featuresNow();
    std::vector<float> mean(64, 1.0f), sd(64, 2.0f);
    // Bands 0 and 63 get values of their own, so the logged line and the features would show a
    // swapped or shifted array.
    mean[63] = -3.5f;
    sd[0] = 0.25f;
    {
        StderrCapture err;
        // The arrays do hold 64 values; only the count is wrong. The call must leave both the flag
        // and the features as they were.
        wrapper_stt_set_mel_stats(mean.data(), sd.data(), 63);
        EXPECT_EQ(err.text(), "[stt_wrapper] set_mel_stats: ожидается 64 bins, получено 63 — пропускаем\n");
        EXPECT_EQ(wrapper_stt_get_custom_mel_stats_active(), 0);
        EXPECT_EQ(featuresNow(), defaults);
    }
    {
        StderrCapture err;
        wrapper_stt_set_mel_stats(mean.data(), sd.data(), 64);
        EXPECT_EQ(err.text(), "[stt_wrapper] mel stats обновлены (калибровка активна): mean[0]=1.0000 "
                              "mean[63]=-3.5000 std[0]=0.2500 std[63]=2.0000\n");
        EXPECT_EQ(wrapper_stt_get_custom_mel_stats_active(), 1);
        const std::vector<float> custom = featuresNow();
        ASSERT_EQ(custom.size(), defaults.size());
        const int frames = static_cast<int>(custom.size() / 64);
        // The same log-mel under the other statistics: v = (logmel - m) / s.
        const double raw0 = custom[0] * 0.25 + 1.0;  // band 0, frame 0
        EXPECT_NEAR((raw0 - -11.752969) / 2.330044, defaults[0], 1e-4);
        const double raw63 = custom[63 * frames] * 2.0 - 3.5;
        EXPECT_NEAR((raw63 - -2.269881) / 1.362183, defaults[63 * frames], 1e-4);
    }
    {
        StderrCapture err;
        wrapper_stt_reset_mel_stats();
        EXPECT_EQ(err.text(), "[stt_wrapper] mel stats сброшены к дефолтным значениям\n");
        EXPECT_EQ(wrapper_stt_get_custom_mel_stats_active(), 0);
        EXPECT_EQ(featuresNow(), defaults);
    }
}

TEST_F(MelStats, UnusableSetsAreRefusedWhole) {
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    struct Row {
        const char* name;
        int band;
        float mean, sd;
    };
    const std::vector<Row> rows = {
        {"zero deviation", 5, 0.0f, 0.0f},   {"negative deviation", 0, 0.0f, -1.0f},
        {"NaN deviation", 63, 0.0f, nan},    {"infinite deviation", 17, 0.0f, inf},
        {"NaN mean", 40, nan, 1.0f},         {"infinite mean", 2, -inf, 1.0f},
    };
    const std::vector<float> custom(64, 0.5f), customSd(64, 1.5f);
    // Runs once over the defaults and once over a custom set, because a refused call must keep
    // whatever was active and not fall back to the defaults.
    for (bool withCustom : {false, true}) {
        {
            StderrCapture quiet;
            if (withCustom) wrapper_stt_set_mel_stats(custom.data(), customSd.data(), 64);
        }
        const std::vector<float> before = featuresNow();
        const int flag = wrapper_stt_get_custom_mel_stats_active();
        EXPECT_EQ(flag, withCustom ? 1 : 0);
        for (const Row& row : rows) {
            std::vector<float> mean(64, 1.0f), sd(64, 2.0f);
            // One band is spoiled in an otherwise valid set, so a partial update would show up in
            // the other bands.
            mean[row.band] = row.mean;
            sd[row.band] = row.sd;
            if (row.band < 63) sd[row.band + 1] = 0.0f;  // a later bad band is not the one named
            StderrCapture err;
            wrapper_stt_set_mel_stats(mean.data(), sd.data(), 64);
            const std::string t = err.text();
            EXPECT_EQ(t.rfind("[stt_wrapper] set_mel_stats: ", 0), 0u) << row.name << ": " << t;
            // The trailing space ends the number, so a message about band 50 cannot match a row
            // for band 5.
            EXPECT_NE(t.find("полосе " + std::to_string(row.band) + " "), std::string::npos) << row.name << ": " << t;
            EXPECT_EQ(std::count(t.begin(), t.end(), '\n'), 1) << row.name;
            EXPECT_EQ(wrapper_stt_get_custom_mel_stats_active(), flag) << row.name;
            EXPECT_EQ(featuresNow(), before) << row.name;
        }
        // Only the first pair spells out its type; the element type of the list is deduced from
        // it, and the bare braces convert to that type.
        for (auto [m, s] : {std::pair<const float*, const float*>{nullptr, customSd.data()},
                            {custom.data(), nullptr},
                            {nullptr, nullptr}}) {
            StderrCapture err;
            wrapper_stt_set_mel_stats(m, s, 64);
            EXPECT_EQ(err.text().rfind("[stt_wrapper] set_mel_stats: ", 0), 0u) << err.text();
            EXPECT_EQ(err.count("\n"), 1);
            EXPECT_EQ(wrapper_stt_get_custom_mel_stats_active(), flag);
            EXPECT_EQ(featuresNow(), before);
        }
    }
}

}  // namespace
