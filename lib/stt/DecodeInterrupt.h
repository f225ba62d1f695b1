#pragma once

#include <atomic>
#include <cstdint>

namespace varnel {

// A flag that cuts a running native decode short: raised from any thread
// (the stop, on the main loop, while the engine's thread is inside the
// decode), polled by the decode through the address it is given. The value
// is an int32 because that is what the native side reads.
class DecodeInterrupt {
public:
    void raise() { std::atomic_ref<int32_t>(flag_).store(1, std::memory_order_relaxed); }
    void clear() { std::atomic_ref<int32_t>(flag_).store(0, std::memory_order_relaxed); }
    bool raised() const { return std::atomic_ref<int32_t>(flag_).load(std::memory_order_relaxed) != 0; }
    // For the native decode: read atomically while it runs.
    const int32_t* address() const { return &flag_; }

private:
    alignas(std::atomic_ref<int32_t>::required_alignment) mutable int32_t flag_ = 0;
};

}  // namespace varnel
