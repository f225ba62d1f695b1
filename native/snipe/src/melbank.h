// The encoder's features: 40-band power mel frames of 16 kHz audio.
#pragma once

#include <cstddef>
#include <vector>

namespace snipe {

constexpr int kSampleRate = 16000;
constexpr int kMels = 40;
constexpr int kFft = 400;   // 25 ms
constexpr int kHop = 160;   // 10 ms
constexpr int kBins = kFft / 2 + 1;

// Slaney-scale triangles from 0 to 8 kHz with Slaney area norm, band-major
// (kMels x kBins).
std::vector<float> slaneyFilterbank();

// The gain that brings x[0..n) to -30 dBFS RMS; 1 for silence.
float normalisingGain(const float* x, size_t n);

class MelFrames {
public:
    MelFrames();
    ~MelFrames();
    MelFrames(const MelFrames&) = delete;
    MelFrames& operator=(const MelFrames&) = delete;

    // Frames centred on first + k * kHop for k in [0, count), over x[0..n)
    // (zeros beyond its ends), each sample scaled by gain; frame-major
    // (count x kMels).
    std::vector<float> compute(const float* x, size_t n, size_t first, size_t count, float gain) const;

private:
    void* fft_;
    std::vector<float> window_;
    std::vector<float> filters_;
};

}  // namespace snipe
