/*
 * Measures a block's rms and clipped share, and compares the rms with a slowly adapted noise
 * floor.
 */
#include "audio/SnrEstimator.h"

#include <algorithm>
#include <cmath>

namespace varnel {

void SnrEstimator::update(std::span<const float> samples) {
    const std::size_t n = samples.size();
    if (n == 0) return;
    std::size_t clipped = 0;
    double sum = 0.0;
    for (float s : samples) {
        if (std::fabs(s) > kClipLevel) ++clipped;
        sum += static_cast<double>(s) * s;
    }
    const double r = std::sqrt(sum / static_cast<double>(n));
    // Blocks at twice the floor or louder are taken as signal and leave it unchanged.
    if (r < 2.0 * noiseFloor_) {
        noiseFloor_ = 0.95 * noiseFloor_ + 0.05 * r;
        if (noiseFloor_ < kMinFloor) noiseFloor_ = kMinFloor;
    }
    // The 1e-10 keeps the logarithm finite for a silent block, which then clamps to 0 dB.
    snr_ = std::clamp(20.0 * std::log10(r / noiseFloor_ + 1e-10), 0.0, 40.0);
    clippingRatio_ = static_cast<double>(clipped) / static_cast<double>(n);
}

}  // namespace varnel
