/*
 * Turns audio samples into frames of 40 mel band powers. The constructor prepares the FFT plan,
 * the window and the filterbank once, and compute reuses them for each frame: window the samples,
 * transform, take the power per bin, then sum the bins under each band's triangle. The level gain
 * is worked out separately by normalisingGain and handed to compute by the caller.
 */
#include "melbank.h"

#include <kiss_fftr.h>

#include <algorithm>
#include <cmath>
#include <new>

namespace snipe {

std::vector<float> slaneyFilterbank() {
    // The scale is linear up to 1000 Hz, which is mel 15, and logarithmic above it, with 27 mels
    // per factor of 6.4, so 6400 Hz is mel 42. Both helpers must switch at that same point to stay
    // inverses.
    const double logStep = std::log(6.4) / 27.0;
    const auto toMel = [&](double f) { return f < 1000.0 ? f / (200.0 / 3.0) : 15.0 + std::log(f / 1000.0) / logStep; };
    const auto toHz = [&](double m) { return m < 15.0 ? m * 200.0 / 3.0 : 1000.0 * std::exp((m - 15.0) * logStep); };
    // Forty triangles need 42 edges: band b rises from f[b] to f[b + 1] and falls to f[b + 2], so
    // neighbours overlap.
    constexpr int kPoints = kMels + 2;
    double f[kPoints];
    const double melMax = toMel(kSampleRate / 2.0);
    for (int i = 0; i < kPoints; ++i) f[i] = toHz(i * melMax / (kPoints - 1));
    std::vector<float> fb(static_cast<size_t>(kMels) * kBins, 0.0f);
    for (int b = 0; b < kMels; ++b) {
        const double norm = 2.0 / (f[b + 2] - f[b]);
        for (int k = 0; k < kBins; ++k) {
            const double freq = k * static_cast<double>(kSampleRate) / kFft;
            const double rise = (freq - f[b]) / (f[b + 1] - f[b]);
            const double fall = (f[b + 2] - freq) / (f[b + 2] - f[b + 1]);
            // Outside the triangle either rise or fall is negative, and the max clips the weight
            // to zero.
            fb[static_cast<size_t>(b) * kBins + k] = static_cast<float>(std::max(0.0, std::min(rise, fall)) * norm);
        }
    }
    return fb;
}

float normalisingGain(const float* x, size_t n) {
    double sum = 0.0;
    for (size_t i = 0; i < n; ++i) sum += static_cast<double>(x[i]) * x[i];
    if (n == 0 || sum <= 0.0) return 1.0f;
    const double rms = std::sqrt(sum / static_cast<double>(n));
    if (rms < 1e-6) return 1.0f;  // digital silence with a little noise: leave it
    // The target RMS is 10^-1.5, about 0.0316, so a signal with RMS 0.1 gets a gain of about
    // 0.316.
    return static_cast<float>(std::pow(10.0, -30.0 / 20.0) / rms);
}

MelFrames::MelFrames() : fft_(kiss_fftr_alloc(kFft, 0, nullptr, nullptr)), window_(kFft), filters_(slaneyFilterbank()) {
    if (!fft_) throw std::bad_alloc();
    // Periodic Hann.
    for (int i = 0; i < kFft; ++i) window_[i] = static_cast<float>(0.5 * (1.0 - std::cos(2.0 * M_PI * i / kFft)));
}

MelFrames::~MelFrames() { kiss_fftr_free(fft_); }

std::vector<float> MelFrames::compute(const float* x, size_t n, size_t first, size_t count, float gain) const {
    std::vector<float> out(count * kMels, 0.0f);
    float frame[kFft];
    kiss_fft_cpx spectrum[kBins];
    float power[kBins];
    // Power grows with the square of amplitude, so scaling the band sums by gain squared equals
    // scaling each sample by gain.
    const double g2 = static_cast<double>(gain) * gain;
    for (size_t k = 0; k < count; ++k) {
        // Signed arithmetic matters: a frame centred on sample 0 starts at -200, and its first 200
        // inputs become zeros.
        const long long centre = static_cast<long long>(first + k * kHop);
        const long long start = centre - kFft / 2;
        for (int i = 0; i < kFft; ++i) {
            const long long s = start + i;
            frame[i] = (s >= 0 && s < static_cast<long long>(n)) ? x[s] * window_[i] : 0.0f;
        }
        // The plan carries kiss_fftr's scratch buffer, so although compute is const, one object
        // must not run it on two threads at once.
        kiss_fftr(static_cast<kiss_fftr_cfg>(fft_), frame, spectrum);
        for (int b = 0; b < kBins; ++b) power[b] = spectrum[b].r * spectrum[b].r + spectrum[b].i * spectrum[b].i;
        float* row = out.data() + k * kMels;
        for (int m = 0; m < kMels; ++m) {
            const float* filt = filters_.data() + static_cast<size_t>(m) * kBins;
            double acc = 0.0;
            for (int b = 0; b < kBins; ++b) acc += static_cast<double>(filt[b]) * power[b];
            row[m] = static_cast<float>(acc * g2);
        }
    }
    return out;
}

}  // namespace snipe
