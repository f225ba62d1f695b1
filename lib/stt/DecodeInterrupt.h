#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace varnel {

// A flag that cuts a running native decode short: raised from any thread
// (the stop, on the main loop, while the engine's thread is inside the
// decode), polled by the decode through the address it is given. The value
// is an int32 because that is what the native side reads.
//
// With a clock set, the first raise after a clear also notes when it came:
// the stop raises it the moment the user lets go of the key, so the final's
// deadline can be counted from there, whichever thread decodes.
class DecodeInterrupt {
public:
    // Set once, before the flag is shared; now() must be safe on any thread
    // and never negative.
    void stampWith(std::function<int64_t()> now) { now_ = std::move(now); }
    // Set once, before the flag is shared: every raise of this flag raises
    // `also` too (a flag that more than one cause raises).
    void relayTo(std::shared_ptr<DecodeInterrupt> also) { also_ = std::move(also); }
    void raise() {
        if (now_) {
            int64_t none = 0;
            raisedAt_.compare_exchange_strong(none, now_() + 1, std::memory_order_relaxed);
        }
        std::atomic_ref<int32_t>(flag_).store(1, std::memory_order_relaxed);
        if (also_) also_->raise();
    }
    void clear() {
        std::atomic_ref<int32_t>(flag_).store(0, std::memory_order_relaxed);
        raisedAt_.store(0, std::memory_order_relaxed);
    }
    bool raised() const { return std::atomic_ref<int32_t>(flag_).load(std::memory_order_relaxed) != 0; }
    // When the flag was first raised since the last clear, on the clock of
    // stampWith; none without a clock or before a raise.
    std::optional<int64_t> raisedAt() const {
        const int64_t at = raisedAt_.load(std::memory_order_relaxed);
        return at > 0 ? std::optional<int64_t>(at - 1) : std::nullopt;
    }
    // For the native decode: read atomically while it runs.
    const int32_t* address() const { return &flag_; }

private:
    alignas(std::atomic_ref<int32_t>::required_alignment) mutable int32_t flag_ = 0;
    std::function<int64_t()> now_;
    std::shared_ptr<DecodeInterrupt> also_;
    std::atomic<int64_t> raisedAt_{0};  // one above the stamp; 0: none
};

}  // namespace varnel
