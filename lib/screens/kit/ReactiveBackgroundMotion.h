#pragma once

namespace varnel {

// The frame step of the home screen's animated backgrounds: animation time,
// activity, the smoothed level and the peak burst, advanced once per frame
// by at most 0.1 s (a stalled or hidden window resumes where it was).
// Burst and level decay at the background's own rates (per second).
class ReactiveBackgroundMotion {
public:
    struct Rates {
        double burstDecay;
        double levelDecay;
    };
    // BlobRaysBackground: burst 7, level 2.5; Sphere3dBackground: 8 and 3.
    static Rates blobRays() { return {7.0, 2.5}; }
    static Rates sphere3d() { return {8.0, 3.0}; }
    // The level decays only after this many consecutive silent values.
    static constexpr int kSilentValuesBeforeDecay = 16;

    ReactiveBackgroundMotion(Rates rates, double nowSeconds);

    // One frame at the given time, with the background's active input.
    void step(double nowSeconds, bool active);

    double time() const { return time_; }
    double activity() const { return activity_; }
    double level() const { return level_; }
    double burst() const { return burst_; }
    int silentCount() const { return silentCount_; }
    double lastFrame() const { return lastFrame_; }

    // Set by the metrics values (the drawing's own rules).
    void setLevel(double level) { level_ = level; }
    void setBurst(double burst) { burst_ = burst; }
    void setSilentCount(int count) { silentCount_ = count; }

private:
    Rates rates_;
    double lastFrame_;
    double time_ = 0;
    double activity_ = 0;
    double level_ = 0;
    double burst_ = 0;
    int silentCount_ = 0;
};

}  // namespace varnel
