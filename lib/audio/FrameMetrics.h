#pragma once

namespace varnel {

// The block metrics carried by every voice-activity frame of that block.
struct FrameMetrics {
    double rms = 0.0;
    double peak = 0.0;
    double db = -60.0;
    double clippingRatio = 0.0;
    double snr = 0.0;

    bool operator==(const FrameMetrics&) const = default;
};

}  // namespace varnel
