#pragma once

#include <QList>
#include <functional>
#include <memory>
#include <span>

namespace varnel {

class SttEngineBindings;

// One frame's smoothed speech probability.
struct VadFrameResult {
    double probability = 0;
};

// A voice-activity-only libkestrel context (Silero) with the 576-float
// native frame it scores: 64 samples of context followed by 512 new ones.
// Made by SttEngineBindings::createVad; frees its handle on close or
// destruction. Used on one thread.
//
// feed streams samples through it: every 512 samples make a frame, scored
// with the last 64 samples of the frame before as context, smoothed
// (0.7 × previous + 0.3 × new) and handed to onFrame.
class VadSession {
public:
    static constexpr int kFrameSamples = 576;
    static constexpr int kNewSamples = 512;
    static constexpr int kContextSamples = kFrameSamples - kNewSamples;
    // The raw speech probability of one native frame (for a detector that
    // is not the native one).
    using Detector = std::function<float(const float* frame, int length)>;

    VadSession(std::shared_ptr<const SttEngineBindings> bindings, void* handle);
    explicit VadSession(Detector detector);
    ~VadSession();
    VadSession(const VadSession&) = delete;
    VadSession& operator=(const VadSession&) = delete;

    // Speech probability of one frame; samples beyond 576 are ignored, a
    // shorter frame is padded with zeros. -1 once closed.
    float probability(const QList<float>& frame);

    // Adds samples; each completed frame reaches onFrame. A remainder below
    // 512 samples waits for the next feed.
    void feed(std::span<const float> samples);
    // Forgets the stream: partial frame, context and smoothing.
    void reset();
    std::function<void(const VadFrameResult&)> onFrame;

    // Frees the native frame and the detector, once.
    void close();
    bool isOpen() const { return handle_ != nullptr || (detector_ && !closed_); }

private:
    float score();
    void processFrame();

    std::shared_ptr<const SttEngineBindings> bindings_;
    void* handle_ = nullptr;
    Detector detector_;
    bool closed_ = false;
    std::unique_ptr<float[]> native_;
    float frame_[kNewSamples] = {};
    int fill_ = 0;
    float context_[kContextSamples] = {};
    bool hasContext_ = false;
    double previous_ = -1;
};

}  // namespace varnel
