/*
 * Keeps one malloc block that each write refills from the start and that is replaced only when too
 * small. Writes go through ensureCapacity, so a pointer taken from data() before a write may
 * dangle after it.
 */
#include "stt/NativeFloatBuffer.h"

#include "core/Errors.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

namespace varnel {

namespace {
// Counts allocations over all buffers; relaxed order is enough, as no other data depends on it.
std::atomic<long long> g_allocations{0};

float* allocateFloats(std::ptrdiff_t n) {
    auto* p = static_cast<float*>(std::malloc(sizeof(float) * std::size_t(n)));
    if (!p) throw std::bad_alloc();
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    return p;
}
}  // namespace

NativeFloatBuffer::NativeFloatBuffer(std::ptrdiff_t capacity) : initialCapacity_(capacity) {
    if (capacity < 1) throw ArgumentError(QStringLiteral("NativeFloatBuffer: capacity must be at least 1"));
    data_ = allocateFloats(capacity);
    capacity_ = capacity;
}

NativeFloatBuffer::~NativeFloatBuffer() { free(); }

void NativeFloatBuffer::ensureCapacity(std::ptrdiff_t n) {
    if (data_ && capacity_ >= n) return;
    // After free() the capacity is 0, which doubling could never raise, so growth restarts from
    // the initial one. Capacity 4 asked for 10 goes 4, 8, 16.
    std::ptrdiff_t next = capacity_ > 0 ? capacity_ : initialCapacity_;
    while (next < n) next *= 2;
    float* grown = allocateFloats(next);
    if (data_ && length_ > 0) std::memcpy(grown, data_, sizeof(float) * std::size_t(length_));
    std::free(data_);
    if (!data_) length_ = 0;
    data_ = grown;
    capacity_ = next;
}

void NativeFloatBuffer::copyFrom(std::span<const float> samples) { writePadded(samples, 0); }

void NativeFloatBuffer::writePadded(std::span<const float> samples, std::ptrdiff_t zeros) {
    if (zeros < 0) zeros = 0;
    const auto count = std::ptrdiff_t(samples.size());
    // At least one float is requested, so data() is non-null even after an empty write, while
    // length_ is 0.
    ensureCapacity(std::max<std::ptrdiff_t>(zeros + count, 1));
    if (zeros > 0) std::memset(data_, 0, sizeof(float) * std::size_t(zeros));
    if (count > 0) std::memcpy(data_ + zeros, samples.data(), sizeof(float) * std::size_t(count));
    length_ = zeros + count;
}

void NativeFloatBuffer::free() {
    if (!data_) return;
    std::free(data_);
    data_ = nullptr;
    capacity_ = 0;
    length_ = 0;
}

long long NativeFloatBuffer::allocationCount() { return g_allocations.load(std::memory_order_relaxed); }

}  // namespace varnel
