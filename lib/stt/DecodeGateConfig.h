#pragma once

#include <cstdint>

namespace varnel {

// The buffer sizes (samples) at which the streaming transducer engine closes
// a segment by itself. The buffer's own size picks the bucket: below
// shortEnd short, from longStart on long, medium between.
struct DecodeGateConfig {
    int shortThreshold = 16000;
    int mediumThreshold = 32000;
    int longThreshold = 64000;
    int shortEnd = 16000;
    int longStart = 64000;

    int thresholdFor(int64_t samples) const {
        if (samples < shortEnd) return shortThreshold;
        if (samples < longStart) return mediumThreshold;
        return longThreshold;
    }
};

}  // namespace varnel
