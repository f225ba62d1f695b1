#pragma once

#include <cstddef>
#include <memory>
#include <span>

namespace varnel {

// A growable run of float samples: storage (its size is the capacity) with
// the used part at the front. Capacity only grows, by doubling; clearing
// keeps the storage. One owner, never shared between threads.
class FloatBuffer {
public:
    // initialCapacity must be at least 1 (ArgumentError otherwise).
    explicit FloatBuffer(std::ptrdiff_t initialCapacity);
    FloatBuffer(const FloatBuffer&) = delete;
    FloatBuffer& operator=(const FloatBuffer&) = delete;

    std::ptrdiff_t length() const { return length_; }
    std::ptrdiff_t capacity() const { return capacity_; }
    bool isEmpty() const { return length_ == 0; }

    // Doubles the capacity until it holds n, copying the used part.
    void ensureCapacity(std::ptrdiff_t n);
    void append(std::span<const float> samples);
    void appendBuffer(const FloatBuffer& other);
    void appendZeros(std::ptrdiff_t n);
    // The used part, without copying; valid until the next change.
    std::span<const float> view() const { return {data_.get(), static_cast<std::size_t>(length_)}; }
    void clear() { length_ = 0; }
    // Drops the first n samples (n >= length clears). Negative n: ArgumentError.
    void removeFirst(std::ptrdiff_t n);
    // Keeps only the last n samples (n >= length keeps all). Negative n: ArgumentError.
    void keepLast(std::ptrdiff_t n);
    // Root mean square of the used part; 0 when empty.
    double rms() const;
    // The stored sample at i; i below length() is the caller's duty.
    float operator[](std::ptrdiff_t i) const { return data_[i]; }

private:
    std::unique_ptr<float[]> data_;
    std::ptrdiff_t capacity_ = 0;
    std::ptrdiff_t length_ = 0;
};

}  // namespace varnel
