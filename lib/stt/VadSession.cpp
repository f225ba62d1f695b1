/*
 * Scores speech frame by frame, through either a native handle or a supplied detector function.
 * feed collects samples in frame_, processFrame joins them to the saved context in native_, and
 * score picks the source.
 */
#include "stt/VadSession.h"

#include "runtime/SttEngineBindings.h"

#include <algorithm>

namespace varnel {

VadSession::VadSession(std::shared_ptr<const SttEngineBindings> bindings, void* handle)
    : bindings_(std::move(bindings)), handle_(handle), native_(new float[kFrameSamples]()) {}

VadSession::VadSession(Detector detector) : detector_(std::move(detector)), native_(new float[kFrameSamples]()) {}

VadSession::~VadSession() { close(); }

float VadSession::score() {
    // close clears handle_ and sets closed_, so a closed session falls through to -1 on either
    // path.
    if (handle_) return bindings_->vad(handle_, native_.get(), kFrameSamples);
    if (detector_ && !closed_) return detector_(native_.get(), kFrameSamples);
    return -1.0f;
}

float VadSession::probability(const QList<float>& frame) {
    if (!native_) return -1.0f;
    const auto n = std::min<qsizetype>(frame.size(), kFrameSamples);
    std::copy(frame.cbegin(), frame.cbegin() + n, native_.get());
    std::fill(native_.get() + n, native_.get() + kFrameSamples, 0.0f);
    return score();
}

void VadSession::feed(std::span<const float> samples) {
    if (!native_) return;
    while (!samples.empty()) {
        // Takes no more than the frame still lacks: 1200 samples into an empty frame make two
        // frames and leave 176 waiting.
        const auto take = std::min<std::size_t>(samples.size(), std::size_t(kNewSamples - fill_));
        std::copy_n(samples.begin(), take, frame_ + fill_);
        fill_ += int(take);
        samples = samples.subspan(take);
        if (fill_ == kNewSamples) {
            processFrame();
            fill_ = 0;
        }
    }
}

void VadSession::processFrame() {
    if (hasContext_) std::copy_n(context_, kContextSamples, native_.get());
    else std::fill_n(native_.get(), kContextSamples, 0.0f);
    std::copy_n(frame_, kNewSamples, native_.get() + kContextSamples);
    const double p = score();
    // A negative previous_ means no earlier frame, so the first score is used unsmoothed. After
    // 0.2, a score of 1.0 gives 0.14 + 0.3 = 0.44.
    const double smoothed = previous_ < 0 ? p : 0.7 * previous_ + 0.3 * p;
    previous_ = smoothed;
    // The context is saved before onFrame runs, so a reset made inside the callback is not
    // overwritten.
    std::copy_n(frame_ + kNewSamples - kContextSamples, kContextSamples, context_);
    hasContext_ = true;
    if (onFrame) onFrame(VadFrameResult{smoothed});
}

void VadSession::reset() {
    fill_ = 0;
    previous_ = -1;
    hasContext_ = false;
    std::fill_n(context_, kContextSamples, 0.0f);
}

void VadSession::close() {
    native_.reset();
    closed_ = true;
    if (!handle_) return;
    bindings_->free(handle_);
    handle_ = nullptr;
}

}  // namespace varnel
