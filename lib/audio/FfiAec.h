#pragma once

#include "audio/EchoCancellerPort.h"

#include <memory>

namespace varnel {

class AecBindings;

// The echo canceller over libkite, on the main loop. One native handle (16
// kHz, 320-sample frames, 3200 samples of echo path), made on first use and
// reused until release, serves every caller in turn: a whole meeting channel
// or the live sync's 20-ms frames. Without bindings every call is a
// passthrough with its line.
class FfiAec : public EchoCancellerPort {
public:
    static constexpr int kSampleRate = 16000;
    static constexpr int kFrameSize = 320;
    static constexpr int kFilterLength = 3200;

    explicit FfiAec(std::shared_ptr<AecBindings> bindings);
    ~FfiAec() override;
    FfiAec(const FfiAec&) = delete;
    FfiAec& operator=(const FfiAec&) = delete;

    bool hasBindings() const { return bindings_ != nullptr; }
    // The cached handle when it was made for 16 kHz, else a new one (null
    // when the library refused).
    void* ensureHandle();
    // The rate argument is not consulted: the canceller runs at 16 kHz.
    AecResult cancelEcho(const QList<float>& far, const QList<float>& near, int sampleRate) override;
    void release() override;

private:
    std::shared_ptr<AecBindings> bindings_;
    void* handle_ = nullptr;
    int handleRate_ = 0;
};

}  // namespace varnel
