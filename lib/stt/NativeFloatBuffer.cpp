#include "stt/NativeFloatBuffer.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

namespace varnel {

namespace {
std::atomic<int64_t> g_allocations{0};

float* allocateFloats(int64_t n) {
    auto* p = static_cast<float*>(std::malloc(sizeof(float) * static_cast<std::size_t>(std::max<int64_t>(n, 1))));
    if (!p) throw std::bad_alloc();
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    return p;
}
}  // namespace

NativeFloatBuffer::NativeFloatBuffer(int64_t capacity)
    : data_(allocateFloats(capacity)), capacity_(std::max<int64_t>(capacity, 1)) {}

NativeFloatBuffer::~NativeFloatBuffer() { free(); }

void NativeFloatBuffer::ensureCapacity(int64_t n) {
    if (data_ && capacity_ >= n) return;
    int64_t cap = std::max<int64_t>(capacity_, 1);
    while (cap < n) cap *= 2;
    float* next = allocateFloats(cap);
    if (data_ && length_ > 0) std::memcpy(next, data_, sizeof(float) * static_cast<std::size_t>(length_));
    std::free(data_);
    data_ = next;
    capacity_ = cap;
}

void NativeFloatBuffer::copyFrom(std::span<const float> samples) {
    const auto n = static_cast<int64_t>(samples.size());
    ensureCapacity(n);
    if (n > 0) std::memcpy(data_, samples.data(), sizeof(float) * samples.size());
    length_ = n;
}

void NativeFloatBuffer::writePadded(std::span<const float> samples, int64_t zeros) {
    zeros = std::max<int64_t>(zeros, 0);
    const auto n = static_cast<int64_t>(samples.size());
    ensureCapacity(zeros + n);
    std::fill(data_, data_ + zeros, 0.0f);
    if (n > 0) std::memcpy(data_ + zeros, samples.data(), sizeof(float) * samples.size());
    length_ = zeros + n;
}

void NativeFloatBuffer::free() {
    if (!data_) return;
    std::free(data_);
    data_ = nullptr;
    capacity_ = 0;
    length_ = 0;
}

int64_t NativeFloatBuffer::allocationCount() { return g_allocations.load(std::memory_order_relaxed); }

}  // namespace varnel
