#pragma once

namespace varnel {

// The speech-probability threshold of the audio worker's VAD, from the
// smoothed SNR and level of the recording: 0.65 in noise (smoothed SNR below
// 6 dB), else 0.5, and 0.1 lower for quiet input (smoothed RMS below 0.02),
// within 0.2 … 0.9. Reset at the end of each stop and cancel.
class AdaptiveVadThreshold {
public:
    static constexpr double kInitialThreshold = 0.5;
    static constexpr double kInitialSnrDb = 20.0;
    static constexpr double kInitialRms = 0.1;

    // Smooths in one metrics element and answers the new threshold.
    double update(double rms, double snrDb);
    void reset();

    double threshold() const { return threshold_; }
    double smoothedSnrDb() const { return snrDb_; }
    double smoothedRms() const { return rms_; }

private:
    double threshold_ = kInitialThreshold;
    double snrDb_ = kInitialSnrDb;
    double rms_ = kInitialRms;
};

}  // namespace varnel
