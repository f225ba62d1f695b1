/*
 * Turns audio chunks of varying length into full frames, scores each with the detector and hands
 * frame and smoothed score to a sink. push fills frame_ across calls and runs runVad whenever it
 * is full; runVad keeps the context and smoothing state that link one frame to the next. reset
 * clears that state for a new stream but leaves the detector set.
 */
#include "audio/VadFramer.h"

#include <algorithm>

namespace varnel {

void VadFramer::setDetector(VadFn fn, void* handle) {
    fn_ = fn;
    handle_ = handle;
}

void VadFramer::push(std::span<const float> samples, const FrameMetrics& metrics, const FrameSink& sink,
                     std::span<const float> unsuppressed) {
    const bool paired = !unsuppressed.empty() && unsuppressed.size() == samples.size();
    std::size_t offset = 0;
    while (offset < samples.size()) {
        const std::size_t take = std::min<std::size_t>(kFrame - fill_, samples.size() - offset);
        std::copy_n(samples.data() + offset, take, frame_.data() + fill_);
        // Stretches that came without a copy are filled from the samples themselves, so a frame
        // that is only partly paired still has a complete second buffer.
        std::copy_n((paired ? unsuppressed.data() : samples.data()) + offset, take, unsuppressed_.data() + fill_);
        unsuppressedInFrame_ = unsuppressedInFrame_ || paired;
        fill_ += static_cast<int>(take);
        offset += take;
        if (fill_ == kFrame) {
            const std::optional<double> p = runVad();
            // Cleared whether or not a score came back, and before the sink runs. The spans given
            // to the sink point into the member buffers, which the next samples overwrite.
            fill_ = 0;
            const bool withCopy = unsuppressedInFrame_;
            unsuppressedInFrame_ = false;
            if (p && sink) {
                sink(std::span<const float>(frame_.data(), kFrame), *p, metrics,
                     withCopy ? std::span<const float>(unsuppressed_.data(), kFrame) : std::span<const float>());
            }
        }
    }
}

std::optional<double> VadFramer::runVad() {
    if (!hasDetector()) return std::nullopt;
    std::copy(context_.begin(), context_.end(), input_.begin());
    std::copy(frame_.begin(), frame_.end(), input_.begin() + kContext);
    double p = fn_(handle_, input_.data(), kInput);
    raw_ = p;
    // The first score passes unsmoothed because previous_ starts at -1. After that, a previous 0.5
    // and a raw 0.9 give 0.35 + 0.27 = 0.62.
    if (previous_ >= 0.0) p = 0.7 * previous_ + 0.3 * p;
    previous_ = p;
    std::copy(frame_.end() - kContext, frame_.end(), context_.begin());
    return p;
}

void VadFramer::reset() {
    fill_ = 0;
    unsuppressedInFrame_ = false;
    previous_ = -1.0;
    raw_ = -1.0;
    context_.fill(0.0f);
}

}  // namespace varnel
