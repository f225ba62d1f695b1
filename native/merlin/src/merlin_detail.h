// What the encoder and the transducer head share: the owning array handle,
// the guarded-call convention, tensor lookup and the small array operations.
#pragma once

#include "mlx_shim.h"

#include <cstdarg>
#include <cstdio>

namespace merlin_detail {

using namespace merlin_mlx;

// Owns one MLX array handle; empty when it holds none. Moved, never copied.
class Arr {
public:
    Arr() noexcept : a_{nullptr} {}
    explicit Arr(mlx_array a) noexcept : a_(a) {}
    ~Arr() { release(); }
    Arr(const Arr&) = delete;
    Arr& operator=(const Arr&) = delete;
    Arr(Arr&& o) noexcept : a_(o.a_) { o.a_.ctx = nullptr; }
    Arr& operator=(Arr&& o) noexcept {
        if (this != &o) {
            release();
            a_ = o.a_;
            o.a_.ctx = nullptr;
        }
        return *this;
    }

    // Empties the handle and gives its address, for a call to write into.
    mlx_array* out() noexcept {
        release();
        return &a_;
    }
    operator mlx_array() const noexcept { return a_; }
    mlx_array get() const noexcept { return a_; }
    bool empty() const noexcept { return a_.ctx == nullptr; }
    // Gives the handle away; the wrapper is empty afterwards.
    mlx_array take() noexcept {
        const mlx_array a = a_;
        a_.ctx = nullptr;
        return a;
    }
    void release() noexcept {
        mlx_array_free(a_);
        a_.ctx = nullptr;
    }

private:
    mlx_array a_;
};

// One line on standard error, newline added.
[[gnu::format(printf, 1, 2)]] void log_line(const char* fmt, ...);

// The line of a guarded call that failed.
void log_failed_call(const char* file, int line, int rc, const char* call);

// Guarded call inside a function that returns an int status: a non-zero
// status is logged with the call's text and the function returns -1 (its
// owning arrays release themselves).
#define MERLIN_GUARD(call)                                                          \
    do {                                                                            \
        const int merlin_rc_ = (call);                                              \
        if (merlin_rc_ != 0) {                                                      \
            ::merlin_detail::log_failed_call(kMerlinSourceName, __LINE__, merlin_rc_, #call); \
            return -1;                                                              \
        }                                                                           \
    } while (0)

// Fetches one tensor by name as float32 on `stream` (converted lazily).
int get_weight(mlx_map_string_to_array weights, const char* key, mlx_stream stream, Arr* out);

// x · wᵀ, and x · wᵀ + b; -1 on failure without a line of their own.
int matmul_transposed(mlx_array x, mlx_array w, mlx_stream stream, Arr* out);
int linear(mlx_array x, mlx_array w, mlx_array b, mlx_stream stream, Arr* out);

// Element operations of the encoder (each MLX call guarded).
int conv1d_bias(mlx_array x, mlx_array w, mlx_array b, int stride, int padding, int groups, mlx_stream stream,
                Arr* out);
int layer_norm(mlx_array x, mlx_array w, mlx_array b, mlx_stream stream, Arr* out);
int silu(mlx_array x, mlx_stream stream, Arr* out);
int split_half_last_axis(mlx_array x, mlx_stream stream, Arr* first, Arr* second);

}  // namespace merlin_detail
