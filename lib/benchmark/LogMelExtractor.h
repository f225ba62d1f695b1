#pragma once

#include <cstddef>
#include <vector>

namespace varnel {

// The speech engine's 64-band log-mel features of 16 kHz mono samples,
// computed the way the engine computes them before its normalisation:
// pre-emphasis 0.97, 400-sample symmetric Hann frames every 160 samples, a
// 512-point spectrum, area-normalised triangular mel filters up to 8 kHz and
// the natural logarithm of the band energy plus 2^-24. The window and the
// filterbank are built once per extractor; the work arrays are reused
// across frames.
class LogMelExtractor {
public:
    static constexpr int kMels = 64;
    static constexpr int kBins = 257;
    static constexpr int kWindow = 400;
    static constexpr int kHop = 160;
    static constexpr int kFft = 512;

    LogMelExtractor();

    // (n − 400) / 160 + 1 frames, 0 below 400 samples.
    static std::size_t frameCount(std::size_t n);
    // The 66 FFT bins of the filterbank's points, lowest first.
    static std::vector<int> filterBins();

    // 64 × T values, band-major (band m, frame j at m × T + j); empty below
    // 400 samples.
    std::vector<double> compute(const float* samples, std::size_t n) const;
    std::vector<double> compute(const std::vector<float>& samples) const {
        return compute(samples.data(), samples.size());
    }

    const std::vector<double>& window() const { return window_; }
    // 64 × 257 weights, band-major (band m, bin k at m × 257 + k).
    const std::vector<double>& filterbank() const { return filterbank_; }

private:
    std::vector<double> window_;
    std::vector<double> filterbank_;
    std::vector<double> cos_, sin_;  // the transform's twiddle factors
};

}  // namespace varnel
