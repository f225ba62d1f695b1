/*
 * Maps raw audio levels to display levels.
 */
#include "dictation/LevelNormalizer.h"

#include <algorithm>
#include <cmath>

namespace varnel {

double LevelNormalizer::process(double x) {
    if (!(x >= gate_)) return 0.0;  // also a NaN level
    if (x > adaptiveMax_) {
        adaptiveMax_ = x;
    } else {
        adaptiveMax_ = std::max(adaptiveMax_ * kDecay, kMaxFloor);
    }
    // With gate 0.02, a first level of 0.05 gives 0.03 / 0.05 = 0.6, shown as about 0.77.
    return std::sqrt(std::clamp((x - gate_) / std::max(adaptiveMax_, kMaxFloor), 0.0, 1.0));
}

}  // namespace varnel
