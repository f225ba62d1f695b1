#pragma once

#include <span>

namespace varnel {

// Running signal-to-noise estimate of the capture blocks: a noise floor that
// follows quiet blocks, the SNR of the latest block against it, and the share
// of clipped samples.
class SnrEstimator {
public:
    static constexpr double kClipLevel = 0.95;
    static constexpr double kMinFloor = 1e-5;

    void update(std::span<const float> samples);

    double noiseFloor() const { return noiseFloor_; }
    double snr() const { return snr_; }
    double clippingRatio() const { return clippingRatio_; }

private:
    double noiseFloor_ = 1e-4;
    double snr_ = 0.0;
    double clippingRatio_ = 0.0;
};

}  // namespace varnel
