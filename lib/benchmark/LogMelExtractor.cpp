/*
 * Turns 16 kHz samples into log-mel energies. The constructor prepares the transform tables, the
 * window and the triangular mel filters, and compute only reads them, with its work buffers kept
 * local. Each frame is pre-emphasised, windowed, padded with zeros and transformed, and its power
 * spectrum is then weighted by every filter. The output holds one band after another, each with
 * its values for all frames.
 */
#include "benchmark/LogMelExtractor.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <utility>

namespace varnel {

namespace {

constexpr double kPreEmphasis = 0.97;
constexpr double kFloor = 5.960464477539063e-8;  // 2^-24
constexpr double kSampleRate = 16000.0;
constexpr double kTopHz = 8000.0;
// A triangle needs a left edge, a centre and a right edge, and neighbours share them, so kMels
// bands take two points more than their number.
constexpr int kPoints = LogMelExtractor::kMels + 2;

// 0 Hz maps to 0 and 8000 Hz to about 2840 mel; hzOf is the exact inverse.
double melOf(double hz) { return 2595.0 * std::log10(1.0 + hz / 700.0); }
double hzOf(double mel) { return 700.0 * (std::pow(10.0, mel / 2595.0) - 1.0); }

std::vector<double> pointsHz() {
    const double low = melOf(0.0);
    const double high = melOf(kTopHz);
    std::vector<double> hz(kPoints);
    // The points are evenly spaced in mel, so in Hz the bands grow wider towards the top.
    for (int p = 0; p < kPoints; ++p) hz[p] = hzOf(p * (high - low) / (kPoints - 1) + low);
    return hz;
}

// Rounds down to a bin index. 8000 Hz gives (kFft + 1) / 2, whose floor is kFft / 2 for an even
// kFft.
int binOf(double hz) { return static_cast<int>(std::floor(hz * (LogMelExtractor::kFft + 1) / kSampleRate)); }

// In-place radix-2 forward transform of kFft points; cosTable and sinTable
// hold e^(-2πi·k/kFft) for k below kFft / 2.
void fft(std::vector<double>& re, std::vector<double>& im, const std::vector<double>& cosTable,
         const std::vector<double>& sinTable) {
    const int n = LogMelExtractor::kFft;
    // Puts the input in bit-reversed order, which the in-place stages below rely on; the length
    // must be a power of two. j counts up from the top bit: for 8 points, i = 1 gives j = 4 and i
    // = 3 gives j = 6. Swapping only when i < j keeps a pair from being swapped back.
    for (int i = 1, j = 0; i < n; ++i) {
        int bit = n >> 1;
        for (; j & bit; bit >>= 1) j ^= bit;
        j ^= bit;
        if (i < j) {
            std::swap(re[i], re[j]);
            std::swap(im[i], im[j]);
        }
    }
    // Each stage joins pairs of half-length transforms into ones of length len. The tables are
    // made for the full length, so shorter stages step through them by n / len.
    for (int len = 2; len <= n; len <<= 1) {
        const int half = len / 2;
        const int stride = n / len;
        for (int k = 0; k < half; ++k) {
            const double wr = cosTable[k * stride];
            const double wi = sinTable[k * stride];
            for (int start = 0; start < n; start += len) {
                const int a = start + k;
                const int b = a + half;
                const double tr = re[b] * wr - im[b] * wi;
                const double ti = re[b] * wi + im[b] * wr;
                // Element b is written before a, because both results need the old value of a. The
                // old b is already used up in tr and ti.
                re[b] = re[a] - tr;
                im[b] = im[a] - ti;
                re[a] += tr;
                im[a] += ti;
            }
        }
    }
}

}  // namespace

LogMelExtractor::LogMelExtractor()
    : window_(kWindow), filterbank_(static_cast<std::size_t>(kMels) * kBins, 0.0), cos_(kFft / 2), sin_(kFft / 2) {
    for (int k = 0; k < kFft / 2; ++k) {
        cos_[k] = std::cos(-2.0 * std::numbers::pi * k / kFft);
        sin_[k] = std::sin(-2.0 * std::numbers::pi * k / kFft);
    }
    // Dividing by kWindow - 1 makes the Hann window symmetric, with zero at both the first and the
    // last sample.
    for (int j = 0; j < kWindow; ++j) window_[j] = 0.5 * (1.0 - std::cos(2.0 * std::numbers::pi * j / (kWindow - 1)));
    const std::vector<double> hz = pointsHz();
    const std::vector<int> bins = filterBins();
    for (int m = 0; m < kMels; ++m) {
        // Edges at bins 4, 6 and 9 give weights 0 and 1/2 at bins 4 and 5, then 1, 2/3 and 1/3 at
        // bins 6 to 8. The k < kBins bound keeps writes inside this band's row.
        const int left = bins[m], centre = bins[m + 1], right = bins[m + 2];
        double* row = filterbank_.data() + static_cast<std::size_t>(m) * kBins;
        if (left != centre) {
            for (int k = left; k < centre && k < kBins; ++k) row[k] = double(k - left) / (centre - left);
        }
        if (centre != right) {
            for (int k = centre; k < right && k < kBins; ++k) row[k] = double(right - k) / (right - centre);
        }
        // Scales each triangle by its width in Hz, so wide bands do not collect more energy merely
        // by being wide: a width of 100 Hz gives a factor of 0.02. The width comes from the exact
        // edges, not from the rounded bins.
        const double width = hz[m + 2] - hz[m];
        if (width > 0) {
            for (int k = 0; k < kBins; ++k) row[k] *= 2.0 / width;
        }
    }
}

std::size_t LogMelExtractor::frameCount(std::size_t n) {
    // The length is tested first because the subtraction is unsigned and would wrap. Exactly
    // kWindow samples make one frame and kWindow + kHop make two; a tail too short for a full
    // window is ignored.
    return n < static_cast<std::size_t>(kWindow) ? 0 : (n - kWindow) / kHop + 1;
}

std::vector<int> LogMelExtractor::filterBins() {
    std::vector<int> bins;
    bins.reserve(kPoints);
    for (double f : pointsHz()) bins.push_back(binOf(f));
    return bins;
}

std::vector<double> LogMelExtractor::compute(const float* x, std::size_t n) const {
    const std::size_t frames = frameCount(n);
    if (frames == 0) return {};
    std::vector<double> out(static_cast<std::size_t>(kMels) * frames);
    std::vector<double> re(kFft), im(kFft), power(kBins);
    for (std::size_t j = 0; j < frames; ++j) {
        const std::size_t start = j * kHop;
        for (int l = 0; l < kWindow; ++l) {
            // The index covers the whole signal, so a later frame takes the previous sample from
            // before its own start. Only the very first sample has no predecessor and passes
            // unchanged.
            const std::size_t i = start + l;
            // Pre-emphasis, in double precision, sample by sample.
            const double y = i == 0 ? double(x[0]) : double(x[i]) - kPreEmphasis * double(x[i - 1]);
            re[l] = y * window_[l];
        }
        // The transform overwrites both buffers with the spectrum, so the padding and the
        // imaginary part must be cleared again for each frame.
        std::fill(re.begin() + kWindow, re.end(), 0.0);
        std::fill(im.begin(), im.end(), 0.0);
        fft(re, im, cos_, sin_);
        for (int k = 0; k < kBins; ++k) power[k] = re[k] * re[k] + im[k] * im[k];
        for (int m = 0; m < kMels; ++m) {
            const double* row = filterbank_.data() + static_cast<std::size_t>(m) * kBins;
            double energy = 0.0;
            for (int k = 0; k < kBins; ++k) energy += row[k] * power[k];
            // The floor keeps the logarithm finite: a silent frame gives ln(2^-24), about -16.64.
            out[static_cast<std::size_t>(m) * frames + j] = std::log(energy + kFloor);
        }
    }
    return out;
}

}  // namespace varnel
