#pragma once

#include <QList>
#include <memory>

namespace varnel {

class SttEngineBindings;

// A voice-activity-only libkestrel context (Silero) with the 576-float
// native frame it scores: 64 samples of context followed by 512 new ones.
// Made by SttEngineBindings::createVad; frees its handle on close or
// destruction. Used on one thread.
class VadSession {
public:
    static constexpr int kFrameSamples = 576;

    VadSession(std::shared_ptr<const SttEngineBindings> bindings, void* handle);
    ~VadSession();
    VadSession(const VadSession&) = delete;
    VadSession& operator=(const VadSession&) = delete;

    // Speech probability of one frame; samples beyond 576 are ignored, a
    // shorter frame is padded with zeros. -1 once closed.
    float probability(const QList<float>& frame);
    void close();
    bool isOpen() const { return handle_ != nullptr; }

private:
    std::shared_ptr<const SttEngineBindings> bindings_;
    void* handle_;
    std::unique_ptr<float[]> frame_;
};

}  // namespace varnel
