#pragma once

#include "audio/FrameMetrics.h"

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>

namespace varnel {

// Cuts filtered audio into 512-sample (32 ms) frames for the voice-activity
// model and smooths its probabilities. Each call hands the model the last 64
// samples of the previous frame followed by the frame (576 floats).
class VadFramer {
public:
    using VadFn = float (*)(void* handle, const float* samples, int32_t n);
    // unsuppressed: the same frame before noise suppression, empty when
    // none of its samples came with such a copy.
    using FrameSink = std::function<void(std::span<const float> frame, double probability, const FrameMetrics&,
                                         std::span<const float> unsuppressed)>;

    static constexpr int kFrame = 512;
    static constexpr int kContext = 64;
    static constexpr int kInput = kFrame + kContext;

    // The detector to run; a null function or handle turns detection off
    // (frames are then dropped silently).
    void setDetector(VadFn fn, void* handle);
    bool hasDetector() const { return fn_ != nullptr && handle_ != nullptr; }

    // Appends samples; every full frame goes through the detector and, when
    // it yields a value, to the sink. Leftover samples wait for the next call.
    // unsuppressed, when given, holds the same samples before noise
    // suppression (as many): it is cut into frames beside them and handed
    // on with each frame; the detector only sees samples.
    void push(std::span<const float> samples, const FrameMetrics& metrics, const FrameSink& sink,
              std::span<const float> unsuppressed = {});
    // One detector call on the current frame; nothing without a detector.
    std::optional<double> runVad();
    // Fill 0, no previous probability, context zeros.
    void reset();

    int fill() const { return fill_; }
    // The samples of the frame being filled (fewer than a frame).
    std::span<const float> pending() const { return {frame_.data(), static_cast<std::size_t>(fill_)}; }
    // Their copy before noise suppression; empty when they came without one.
    std::span<const float> pendingUnsuppressed() const {
        return unsuppressedInFrame_ ? std::span<const float>(unsuppressed_.data(), static_cast<std::size_t>(fill_))
                                    : std::span<const float>();
    }
    double previous() const { return previous_; }
    // The detector's own value for the last frame, before smoothing (-1:
    // none yet).
    double lastRaw() const { return raw_; }

private:
    VadFn fn_ = nullptr;
    void* handle_ = nullptr;
    std::array<float, kFrame> frame_{};
    // The frame before noise suppression (the frame's own samples where
    // none came), and whether any did come for it.
    std::array<float, kFrame> unsuppressed_{};
    bool unsuppressedInFrame_ = false;
    int fill_ = 0;
    std::array<float, kContext> context_{};
    double previous_ = -1.0;
    double raw_ = -1.0;
    std::array<float, kInput> input_{};
};

}  // namespace varnel
