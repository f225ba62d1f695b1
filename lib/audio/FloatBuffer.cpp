/*
 * Keeps float samples in one contiguous block, with the valid ones in the first length_ slots.
 * Appending grows the block through ensureCapacity and writes behind them; removeFirst and
 * keepLast slide the survivors back to the front, so view() is always a single span from the
 * start. Slots past length_ may hold old samples.
 */
#include "audio/FloatBuffer.h"

#include "core/Errors.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace varnel {

FloatBuffer::FloatBuffer(std::ptrdiff_t initialCapacity) {
    // Zero must be refused, since doubling it in ensureCapacity would never reach the wanted size.
    if (initialCapacity < 1) {
        throw ArgumentError(QStringLiteral("FloatBuffer: initial capacity must be at least 1, got %1").arg(initialCapacity));
    }
    data_ = std::make_unique<float[]>(static_cast<std::size_t>(initialCapacity));
    capacity_ = initialCapacity;
}

void FloatBuffer::ensureCapacity(std::ptrdiff_t n) {
    if (capacity_ >= n) return;
    // Capacity 4 asked to hold 9 goes to 8, then 16.
    std::ptrdiff_t next = capacity_;
    while (next < n) next *= 2;
    auto grown = std::make_unique<float[]>(static_cast<std::size_t>(next));
    if (length_ > 0) std::memcpy(grown.get(), data_.get(), static_cast<std::size_t>(length_) * sizeof(float));
    data_ = std::move(grown);
    capacity_ = next;
}

void FloatBuffer::append(std::span<const float> samples) {
    if (samples.empty()) return;
    const auto n = static_cast<std::ptrdiff_t>(samples.size());
    // The samples may lie inside this buffer's own storage: keep them alive
    // across a reallocation.
    const float* src = samples.data();
    const bool own = src >= data_.get() && src < data_.get() + capacity_;
    // Growing frees the old block, and src with it, so the samples are copied out first. With 3 of
    // 4 slots used, appending the buffer's own view needs 6 and takes this path.
    if (own && length_ + n > capacity_) {
        std::vector<float> copy(samples.begin(), samples.end());
        ensureCapacity(length_ + n);
        std::memcpy(data_.get() + length_, copy.data(), copy.size() * sizeof(float));
    } else {
        ensureCapacity(length_ + n);
        std::memmove(data_.get() + length_, src, static_cast<std::size_t>(n) * sizeof(float));
    }
    length_ += n;
}

void FloatBuffer::appendBuffer(const FloatBuffer& other) {
    if (other.length_ == 0) return;
    append(other.view());
}

void FloatBuffer::appendZeros(std::ptrdiff_t n) {
    if (n < 0) throw ArgumentError(QStringLiteral("FloatBuffer.appendZeros: negative count %1").arg(n));
    if (n == 0) return;
    ensureCapacity(length_ + n);
    // The zeros have to be written, because shortening the buffer leaves earlier samples in the
    // storage.
    std::fill_n(data_.get() + length_, n, 0.0f);
    length_ += n;
}

void FloatBuffer::removeFirst(std::ptrdiff_t n) {
    if (n < 0) throw ArgumentError(QStringLiteral("FloatBuffer.removeFirst: negative count %1").arg(n));
    if (n >= length_) {
        length_ = 0;
        return;
    }
    // The ranges may overlap, hence memmove. Dropping 2 of 5 samples moves the last 3 to the
    // front.
    std::memmove(data_.get(), data_.get() + n, static_cast<std::size_t>(length_ - n) * sizeof(float));
    length_ -= n;
}

void FloatBuffer::keepLast(std::ptrdiff_t n) {
    if (n < 0) throw ArgumentError(QStringLiteral("FloatBuffer.keepLast: negative count %1").arg(n));
    if (n >= length_) return;
    std::memmove(data_.get(), data_.get() + (length_ - n), static_cast<std::size_t>(n) * sizeof(float));
    length_ = n;
}

double FloatBuffer::rms() const {
    if (length_ == 0) return 0.0;
    double sum = 0.0;
    // Widening before the multiplication keeps the sum in double precision. Samples 3 and 4 give
    // sqrt(25 / 2), about 3.54.
    for (std::ptrdiff_t i = 0; i < length_; ++i) sum += static_cast<double>(data_[i]) * data_[i];
    return std::sqrt(sum / static_cast<double>(length_));
}

}  // namespace varnel
