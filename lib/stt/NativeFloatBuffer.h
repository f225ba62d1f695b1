#pragma once

#include <cstdint>
#include <span>

namespace varnel {

// A growable array of floats in native (malloc) memory, handed to the
// native decode functions. Grows by doubling and is reused across decodes.
class NativeFloatBuffer {
public:
    explicit NativeFloatBuffer(int64_t capacity);
    ~NativeFloatBuffer();
    NativeFloatBuffer(const NativeFloatBuffer&) = delete;
    NativeFloatBuffer& operator=(const NativeFloatBuffer&) = delete;

    void ensureCapacity(int64_t n);
    void copyFrom(std::span<const float> samples);
    // `zeros` zeros, then the samples.
    void writePadded(std::span<const float> samples, int64_t zeros);
    // Frees the memory; a second call does nothing.
    void free();

    float* data() const { return data_; }
    int64_t capacity() const { return capacity_; }
    int64_t length() const { return length_; }

    // Native allocations made by every buffer of the process (benchmarks).
    static int64_t allocationCount();

private:
    float* data_ = nullptr;
    int64_t capacity_ = 0;
    int64_t length_ = 0;
};

}  // namespace varnel
