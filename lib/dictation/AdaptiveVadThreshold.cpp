/*
 * Keeps running averages of SNR and level and derives the threshold from them.
 */
#include "dictation/AdaptiveVadThreshold.h"

#include <algorithm>

namespace varnel {

double AdaptiveVadThreshold::update(double rms, double snrDb) {
    // One element at 0 dB moves the initial 20 dB to 18.
    snrDb_ = 0.9 * snrDb_ + 0.1 * snrDb;
    rms_ = 0.9 * rms_ + 0.1 * rms;
    double t = snrDb_ < 6.0 ? 0.65 : 0.5;
    if (rms_ < 0.02) t -= 0.1;
    threshold_ = std::clamp(t, 0.2, 0.9);
    return threshold_;
}

void AdaptiveVadThreshold::reset() {
    threshold_ = kInitialThreshold;
    snrDb_ = kInitialSnrDb;
    rms_ = kInitialRms;
}

}  // namespace varnel
