/*
 * Turns 16 kHz samples into log-mel features, in two flavours that share one core step,
 * bandEnergies. The 64-band path, for a whole signal or a single streaming frame, applies
 * pre-emphasis, a Hann window and a 512-point FFT, then subtracts a mean and divides by a
 * deviation per band. The 128-band Nemotron path mirrors the signal at both ends, centres its
 * frames and leaves the result unnormalised. The means and deviations are process-wide: the
 * exported setters change them for every later 64-band frame, whichever context asks.
 */
#include "mel.h"
#include "mel_stats.h"

#include "kestrel.h"
#include "log.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <mutex>

namespace kestrel {
namespace {

// Ties the number of default statistics to the number of bands, so changing one alone stops the
// build.
static_assert(kMels == kMelStatBands);

// Process-wide normalisation statistics, the defaults from the start.
std::array<float, kMels> g_mel_mean = kDefaultMelMean;
// Divisor in both 64-band paths; the setter accepts only finite values above zero.
std::array<float, kMels> g_mel_std = kDefaultMelStd;
int g_custom_mel_stats = 0;

// Written once under s_hann_once and only read afterwards, through sharedHannWindow.
float s_hann_window[kWindow];
std::once_flag s_hann_once;

void init_hann_window() {
    const std::vector<float> w = hannWindow();
    std::copy(w.begin(), w.end(), s_hann_window);
}

// Keeps the logarithm finite for a silent band, which becomes ln(2^-24), about -16.64, before
// normalisation.
constexpr float kLogGuard = 5.9604645e-08f;  // 2^-24

// Windowed frame -> power spectrum -> per-band log energies (normalised when
// asked to). `buffer` holds the 512 windowed samples.
void bandEnergies(float* buffer, kiss_fftr_cfg fft, const float* filterbank, int mels, float guard,
                  float* power, kiss_fft_cpx* spectrum, float* out, int outStride) {
    // The plan must be a forward one for 512 real samples; it then yields exactly the 257 bins
    // that `power` and `spectrum` are sized for.
    kiss_fftr(fft, buffer, spectrum);
    for (int k = 0; k < kBins; ++k) power[k] = spectrum[k].r * spectrum[k].r + spectrum[k].i * spectrum[k].i;
    for (int b = 0; b < mels; ++b) {
        const float* row = filterbank + static_cast<size_t>(b) * kBins;
        float sum = 0.0f;
        for (int k = 0; k < kBins; ++k) sum += row[k] * power[k];
        // The stride lets one routine fill both layouts. A caller with T frames passes out + t and
        // stride T, so band 2 of frame 5 with T = 98 lands at 2 * 98 + 5 = 201; stride 1 writes a
        // single packed frame.
        out[static_cast<size_t>(b) * outStride] = std::log(sum + guard);
    }
}

}  // namespace

// Spaces 66 points evenly in mel; band b rises from point b to b + 1 and falls to b + 2. The
// points are rounded down to FFT bins, so the triangles have whole-bin corners.
std::vector<float> createMelFilterbank() {
    constexpr int kPoints = kMels + 2;
    const float melMax = 2840.0232f;  // 2595 * log10(1 + 8000 / 700)
    float hz[kPoints];
    int bin[kPoints];
    for (int i = 0; i < kPoints; ++i) {
        const float m = melMax * static_cast<float>(i) / static_cast<float>(kPoints - 1);
        hz[i] = 700.0f * (std::pow(10.0f, m / 2595.0f) - 1.0f);
        // 1000 Hz gives 32.06 and so bin 32; the last point, 8000 Hz, gives 256.5 and so bin 256,
        // the highest there is.
        bin[i] = static_cast<int>(std::floor(hz[i] * 513.0f / 16000.0f));
    }
    std::vector<float> fb(static_cast<size_t>(kMels) * kBins, 0.0f);
    for (int b = 0; b < kMels; ++b) {
        float* row = fb.data() + static_cast<size_t>(b) * kBins;
        const int left = bin[b], centre = bin[b + 1], right = bin[b + 2];
        // When two corners share a bin the loop does not run, which also avoids a division by
        // zero. Band 0 has corners 0, 0 and 1: nothing rises, and the falling side gives bin 0 a
        // weight of 1.
        for (int k = left; k < std::min(centre, kBins); ++k)
            row[k] = static_cast<float>(k - left) / static_cast<float>(centre - left);
        for (int k = centre; k < std::min(right, kBins); ++k)
            row[k] = static_cast<float>(right - k) / static_cast<float>(right - centre);
        const float width = hz[b + 2] - hz[b];
        if (width > 0.0f) {
            const float scale = 2.0f / width;
            for (int k = 0; k < kBins; ++k) row[k] *= scale;
        }
    }
    logLine("Mel filterbank: %d mels x %d freqs", kMels, kBins);
    return fb;
}

// This scale is linear below 1000 Hz (mel 15) and logarithmic above, where 27 mels multiply the
// frequency by 6.4. 8000 Hz is about mel 45.25.
std::vector<float> createMelFilterbankSlaney() {
    static const double kLogStep = std::log(6.4) / 27.0;
    const auto toMel = [](double f) { return f < 1000.0 ? f / (200.0 / 3.0) : 15.0 + std::log(f / 1000.0) / kLogStep; };
    const auto toHz = [](double m) { return m < 15.0 ? m * 200.0 / 3.0 : 1000.0 * std::exp((m - 15.0) * kLogStep); };
    constexpr int kPoints = kNemotronMels + 2;
    double f[kPoints];
    const double melMax = toMel(8000.0);
    for (int i = 0; i < kPoints; ++i) f[i] = toHz(i * melMax / (kPoints - 1));
    std::vector<float> fb(static_cast<size_t>(kNemotronMels) * kBins, 0.0f);
    for (int b = 0; b < kNemotronMels; ++b) {
        const double norm = 2.0 / (f[b + 2] - f[b]);
        for (int k = 0; k < kBins; ++k) {
            const double freq = k * static_cast<double>(kSampleRate) / kNfft;
            const double rise = (freq - f[b]) / (f[b + 1] - f[b]);
            const double fall = (f[b + 2] - freq) / (f[b + 2] - f[b + 1]);
            // The lower slope is the triangle, and a negative one means the bin lies outside it.
            // Band 0 spans 0 to 46.8 Hz with its peak at 23.4: bin 1, at 31.25 Hz, has rise 1.34
            // and fall 0.66, so 0.66 is scaled by 2 / 46.8.
            fb[static_cast<size_t>(b) * kBins + k] = static_cast<float>(std::max(0.0, std::min(rise, fall)) * norm);
        }
    }
    return fb;
}

std::vector<float> hannWindow() {
    std::vector<float> w(kWindow);
    for (int i = 0; i < kWindow; ++i) w[i] = static_cast<float>(0.5 * (1.0 - std::cos(2.0 * M_PI * i / (kWindow - 1))));
    return w;
}

const float* sharedHannWindow() {
    // Threads that arrive during the first call wait until the table is complete. The returned
    // pointer stays valid for the life of the process.
    std::call_once(s_hann_once, init_hann_window);
    return s_hann_window;
}

std::vector<float> computeMelSpectrogram(const float* x, int n, const float* filterbank, kiss_fftr_cfg fft,
                                         int* frames) {
    *frames = 0;
    // The limit follows from the frame count below: 241 to 399 samples give a negative quotient
    // that truncates to 0, hence one zero-padded frame, while 240 would give -1 + 1 = 0 frames.
    if (!x || n <= 240) return {};
    std::vector<float> y(static_cast<size_t>(n));
    y[0] = x[0];
    for (int j = 1; j < n; ++j) y[j] = x[j] - kPreemphasis * x[j - 1];
    // 16000 samples give 15600 / 160 + 1 = 98 frames. The last one ends at sample 15920, and the
    // 80 samples after it are not used.
    const int T = (n - kWindow) / kHop + 1;
    const std::vector<float> w = hannWindow();
    std::vector<float> out(static_cast<size_t>(kMels) * T);
    float buffer[kNfft];
    float power[kBins];
    kiss_fft_cpx spectrum[kBins];
    for (int t = 0; t < T; ++t) {
        std::fill(std::begin(buffer), std::end(buffer), 0.0f);
        const int start = kHop * t;
        for (int i = 0; i < kWindow && start + i < n; ++i) buffer[i] = y[start + i] * w[i];
        bandEnergies(buffer, fft, filterbank, kMels, kLogGuard, power, spectrum, out.data() + t, T);
        for (int b = 0; b < kMels; ++b) {
            float& v = out[static_cast<size_t>(b) * T + t];
            v = (v - g_mel_mean[b]) / g_mel_std[b];
        }
    }
    *frames = T;
    return out;
}

// Applies pre-emphasis on the fly, reading the sample before the frame. A frame at start = 160 * t
// therefore matches frame t of computeMelSpectrogram, provided x holds the stream from its
// beginning. `start` must not be negative.
void computeMelFrame(const float* x, int n, int start, const float* filterbank, kiss_fftr_cfg fft, float out[kMels]) {
    const float* w = sharedHannWindow();
    float buffer[kNfft] = {};
    for (int i = 0; i < kWindow && start + i < n; ++i) {
        const int j = start + i;
        const float prev = j > 0 ? x[j - 1] : 0.0f;
        buffer[i] = (x[j] - kPreemphasis * prev) * w[i];
    }
    float power[kBins];
    kiss_fft_cpx spectrum[kBins];
    bandEnergies(buffer, fft, filterbank, kMels, kLogGuard, power, spectrum, out, 1);
    for (int b = 0; b < kMels; ++b) out[b] = (out[b] - g_mel_mean[b]) / g_mel_std[b];
}

std::vector<float> computeNemotronFeatures(const float* x, int n, const float* filterbank, kiss_fftr_cfg fft,
                                           int* frames) {
    *frames = 0;
    if (!x || n < 2) return {};
    constexpr int kPad = kNfft / 2;  // 256
    std::vector<float> y(static_cast<size_t>(n));
    y[0] = x[0];
    for (int j = 1; j < n; ++j) y[j] = x[j] - kPreemphasis * x[j - 1];
    std::vector<float> padded(static_cast<size_t>(n) + 2 * kPad, 0.0f);
    std::copy(y.begin(), y.end(), padded.begin() + kPad);
    // Mirrors the signal about its first and last samples without repeating them: for n = 16000
    // and j = 1, padded[255] = y[1] and padded[16256] = y[15998]. The remainder keeps the index
    // inside inputs shorter than the padding.
    for (int j = 1; j <= kPad; ++j) {
        padded[kPad - j] = y[j % n];
        padded[kPad - 1 + n + j] = y[(n - 1) - (j % n)];
    }
    // 16000 samples give 101 frames. The last starts at 160 * (F - 1), which is at most n, so its
    // 512 samples end within the n + 512 padded ones.
    const int F = n / kHop + 1;
    const std::vector<float> w = hannWindow();
    float window[kNfft] = {};
    constexpr int kOffset = (kNfft - kWindow) / 2;  // 56
    // 56 zeros on either side centre the window in the FFT frame, so frame t is centred on sample
    // 160 * t of the input.
    std::copy(w.begin(), w.end(), window + kOffset);
    std::vector<float> out(static_cast<size_t>(kNemotronMels) * F);
    float buffer[kNfft];
    float power[kBins];
    kiss_fft_cpx spectrum[kBins];
    for (int t = 0; t < F; ++t) {
        const float* frame = padded.data() + static_cast<size_t>(kHop) * t;
        for (int i = 0; i < kNfft; ++i) buffer[i] = frame[i] * window[i];
        bandEnergies(buffer, fft, filterbank, kNemotronMels, 1e-10f, power, spectrum, out.data() + t, F);
    }
    *frames = F;
    return out;
}

// Points at the live table, so values read through it change with the next accepted set or reset.
const float* melMean() { return g_mel_mean.data(); }
const float* melStd() { return g_mel_std.data(); }

}  // namespace kestrel

