#include "stt/VadSession.h"

#include "runtime/SttEngineBindings.h"

#include <algorithm>

namespace varnel {

VadSession::VadSession(std::shared_ptr<const SttEngineBindings> bindings, void* handle)
    : bindings_(std::move(bindings)), handle_(handle), frame_(new float[kFrameSamples]()) {}

VadSession::~VadSession() { close(); }

float VadSession::probability(const QList<float>& frame) {
    if (!handle_) return -1.0f;
    const auto n = std::min<qsizetype>(frame.size(), kFrameSamples);
    std::copy(frame.cbegin(), frame.cbegin() + n, frame_.get());
    std::fill(frame_.get() + n, frame_.get() + kFrameSamples, 0.0f);
    return bindings_->vad(handle_, frame_.get(), kFrameSamples);
}

void VadSession::close() {
    if (!handle_) return;
    bindings_->free(handle_);
    handle_ = nullptr;
}

}  // namespace varnel
