#pragma once

namespace varnel {

// Turns a raw audio level (RMS or peak, 0..1) into a display level 0..1:
// levels under the gate show as 0, the rest is scaled by a running maximum
// that decays by 0.6 % per accepted level (never below 0.008) and lifted by
// a square root. One instance per consumer, never shared.
class LevelNormalizer {
public:
    static constexpr double kInitialMax = 0.01;
    static constexpr double kMaxFloor = 0.008;
    static constexpr double kDecay = 0.994;

    explicit LevelNormalizer(double gate) : gate_(gate) {}

    // The display level of x; moves the running maximum unless x is under
    // the gate.
    double process(double x);

    double gate() const { return gate_; }
    double adaptiveMax() const { return adaptiveMax_; }

private:
    double gate_;
    double adaptiveMax_ = kInitialMax;
};

}  // namespace varnel
