#pragma once

#include <cstddef>
#include <span>

namespace varnel {

// A growable run of 32-bit floats in native (malloc) memory, handed to the
// native decode functions. The capacity only grows, by doubling; free()
// releases it (twice is harmless). One owner, not copyable.
class NativeFloatBuffer {
public:
    // capacity must be at least 1 (ArgumentError otherwise).
    explicit NativeFloatBuffer(std::ptrdiff_t capacity);
    ~NativeFloatBuffer();
    NativeFloatBuffer(const NativeFloatBuffer&) = delete;
    NativeFloatBuffer& operator=(const NativeFloatBuffer&) = delete;

    float* data() const { return data_; }
    std::ptrdiff_t capacity() const { return capacity_; }
    std::ptrdiff_t length() const { return length_; }
    bool isFreed() const { return data_ == nullptr; }

    // Doubles the capacity until it holds n floats, keeping the used part.
    // After free() it allocates again.
    void ensureCapacity(std::ptrdiff_t n);
    void copyFrom(std::span<const float> samples);
    // zeros leading zero floats, then the samples.
    void writePadded(std::span<const float> samples, std::ptrdiff_t zeros);
    void free();

    // Native allocations made by every buffer of the process (benchmarks).
    static long long allocationCount();

private:
    float* data_ = nullptr;
    std::ptrdiff_t capacity_ = 0;
    std::ptrdiff_t length_ = 0;
    std::ptrdiff_t initialCapacity_ = 0;
};

}  // namespace varnel