using namespace kestrel;

extern "C" {

void wrapper_stt_set_mel_stats(const float* means, const float* stds, int32_t count) {
    if (count != kMels) {
        logLine("set_mel_stats: ожидается %d bins, получено %d — пропускаем", kMels, count);
        return;
    }
    if (!means || !stds) {
        logLine("set_mel_stats: %s = NULL — пропускаем", !means ? "mean" : "std");
        return;
    }
    // Every feature divides by the deviations: a set with a zero, negative or
    // non-finite deviation (or a non-finite mean) would turn all features into
    // inf or NaN, so it is refused whole.
    for (int b = 0; b < kMels; ++b) {
        if (!std::isfinite(means[b]) || !std::isfinite(stds[b]) || !(stds[b] > 0.0f)) {
            logLine("set_mel_stats: недопустимые значения в полосе %d (mean=%g, std=%g) — пропускаем", b,
                    static_cast<double>(means[b]), static_cast<double>(stds[b]));
            return;
        }
    }
    // Reached only after all 64 bands have passed, so a refused set leaves the previous statistics
    // whole.
    std::copy(means, means + kMels, g_mel_mean.begin());
    std::copy(stds, stds + kMels, g_mel_std.begin());
    g_custom_mel_stats = 1;
    logLine("mel stats обновлены (калибровка активна): mean[0]=%.4f mean[63]=%.4f std[0]=%.4f std[63]=%.4f",
            static_cast<double>(g_mel_mean[0]), static_cast<double>(g_mel_mean[63]), static_cast<double>(g_mel_std[0]),
            static_cast<double>(g_mel_std[63]));
}

void wrapper_stt_reset_mel_stats(void) {
    g_mel_mean = kDefaultMelMean;
    g_mel_std = kDefaultMelStd;
    g_custom_mel_stats = 0;
    logLine("mel stats сброшены к дефолтным значениям");
}

// 1 from an accepted set until the next reset, even if the values given equal the defaults.
int32_t wrapper_stt_get_custom_mel_stats_active(void) { return g_custom_mel_stats; }

}  // extern "C"
